// SPDX-License-Identifier: MIT
#pragma once
// The wake-up thread's capture object: one shared capture stream on the chosen device, the
// capture thread that drains it while it runs, and the buffer the drained frames go to. The
// buffer holds one twentieth of a second of audio; it is allocated for every cycle, while the
// write position carries over from cycle to cycle, so once the buffer has been filled further
// packets are drained and dropped.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/AudioCapture.h"

// Buffer length asked of the stream, in milliseconds.
inline constexpr std::uint32_t kWakeUpLatencyMs = 20;
// The largest buffer one cycle allocates (a format beyond it is refused).
inline constexpr std::uint32_t kWakeUpMaxBufferBytes = 16u * 1024u * 1024u;

class CWakeUpCapture {
public:
    explicit CWakeUpCapture(std::unique_ptr<uafw::audio::ICaptureStream> stream);
    // Shuts the capture down.
    ~CWakeUpCapture();
    CWakeUpCapture(const CWakeUpCapture&) = delete;
    CWakeUpCapture& operator=(const CWakeUpCapture&) = delete;

    // Takes the stream's format and computes the frame size; false for a format without whole
    // bytes per frame or one whose buffer would be too large.
    bool Initialise();

    // One cycle: allocate the buffer, start the stream, start the capture thread, wait, end the
    // cycle, free the buffer.
    bool AllocateBuffer();
    bool StartCaptureThread();
    bool StartStream();
    // Signals the stop, waits for the capture thread and stops the stream.
    void EndCycle();
    void FreeBuffer();

    // Signals the stop, waits for a running capture thread and releases the stream.
    void Shutdown();

    // Stores one packet at the write position: the whole frames that fit before the end of the
    // buffer, zeros for a silent packet. Runs on the capture thread.
    void StorePacket(const uafw::audio::CapturePacket& packet);

    std::uint32_t FrameSize() const { return m_nFrameSize; }
    std::uint32_t BufferSize() const { return m_nBufferSize; }
    std::uint32_t WritePosition() const { return m_nWritePos.load(); }
    std::uint32_t LatencyMs() const { return m_nLatency; }
    // The cycle's buffer (empty between cycles). Read it only while no capture thread runs.
    const std::vector<std::uint8_t>& Buffer() const { return m_buffer; }
    // Packets the capture thread took in all cycles.
    std::uint32_t PacketsTaken() const { return m_nPackets.load(); }

private:
    void CaptureThread();
    void JoinCaptureThread();

    std::unique_ptr<uafw::audio::ICaptureStream> m_stream;
    uafw::audio::CaptureFormat m_format;
    std::uint32_t m_nFrameSize = 0;
    std::uint32_t m_nLatency = 0;
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_nBufferSize = 0;
    // Read by other threads while the capture thread writes them.
    std::atomic<std::uint32_t> m_nWritePos{0};
    std::atomic<std::uint32_t> m_nPackets{0};
    std::thread m_captureThread;
};
