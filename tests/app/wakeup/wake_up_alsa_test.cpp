// SPDX-License-Identifier: MIT
// The wake-up thread on ALSA, against capture PCMs that a test configuration defines (the null
// plugin, which captures silence, and the file plugin, which captures the bytes of a file). Each
// test points ALSA_CONFIG_PATH at its own configuration before its first ALSA call; ALSA reads the
// configuration again when that path changes, so the tests also run one after another in one
// process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/wakeup/WakeUpCapture.h"
#include "app/wakeup/WakeUpThread.h"
#include "platform/Clock.h"
#include "platform/audio/AlsaCapture.h"
#include "tests/app/app_test_support.h"
#include "tests/app/wakeup/wake_up_test_support.h"

namespace {

using apptest::TempDir;
using apptest::WriteBytes;
using namespace wakeuptest;

// The bytes the file plugin's PCM captures: no frame of them is silence.
std::string RecordedBytes() {
    std::string bytes(64 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(1 + (i * 7) % 251);
    return bytes;
}

class WakeUpAlsa : public ::testing::Test {
protected:
    // Writes the configuration with the given PCM definitions and makes ALSA use it.
    void UseConfiguration(const std::string& pcms) {
        WriteBytes(m_dir.File("recorded.raw"), RecordedBytes());
        const std::string path = m_dir.File("asound.conf");
        WriteBytes(path, pcms);
        ASSERT_EQ(setenv("ALSA_CONFIG_PATH", path.c_str(), 1), 0);
    }
    // A capture PCM of the null plugin, with a name hint.
    static std::string NullPcm(const std::string& name, const std::string& description) {
        return "pcm." + name + " {\n  type null\n  hint { show on description \"" + description +
               "\" }\n}\n";
    }
    // A capture PCM of the file plugin that captures recorded.raw.
    std::string RecordedPcm(const std::string& name, const std::string& description) {
        return "pcm." + name +
               " {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n" +
               "  infile \"" + m_dir.File("recorded.raw") + "\"\n  format \"raw\"\n" +
               "  hint { show on description \"" + description + "\" }\n}\n";
    }
    // Desk microphone first (passed over), then two USB devices (only the first is used).
    void UseTwoUsbDevices() {
        UseConfiguration(NullPcm("desk_mic", "Desk Microphone") +
                         RecordedPcm("usb_codec", "Vorlo USB Audio") +
                         NullPcm("usb_headset", "Second usb headset"));
    }
    void TearDown() override { unsetenv("ALSA_CONFIG_PATH"); }

    TempDir m_dir;
};

TEST_F(WakeUpAlsa, ListsTheHintedCapturePcmsAndChoosesTheFirstUsbOne) {
    UseTwoUsbDevices();
    uafw::audio::AlsaCapturePort port;
    const std::vector<CaptureEndpoint> endpoints = port.CaptureEndpoints();
    ASSERT_EQ(endpoints.size(), 3u);
    EXPECT_EQ(endpoints[0].id, "desk_mic");
    EXPECT_EQ(endpoints[0].description, "Desk Microphone");
    EXPECT_EQ(endpoints[1].id, "usb_codec");
    EXPECT_EQ(endpoints[2].id, "usb_headset");

    const auto chosen = CWakeUpThread::ChooseEndpoint(endpoints);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, "usb_codec");
}

TEST_F(WakeUpAlsa, StartsAndStopsTheStreamEvery50MsOverASecond) {
    UseTwoUsbDevices();
    StoppingClock clock(1000);
    uafw::ScopedClock scoped(clock);
    auto port = std::make_unique<CountingPort>(std::make_unique<uafw::audio::AlsaCapturePort>());
    auto record = port->record;
    CWakeUpThread thread(std::move(port), nullptr);
    clock.Watch(&thread);
    ASSERT_TRUE(thread.CreateThread());

    ASSERT_TRUE(thread.DoneEvent().Wait(uafw::kWaitInfinite));
    thread.Stop();

    EXPECT_EQ(record->starts.load(), 20);
    EXPECT_EQ(record->stops.load(), 20);
    EXPECT_EQ(record->failedStarts.load(), 0);
    EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>(20, kWakeUpCycleMs));
    const std::vector<std::string> calls = record->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "open usb_codec 20");
    EXPECT_EQ(thread.DeviceName(), "Vorlo USB Audio (usb_codec)");
}

TEST_F(WakeUpAlsa, RealRunCyclesUntilStoppedAndSignalsDone) {
    UseTwoUsbDevices();
    auto port = std::make_unique<CountingPort>(std::make_unique<uafw::audio::AlsaCapturePort>());
    auto record = port->record;
    CWakeUpThread thread(std::move(port), nullptr);
    ASSERT_TRUE(thread.CreateThread());
    // A few real cycles; the bound only guards against a loop that never cycles.
    for (int i = 0; i < 500 && thread.Cycles() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(thread.DoneEvent().IsSet());

    thread.Stop();

    EXPECT_TRUE(thread.DoneEvent().IsSet());
    EXPECT_GE(thread.Cycles(), 3u);
    EXPECT_EQ(record->starts.load(), static_cast<int>(thread.Cycles()));
    EXPECT_EQ(record->stops.load(), record->starts.load());
}

TEST_F(WakeUpAlsa, StopWithoutAUsbCapturePcmReturnsAtOnce) {
    UseConfiguration(NullPcm("desk_mic", "Desk Microphone") + NullPcm("line_in", "Line In"));
    uafw::FakeClock clock;
    uafw::ScopedClock scoped(clock);
    auto port = std::make_unique<CountingPort>(std::make_unique<uafw::audio::AlsaCapturePort>());
    auto record = port->record;
    CWakeUpThread thread(std::move(port), nullptr);
    ASSERT_TRUE(thread.CreateThread());

    // The loop ends by itself, before any stop and without any wait.
    ASSERT_TRUE(thread.DoneEvent().Wait(uafw::kWaitInfinite));
    thread.Stop();

    EXPECT_TRUE(record->Calls().empty());
    EXPECT_EQ(clock.SleptMs(), 0u);
}

// Runs one capture cycle on `pcm` until the buffer is full or 5 s of real time passed.
void CaptureOneCycle(CWakeUpCapture& capture) {
    ASSERT_TRUE(capture.Initialise());
    ASSERT_TRUE(capture.AllocateBuffer());
    ASSERT_TRUE(capture.StartStream());
    ASSERT_TRUE(capture.StartCaptureThread());
    for (int i = 0; i < 500 && capture.WritePosition() < capture.BufferSize(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    capture.EndCycle();
}

TEST_F(WakeUpAlsa, CapturedFramesFillTheBufferInOrder) {
    UseTwoUsbDevices();
    auto stream = uafw::audio::AlsaCaptureStream::Open("usb_codec", kWakeUpLatencyMs);
    ASSERT_NE(stream, nullptr);
    const uafw::audio::CaptureFormat format = stream->Format();
    EXPECT_EQ(format.sampleRate, 48000u);
    EXPECT_EQ(format.channels, 2u);
    EXPECT_EQ(format.bitsPerSample, 16u);
    CWakeUpCapture capture(std::move(stream));

    CaptureOneCycle(capture);

    ASSERT_EQ(capture.BufferSize(), 48000u * 4 / 20);
    EXPECT_EQ(capture.WritePosition(), capture.BufferSize());
    const std::string recorded = RecordedBytes();
    const std::vector<std::uint8_t> expected(recorded.begin(),
                                             recorded.begin() + capture.BufferSize());
    EXPECT_EQ(capture.Buffer(), expected);
}

TEST_F(WakeUpAlsa, SilenceIsCapturedAsSilentPacketsAndStoredAsZeros) {
    UseTwoUsbDevices();
    auto stream = uafw::audio::AlsaCaptureStream::Open("usb_headset", kWakeUpLatencyMs);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Start());
    uafw::audio::CapturePacket packet;
    ASSERT_EQ(stream->WaitForSamples(), CaptureWait::kSamplesReady);
    ASSERT_TRUE(stream->ReadPacket(packet));
    EXPECT_GT(packet.frames, 0u);
    EXPECT_TRUE(packet.silent);
    stream->Stop();

    CWakeUpCapture capture(std::move(stream));
    CaptureOneCycle(capture);
    EXPECT_EQ(capture.WritePosition(), capture.BufferSize());
    EXPECT_EQ(capture.Buffer(), std::vector<std::uint8_t>(capture.BufferSize(), 0));
}

TEST_F(WakeUpAlsa, TheStopSignalEndsWaitsUntilReset) {
    UseTwoUsbDevices();
    auto stream = uafw::audio::AlsaCaptureStream::Open("usb_codec", kWakeUpLatencyMs);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Start());
    // Samples are waiting, but the stop signal comes first, for every wait until the reset.
    stream->SignalStop();
    EXPECT_EQ(stream->WaitForSamples(), CaptureWait::kStop);
    EXPECT_EQ(stream->WaitForSamples(), CaptureWait::kStop);
    stream->ResetStop();
    EXPECT_EQ(stream->WaitForSamples(), CaptureWait::kSamplesReady);
}

TEST_F(WakeUpAlsa, APcmThatDoesNotExistCannotBeOpened) {
    UseTwoUsbDevices();
    EXPECT_EQ(uafw::audio::AlsaCaptureStream::Open("no_such_pcm", kWakeUpLatencyMs), nullptr);
}

}  // namespace
