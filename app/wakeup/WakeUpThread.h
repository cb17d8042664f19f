// SPDX-License-Identifier: MIT
#pragma once
// The audio wake-up thread: while the window is open (setting "RTD3" non-zero) it keeps the
// attached USB audio device busy, so that the host does not put it into a runtime power-down
// state in which it would not answer vendor commands. Every 50 ms it starts a shared capture
// stream on the first capture device whose name contains "USB" and stops it again; a capture
// thread drains the stream meanwhile. With a power keeper it also holds the USB devices' runtime
// power control at "on" while it runs and gives the old values back when it ends.
//
// Every failure (no such device, a stream that cannot be opened or started) ends the loop
// quietly; the done event is signalled whenever the loop ends, so Stop() never waits forever.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/wakeup/WakeUpPower.h"
#include "platform/Event.h"
#include "platform/MessageQueue.h"
#include "platform/audio/AudioCapture.h"

// Thread message: run the wake-up loop (the thread posts it to itself at start).
inline constexpr std::uint32_t kWakeUpLoopMessage = 0x4B1;
// Time the stream runs in each cycle.
inline constexpr std::uint32_t kWakeUpCycleMs = 50;
// How often the devices' runtime power control is looked at again.
inline constexpr std::uint32_t kWakeUpPowerRefreshMs = 1000;
// The longest device name that is searched for "USB".
inline constexpr std::size_t kWakeUpNameLimit = 255;
inline constexpr const char* kWakeUpNameMark = "USB";

class CWakeUpThread {
public:
    // `power` may be null: then only the capture stream keeps the device busy.
    CWakeUpThread(std::unique_ptr<uafw::audio::ICapturePort> audio,
                  std::unique_ptr<CUsbPowerKeeper> power);
    // Stops the thread if it runs.
    ~CWakeUpThread();
    CWakeUpThread(const CWakeUpThread&) = delete;
    CWakeUpThread& operator=(const CWakeUpThread&) = delete;

    // The thread of the window: ALSA capture, and the runtime power control of the devices on
    // real USB (none for virtual chips). Null in a build without ALSA, which says so in the log.
    static std::unique_ptr<CWakeUpThread> ForWindow();
    // False in a build without ALSA: then no window has a wake-up thread.
    static bool AudioCaptureBuilt();

    // Starts the thread, which runs the wake-up loop. Once per object; false when the thread
    // cannot be created or was started before.
    bool CreateThread();
    // Sets the stop flag, waits without time-out for the done event, ends the thread and gives
    // the runtime power control back. Returns at once when the thread never started.
    void Stop();
    // Sets the stop flag only; the loop ends after the cycle that runs.
    void RequestStop() { m_nStop.store(1); }

    uafw::Event& DoneEvent() { return m_doneEvent; }
    // Cycles whose stream was started.
    std::uint32_t Cycles() const { return m_nCycles.load(); }
    // The name of the device in use ("%s (%s)" of description and id); empty without one.
    std::string DeviceName() const;

    // "%s (%s)" of the description ("Unknown" when there is none) and the id, at most 255
    // characters.
    static std::string EndpointName(const uafw::audio::CaptureEndpoint& endpoint);
    // The first endpoint whose name contains "USB", ignoring case.
    static std::optional<uafw::audio::CaptureEndpoint> ChooseEndpoint(
        const std::vector<uafw::audio::CaptureEndpoint>& endpoints);

private:
    void Run();
    void OnWakeUpLoop();
    void RunCycles();
    void RefreshPowerIfDue();

    std::unique_ptr<uafw::audio::ICapturePort> m_audio;
    std::unique_ptr<CUsbPowerKeeper> m_power;
    uafw::Event m_doneEvent{uafw::Event::Mode::kManualReset};
    std::atomic<std::int32_t> m_nStop{0};
    std::atomic<std::uint32_t> m_nCycles{0};
    std::uint64_t m_nLastPowerMs = 0;
    mutable std::mutex m_nameLock;
    std::string m_strDeviceName;
    uafw::MessageQueue m_queue;
    std::thread m_thread;
    bool m_bStarted = false;
};
