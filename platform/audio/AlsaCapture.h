// SPDX-License-Identifier: MIT
#pragma once
// The capture port on ALSA. The capture devices are the PCMs that ALSA's name hints list (from
// the configuration, ALSA_CONFIG_PATH or the system's, and the sound cards), without those hinted
// as playback only. A stream is opened without blocking on a busy device, with the device's own
// sample format, channel count and rate (no resampling), a buffer of the asked length, and is
// started explicitly.
#include <alsa/asoundlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioCapture.h"

namespace uafw::audio {

class AlsaCaptureStream final : public ICaptureStream {
public:
    // Opens `pcmName` for capture; null when it cannot be opened or set up.
    static std::unique_ptr<AlsaCaptureStream> Open(const std::string& pcmName,
                                                   std::uint32_t bufferMs);
    ~AlsaCaptureStream() override;
    AlsaCaptureStream(const AlsaCaptureStream&) = delete;
    AlsaCaptureStream& operator=(const AlsaCaptureStream&) = delete;

    CaptureFormat Format() const override { return m_format; }
    bool Start() override;
    void Stop() override;
    CaptureWait WaitForSamples() override;
    void SignalStop() override;
    void ResetStop() override;
    bool ReadPacket(CapturePacket& packet) override;

    // Frames per period: the most one packet carries.
    std::uint32_t PeriodFrames() const { return m_periodFrames; }

private:
    AlsaCaptureStream(snd_pcm_t* pcm, int stopFd) : m_pcm(pcm), m_stopFd(stopFd) {}
    bool Configure(std::uint32_t bufferMs);
    bool IsSilence(const std::uint8_t* frames, std::uint32_t count) const;

    snd_pcm_t* m_pcm;
    int m_stopFd;  // eventfd: readable while the stop signal is set
    CaptureFormat m_format;
    std::uint32_t m_frameBytes = 0;
    std::uint32_t m_periodFrames = 0;
    std::vector<std::uint8_t> m_silentFrame;  // one frame of the format's silence
};

class AlsaCapturePort final : public ICapturePort {
public:
    AlsaCapturePort();
    std::vector<CaptureEndpoint> CaptureEndpoints() override;
    std::unique_ptr<ICaptureStream> Open(const CaptureEndpoint& endpoint,
                                         std::uint32_t bufferMs) override;
};

}  // namespace uafw::audio
