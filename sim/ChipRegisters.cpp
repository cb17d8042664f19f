// SPDX-License-Identifier: MIT
#include "sim/ChipRegisters.h"

#include <algorithm>

namespace uafw::sim {

// The family is the ID with bits 11-8 and 3-0 cleared, so every low nibble and every third nibble
// fall into one family. For example, 0x7112 & 0xF0F0 gives 0x7010.
bool IsModeRegisterChip(std::uint16_t chipId) {
    const std::uint16_t family = chipId & 0xF0F0;
    switch (family) {
        case 0x1010:
        case 0xB010:
        case 0xC010:
        case 0xD010:
        case 0xE010:
        case 0xF010:
        case 0x8050:
            return true;
        case 0x7010:
            // In family 0x7010, only the IDs whose low byte is exactly 0x11 (such as 0x7011 or
            // 0x7211) report no boot mode here.
            return (chipId & 0xFF) != 0x11;
        default:
            // Outside the listed families, only the single ID 0xFF56 counts.
            return chipId == 0xFF56;
    }
}

std::uint16_t BootModeRegister(std::uint16_t chipId) {
    return chipId == 0x7110 ? 0xC2A6 : 0xC2A8;
}

WriteProtectPin FlashWriteProtectPin(std::uint16_t chipId) {
    const std::uint16_t family = chipId & 0xF0F0;
    if (!IsModeRegisterChip(chipId))
        return {0xFEA0, 0xFEA6, 0x01};
    // 0xFF56 is tested here because 0xFF56 & 0xF0F0 is 0xF050, which no case of the switch lists,
    // so it would otherwise fall to the default pair.
    if (chipId == 0xFF56 || family == 0x8050)
        return {0x0404, 0x0406, 0x01};
    switch (family) {
        case 0x7010:
            return {0x0650, 0x0652, 0x01};
        case 0xE010:
            return {0x0505, 0x0507, 0x01};
        case 0x1010:
            // Family 0x1010 drives the pin with bit 0x10 of its registers; all the other pairs use
            // bit 0x01.
            return {0x050C, 0x0512, 0x10};
        default:
            return {0xFEC0, 0xFEC6, 0x01};
    }
}

// 0x10000 bytes cover every 16-bit address, so Read and Write can index m_ram with any address.
// The boot-mode address is fixed here from the ID.
ChipRegisters::ChipRegisters(std::uint16_t chipId)
    : m_chipId(chipId), m_bootModeAddress(BootModeRegister(chipId)), m_ram(0x10000, 0) {}

std::uint8_t ChipRegisters::Read(std::uint16_t address) const {
    if (address == kChipIdRegister)
        return static_cast<std::uint8_t>(m_chipId);
    if (address == kChipIdRegister + 1)
        return static_cast<std::uint8_t>(m_chipId >> 8);
    if (address == m_bootModeAddress)
        return m_bootMode;
    // The lock bit comes from the fuse state, not from RAM. For example, RAM 0xFF with the fuse
    // unlocked reads 0xF7, so a WriteMem to this register cannot set or clear the bit.
    if (address == kOtpLockRegister) {
        return static_cast<std::uint8_t>((m_ram[address] & ~kOtpLockBit) |
                                         (m_otpLocked ? kOtpLockBit : 0));
    }
    return m_ram[address];
}

void ChipRegisters::Write(std::uint16_t address, std::uint8_t value) {
    // The chip ID and the boot-mode register are read-only; the OTP lock bit is a fuse.
    if (address == kChipIdRegister || address == kChipIdRegister + 1 ||
        address == m_bootModeAddress)
        return;
    // A byte that leaves 0 is noted, so that a power-on clears only what was written.
    if (m_ram[address] == 0 && value != 0)
        m_set.push_back(address);
    m_ram[address] = value;
}

void ChipRegisters::PowerOn(std::uint8_t bootMode) {
    // Only bytes that left 0 are cleared, which gives the same result as clearing all 64 KiB. The
    // OTP lock state is kept across the power-on.
    for (const std::uint16_t address : m_set)
        m_ram[address] = 0;
    m_set.clear();
    m_bootMode = bootMode;
}

bool ChipRegisters::FlashWriteProtectPinHigh() const {
    const WriteProtectPin pin = FlashWriteProtectPin(m_chipId);
    // For example, with ID 0xE010 and bit 0x01 clear at 0x0505, the pin reads high whatever 0x0507
    // holds.
    if ((m_ram[pin.enable] & pin.bit) == 0)
        return true;  // not driven: the board's pull-up holds WP# high
    return (m_ram[pin.level] & pin.bit) != 0;
}

}  // namespace uafw::sim
