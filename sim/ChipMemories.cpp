// SPDX-License-Identifier: MIT
#include "sim/ChipMemories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace uafw::sim {

// ---- PersistentBytes ----

namespace {

// Fills of a file-backed memory write one buffer of at most this many bytes again and again, so
// filling 0x28000 bytes takes pieces of 0x10000, 0x10000 and 0x8000 instead of one buffer of the
// whole length.
constexpr std::size_t kFillPiece = 0x10000;  // bytes one write of a fill moves

}  // namespace

// m_fd stays -1, so Read, Set and Fill work on the vector instead of a file.
PersistentBytes::PersistentBytes(std::size_t size, std::uint8_t erased)
    : m_bytes(size, erased), m_size(size), m_erased(erased) {}

PersistentBytes::~PersistentBytes() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// The moved-from object is left with no file and size 0, so its destructor does not close the
// descriptor now owned here, and its reads come back all erased.
PersistentBytes::PersistentBytes(PersistentBytes&& other) noexcept
    : m_bytes(std::move(other.m_bytes)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_size(std::exchange(other.m_size, 0)),
      m_erased(other.m_erased),
      m_writeFailed(other.m_writeFailed) {}

// The file this object held is closed before another one's is taken over; the self-check keeps a
// self-move from closing its own descriptor.
PersistentBytes& PersistentBytes::operator=(PersistentBytes&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_bytes = std::move(other.m_bytes);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, 0);
        m_erased = other.m_erased;
        m_writeFailed = other.m_writeFailed;
    }
    return *this;
}

// Assigning a default object closes any earlier file and drops in-memory bytes; it also resets the
// erased value, which is why that is set again right after.
bool PersistentBytes::Open(const std::string& path, std::size_t size, std::uint8_t erased,
                           std::span<const std::uint8_t> initial, std::string& error) {
    *this = PersistentBytes();
    m_erased = erased;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        error = "cannot open " + path;
        return false;
    }
    m_fd = fd;
    m_size = size;
    // The file's length picks the case. With 0 (also an existing empty file), `initial` is written
    // and padded. A shorter file is padded. A longer one is truncated. Example: size 0x4000 and a
    // 0x1000-byte file give FillFile(0x1000, 0x3000, erased).
    const auto held = static_cast<std::size_t>(st.st_size);
    bool written = true;
    if (held == 0) {
        // A new file: the initial contents, padded with erased bytes.
        const auto first = initial.first(std::min(initial.size(), size));
        written = WriteFile(0, first) && FillFile(first.size(), size - first.size(), erased);
    } else if (held < size) {
        written = FillFile(held, size - held, erased);
    }
    // The truncation is tried only after the writes succeeded, and only for a file longer than
    // `size`.
    if (!written || (held > size && ::ftruncate(m_fd, static_cast<off_t>(size)) != 0)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// `got` counts the bytes actually delivered, and everything after them is filled with the erased
// value. Example: m_size 0x100, offset 0xF0, 32 bytes asked: 16 come from the memory and the last
// 16 read as erased.
void PersistentBytes::Read(std::size_t offset, std::span<std::uint8_t> out) const {
    std::size_t got = 0;
    if (m_fd < 0) {
        if (offset < m_bytes.size()) {
            got = std::min(out.size(), m_bytes.size() - offset);
            std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset), got, out.begin());
        }
    } else if (offset < m_size) {
        const std::size_t want = std::min(out.size(), m_size - offset);
        // pread may return fewer bytes than asked, so it loops. EINTR is retried; 0 (end of file)
        // or an error stops the loop, and the rest reads as erased.
        while (got < want) {
            const ssize_t n =
                ::pread(m_fd, out.data() + got, want - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), m_erased);
}

std::vector<std::uint8_t> PersistentBytes::Read(std::size_t offset, std::size_t length) const {
    // The vector holds only the part of the range inside the memory, and is empty when `offset`
    // lies past the end.
    std::vector<std::uint8_t> bytes(offset < m_size ? std::min(length, m_size - offset) : 0);
    Read(offset, bytes);
    return bytes;
}

void PersistentBytes::Set(std::size_t offset, std::span<const std::uint8_t> data) {
    // Testing `offset` first keeps the subtraction from wrapping. A range that does not fit is
    // dropped whole, without touching m_writeFailed.
    if (offset > m_size || data.size() > m_size - offset)
        return;
    if (m_fd < 0) {
        std::copy(data.begin(), data.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return;
    }
    // The flag reflects only the latest file write, so a later successful write clears an earlier
    // failure.
    m_writeFailed = !WriteFile(offset, data);
}

void PersistentBytes::Fill(std::size_t offset, std::size_t length, std::uint8_t value) {
    if (offset > m_size || length > m_size - offset)
        return;
    if (m_fd < 0) {
        std::fill_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, value);
        return;
    }
    m_writeFailed = !FillFile(offset, length, value);
}

// pwrite may take fewer bytes than given, so it repeats until all are written. A return of 0
// counts as failure so the loop cannot spin forever.
bool PersistentBytes::WriteFile(std::size_t offset, std::span<const std::uint8_t> data) const {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(m_fd, data.data() + done, data.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool PersistentBytes::FillFile(std::size_t offset, std::size_t length, std::uint8_t value) const {
    const std::vector<std::uint8_t> piece(std::min(length, kFillPiece), value);
    for (std::size_t done = 0; done < length; done += piece.size()) {
        // The last piece may be shorter than the buffer.
        const std::size_t n = std::min(piece.size(), length - done);
        if (!WriteFile(offset + done, std::span<const std::uint8_t>(piece.data(), n)))
            return false;
    }
    return true;
}

// ---- SpiFlash ----

std::uint8_t SpiFlash::Status(std::uint64_t nowMs) const {
    // The stored register never holds the busy bit, because WriteStatus strips it; bit 0 comes
    // from the clock. Example: 0x8C during an erase reads 0x8D.
    return static_cast<std::uint8_t>((m_status & ~kBusy) | (Busy(nowMs) ? kBusy : 0));
}

bool SpiFlash::WriteStatus(std::uint8_t value, bool wpPinHigh) {
    // Without SRWD, or with WP# high, any value is accepted, including one that clears SRWD
    // itself.
    if ((m_status & kStatusWriteDisable) && !wpPinHigh)
        return false;  // hardware-protected mode: the register is locked
    m_status = static_cast<std::uint8_t>(value & ~kBusy);
    return true;
}

void SpiFlash::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
    m_bytes.Read(address, out);
}

void SpiFlash::Program(std::uint32_t address, std::span<const std::uint8_t> data) {
    // AND can only clear bits: an old 0xF0 programmed with 0x3C becomes 0x30, and 0xFF leaves a
    // byte unchanged. A range past the end is dropped whole by Set.
    m_bytes.Merge(address, data, [](std::uint8_t old, std::uint8_t v) {
        return static_cast<std::uint8_t>(old & v);
    });
}

void SpiFlash::Erase(std::uint32_t address, std::uint32_t length, std::uint64_t nowMs,
                     std::uint32_t busyMs) {
    // The bytes are erased at once. The busy window only changes what Status reports until nowMs +
    // busyMs.
    m_bytes.Fill(address, length, 0xFF);
    m_busyUntilMs = nowMs + busyMs;
}

// ---- I2cEeprom ----

void I2cEeprom::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
    // Example: on a 0x100-byte part, 0x20 bytes from 0xF0 are read as 0x10 bytes at 0xF0 and then
    // 0x10 bytes at 0.
    ForEachStretch(address, out.size(), [&](std::size_t at, std::size_t done, std::size_t length) {
        m_bytes.Read(at, out.subspan(done, length));
    });
}

void I2cEeprom::Write(std::uint32_t address, std::span<const std::uint8_t> data) {
    // A transfer longer than the part wraps onto itself, so later bytes overwrite earlier ones of
    // the same write.
    ForEachStretch(address, data.size(), [&](std::size_t at, std::size_t done, std::size_t length) {
        m_bytes.Set(at, data.subspan(done, length));
    });
}

// ---- OtpMemory ----

void OtpMemory::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
    m_bytes.Read(address, out);
}

void OtpMemory::ReadCorrected(std::uint32_t address, std::span<std::uint8_t> out) const {
    Read(address, out);
    const std::vector<std::uint8_t> ecc = m_bytes.Read(kEccTable, kSize - kEccTable);
    // The ECC table runs from 0x3FC0 to the end in 4-byte entries: address high, address low,
    // replacement byte and 0x5A when in use. A later entry for the same address wins. Example:
    // entry 01 23 AB 5A, read at 0x0120, puts 0xAB in out[3].
    for (std::size_t e = 0; e + 4 <= ecc.size(); e += 4) {
        if (ecc[e + 3] != 0x5A)
            continue;
        const std::uint32_t target = (std::uint32_t{ecc[e]} << 8) | ecc[e + 1];
        if (target >= address && target < address + out.size())
            out[target - address] = ecc[e + 2];
    }
}

bool OtpMemory::IsFailing(std::uint32_t address) const {
    return std::find(m_failing.begin(), m_failing.end(), address) != m_failing.end();
}

bool OtpMemory::Program(std::uint32_t address, std::span<const std::uint8_t> data,
                        std::uint32_t budget) {
    // Every call counts, so the armed power cut hits the nth call whatever its data; a power cut
    // of 0 never fires.
    ++m_programmings;
    const bool cut = m_powerCut != 0 && m_programmings == m_powerCut;
    // Example with 10 bytes of data on the armed call: bytes 0 gives 5, bytes 3 gives 3, bytes 20
    // gives 10.
    const std::size_t reach =
        !cut ? data.size()
             : std::min<std::size_t>(data.size(),
                                     m_powerCutBytes ? m_powerCutBytes : data.size() / 2);
    std::vector<std::uint16_t> failed;
    std::uint32_t current = address + static_cast<std::uint32_t>(reach);
    std::vector<std::uint8_t> merged(data.size());
    m_bytes.Read(address, merged);
    std::size_t programmed = 0;
    for (std::size_t i = 0; i < reach; ++i) {
        const std::uint32_t a = address + static_cast<std::uint32_t>(i);
        const std::uint8_t old = merged[i];
        // A failing cell fails only when the data needs a bit it does not already hold: old 0x0F
        // with data 0x03 succeeds.
        if (IsFailing(a) && (data[i] & ~old) != 0) {
            failed.push_back(static_cast<std::uint16_t>(a));
            merged[i] = old;  // the cell does not take its bits
            // A budget of 0 stops at the first failure and 2 at the third. That byte and all after
            // it are left unwritten, and the current address points at it.
            if (failed.size() > budget) {
                current = a;
                programmed = i;
                break;
            }
        } else {
            merged[i] = static_cast<std::uint8_t>(old | data[i]);
        }
        // Failing bytes within the budget count as programmed, but keep their old value.
        programmed = i + 1;
    }
    m_bytes.Set(address, std::span<const std::uint8_t>(merged.data(), programmed));
    m_reply.fill(0);
    // Reply layout: byte 0 is the failure count, capped at 0xFF. Bytes 1 to 16 hold up to eight
    // failing addresses, high byte first. Bytes 17 and 18 hold the current address.
    m_reply[0] = static_cast<std::uint8_t>(std::min<std::size_t>(failed.size(), 0xFF));
    for (std::size_t k = 0; k < failed.size() && k < 8; ++k) {
        m_reply[1 + 2 * k] = static_cast<std::uint8_t>(failed[k] >> 8);
        m_reply[2 + 2 * k] = static_cast<std::uint8_t>(failed[k]);
    }
    m_reply[17] = static_cast<std::uint8_t>(current >> 8);
    m_reply[18] = static_cast<std::uint8_t>(current);
    // A cut returns false even when the armed byte count covered all the data.
    return !cut;
}

std::optional<OtpMemory::Block> OtpMemory::NewestCodeBlock() const {
    constexpr std::size_t kEntries = 16;
    constexpr std::size_t kEntrySize = 5;
    const std::vector<std::uint8_t> vd = m_bytes.Read(kVdTable, kEntries * kEntrySize);
    // The table is 16 entries of 5 bytes (start, length, both high byte first, and flag 0x55),
    // searched from entry 15 down. An entry that is unflagged, empty, or runs past the OTP is
    // skipped for an older one.
    for (std::size_t i = kEntries; i-- > 0;) {
        const std::size_t e = kEntrySize * i;
        if (e + kEntrySize > vd.size() || vd[e + 4] != 0x55)
            continue;
        Block b;
        b.start = static_cast<std::uint16_t>((vd[e] << 8) | vd[e + 1]);
        b.length = static_cast<std::uint16_t>((vd[e + 2] << 8) | vd[e + 3]);
        // The sum is computed in int, so there is no 16-bit wrap: start 0x3F00 with length 0x200
        // gives 0x4100 and is skipped.
        if (b.length != 0 && b.start + b.length <= kSize)
            return b;
    }
    return std::nullopt;
}

}  // namespace uafw::sim
