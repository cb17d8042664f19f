// SPDX-License-Identifier: MIT
#include "app/wakeup/WakeUpCapture.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

using uafw::audio::CapturePacket;
using uafw::audio::CaptureWait;

CWakeUpCapture::CWakeUpCapture(std::unique_ptr<uafw::audio::ICaptureStream> stream)
    : m_stream(std::move(stream)) {}

CWakeUpCapture::~CWakeUpCapture() {
    Shutdown();
}

bool CWakeUpCapture::Initialise() {
    if (!m_stream)
        return false;
    m_format = m_stream->Format();
    // A frame must hold whole bytes and at least one channel. A zero rate would make the buffer
    // empty.
    if (m_format.bitsPerSample == 0 || m_format.bitsPerSample % 8 != 0 || m_format.channels == 0 ||
        m_format.sampleRate == 0)
        return false;
    const std::uint64_t frameSize =
        static_cast<std::uint64_t>(m_format.channels) * (m_format.bitsPerSample / 8);
    // The buffer holds one twentieth of a second. For example, 48000 Hz with 2 channels at 16 bits
    // gives a frame size of 4 and 48000 * 4 / 20 = 9600 bytes. The 64-bit arithmetic keeps the
    // product from overflowing before it is checked against the limit.
    const std::uint64_t bufferSize =
        static_cast<std::uint64_t>(m_format.sampleRate) * frameSize / 20;
    if (frameSize > kWakeUpMaxBufferBytes || bufferSize > kWakeUpMaxBufferBytes)
        return false;
    m_nFrameSize = static_cast<std::uint32_t>(frameSize);
    m_nBufferSize = static_cast<std::uint32_t>(bufferSize);
    m_nLatency = kWakeUpLatencyMs;
    return true;
}

bool CWakeUpCapture::AllocateBuffer() {
    // A frame size of 0 means Initialise has not succeeded.
    if (m_nFrameSize == 0)
        return false;
    m_buffer.assign(m_nBufferSize, 0);
    return true;
}

bool CWakeUpCapture::StartCaptureThread() {
    if (!m_stream || m_captureThread.joinable())
        return false;
    // Each cycle's capture thread drains until that cycle's stop.
    m_stream->ResetStop();
    try {
        m_captureThread = std::thread([this] { CaptureThread(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CWakeUpCapture::StartStream() {
    return m_stream && m_stream->Start();
}

void CWakeUpCapture::EndCycle() {
    if (!m_stream)
        return;
    // The thread is joined before the stream stops, so it is never reading while the stream shuts
    // down.
    m_stream->SignalStop();
    JoinCaptureThread();
    m_stream->Stop();
}

void CWakeUpCapture::FreeBuffer() {
    m_buffer.clear();
    m_buffer.shrink_to_fit();
}

void CWakeUpCapture::Shutdown() {
    if (!m_stream)
        return;
    m_stream->SignalStop();
    JoinCaptureThread();
    m_stream.reset();
    m_buffer.clear();
}

void CWakeUpCapture::JoinCaptureThread() {
    if (m_captureThread.joinable())
        m_captureThread.join();
}

void CWakeUpCapture::CaptureThread() {
    CapturePacket packet;
    for (;;) {
        // Anything other than samples being ready, such as the stop signal, ends the thread.
        if (m_stream->WaitForSamples() != CaptureWait::kSamplesReady)
            return;
        if (!m_stream->ReadPacket(packet))
            return;
        if (packet.frames == 0)
            continue;
        // A packet is counted even when the buffer is already full and StorePacket drops it.
        ++m_nPackets;
        StorePacket(packet);
    }
}

void CWakeUpCapture::StorePacket(const CapturePacket& packet) {
    const std::uint32_t position = m_nWritePos.load();
    if (m_nFrameSize == 0 || position >= m_buffer.size())
        return;
    // Whole frames only: what the packet says it carries, what its bytes really hold, and what
    // fits between the write position and the end of the buffer.
    const std::size_t room = (m_buffer.size() - position) / m_nFrameSize;
    const std::size_t carried = packet.bytes.size() / m_nFrameSize;
    // For example, with frame 4, buffer 9600 and position 9592, room is 2. A 480-frame packet then
    // stores only 8 bytes, and the next packet finds room 0.
    const std::size_t frames = std::min<std::size_t>({packet.frames, carried, room});
    const std::size_t bytes = frames * m_nFrameSize;
    if (bytes == 0)
        return;
    if (packet.silent)
        std::memset(m_buffer.data() + position, 0, bytes);
    else
        std::memcpy(m_buffer.data() + position, packet.bytes.data(), bytes);
    // The position advances only after the bytes are in place.
    m_nWritePos.store(position + static_cast<std::uint32_t>(bytes));
}
