// SPDX-License-Identifier: MIT
// The wake-up thread's loop, device choice and capture object on fake capture devices.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/wakeup/WakeUpCapture.h"
#include "app/wakeup/WakeUpThread.h"
#include "tests/app/wakeup/wake_up_test_support.h"

namespace {

using namespace wakeuptest;

// Starts and stops the thread with `port`; the thread is stopped by a virtual clock at
// `stopAtMs`.
struct ClockedRun {
    // scoped is built from clock, so clock must stay declared before it, as members are
    // constructed in declaration order.
    explicit ClockedRun(std::uint64_t stopAtMs) : clock(stopAtMs), scoped(clock) {}
    StoppingClock clock;
    uafw::ScopedClock scoped;
};

// Returns a raw pointer so the test can still reach the port's settings and record after owner has
// been moved into the thread.
FakePort* AddPort(std::unique_ptr<FakePort>& owner, std::vector<CaptureEndpoint> endpoints) {
    owner = std::make_unique<FakePort>();
    owner->endpoints = std::move(endpoints);
    return owner.get();
}

// The clock stops the thread at 1000 ms. With one sleep of kWakeUpCycleMs per cycle that is 20
// cycles, each with one start and one stop.
TEST(WakeUpThread, StartsAndStopsTheStreamEvery50MsOverASecond) {
    ClockedRun run(1000);
    std::unique_ptr<FakePort> owner;
    FakePort* port = AddPort(owner, {{"desk", "Desk Microphone"}, {"usb0", "USB Audio Codec"}});
    // The shared record is copied out before owner is moved away.
    auto record = port->record;
    CWakeUpThread thread(std::move(owner), nullptr);
    // Watch is set before the thread starts, so the first sleep that reaches 1000 ms can already
    // ask for the stop.
    run.clock.Watch(&thread);
    ASSERT_TRUE(thread.CreateThread());

    ASSERT_TRUE(thread.DoneEvent().Wait(uafw::kWaitInfinite));
    thread.Stop();

    EXPECT_EQ(record->starts.load(), 20);
    EXPECT_EQ(record->stops.load(), 20);
    EXPECT_EQ(thread.Cycles(), 20u);
    EXPECT_EQ(run.clock.Sleeps(), std::vector<std::uint32_t>(20, kWakeUpCycleMs));
    // One open with the 20 ms buffer, then start and stop alternating.
    const std::vector<std::string> calls = record->Calls();
    // 41 = one open + 20 starts + 20 stops. The device picked is usb0, the only one with "usb" in
    // its name, ahead of desk.
    ASSERT_EQ(calls.size(), 41u);
    EXPECT_EQ(calls[0], "open usb0 20");
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], i % 2 == 1 ? "start" : "stop") << i;
}

// FakeClock never asks for a stop, so the loop cycles until Stop and the done event must stay
// unset until then.
TEST(WakeUpThread, DoneEventIsSignalledWhenTheStopHasEndedTheLoop) {
    uafw::FakeClock clock;
    uafw::ScopedClock scoped(clock);
    std::unique_ptr<FakePort> owner;
    FakePort* port = AddPort(owner, {{"usb0", "USB Audio Codec"}});
    auto record = port->record;
    CWakeUpThread thread(std::move(owner), nullptr);
    ASSERT_TRUE(thread.CreateThread());
    // The loop keeps cycling until it is told to stop.
    while (record->stops.load() < 3)
        std::this_thread::yield();
    EXPECT_FALSE(thread.DoneEvent().IsSet());

    thread.Stop();

    EXPECT_TRUE(thread.DoneEvent().IsSet());
    // Every start is matched by a stop once the loop has ended.
    EXPECT_EQ(record->starts.load(), record->stops.load());
    // The name is the description with the id in brackets.
    EXPECT_EQ(thread.DeviceName(), "USB Audio Codec (usb0)");
}

// Neither "hw:CARD=PCH" nor "HDA Intel" contains usb in any case, so no device is chosen.
TEST(WakeUpThread, StopWithoutAUsbCaptureDeviceReturnsAtOnce) {
    uafw::FakeClock clock;
    uafw::ScopedClock scoped(clock);
    std::unique_ptr<FakePort> owner;
    FakePort* port = AddPort(owner, {{"desk", "Desk Microphone"}, {"hw:CARD=PCH", "HDA Intel"}});
    auto record = port->record;
    CWakeUpThread thread(std::move(owner), nullptr);
    ASSERT_TRUE(thread.CreateThread());

    // The loop ends by itself: the done event comes without any stop and without any wait.
    ASSERT_TRUE(thread.DoneEvent().Wait(uafw::kWaitInfinite));
    thread.Stop();

    // No open, no start and no sleep happened, and the device name stays empty.
    EXPECT_TRUE(record->Calls().empty());
    EXPECT_EQ(clock.SleptMs(), 0u);
    EXPECT_EQ(thread.DeviceName(), "");
}

// Stop on a thread that was never created must not block, and leaves the done event unset.
TEST(WakeUpThread, StopOfAThreadThatNeverStartedReturnsAtOnce) {
    CWakeUpThread thread(std::make_unique<FakePort>(), nullptr);
    thread.Stop();
    EXPECT_FALSE(thread.DoneEvent().IsSet());
}

// expectedStartAttempts is the number of failed starts the record should show.
struct FailureCase {
    const char* name;
    bool openFails;
    bool startFails;
    CaptureFormat format;
    int expectedStartAttempts;
};

class WakeUpThreadFailure : public ::testing::TestWithParam<FailureCase> {};

// In every case the loop ends before its first cycle: no successful start, no cycle counted and no
// sleep.
TEST_P(WakeUpThreadFailure, EndsTheLoopQuietlyAndStillSignalsDone) {
    const FailureCase& c = GetParam();
    uafw::FakeClock clock;
    uafw::ScopedClock scoped(clock);
    std::unique_ptr<FakePort> owner;
    FakePort* port = AddPort(owner, {{"usb0", "USB Audio Codec"}});
    port->openFails = c.openFails;
    port->startFails = c.startFails;
    port->format = c.format;
    auto record = port->record;
    CWakeUpThread thread(std::move(owner), nullptr);
    ASSERT_TRUE(thread.CreateThread());

    ASSERT_TRUE(thread.DoneEvent().Wait(uafw::kWaitInfinite));
    thread.Stop();

    EXPECT_EQ(thread.Cycles(), 0u);
    EXPECT_EQ(record->starts.load(), 0);
    EXPECT_EQ(record->failedStarts.load(), c.expectedStartAttempts);
    EXPECT_EQ(clock.SleptMs(), 0u);
}

// OpenFails never gets a stream, so no start is tried, and StartFails tries once and gives up
// without a retry. The four format cases are refused before any start: no channels, 12 bits that
// are not a whole number of bytes, a zero rate, and a rate of 4000000000 with 64 channels of 64
// bits, whose 512-byte frames at that rate give a byte count far beyond 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, WakeUpThreadFailure,
    ::testing::Values(FailureCase{"OpenFails", true, false, {48000, 2, 16}, 0},
                      FailureCase{"StartFails", false, true, {48000, 2, 16}, 1},
                      FailureCase{"NoChannels", false, false, {48000, 0, 16}, 0},
                      FailureCase{"PartialBytes", false, false, {48000, 2, 12}, 0},
                      FailureCase{"NoRate", false, false, {0, 2, 16}, 0},
                      FailureCase{"HugeFormat", false, false, {4000000000u, 64, 64}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// chosen holds the expected id; an empty string means no device should be chosen.
struct ChoiceCase {
    const char* name;
    std::vector<CaptureEndpoint> endpoints;
    const char* chosen;  // empty: none
};

class WakeUpDeviceChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(WakeUpDeviceChoice, TakesTheFirstNameContainingUsbIgnoringCase) {
    const ChoiceCase& c = GetParam();
    const auto chosen = CWakeUpThread::ChooseEndpoint(c.endpoints);
    // Tests the C string for emptiness.
    if (*c.chosen == '\0') {
        EXPECT_FALSE(chosen.has_value());
    } else {
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->id, c.chosen);
    }
}

// FirstOfTwo has matches at b and c, and b wins. LowerCase matches "usb". InTheIdOnly matches
// through the id while the description "Codec" has none, and NoDescription matches on the id
// alone. In WithinTheNameLimit, 252 + 3 = 255 characters keep "USB" inside the first 255, while in
// BeyondTheNameLimit it starts at character 261 and is not seen.
INSTANTIATE_TEST_SUITE_P(
    Cases, WakeUpDeviceChoice,
    ::testing::Values(
        ChoiceCase{"FirstOfTwo", {{"a", "Desk Mic"}, {"b", "USB Audio"}, {"c", "USB Mic"}}, "b"},
        ChoiceCase{"LowerCase", {{"a", "Desk Mic"}, {"b", "my usb headset"}}, "b"},
        ChoiceCase{"InTheIdOnly",
                   {{"a", "Desk Mic"}, {"hw:CARD=Usb,DEV=0", "Codec"}},
                   "hw:CARD=Usb,DEV=0"},
        ChoiceCase{"NoDescription", {{"plughw:CARD=UsbCodec", ""}}, "plughw:CARD=UsbCodec"},
        ChoiceCase{"None", {{"a", "Desk Mic"}, {"b", "HDA Intel PCH"}}, ""},
        ChoiceCase{"Empty", {}, ""},
        // Only the first 255 characters of the name count.
        ChoiceCase{"BeyondTheNameLimit", {{"a", std::string(260, 'x') + "USB"}}, ""},
        ChoiceCase{"WithinTheNameLimit", {{"a", std::string(252, 'x') + "USB"}}, "a"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty description reads as "Unknown", and a 300-character description makes the whole name
// stop at exactly kWakeUpNameLimit characters.
TEST(WakeUpThread, NameIsDescriptionAndIdOrUnknown) {
    EXPECT_EQ(CWakeUpThread::EndpointName({"hw:CARD=Codec,DEV=0", "USB Codec"}),
              "USB Codec (hw:CARD=Codec,DEV=0)");
    EXPECT_EQ(CWakeUpThread::EndpointName({"usb_mic", ""}), "Unknown (usb_mic)");
    EXPECT_EQ(CWakeUpThread::EndpointName({"x", std::string(300, 'd')}).size(), kWakeUpNameLimit);
}

// ---- the capture object -----------------------------------------------------------------------

CapturePacket Packet(std::vector<std::uint8_t> bytes, std::uint32_t frames, bool silent) {
    // bytes and frames are set independently, so a test can make them disagree.
    CapturePacket packet;
    packet.bytes = std::move(bytes);
    packet.frames = frames;
    packet.silent = silent;
    return packet;
}

// A capture object on a stream of 4-byte frames (2 channels of 16 bits) at 160 Hz: its buffer
// holds 160 * 4 / 20 = 32 bytes, 8 frames.
struct CaptureFixture {
    // record is already made when this body runs, because default member initialisers run before
    // it. The raw stream pointer is kept before ownership moves into the capture object, so tests
    // can still queue packets.
    CaptureFixture() {
        auto owned = std::make_unique<FakeStream>(CaptureFormat{160, 2, 16}, false, record);
        stream = owned.get();
        capture = std::make_unique<CWakeUpCapture>(std::move(owned));
    }
    std::shared_ptr<StreamRecord> record = std::make_shared<StreamRecord>();
    FakeStream* stream;
    std::unique_ptr<CWakeUpCapture> capture;
};

TEST(WakeUpCapture, ComputesFrameAndBufferSizeFromTheFormat) {
    CaptureFixture f;
    ASSERT_TRUE(f.capture->Initialise());
    // 2 channels × 16 bits / 8 = 4 bytes per frame; 160 × 4 / 20 = 32 bytes.
    EXPECT_EQ(f.capture->FrameSize(), 4u);
    EXPECT_EQ(f.capture->BufferSize(), 32u);
    EXPECT_EQ(f.capture->LatencyMs(), kWakeUpLatencyMs);
}

TEST(WakeUpCapture, CaptureThreadStoresPacketsAndASilentPacketAsZeros) {
    CaptureFixture f;
    ASSERT_TRUE(f.capture->Initialise());
    ASSERT_TRUE(f.capture->AllocateBuffer());
    // The packets are queued before the stream and the capture thread start, so the thread's first
    // waits find them at once.
    f.stream->Queue(Packet({1, 2, 3, 4, 5, 6, 7, 8}, 2, false));
    f.stream->Queue(Packet({9, 9, 9, 9, 9, 9, 9, 9}, 2, true));
    f.stream->Queue(Packet({10, 11, 12, 13}, 1, false));
    ASSERT_TRUE(f.capture->StartStream());
    ASSERT_TRUE(f.capture->StartCaptureThread());
    while (f.capture->PacketsTaken() < 3)
        std::this_thread::yield();
    f.capture->EndCycle();

    // Bytes 0–7 come from the first packet, 8–15 are the silent packet's zeros in place of its
    // nines, 16–19 come from the third packet, and 20–31 stay zero from the allocation. The write
    // position ends at 8 + 8 + 4 = 20.
    const std::vector<std::uint8_t> expected = {1,  2,  3,  4,  5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0,
                                                10, 11, 12, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(f.capture->Buffer(), expected);
    EXPECT_EQ(f.capture->WritePosition(), 20u);
}

TEST(WakeUpCapture, StoresWholeFramesOnlyAndNeverPastTheBuffer) {
    CaptureFixture f;
    ASSERT_TRUE(f.capture->Initialise());
    ASSERT_TRUE(f.capture->AllocateBuffer());
    // Says 3 frames but carries 7 bytes: one whole frame.
    f.capture->StorePacket(Packet({1, 2, 3, 4, 5, 6, 7}, 3, false));
    // Stored frames are the smaller of the stated count and the whole frames in the bytes: min(3,
    // 7 / 4 = 1) = 1 frame, 4 bytes.
    EXPECT_EQ(f.capture->WritePosition(), 4u);
    // Carries 3 frames but says 1.
    f.capture->StorePacket(Packet(std::vector<std::uint8_t>(12, 2), 1, false));
    // min(1, 12 / 4 = 3) = 1 frame, so the position moves from 4 to 8.
    EXPECT_EQ(f.capture->WritePosition(), 8u);
    // 10 frames, 6 fit.
    f.capture->StorePacket(Packet(std::vector<std::uint8_t>(40, 3), 10, false));
    // 24 of the 32 bytes are free, room for 6 of the 10 frames, which fills the buffer to 32.
    EXPECT_EQ(f.capture->WritePosition(), 32u);
    f.capture->StorePacket(Packet({4, 4, 4, 4}, 1, false));
    // A full buffer drops the packet and the position stays at 32.
    EXPECT_EQ(f.capture->WritePosition(), 32u);

    std::vector<std::uint8_t> expected = {1, 2, 3, 4, 2, 2, 2, 2};
    expected.resize(32, 3);
    EXPECT_EQ(f.capture->Buffer(), expected);
}

// FreeBuffer drops the bytes but keeps the write position at 12. The next allocation starts zeroed
// and the 8 new bytes land at 12–19, ending at 20.
TEST(WakeUpCapture, WritePositionCarriesOverToTheNextCycle) {
    CaptureFixture f;
    ASSERT_TRUE(f.capture->Initialise());
    ASSERT_TRUE(f.capture->AllocateBuffer());
    f.capture->StorePacket(Packet(std::vector<std::uint8_t>(12, 5), 3, false));
    f.capture->FreeBuffer();
    EXPECT_TRUE(f.capture->Buffer().empty());

    ASSERT_TRUE(f.capture->AllocateBuffer());
    f.capture->StorePacket(Packet(std::vector<std::uint8_t>(8, 6), 2, false));

    std::vector<std::uint8_t> expected(32, 0);
    for (std::size_t i = 12; i < 20; ++i)
        expected[i] = 6;
    EXPECT_EQ(f.capture->Buffer(), expected);
    EXPECT_EQ(f.capture->WritePosition(), 20u);
}

// The second cycle can only take its packet if the stop left by the first EndCycle no longer
// holds, since FakeStream's WaitForSamples returns kStop for as long as its flag is set.
TEST(WakeUpCapture, EveryCycleDrainsAgainAfterTheLastCyclesStop) {
    CaptureFixture f;
    ASSERT_TRUE(f.capture->Initialise());
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_TRUE(f.capture->AllocateBuffer());
        f.stream->Queue(Packet({1, 1, 1, 1}, 1, false));
        ASSERT_TRUE(f.capture->StartStream());
        ASSERT_TRUE(f.capture->StartCaptureThread());
        // PacketsTaken counts across cycles, so cycle n waits for n + 1 packets in all.
        while (f.capture->PacketsTaken() < static_cast<std::uint32_t>(cycle + 1))
            std::this_thread::yield();
        f.capture->EndCycle();
        f.capture->FreeBuffer();
    }
    // One 4-byte frame per cycle, carried over: 4 + 4 = 8.
    EXPECT_EQ(f.capture->WritePosition(), 8u);
}

}  // namespace
