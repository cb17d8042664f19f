// SPDX-License-Identifier: MIT
#pragma once
// The Start command's firmware checks for a built-in image: how the image's version compares with
// the device's, and the built-in image named for the device.
#include <array>
#include <cstdint>
#include <string>

using VersionParts = std::array<std::uint16_t, 6>;

// The parts a device without a valid firmware version reports.
inline constexpr VersionParts kPlaceholderVersion = {0x000B, 0x000B, 0x00BB,
                                                     0xBBBB, 0xBBBB, 0xBBBB};

enum class VersionDecision {
    kDownload,  // some image part is greater than the device's, or the device has no version
    kSame,      // all six parts equal: "Same FW version!"
    kOlder,     // no part greater and not all equal: the older-version warning
};

// Goes through the six positions; the image counts as newer when any one of its parts is greater
// than the device's part at the same position, whatever the other positions hold.
VersionDecision CompareFirmwareVersions(const VersionParts& image, const VersionParts& device);

// "FFU_vvvv_pppp" from the identity "VID_vvvv&PID_pppp&REV_rrrr": the text cut before its last
// '&', "FFU" put in front, every "VID" and every "&PID" removed.
std::string BuiltinImageName(const std::string& identity);
