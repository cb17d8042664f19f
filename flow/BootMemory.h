// SPDX-License-Identifier: MIT
#pragma once
// Which memory an attached chip runs its firmware from, for an erase that names no image: the
// erase must clear the memory the chip boots, not always the SPI flash.
#include <cstdint>

class CZynFun;

enum class BootMemory {
    kFlash,
    kEeprom8,
    kEeprom16,
    kOtp,
};

// Asks the open device. A chip with a boot-mode register that reports an OTP boot ("ROM&&OTP",
// "SPI&&OTP") runs from its OTP. Otherwise an EEPROM whose first bytes are a tagged area header of
// its own word-address width (0x11 for 8-bit, 0x12 for 16-bit addresses) is the boot memory, even
// when the flash holds an image too; else the flash.
BootMemory FindBootMemory(CZynFun& device);

// Whether the open device is a mode-register chip whose boot-mode register reports an OTP boot
// ("ROM&&OTP", "SPI&&OTP").
bool BootsFromOtp(CZynFun& device);
