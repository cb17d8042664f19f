// SPDX-License-Identifier: MIT
#include "platform/DebugOutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/NamedMutex.h"
#include "platform/fork_helper.h"

namespace {

using uafw::DebugOutputNames;
using uafw::DebugOutputReceiver;
using uafw::DebugRecord;
using uafw::SendDebugOutput;
using DataWait = uafw::DebugOutputReceiver::DataWait;
using OpenResult = uafw::DebugOutputReceiver::OpenResult;
using SteadyClock = std::chrono::steady_clock;

// Each test gets a private channel and removes its objects afterwards.
class DebugOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        // The process id and a counter that grows with each test make every channel name unique,
        // so parallel runs and successive tests do not share objects.
        m_names = DebugOutputNames::Scoped("uafwtest_dbg_" + std::to_string(getpid()) + "_" +
                                           std::to_string(++counter));
    }
    // The named objects outlive their receivers, as later tests show, so each test removes its
    // channel's objects here.
    void TearDown() override { DebugOutputReceiver::RemoveObjects(m_names); }

    // Receives the next record within a second, offering the buffer first.
    static bool Receive(DebugOutputReceiver& receiver, DebugRecord& record) {
        // Each record needs a fresh offer of the buffer, so the buffer is offered before every
        // wait; a time-out or failure makes the call return false.
        receiver.SignalBufferReady();
        if (receiver.WaitDataReady(1000) != DataWait::kData)
            return false;
        record = receiver.ReadRecord();
        return true;
    }

    DebugOutputNames m_names;
};

// Any user's process may write debug output to a capture: the creator's umask narrows none of
// the channel's objects.
TEST_F(DebugOutputTest, ChannelObjectsAreOpenToEveryUserWhateverTheUmask) {
    // A 077 umask would strip every group and other permission bit; it is restored before the
    // assertion so that a failed Open cannot leave it in force.
    const mode_t previous = ::umask(077);
    DebugOutputReceiver receiver(m_names);
    const OpenResult opened = receiver.Open();
    ::umask(previous);
    ASSERT_EQ(opened, OpenResult::kOk);
    // On Linux, named semaphores appear in /dev/shm as "sem." plus the name without its leading
    // slash, and shared memory appears under that bare name.
    for (const std::string& name :
         {"sem." + m_names.bufferReady.substr(1), "sem." + m_names.dataReady.substr(1),
          m_names.buffer.substr(1)}) {
        struct stat st {};
        ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0666u) << name;
    }
}

TEST_F(DebugOutputTest, WithoutCaptureObjectsTheWriterReturnsAtOnce) {
    const auto start = SteadyClock::now();
    // No receiver has created this channel's objects, so the send must fail and return within 50
    // ms instead of waiting.
    EXPECT_FALSE(SendDebugOutput("nobody listens\n", m_names));
    EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(DebugOutputTest, ObjectsLeftByAnEndedCaptureDoNotHoldTheWriterUp) {
    {
        DebugOutputReceiver receiver(m_names);
        ASSERT_EQ(receiver.Open(), OpenResult::kOk);
        // This receiver offers the buffer and is then destroyed; its objects stay until TearDown,
        // yet the writer must still fail within 50 ms.
        receiver.SignalBufferReady();
    }
    const auto start = SteadyClock::now();
    EXPECT_FALSE(SendDebugOutput("nobody listens any more\n", m_names));
    EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(DebugOutputTest, RecordCarriesTheWritersProcessIdAndText) {
    DebugOutputReceiver receiver(m_names);
    ASSERT_EQ(receiver.Open(), OpenResult::kOk);
    receiver.SignalBufferReady();
    bool sent = false;
    // The writer runs on its own thread while this thread waits for data-ready; the CR, LF, 0x01
    // and 0xFF bytes must reach the record unchanged.
    std::thread writer([&] { sent = SendDebugOutput("hello\r\n\x01\xFF", m_names); });
    ASSERT_EQ(receiver.WaitDataReady(1000), DataWait::kData);
    const DebugRecord record = receiver.ReadRecord();
    writer.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(record.processId, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(record.text, "hello\r\n\x01\xFF");
}

TEST_F(DebugOutputTest, AForkedWritersRecordCarriesItsOwnProcessId) {
    DebugOutputReceiver receiver(m_names);
    ASSERT_EQ(receiver.Open(), OpenResult::kOk);
    receiver.SignalBufferReady();
    // The child sends and exits with 0 on success; the record must carry the child's process id,
    // not this process's.
    const pid_t child =
        uafw_test::ForkChild([&] { return SendDebugOutput("from the child", m_names) ? 0 : 1; });
    ASSERT_EQ(receiver.WaitDataReady(2000), DataWait::kData);
    const DebugRecord record = receiver.ReadRecord();
    EXPECT_EQ(uafw_test::WaitChild(child), 0);
    EXPECT_EQ(record.processId, static_cast<std::uint32_t>(child));
    EXPECT_EQ(record.text, "from the child");
}

TEST_F(DebugOutputTest, TextEndsAtItsFirstZeroByte) {
    DebugOutputReceiver receiver(m_names);
    ASSERT_EQ(receiver.Open(), OpenResult::kOk);
    receiver.SignalBufferReady();
    // The length argument keeps all 12 bytes, including the zero at index 5, so only the receiving
    // side can cut the text to "shown".
    std::thread writer([&] { SendDebugOutput(std::string("shown\0hidden", 12), m_names); });
    ASSERT_EQ(receiver.WaitDataReady(1000), DataWait::kData);
    writer.join();
    EXPECT_EQ(receiver.ReadRecord().text, "shown");
}

TEST_F(DebugOutputTest, LongTextArrivesWholeInBufferSizedRecords) {
    std::string text;
    // With capacity C the text is 2C + 100 characters, so it must arrive as records of C, C and
    // 100 characters, three in all.
    for (std::size_t i = 0; i < 2 * uafw::kDebugTextCapacity + 100; ++i)
        text += static_cast<char>('A' + i % 26);
    DebugOutputReceiver receiver(m_names);
    ASSERT_EQ(receiver.Open(), OpenResult::kOk);
    bool sent = false;
    std::thread writer([&] { sent = SendDebugOutput(text, m_names); });
    std::string received;
    int records = 0;
    DebugRecord record;
    // Receive offers the buffer before each wait, so the writer gets one turn per record; the loop
    // ends once all the text has arrived or a wait times out.
    while (received.size() < text.size() && Receive(receiver, record)) {
        EXPECT_LE(record.text.size(), uafw::kDebugTextCapacity);
        received += record.text;
        ++records;
    }
    writer.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(records, 3);
    EXPECT_EQ(received, text);
}

TEST_F(DebugOutputTest, EmptyTextSendsOneEmptyRecord) {
    DebugOutputReceiver receiver(m_names);
    ASSERT_EQ(receiver.Open(), OpenResult::kOk);
    receiver.SignalBufferReady();
    std::thread writer([&] { SendDebugOutput("", m_names); });
    ASSERT_EQ(receiver.WaitDataReady(1000), DataWait::kData);
    writer.join();
    const DebugRecord record = receiver.ReadRecord();
    EXPECT_EQ(record.processId, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(record.text, "");
}

TEST_F(DebugOutputTest, OfferingTheBufferTwiceGivesOneWriterOneTurn) {
    DebugOutputReceiver receiver(m_names);
    ASSERT_EQ(receiver.Open(), OpenResult::kOk);
    receiver.SignalBufferReady();
    // Offering twice still lets only the first send through: the second finds the first record
    // unread, must not overwrite it, and gives up in under a second.
    receiver.SignalBufferReady();
    EXPECT_TRUE(SendDebugOutput("first", m_names));
    const auto start = SteadyClock::now();
    EXPECT_FALSE(SendDebugOutput("second", m_names)) << "the unread record must not be replaced";
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(1)) << "the writer gives up soon";
    // The unread first record is still pending, so a zero wait reports data at once.
    ASSERT_EQ(receiver.WaitDataReady(0), DataWait::kData);
    EXPECT_EQ(receiver.ReadRecord().text, "first");
}

TEST_F(DebugOutputTest, WriterGivesUpWhenAnotherWriterKeepsTheChannel) {
    DebugOutputReceiver receiver(m_names);
    ASSERT_EQ(receiver.Open(), OpenResult::kOk);
    receiver.SignalBufferReady();
    uafw::NamedMutex writerLock(m_names.writerLock);
    // The test holds the channel's writer lock itself, so the send cannot take it and must return
    // false within a second without signalling data.
    ASSERT_EQ(writerLock.Wait(0), uafw::MutexWait::kAcquired);
    bool sent = true;
    std::thread([&] {
        const auto start = SteadyClock::now();
        sent = SendDebugOutput("blocked", m_names);
        EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(1));
    }).join();
    writerLock.Release();
    EXPECT_FALSE(sent);
    EXPECT_EQ(receiver.WaitDataReady(0), DataWait::kTimedOut);
}

TEST_F(DebugOutputTest, WaitWithoutAWriterTimesOut) {
    DebugOutputReceiver receiver(m_names);
    ASSERT_EQ(receiver.Open(), OpenResult::kOk);
    receiver.SignalBufferReady();
    const auto start = SteadyClock::now();
    EXPECT_EQ(receiver.WaitDataReady(30), DataWait::kTimedOut);
    // The 28 ms lower bound leaves a little slack below the 30 ms time-out for timer rounding.
    EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(28));
}

TEST_F(DebugOutputTest, RecordWithoutTerminatorEndsAtTheBufferEnd) {
    DebugOutputReceiver receiver(m_names);
    ASSERT_EQ(receiver.Open(), OpenResult::kOk);
    // A foreign writer that fills the whole buffer without a terminator.
    const int fd = shm_open(m_names.buffer.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    void* view = mmap(nullptr, uafw::kDebugBufferSize, PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(view, MAP_FAILED);
    const std::uint32_t pid = 1234;
    std::memcpy(view, &pid, sizeof pid);
    std::memset(static_cast<char*>(view) + sizeof pid, 'x', uafw::kDebugBufferSize - sizeof pid);
    munmap(view, uafw::kDebugBufferSize);

    // ReadRecord is called without waiting for data-ready; the text must stop at the end of the
    // buffer, taking all kDebugBufferSize - 4 bytes.
    const DebugRecord record = receiver.ReadRecord();
    EXPECT_EQ(record.processId, 1234u);
    EXPECT_EQ(record.text, std::string(uafw::kDebugBufferSize - sizeof pid, 'x'));
}

TEST_F(DebugOutputTest, StaleRecordOfAnEndedCaptureIsNotDeliveredToTheNextOne) {
    {
        DebugOutputReceiver receiver(m_names);
        ASSERT_EQ(receiver.Open(), OpenResult::kOk);
        receiver.SignalBufferReady();
        ASSERT_TRUE(SendDebugOutput("never read", m_names));
    }
    DebugOutputReceiver next(m_names);
    ASSERT_EQ(next.Open(), OpenResult::kOk);
    // The record sent by the ended capture was never read; a new receiver on the same names must
    // not see its data-ready signal.
    EXPECT_EQ(next.WaitDataReady(20), DataWait::kTimedOut);
}

TEST_F(DebugOutputTest, OpenReportsTheFirstObjectThatCannotBeCreated) {
    // A slash inside a name is refused by the system.
    struct Case {
        int badObject;  // 0 buffer-ready semaphore, 1 data-ready semaphore, 2 buffer
        OpenResult expected;
    } cases[] = {
        {0, OpenResult::kBufferReadyFailed},
        {1, OpenResult::kDataReadyFailed},
        {2, OpenResult::kMappingFailed},
    };
    for (const Case& c : cases) {
        DebugOutputNames names = m_names;
        // Appending "/bad" puts a slash inside one name at a time, so only that object fails to be
        // created and Open must report which one.
        std::string* bad[] = {&names.bufferReady, &names.dataReady, &names.buffer};
        *bad[c.badObject] += "/bad";
        DebugOutputReceiver receiver(names);
        EXPECT_EQ(receiver.Open(), c.expected) << c.badObject;
        // After any failed Open the receiver is not open, and waiting reports kFailed rather than
        // a time-out.
        EXPECT_FALSE(receiver.IsOpen());
        EXPECT_EQ(receiver.WaitDataReady(0), DataWait::kFailed);
    }
}

}  // namespace
