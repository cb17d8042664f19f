// SPDX-License-Identifier: MIT
#include "app/wakeup/WakeUpThread.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include "app/wakeup/WakeUpCapture.h"
#include "platform/Clock.h"
#include "platform/OperationLog.h"
#if UAFW_WITH_ALSA
#include "platform/audio/AlsaCapture.h"
#endif
#include "platform/usb/LibusbBackend.h"

using uafw::audio::CaptureEndpoint;

// Takes ownership of both. A null `power` makes Run block on the queue with no time-out and skips
// every KeepOn and Restore.
CWakeUpThread::CWakeUpThread(std::unique_ptr<uafw::audio::ICapturePort> audio,
                             std::unique_ptr<CUsbPowerKeeper> power)
    : m_audio(std::move(audio)), m_power(std::move(power)) {}

CWakeUpThread::~CWakeUpThread() {
    // Stop returns at once when the thread was never created or has already been joined, so an
    // earlier explicit Stop is not repeated here.
    Stop();
}

bool CWakeUpThread::AudioCaptureBuilt() {
    // The macro must expand to a number here, not merely be defined for the #if tests.
    return UAFW_WITH_ALSA != 0;
}

std::unique_ptr<CWakeUpThread> CWakeUpThread::ForWindow() {
#if !UAFW_WITH_ALSA
    LogScope scope("CWakeUpThread::ForWindow");
    scope.Line(
        "RTD3: this build has no audio capture (built without ALSA): "
        "the wake-up thread is not started\n");
    return nullptr;
#else
    std::unique_ptr<CUsbPowerKeeper> power;
    // Only devices on real USB have a sysfs node; virtual chips have location paths that
    // could name an unrelated real device.
    if (dynamic_cast<uafw::usb::LibusbBackend*>(uafw::usb::CurrentUsbBackend()) != nullptr) {
        // With any other backend `power` stays null, and the thread keeps the device busy with the
        // capture stream alone.
        power = std::make_unique<CUsbPowerKeeper>(std::make_unique<uafw::SysfsUsbRuntimePower>(),
                                                  CUsbPowerKeeper::CurrentBackendDevices());
    }
    return std::make_unique<CWakeUpThread>(std::make_unique<uafw::audio::AlsaCapturePort>(),
                                           std::move(power));
#endif
}

bool CWakeUpThread::CreateThread() {
    if (m_bStarted)
        return false;
    // Cleared before the thread exists, so that a stop asked for before the thread runs is
    // not lost (the loop would then never end and Stop() would wait for ever).
    m_nStop.store(0);
    // The event is manual-reset, so it is cleared before the loop message goes out and reflects
    // only this thread's loop.
    m_doneEvent.Reset();
    // Posted before the thread exists, so the thread's first Get already finds it and the cycles
    // start with no further input.
    m_queue.Post(kWakeUpLoopMessage);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // m_bStarted stays false on this path, so CreateThread can be called again.
        return false;
    }
    m_bStarted = true;
    return true;
}

void CWakeUpThread::Stop() {
    if (!m_thread.joinable())
        return;
    // The loop reads the flag only at the start of each cycle, so the wait below can last up to
    // one 50 ms cycle plus the stream's end.
    m_nStop.store(1);
    m_doneEvent.Wait(uafw::kWaitInfinite);
    // The quit goes out only after the loop has finished, so Run leaves its message loop after the
    // wake-up loop rather than in place of it.
    m_queue.PostQuit();
    // Run restores the runtime power control before it returns, so the old values are back once
    // join returns.
    m_thread.join();
}

std::string CWakeUpThread::DeviceName() const {
    std::lock_guard<std::mutex> guard(m_nameLock);
    return m_strDeviceName;
}

std::string CWakeUpThread::EndpointName(const CaptureEndpoint& endpoint) {
    // Example: an empty description and the id "c1" give "Unknown (c1)". The cut counts bytes, so
    // a long description can push part or all of the id out of the name.
    std::string name = endpoint.description.empty() ? "Unknown" : endpoint.description;
    name += " (" + endpoint.id + ")";
    if (name.size() > kWakeUpNameLimit)
        name.resize(kWakeUpNameLimit);
    return name;
}

std::optional<CaptureEndpoint> CWakeUpThread::ChooseEndpoint(
    const std::vector<CaptureEndpoint>& endpoints) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
    const auto upper = [](unsigned char c) { return static_cast<char>(std::toupper(c)); };
    std::string mark(kWakeUpNameMark);
    std::transform(mark.begin(), mark.end(), mark.begin(), upper);
    for (const CaptureEndpoint& endpoint : endpoints) {
        // The search runs on the cut name, so a "USB" beyond 255 bytes is not found. The endpoint
        // returned is the unchanged original.
        std::string name = EndpointName(endpoint);
        std::transform(name.begin(), name.end(), name.begin(), upper);
        if (name.find(mark) != std::string::npos)
            return endpoint;
    }
    return std::nullopt;
}

void CWakeUpThread::Run() {
    for (;;) {
        uafw::ThreadMessage message;
        uafw::MessageQueue::GetResult got;
        // With a keeper the wait ends every 1000 ms, so the power control is refreshed while the
        // thread idles after the loop. Without one it blocks until a message or the quit arrives.
        if (m_power)
            got = m_queue.Get(message, kWakeUpPowerRefreshMs);
        else
            got = m_queue.Get(message) ? uafw::MessageQueue::GetResult::kMessage
                                       : uafw::MessageQueue::GetResult::kQuit;
        if (got == uafw::MessageQueue::GetResult::kQuit)
            break;
        if (got == uafw::MessageQueue::GetResult::kTimedOut) {
            // The loop has ended; the devices are still kept awake until the window closes.
            m_power->KeepOn();
            continue;
        }
        if (message.message == kWakeUpLoopMessage)
            OnWakeUpLoop();
    }
    // Reached only after the quit that Stop posts, so the old power values go back once, as the
    // thread ends.
    if (m_power)
        m_power->Restore();
}

void CWakeUpThread::OnWakeUpLoop() {
    if (m_power) {
        m_power->KeepOn();
        // Starts the refresh clock: RefreshPowerIfDue inside the cycles waits a full 1000 ms from
        // here.
        m_nLastPowerMs = uafw::Clock().NowMs();
    }
    RunCycles();
    // Set after every return of RunCycles, including no device and a failed open, so Stop's wait
    // without time-out ends once the loop has run.
    m_doneEvent.Set();
}

void CWakeUpThread::RunCycles() {
    LogScope scope("CWakeUpThread::OnWakeUp");
    const std::optional<CaptureEndpoint> endpoint = ChooseEndpoint(m_audio->CaptureEndpoints());
    if (!endpoint) {
        scope.Line("No USB capture device\n");
        return;
    }
    {
        // Locked because DeviceName reads the name from other threads.
        std::lock_guard<std::mutex> guard(m_nameLock);
        m_strDeviceName = EndpointName(*endpoint);
    }
    CWakeUpCapture capture(m_audio->Open(*endpoint, kWakeUpLatencyMs));
    if (!capture.Initialise()) {
        scope.Line("%s cannot be opened for capture\n", endpoint->id.c_str());
        return;
    }
    scope.Line("Capture device %s\n", endpoint->id.c_str());
    while (m_nStop.load() == 0) {
        if (!capture.AllocateBuffer())
            break;
        // The stream is started before its capture thread and stopped after it has ended, so
        // that only one thread at a time uses the sound system's stream.
        if (!capture.StartStream()) {
            scope.Line("%s: the stream cannot be started\n", endpoint->id.c_str());
            break;
        }
        m_nCycles.fetch_add(1);
        // When the capture thread does not start, the cycle is still ended and its buffer freed
        // before the loop breaks.
        const bool draining = capture.StartCaptureThread();
        if (draining)
            uafw::Clock().SleepMs(kWakeUpCycleMs);
        capture.EndCycle();
        capture.FreeBuffer();
        if (!draining)
            break;
        RefreshPowerIfDue();
    }
    // Reached after every loop exit once Initialise has succeeded, including a failed
    // AllocateBuffer.
    capture.Shutdown();
}

void CWakeUpThread::RefreshPowerIfDue() {
    if (!m_power)
        return;
    const std::uint64_t now = uafw::Clock().NowMs();
    // An unsigned difference of two readings of the same clock. Example: a last refresh at 5000
    // and now at 5980 gives 980, too soon; at 6000 it refreshes.
    if (now - m_nLastPowerMs < kWakeUpPowerRefreshMs)
        return;
    m_nLastPowerMs = now;
    m_power->KeepOn();
}
