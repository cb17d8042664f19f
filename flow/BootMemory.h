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
// "SPI&&OTP") runs from its OTP. Otherwise a flash that holds an image (a code image starts with
// 0x02, a configuration area has the signature 0xA5 at 1) is the boot memory; else an EEPROM whose
// first bytes are a tagged area header of its own word-address width (0x11 for 8-bit, 0x12 for
// 16-bit addresses); else, when no memory holds firmware or a read fails, the flash.
BootMemory FindBootMemory(CZynFun& device);
