// SPDX-License-Identifier: MIT
#include "flow/SpiWriteProtect.h"

#include <algorithm>
#include <array>
#include <span>

#include "flow/ChipFamily.h"
#include "platform/Clock.h"

namespace {
constexpr std::uint8_t kStatusUnprotected = 0x00;
constexpr std::uint8_t kStatusProtected = 0x8C;
constexpr std::uint8_t kStatusBusy = 0x01;
constexpr int kIdlePolls = 20;
// The largest stretch from a pin pair's one register to the other (7 bytes in every family).
constexpr std::size_t kMaxPinSpan = 16;
// Twenty polls 50 ms apart sleep at most 19 times, about 950 ms, before WaitIdle gives up.
constexpr std::uint32_t kIdlePollMs = 50;
}  // namespace

SpiWriteProtectPins CSpiWriteProtect::PinsFor(std::uint16_t chipId) {
    using namespace uafw::chip;
    // Chips outside the mode-register kind all use 0xFEA0/0xFEA6 with bit 0x01, whatever their
    // family code.
    if (!IsModeRegisterChip(chipId))
        return {0xFEA0, 0xFEA6, 0x01};
    const std::uint16_t family = FamilyCode(chipId);
    // Chip 0xFF56 is matched by id before the family switch, so its family code does not matter.
    if (chipId == 0xFF56 || family == 0x8050)
        return {0x0404, 0x0406, 0x01};
    switch (family) {
        case 0x7010:
            return {0x0650, 0x0652, 0x01};
        case 0xE010:
            return {0x0505, 0x0507, 0x01};
        case 0x1010:
            // Only family 0x1010 uses bit 0x10, with its two registers 6 bytes apart.
            return {0x050C, 0x0512, 0x10};
        default:  // 0xB010, 0xC010, 0xD010, 0xF010
            return {0xFEC0, 0xFEC6, 0x01};
    }
}

bool CSpiWriteProtect::Probe1010() {
    if (!m_device.WriteByte(0x051B, 0x29))
        return false;
    uafw::Clock().SleepMs(5);
    std::uint8_t value = 0;
    const bool read = m_device.ReadByte(0x050F, value) != 0;
    // The restore write runs even when the read failed, and its result is ignored.
    m_device.WriteByte(0x051B, 0x15);
    // Bits 5-6 must read 01: 0x20 and 0x3F are positive, while 0x40 and 0x60 are not.
    return read && ((value >> 5) & 0x03) == 1;
}

bool CSpiWriteProtect::WaitIdle() {
    for (int i = 0; i < kIdlePolls; ++i) {
        std::uint8_t status = kStatusBusy;
        if (!m_device.SpiReadSr(status))
            return false;
        if ((status & kStatusBusy) == 0)
            return true;
        // No sleep follows the last poll.
        if (i + 1 < kIdlePolls)
            uafw::Clock().SleepMs(kIdlePollMs);
    }
    return false;
}

int CSpiWriteProtect::Drive(const SpiWriteProtectPins& pins, bool protect) {
    // The two registers lie a few bytes apart: the stretch from one to the other is read in one
    // transfer and written back in one, the registers between them with the values just read.
    const std::uint16_t first = std::min(pins.enable, pins.level);
    const std::uint16_t last = std::max(pins.enable, pins.level);
    std::array<std::uint8_t, kMaxPinSpan> bytes{};
    // Example: 0xFEC0 and 0xFEC6 span 7 bytes of the 16-byte buffer. A wider pair returns 0 before
    // the device is touched.
    if (last - first + 1u > bytes.size())
        return 0;
    const auto span = std::span<std::uint8_t>(bytes).first(last - first + 1u);
    if (!m_device.ReadMem(first, span))
        return 0;
    std::uint8_t& enable = span[pins.enable - first];
    std::uint8_t& level = span[pins.level - first];
    // The enable bit is set either way. Only the level bit differs between protect and unprotect.
    enable |= pins.bit;
    if (protect)
        level &= static_cast<std::uint8_t>(~pins.bit);
    else
        level |= pins.bit;
    if (!m_device.WriteMem(first, span))
        return 0;
    // The status register is written only after the pin registers were written back.
    if (!m_device.SpiWriteSr(protect ? kStatusProtected : kStatusUnprotected))
        return 0;
    return WaitIdle() ? 1 : 0;
}

int CSpiWriteProtect::Off() {
    std::uint16_t id = 0;
    if (!m_device.ReadChipId(id))
        return 0;
    const SpiWriteProtectPins pins = PinsFor(id);
    if (uafw::chip::FamilyCode(id) == 0x1010 && Probe1010()) {
        // A failure on the extra pair stops Off before the main pair is driven.
        if (!Drive(kFamily1010ExtraPins, false))
            return 0;
    }
    return Drive(pins, false);
}

int CSpiWriteProtect::On() {
    std::uint16_t id = 0;
    if (!m_device.ReadChipId(id))
        return 0;
    // A positive probe returns 1 without reading or writing any pin register.
    if (uafw::chip::FamilyCode(id) == 0x1010 && Probe1010())
        return 1;
    return Drive(PinsFor(id), true);
}
