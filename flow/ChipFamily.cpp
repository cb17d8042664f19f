// SPDX-License-Identifier: MIT
#include "flow/ChipFamily.h"

namespace uafw::chip {

// The family is id & 0xF0F0, so ID 0x7211 falls in family 0x7010 with low byte 0x11 and is not a
// mode-register chip, while 0x7110 is; outside the listed families only the exact ID 0xFF56
// qualifies.
bool IsModeRegisterChip(std::uint16_t id) {
    switch (FamilyCode(id)) {
        case 0x1010:
        case 0xB010:
        case 0xC010:
        case 0xD010:
        case 0xE010:
        case 0xF010:
        case 0x8050:
            return true;
        case 0x7010:
            return (id & 0xFF) != 0x11;
        default:
            return id == 0xFF56;
    }
}

// Only these five values have names; any value between them, such as 12, gives "Unknown".
std::string DeviceModeText(std::uint8_t bootMode) {
    switch (bootMode) {
        case 0:
            return "ROM";
        case 8:
            return "SPI";
        case 16:
            return "ROM&&OTP";
        case 24:
            return "SPI&&OTP";
        case 32:
            return "ROM&&SPI";
        default:
            return "Unknown";
    }
}

}  // namespace uafw::chip
