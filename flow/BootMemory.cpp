// SPDX-License-Identifier: MIT
#include "flow/BootMemory.h"

#include <array>

#include "flow/ChipFamily.h"
#include "flow/ZynFun.h"

namespace {

constexpr std::uint8_t kBootRomOtp = 16;
constexpr std::uint8_t kBootSpiOtp = 24;
constexpr std::uint8_t kAreaSignature = 0xA5;
constexpr std::uint8_t kEeprom8Kind = 0x11;
constexpr std::uint8_t kEeprom16Kind = 0x12;

// The area header at EEPROM address 0 carries the memory kind and the tag.
bool IsEepromHeader(const std::array<std::uint8_t, 2>& head, std::uint8_t kind) {
    return head[0] == kind && head[1] == kAreaSignature;
}

}  // namespace

bool BootsFromOtp(CZynFun& device) {
    std::uint16_t id = 0xFFFF;
    if (!device.ReadChipId(id) || !uafw::chip::IsModeRegisterChip(id))
        return false;
    std::uint8_t mode = 0;
    if (!device.ReadByte(uafw::chip::BootModeRegister(id), mode))
        return false;
    return mode == kBootRomOtp || mode == kBootSpiOtp;
}

BootMemory FindBootMemory(CZynFun& device) {
    if (BootsFromOtp(device))
        return BootMemory::kOtp;
    // A tagged EEPROM area is what the chip loads when it finds one, whatever the flash holds:
    // the EEPROM is asked first. The 8-bit read comes first: a one-byte word address never
    // writes into a 16-bit part, while a two-byte address sent to an 8-bit part would reach its
    // data.
    std::array<std::uint8_t, 2> head{};
    if (device.Eep8Read(0, head) && IsEepromHeader(head, kEeprom8Kind))
        return BootMemory::kEeprom8;
    head.fill(0);
    if (device.Eep16Read(0, head) && IsEepromHeader(head, kEeprom16Kind))
        return BootMemory::kEeprom16;
    return BootMemory::kFlash;
}
