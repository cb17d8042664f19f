// SPDX-License-Identifier: MIT
#pragma once
// Fakes of the wake-up thread's tests: a capture port with scripted devices and streams, a
// decorator that counts what a real port's streams are asked to do, and a virtual clock that
// asks the thread to stop once a given time has passed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/wakeup/WakeUpThread.h"
#include "platform/Clock.h"
#include "platform/audio/AudioCapture.h"

namespace wakeuptest {

using uafw::audio::CaptureEndpoint;
using uafw::audio::CaptureFormat;
using uafw::audio::CapturePacket;
using uafw::audio::CaptureWait;
using uafw::audio::ICapturePort;
using uafw::audio::ICaptureStream;

// What the streams of a port were asked to do, in order ("start", "stop", "open <id>").
struct StreamRecord {
    // The lock guards calls only; the counters are atomic so a test can poll them while the
    // capture thread runs.
    std::mutex lock;
    std::vector<std::string> calls;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> failedStarts{0};

    // Appends under the lock, since the port's and the streams' calls may come from different
    // threads.
    void Note(const std::string& call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    }
    // Returns a copy under the lock, so the test can inspect it while other threads keep
    // appending.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};

// A stream whose packets the test queues; the capture thread's waits see them at once.
class FakeStream final : public ICaptureStream {
public:
    // The record is shared with the port that made the stream, so a test still reaches it after
    // port and stream have been moved into the code under test.
    FakeStream(CaptureFormat format, bool startFails, std::shared_ptr<StreamRecord> record)
        : m_format(format), m_bStartFails(startFails), m_record(std::move(record)) {}

    // The notify wakes a WaitForSamples that is blocked on an empty queue.
    void Queue(CapturePacket packet) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_packets.push_back(std::move(packet));
        m_changed.notify_all();
    }

    CaptureFormat Format() const override { return m_format; }
    // Notes "start" even when the start then fails; only the counters tell a failed start from a
    // good one.
    bool Start() override {
        m_record->Note("start");
        if (m_bStartFails) {
            ++m_record->failedStarts;
            return false;
        }
        ++m_record->starts;
        return true;
    }
    void Stop() override {
        m_record->Note("stop");
        ++m_record->stops;
    }
    // Blocks until a stop is signalled or a packet is queued. A stop wins over waiting packets, so
    // a stop signalled with packets still queued returns kStop.
    CaptureWait WaitForSamples() override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_bStop || !m_packets.empty(); });
        return m_bStop ? CaptureWait::kStop : CaptureWait::kSamplesReady;
    }
    void SignalStop() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop = true;
        m_changed.notify_all();
    }
    // Clears the flag without notifying, so the next WaitForSamples blocks again until a packet or
    // a new stop arrives.
    void ResetStop() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop = false;
    }
    // An empty queue still returns true with a default packet, so a read never fails and the
    // caller sees a packet with nothing in it.
    bool ReadPacket(CapturePacket& packet) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // The caller's packet is reset first, so nothing it held before survives an empty read.
        packet = CapturePacket{};
        if (m_packets.empty())
            return true;
        packet = std::move(m_packets.front());
        m_packets.pop_front();
        return true;
    }

private:
    const CaptureFormat m_format;
    const bool m_bStartFails;
    std::shared_ptr<StreamRecord> m_record;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<CapturePacket> m_packets;
    bool m_bStop = false;
};

// Scripted capture devices; Open gives a FakeStream or fails as told.
class FakePort final : public ICapturePort {
public:
    std::vector<CaptureEndpoint> endpoints;
    // Rate, channels and bits per sample, in that order, as the tests' formats use them.
    CaptureFormat format{48000, 2, 16};
    bool openFails = false;
    bool startFails = false;
    std::shared_ptr<StreamRecord> record = std::make_shared<StreamRecord>();

    std::vector<CaptureEndpoint> CaptureEndpoints() override { return endpoints; }
    std::unique_ptr<ICaptureStream> Open(const CaptureEndpoint& endpoint,
                                         std::uint32_t bufferMs) override {
        // The call is noted before the failure check, so a failed open still shows in the record.
        record->Note("open " + endpoint.id + " " + std::to_string(bufferMs));
        if (openFails)
            return nullptr;
        // The stream takes startFails as it is at this call, so changing it later affects only
        // streams opened afterwards.
        return std::make_unique<FakeStream>(format, startFails, record);
    }
};

// Passes everything to a real stream and notes the starts and stops.
class CountingStream final : public ICaptureStream {
public:
    // Wraps a real stream and only adds bookkeeping; unlike FakeStream it notes "start failed" for
    // a failed start.
    CountingStream(std::unique_ptr<ICaptureStream> inner, std::shared_ptr<StreamRecord> record)
        : m_inner(std::move(inner)), m_record(std::move(record)) {}
    CaptureFormat Format() const override { return m_inner->Format(); }
    bool Start() override {
        const bool started = m_inner->Start();
        m_record->Note(started ? "start" : "start failed");
        // The conditional picks which atomic counter is incremented: starts on success,
        // failedStarts otherwise.
        ++(started ? m_record->starts : m_record->failedStarts);
        return started;
    }
    void Stop() override {
        // The inner stream is stopped first and the stop noted after it returns.
        m_inner->Stop();
        m_record->Note("stop");
        ++m_record->stops;
    }
    CaptureWait WaitForSamples() override { return m_inner->WaitForSamples(); }
    void SignalStop() override { m_inner->SignalStop(); }
    void ResetStop() override { m_inner->ResetStop(); }
    bool ReadPacket(CapturePacket& packet) override { return m_inner->ReadPacket(packet); }

private:
    std::unique_ptr<ICaptureStream> m_inner;
    std::shared_ptr<StreamRecord> m_record;
};

class CountingPort final : public ICapturePort {
public:
    explicit CountingPort(std::unique_ptr<ICapturePort> inner) : m_inner(std::move(inner)) {}
    std::shared_ptr<StreamRecord> record = std::make_shared<StreamRecord>();

    std::vector<CaptureEndpoint> CaptureEndpoints() override { return m_inner->CaptureEndpoints(); }
    std::unique_ptr<ICaptureStream> Open(const CaptureEndpoint& endpoint,
                                         std::uint32_t bufferMs) override {
        // Noted before the inner open, so an open that fails is still recorded.
        record->Note("open " + endpoint.id + " " + std::to_string(bufferMs));
        std::unique_ptr<ICaptureStream> stream = m_inner->Open(endpoint, bufferMs);
        // A failed inner open is passed on as nullptr and is not wrapped.
        if (!stream)
            return nullptr;
        return std::make_unique<CountingStream>(std::move(stream), record);
    }

private:
    std::unique_ptr<ICapturePort> m_inner;
};

// A virtual clock that asks `thread` to stop once `stopAtMs` has passed; it notes every sleep.
class StoppingClock final : public uafw::IClock {
public:
    explicit StoppingClock(std::uint64_t stopAtMs) : m_stopAtMs(stopAtMs) {}
    // The pointer is atomic because SleepMs reads it on the wake-up thread while the test may set
    // it.
    void Watch(CWakeUpThread* thread) { m_thread.store(thread); }

    std::uint64_t NowMs() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nowMs;
    }
    // Virtual time only: nothing waits. With stopAtMs 1000 and sleeps of 50 ms, the 20th sleep
    // brings the time to 1000 and asks the thread to stop.
    void SleepMs(std::uint32_t ms) override {
        bool stop = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_nowMs += ms;
            m_sleeps.push_back(ms);
            // The comparison is inclusive, so a sleep landing exactly on stopAtMs already stops.
            stop = m_nowMs >= m_stopAtMs;
        }
        // RequestStop is called after the clock's lock is released, so the thread is not asked to
        // stop while that lock is held.
        CWakeUpThread* thread = m_thread.load();
        // Before Watch is called the clock only counts the time and records the sleep.
        if (stop && thread != nullptr)
            thread->RequestStop();
    }
    std::vector<std::uint32_t> Sleeps() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sleeps;
    }

private:
    const std::uint64_t m_stopAtMs;
    std::atomic<CWakeUpThread*> m_thread{nullptr};
    std::mutex m_lock;
    std::uint64_t m_nowMs = 0;
    std::vector<std::uint32_t> m_sleeps;
};

}  // namespace wakeuptest
