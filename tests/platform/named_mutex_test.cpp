// SPDX-License-Identifier: MIT
#include "platform/NamedMutex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <future>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Wait.h"
#include "platform/fork_helper.h"

namespace {

using uafw::MutexWait;
using uafw::NamedMutex;
using uafw_test::ForkChild;
using uafw_test::ProcessSignal;
using uafw_test::WaitChild;

// Each test gets a lock name of its own and removes the lock afterwards.
class NamedMutexTest : public ::testing::Test {
protected:
    // Checks NamedMutex, a lock shared by name between threads and processes, and the
    // SharedMemoryName mapping from a lock name to a shared-memory object name. The fixture gives
    // each test a name of its own, removes the object afterwards, and reports what a second thread
    // or a forked process gets when it waits. The tests expect recursive holds per owning thread
    // and kAbandoned after the owner thread or process ended while holding the lock. They also
    // expect timeouts counted on the clock port, kFailed when the object cannot be opened, and
    // nothing left in /dev/shm once the last user closes it.
    void SetUp() override {
        static int counter = 0;
        // The process id keeps names apart between concurrent runs, and the static counter keeps
        // them apart between tests of one run.
        m_name = "uafwtest_mutex_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    }
    void TearDown() override { NamedMutex::Remove(m_name); }

    // What another thread of this process gets when it waits `ms` for the lock.
    MutexWait WaitFromOtherThread(std::uint32_t ms) {
        MutexWait result = MutexWait::kFailed;
        // The lock is opened inside the new thread, so ownership and recursion are judged for that
        // thread and not the test thread. Whatever it gets it releases again, so the next check
        // starts from the same state.
        std::thread other([&] {
            NamedMutex lock(m_name);
            result = lock.Wait(ms);
            // An abandoned wait still hands over the lock, so it is released like an acquired one.
            if (result == MutexWait::kAcquired || result == MutexWait::kAbandoned)
                lock.Release();
        });
        other.join();
        return result;
    }

    // What another process gets when it waits `ms` for the lock (-1 when it failed to run).
    int WaitFromOtherProcess(std::uint32_t ms) {
        // The MutexWait travels back as the child's return value, which WaitChild reads. The child
        // never releases, so any hold it got ends with its process.
        const pid_t child = ForkChild([&] {
            NamedMutex lock(m_name);
            const MutexWait result = lock.Wait(ms);
            return static_cast<int>(result);
        });
        return WaitChild(child);
    }

    std::string m_name;
};

// Characters other than letters, digits, '.', '-' and '_' are expected to become '_', under the
// /uafw_mutex_ prefix. In the cases, a backslash, a space, '/', ':' and '*' each map to '_'.
TEST(NamedMutexNames, SharedMemoryNameKeepsOnlyPortableCharacters) {
    struct Case {
        const char* name;
        const char* shm;
    } cases[] = {
        {"ICOperateSync_2014_3_28", "/uafw_mutex_ICOperateSync_2014_3_28"},
        {"RefCountMutex_2021_07_08", "/uafw_mutex_RefCountMutex_2021_07_08"},
        {"Global\\Sync Lock", "/uafw_mutex_Global_Sync_Lock"},
        {"a/b:c*d", "/uafw_mutex_a_b_c_d"},
        {"v1.2-x", "/uafw_mutex_v1.2-x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NamedMutex::SharedMemoryName(c.name), c.shm) << c.name;
}

// A 401-character name is too long for a shared-memory name, so the mapping must shorten it. It
// must still keep apart names that differ only in the last character, and the leading '/' must
// stay the only slash.
TEST(NamedMutexNames, OverlongNamesStayDistinctAndFitTheSystemLimit) {
    const std::string base(400, 'x');
    const std::string a = NamedMutex::SharedMemoryName(base + "a");
    const std::string b = NamedMutex::SharedMemoryName(base + "b");
    EXPECT_NE(a, b);
    EXPECT_LT(a.size(), 255u);
    EXPECT_EQ(a.find('/', 1), std::string::npos);
}

TEST_F(NamedMutexTest, IsRecursiveForTheOwningThread) {
    NamedMutex lock(m_name);
    ASSERT_TRUE(lock.IsOpen());
    // The second Wait(0) by the owning thread succeeds at once instead of timing out, because
    // holds are counted per thread. Two holds then need two releases.
    ASSERT_EQ(lock.Wait(0), MutexWait::kAcquired);
    ASSERT_EQ(lock.Wait(0), MutexWait::kAcquired);
    EXPECT_EQ(WaitFromOtherThread(20), MutexWait::kTimedOut);
    ASSERT_TRUE(lock.Release());
    EXPECT_EQ(WaitFromOtherThread(20), MutexWait::kTimedOut) << "one hold is still open";
    ASSERT_TRUE(lock.Release());
    EXPECT_EQ(WaitFromOtherThread(20), MutexWait::kAcquired);
    // The other thread acquired and released the lock just before, so this thread owns nothing to
    // release.
    EXPECT_FALSE(lock.Release()) << "releasing a lock the thread does not own";
}

TEST_F(NamedMutexTest, ObjectsOfTheSameNameShareOneLockAndOtherNamesDoNot) {
    NamedMutex first(m_name);
    ASSERT_EQ(first.Wait(0), MutexWait::kAcquired);
    EXPECT_EQ(WaitFromOtherThread(20), MutexWait::kTimedOut);

    const std::string otherName = m_name + "_other";
    MutexWait other = MutexWait::kFailed;
    // The other name is used from another thread, so a lock wrongly shared with m_name would show
    // up as kTimedOut while the test thread holds the first one.
    std::thread([&] {
        NamedMutex lock(otherName);
        other = lock.Wait(0);
        lock.Release();
    }).join();
    // Removed here because TearDown removes only m_name.
    NamedMutex::Remove(otherName);
    EXPECT_EQ(other, MutexWait::kAcquired);
    first.Release();
}

TEST_F(NamedMutexTest, AnotherProcessHoldingTheLockMakesTheWaitTimeOut) {
    // Two cross-process signals order the steps: the child says when it holds the lock, then keeps
    // it until told to finish.
    ProcessSignal locked, finish;
    const pid_t child = ForkChild([&] {
        NamedMutex lock(m_name);
        if (lock.Wait(1000) != MutexWait::kAcquired)
            return 1;
        locked.Notify();
        finish.Wait(5000);
        lock.Release();
        return 0;
    });
    ASSERT_TRUE(locked.Wait(5000));

    NamedMutex lock(m_name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock.Wait(60), MutexWait::kTimedOut);
    // 55 ms against a 60 ms wait leaves room for timer resolution while proving that the wait was
    // not cut short.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));

    finish.Notify();
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(lock.Wait(1000), MutexWait::kAcquired) << "the child released it";
    lock.Release();
}

// The child holds the lock while the parent waits 10000 ms under a FakeClock. The wait must end in
// under 5 real seconds with fake time at 10000 or later, so the timeout is counted on the clock
// port and not in real time.
TEST_F(NamedMutexTest, TimeOutIsMeasuredByTheClockPort) {
    ProcessSignal locked, finish;
    const pid_t child = ForkChild([&] {
        NamedMutex lock(m_name);
        if (lock.Wait(1000) != MutexWait::kAcquired)
            return 1;
        locked.Notify();
        finish.Wait(5000);
        // This child returns without releasing; its hold ends with the process after the parent
        // has finished waiting.
        return 0;
    });
    ASSERT_TRUE(locked.Wait(5000));
    {
        uafw::FakeClock fake;
        uafw::ScopedClock use(fake);
        NamedMutex lock(m_name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lock.Wait(10000), MutexWait::kTimedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_GE(fake.NowMs(), 10000u);
    }
    finish.Notify();
    EXPECT_EQ(WaitChild(child), 0);
}

TEST_F(NamedMutexTest, OwnerProcessDyingHoldingItAbandonsTheLockToTheNextWaiter) {
    const pid_t child = ForkChild([&] {
        // Never closed: the process ends while it holds the lock.
        auto* lock = new NamedMutex(m_name);
        // No destructor runs for the leaked object, so the hold is still on record when the child
        // exits and the parent finds a dead owner.
        return lock->Wait(1000) == MutexWait::kAcquired ? 0 : 1;
    });
    ASSERT_EQ(WaitChild(child), 0);

    NamedMutex lock(m_name);
    // The first waiter after the owner died gets kAbandoned and becomes the owner, as the
    // timed-out wait from another process confirms.
    ASSERT_EQ(lock.Wait(1000), MutexWait::kAbandoned);
    EXPECT_EQ(WaitFromOtherProcess(30), static_cast<int>(MutexWait::kTimedOut))
        << "the abandoned wait made this process the owner";
    ASSERT_TRUE(lock.Release());
    // After one release the next wait is a plain kAcquired, so the abandoned state does not carry
    // over.
    EXPECT_EQ(lock.Wait(1000), MutexWait::kAcquired) << "the lock is consistent again";
    ASSERT_TRUE(lock.Release());
    EXPECT_EQ(WaitFromOtherProcess(30), static_cast<int>(MutexWait::kAcquired));
}

TEST_F(NamedMutexTest, OwnerDyingDuringTheWaitEndsItAsAbandoned) {
    ProcessSignal locked;
    const pid_t child = ForkChild([&] {
        auto* lock = new NamedMutex(m_name);  // never closed
        if (lock->Wait(1000) != MutexWait::kAcquired)
            return 1;
        locked.Notify();
        // Holding for 50 ms gives the parent time to block in Wait before the child exits.
        usleep(50 * 1000);
        return 0;  // ends holding it while the parent waits
    });
    ASSERT_TRUE(locked.Wait(5000));
    NamedMutex lock(m_name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock.Wait(5000), MutexWait::kAbandoned);
    // The 3-second bound shows that the owner's death ends the wait early instead of running out
    // the 5000 ms timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_TRUE(lock.Release());
}

TEST_F(NamedMutexTest, OwnerThreadEndingHoldingItAbandonsTheLock) {
    NamedMutex holder(m_name);
    // The thread ends holding the lock through holder, which stays open, so the owning thread
    // ending alone abandons it.
    std::thread([&] { ASSERT_EQ(holder.Wait(0), MutexWait::kAcquired); }).join();
    NamedMutex lock(m_name);
    EXPECT_EQ(lock.Wait(100), MutexWait::kAbandoned);
    EXPECT_TRUE(lock.Release());
}

// Destroying the object while its thread still has two holds is expected to give up both. Another
// thread then gets kAcquired rather than kAbandoned.
TEST_F(NamedMutexTest, ClosingTheObjectGivesUpTheHoldsOfItsThread) {
    {
        NamedMutex lock(m_name);
        ASSERT_EQ(lock.Wait(0), MutexWait::kAcquired);
        ASSERT_EQ(lock.Wait(0), MutexWait::kAcquired);
    }
    EXPECT_EQ(WaitFromOtherThread(20), MutexWait::kAcquired);
}

TEST_F(NamedMutexTest, ProcessesCreatingTheLockAtOnceAllShareOneWorkingLock) {
    constexpr int kProcesses = 4;
    constexpr int kRounds = 300;
    // A counter incremented without atomics: only mutual exclusion keeps every increment.
    auto* counter = static_cast<volatile int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(counter, MAP_FAILED);
    *counter = 0;
    // One signal starts all children together, so their constructors race to create or open the
    // same object.
    ProcessSignal go;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(ForkChild([&] {
            go.Wait(5000);
            NamedMutex lock(m_name);  // every child creates or opens it at the same moment
            for (int round = 0; round < kRounds; ++round) {
                if (lock.Wait(5000) != MutexWait::kAcquired)
                    return 1;
                // Reading, yielding and then writing back widens the window in which two holders
                // would lose an increment, so any lapse in mutual exclusion shows in the final
                // count.
                const int value = *counter;
                sched_yield();
                *counter = value + 1;
                lock.Release();
            }
            return 0;
        }));
    }
    go.Notify();
    for (const pid_t child : children)
        EXPECT_EQ(WaitChild(child), 0);
    // 4 processes times 300 rounds gives 1200 only if no increment was lost.
    EXPECT_EQ(*counter, kProcesses * kRounds);
    munmap(const_cast<int*>(counter), sizeof(int));
}

TEST_F(NamedMutexTest, LockThatCannotBeOpenedFailsEveryWait) {
    // A directory where the lock's shared-memory object belongs cannot be opened as one.
    const std::string path = "/dev/shm" + NamedMutex::SharedMemoryName(m_name);
    // mkdir must succeed, which also shows the name was free before the test.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    {
        NamedMutex lock(m_name);
        EXPECT_FALSE(lock.IsOpen());
        // An object that failed to open reports kFailed from Wait and false from Release instead
        // of blocking.
        EXPECT_EQ(lock.Wait(10), MutexWait::kFailed);
        EXPECT_FALSE(lock.Release());
    }
    rmdir(path.c_str());
}

}  // namespace

namespace {

// Looks in /dev/shm, where Linux shows shared-memory objects as files.
bool ObjectExists(const std::string& name) {
    struct stat st {};
    return ::stat(("/dev/shm" + NamedMutex::SharedMemoryName(name)).c_str(), &st) == 0;
}

TEST_F(NamedMutexTest, LastUserClosingItLeavesNothingInDevShm) {
    {
        NamedMutex first(m_name);
        ASSERT_TRUE(first.IsOpen());
        {
            NamedMutex second(m_name);
            ASSERT_EQ(second.Wait(0), MutexWait::kAcquired);
            ASSERT_TRUE(second.Release());
        }
        // Another user still has it: the object stays, and it is still the same lock.
        EXPECT_TRUE(ObjectExists(m_name));
        NamedMutex third(m_name);
        ASSERT_EQ(first.Wait(0), MutexWait::kAcquired);
        // Asked from another thread, so the answer reflects first's hold rather than any ownership
        // of the test thread.
        EXPECT_EQ(std::async(std::launch::async, [&] { return third.Wait(0); }).get(),
                  MutexWait::kTimedOut);
        first.Release();
    }
    // Once every object is closed, the shared-memory object is gone.
    EXPECT_FALSE(ObjectExists(m_name));
    // A process that used the lock and ended leaves nothing either.
    const pid_t child = fork();
    // The inner block closes the lock before _exit, which skips exit handlers and static
    // destructors in the child.
    if (child == 0) {
        bool ok = false;
        {
            NamedMutex lock(m_name);
            ok = lock.Wait(0) == MutexWait::kAcquired && lock.Release();
        }
        _exit(ok ? 0 : 1);
    }
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_FALSE(ObjectExists(m_name));
}

}  // namespace
