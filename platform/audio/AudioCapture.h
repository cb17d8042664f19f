// SPDX-License-Identifier: MIT
#pragma once
// The audio capture port of the wake-up thread: the capture devices the sound system offers and a
// shared capture stream on one of them. The ALSA implementation stands behind it on Linux
// (AlsaCapture.h); tests use fakes. Nothing here throws; failures are plain return values.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace uafw::audio {

// One capture device as the sound system names it.
struct CaptureEndpoint {
    std::string id;           // the name to open it by ("hw:CARD=Device,DEV=0", "usb_mic")
    std::string description;  // the readable description, possibly several lines
};

// The stream's format: interleaved frames of `channels` samples.
struct CaptureFormat {
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0;  // physical width of one sample in the frame
};

// One packet of captured frames.
struct CapturePacket {
    std::vector<std::uint8_t> bytes;  // the frames as captured
    std::uint32_t frames = 0;         // whole frames in `bytes`
    bool silent = false;              // the packet carries silence only
};

enum class CaptureWait {
    kStop,          // the stop signal is set
    kSamplesReady,  // a packet can be read
    kFailed,        // the stream cannot be waited on any more (device gone, stream broken)
};

// A capture stream opened in shared mode with the device's own format.
class ICaptureStream {
public:
    virtual ~ICaptureStream() = default;

    virtual CaptureFormat Format() const = 0;
    // Starts capturing; false when the stream cannot run.
    virtual bool Start() = 0;
    // Stops capturing and discards what was not read.
    virtual void Stop() = 0;

    // Waits without time-out until the stop signal is set or a packet can be read.
    virtual CaptureWait WaitForSamples() = 0;
    // The stop signal stays set until ResetStop(); it releases every waiter.
    virtual void SignalStop() = 0;
    virtual void ResetStop() = 0;
    // Takes the next packet; `packet.frames` is 0 when none is waiting. False on a failure.
    virtual bool ReadPacket(CapturePacket& packet) = 0;
};

class ICapturePort {
public:
    virtual ~ICapturePort() = default;
    // Every capture device, in the sound system's order.
    virtual std::vector<CaptureEndpoint> CaptureEndpoints() = 0;
    // Opens a shared capture stream with about `bufferMs` milliseconds of buffer; null on failure.
    virtual std::unique_ptr<ICaptureStream> Open(const CaptureEndpoint& endpoint,
                                                 std::uint32_t bufferMs) = 0;
};

}  // namespace uafw::audio
