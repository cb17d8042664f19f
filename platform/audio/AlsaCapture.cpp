// SPDX-License-Identifier: MIT
#include "platform/audio/AlsaCapture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace uafw::audio {

namespace {

// The sample formats taken first when a device offers several; a device with one format
// (a hardware device, a shared-capture plugin) gets exactly that one.
constexpr snd_pcm_format_t kPreferredFormats[] = {
    SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_3LE,  SND_PCM_FORMAT_S24_LE,
    SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_FLOAT_LE,
};
// These are asked for through the _near calls in Configure, so a device that cannot give two
// channels or 48000 Hz runs at its nearest supported value instead of failing.
constexpr unsigned kPreferredChannels = 2;
constexpr unsigned kPreferredRate = 48000;

// ALSA reports its errors on standard error by default; the wake-up thread fails quietly, so
// the library's own messages are dropped.
void QuietErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// Copies one hint field into a string and frees the library's allocation. A missing field gives an
// empty text, which CaptureEndpoints reads as no name (skipped) or as no direction limit (kept).
std::string TakeHint(void* hint, const char* id) {
    char* value = snd_device_name_get_hint(hint, id);
    if (value == nullptr)
        return {};
    std::string text(value);
    std::free(value);
    return text;
}

}  // namespace

AlsaCapturePort::AlsaCapturePort() {
    // The error handler is library-wide state, so it is installed once however many ports are
    // built.
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietErrorHandler); });
}

std::vector<CaptureEndpoint> AlsaCapturePort::CaptureEndpoints() {
    std::vector<CaptureEndpoint> endpoints;
    void** hints = nullptr;
    // Card -1 asks for the hints of every card. A failure gives an empty list, not an error.
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr)
        return endpoints;
    // The hint array ends with a null entry. It is freed once at the end, after every field has
    // been copied out.
    for (void** hint = hints; *hint != nullptr; ++hint) {
        CaptureEndpoint endpoint;
        endpoint.id = TakeHint(*hint, "NAME");
        if (endpoint.id.empty())
            continue;
        // No direction hint means both directions.
        if (TakeHint(*hint, "IOID") == "Output")
            continue;
        endpoint.description = TakeHint(*hint, "DESC");
        endpoints.push_back(std::move(endpoint));
    }
    snd_device_name_free_hint(hints);
    return endpoints;
}

std::unique_ptr<ICaptureStream> AlsaCapturePort::Open(const CaptureEndpoint& endpoint,
                                                      std::uint32_t bufferMs) {
    return AlsaCaptureStream::Open(endpoint.id, bufferMs);
}

std::unique_ptr<AlsaCaptureStream> AlsaCaptureStream::Open(const std::string& pcmName,
                                                           std::uint32_t bufferMs) {
    // Non-blocking open: a device that another program holds fails at once instead of waiting.
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    // The eventfd is the stop signal that WaitForSamples polls next to the PCM. It is
    // non-blocking, so ResetStop's read returns at once when the signal is clear.
    const int stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd < 0) {
        // The stream object does not exist yet, so the PCM is closed here by hand. From the next
        // line on, the destructor closes both handles.
        snd_pcm_close(pcm);
        return nullptr;
    }
    std::unique_ptr<AlsaCaptureStream> stream(new AlsaCaptureStream(pcm, stopFd));
    // A failed setup returns null, and the unique_ptr's destructor closes the PCM and the eventfd.
    if (!stream->Configure(bufferMs))
        return nullptr;
    return stream;
}

AlsaCaptureStream::~AlsaCaptureStream() {
    if (m_pcm != nullptr)
        snd_pcm_close(m_pcm);
    if (m_stopFd >= 0)
        close(m_stopFd);
}

bool AlsaCaptureStream::Configure(std::uint32_t bufferMs) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    // Resampling off means the rate chosen below is one the device really runs at. Interleaved
    // read/write access is what snd_pcm_readi in ReadPacket needs.
    if (snd_pcm_hw_params_any(m_pcm, hw) < 0 ||
        snd_pcm_hw_params_set_rate_resample(m_pcm, hw, 0) < 0 ||
        snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return false;

    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    // The first preferred format the device accepts wins. test_format only checks and leaves the
    // configuration space unchanged.
    for (snd_pcm_format_t candidate : kPreferredFormats) {
        if (snd_pcm_hw_params_test_format(m_pcm, hw, candidate) == 0) {
            format = candidate;
            break;
        }
    }
    // When no preferred format fits, set_format_first takes the first format left in the space and
    // writes it back into format.
    if (format != SND_PCM_FORMAT_UNKNOWN) {
        if (snd_pcm_hw_params_set_format(m_pcm, hw, format) < 0)
            return false;
    } else if (snd_pcm_hw_params_set_format_first(m_pcm, hw, &format) < 0) {
        return false;
    }
    // The physical width counts the container: S24_LE is 24 bits stored in 32, so 32, while
    // S24_3LE gives 24.
    const int physicalBits = snd_pcm_format_physical_width(format);
    if (physicalBits <= 0 || physicalBits % 8 != 0)
        return false;  // packed formats without whole bytes per sample cannot be framed

    unsigned channels = kPreferredChannels;
    unsigned rate = kPreferredRate;
    int dir = 0;
    if (snd_pcm_hw_params_set_channels_near(m_pcm, hw, &channels) < 0 ||
        snd_pcm_hw_params_set_rate_near(m_pcm, hw, &rate, &dir) < 0)
        return false;
    // For bufferMs 200 this asks a 200000 us buffer and a 100000 us period, two periods per
    // buffer. ALSA may move both to the nearest values it supports.
    unsigned bufferUs = bufferMs * 1000u;
    unsigned periodUs = bufferUs / 2;
    if (snd_pcm_hw_params_set_buffer_time_near(m_pcm, hw, &bufferUs, &dir) < 0 ||
        snd_pcm_hw_params_set_period_time_near(m_pcm, hw, &periodUs, &dir) < 0 ||
        snd_pcm_hw_params(m_pcm, hw) < 0)
        return false;

    // These are the sizes actually granted, which can differ from the times asked. The period size
    // bounds every packet.
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    if (snd_pcm_get_params(m_pcm, &bufferFrames, &periodFrames) < 0 || periodFrames == 0)
        return false;

    // Started explicitly: a read never starts the stream by itself.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_uframes_t boundary = 0;
    // A start threshold at the boundary is never reached by reads. An avail_min of one period
    // makes poll report readiness only once a whole period is waiting.
    if (snd_pcm_sw_params_current(m_pcm, sw) < 0 ||
        snd_pcm_sw_params_get_boundary(sw, &boundary) < 0 ||
        snd_pcm_sw_params_set_start_threshold(m_pcm, sw, boundary) < 0 ||
        snd_pcm_sw_params_set_avail_min(m_pcm, sw, periodFrames) < 0 ||
        snd_pcm_sw_params(m_pcm, sw) < 0)
        return false;

    m_format.sampleRate = rate;
    m_format.channels = channels;
    m_format.bitsPerSample = static_cast<std::uint32_t>(physicalBits);
    // Stereo S24_LE gives 2 × 32/8 = 8 bytes per frame; stereo S16_LE gives 4.
    m_frameBytes = channels * (static_cast<std::uint32_t>(physicalBits) / 8);
    // Packets are sized period × frame bytes, so the period is capped at 0x100000 frames before it
    // is narrowed to 32 bits.
    if (m_frameBytes == 0 || periodFrames > 0x100000)
        return false;
    m_periodFrames = static_cast<std::uint32_t>(periodFrames);
    m_silentFrame.assign(m_frameBytes, 0);
    // The library writes the silent frame, so formats whose silence is not zero bytes still
    // compare correctly in IsSilence.
    if (snd_pcm_format_set_silence(format, m_silentFrame.data(), channels) < 0)
        return false;
    return true;
}

bool AlsaCaptureStream::Start() {
    // A stream still prepared after configuring starts directly. After Stop's drop, it is prepared
    // again first.
    if (snd_pcm_state(m_pcm) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(m_pcm) < 0)
        return false;
    return snd_pcm_start(m_pcm) == 0;
}

void AlsaCaptureStream::Stop() {
    // Dropping discards the frames still buffered; the next Start prepares the stream again.
    snd_pcm_drop(m_pcm);
}

CaptureWait AlsaCaptureStream::WaitForSamples() {
    const int count = snd_pcm_poll_descriptors_count(m_pcm);
    if (count <= 0)
        return CaptureWait::kFailed;
    // Slot 0 holds the stop eventfd and the PCM's own descriptors follow it.
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    for (;;) {
        // The set is refilled on every turn, so each poll starts from the PCM's current
        // descriptors and events.
        fds[0] = pollfd{m_stopFd, POLLIN, 0};
        if (snd_pcm_poll_descriptors(m_pcm, &fds[1], static_cast<unsigned>(count)) != count)
            return CaptureWait::kFailed;
        // With a time-out of -1, only the stop signal, data or an error ends the wait. An
        // interrupted poll is simply restarted.
        const int ready = poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return CaptureWait::kFailed;
        }
        // Stop is checked first, so a pending stop wins over samples that are also ready.
        if ((fds[0].revents & POLLIN) != 0)
            return CaptureWait::kStop;
        unsigned short events = 0;
        // The library translates the raw revents, because a plugin PCM may signal through
        // descriptors whose events do not directly mean capture data.
        if (snd_pcm_poll_descriptors_revents(m_pcm, &fds[1], static_cast<unsigned>(count),
                                             &events) < 0)
            return CaptureWait::kFailed;
        if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return CaptureWait::kFailed;
        // When neither an error nor data is reported, the loop polls again.
        if ((events & POLLIN) != 0)
            return CaptureWait::kSamplesReady;
    }
}

void AlsaCaptureStream::SignalStop() {
    const std::uint64_t one = 1;
    // The counter only grows; a full counter (never reached) still reads as signalled.
    [[maybe_unused]] const ssize_t written = write(m_stopFd, &one, sizeof one);
}

void AlsaCaptureStream::ResetStop() {
    std::uint64_t value = 0;
    // Reading an eventfd returns and zeroes its counter, clearing the signal however often
    // SignalStop wrote. On a clear counter, the non-blocking read fails and changes nothing.
    [[maybe_unused]] const ssize_t taken = read(m_stopFd, &value, sizeof value);
}

bool AlsaCaptureStream::ReadPacket(CapturePacket& packet) {
    packet.bytes.clear();
    packet.frames = 0;
    packet.silent = false;
    // -EAGAIN or 0 gives an empty packet with success. Any other negative value, such as an
    // overrun or a lost device, fails.
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(m_pcm);
    if (avail == -EAGAIN || avail == 0)
        return true;
    if (avail < 0)
        return false;
    // A packet holds at most one period: with 1500 frames waiting and a 960-frame period, 960 are
    // read now and the rest on the next call.
    const snd_pcm_uframes_t want =
        static_cast<snd_pcm_uframes_t>(avail) < m_periodFrames ? avail : m_periodFrames;
    packet.bytes.resize(static_cast<std::size_t>(want) * m_frameBytes);
    const snd_pcm_sframes_t got = snd_pcm_readi(m_pcm, packet.bytes.data(), want);
    if (got == -EAGAIN) {
        packet.bytes.clear();
        return true;
    }
    // More frames than asked would mean the buffer was overrun, so it counts as a failure.
    if (got < 0 || static_cast<snd_pcm_uframes_t>(got) > want)
        return false;
    packet.frames = static_cast<std::uint32_t>(got);
    // A short read trims the bytes to the whole frames actually captured.
    packet.bytes.resize(static_cast<std::size_t>(got) * m_frameBytes);
    packet.silent = packet.frames != 0 && IsSilence(packet.bytes.data(), packet.frames);
    return true;
}

bool AlsaCaptureStream::IsSilence(const std::uint8_t* frames, std::uint32_t count) const {
    // Each frame is compared with the format's silence, and the first frame that differs makes the
    // packet non-silent.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (std::memcmp(frames + static_cast<std::size_t>(i) * m_frameBytes, m_silentFrame.data(),
                        m_frameBytes) != 0)
            return false;
    }
    return true;
}

}  // namespace uafw::audio
