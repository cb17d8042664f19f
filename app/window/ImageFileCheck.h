// SPDX-License-Identifier: MIT
#pragma once
// What the window knows about an image file the operator chose before any chip is touched: that
// it can be read, that it carries a configuration area with the signature and a memory kind a
// flow can write, the memory that kind names and the image's firmware version. The flow of that
// memory checks the rest (the length against the chip's memory, the OTP image) before it erases
// or programs anything.
#include <cstdint>
#include <string>

struct CImageFileFacts {
    bool usable = false;
    // Why the image cannot be used; empty when it can.
    std::string reason;
    // The memory the configuration area names ("SPI flash", "EEPROM (8-bit)", ...).
    std::string memory;
    // The project type of that memory.
    std::int32_t projectType = 0;
    // The firmware version of the image, as the window shows versions ("%01X.%01X%02X...").
    std::string version;
};

// Reads and inspects the image file; `configAddress` is where the chip description expects the
// configuration area ("ConfigAddress").
CImageFileFacts InspectImageFile(const std::string& path, std::uint32_t configAddress);

// The path shortened in its middle to at most `limit` characters ("/home/…/images/fw.bin"), so
// that the start and the file name stay readable.
std::string ElideMiddle(const std::string& text, std::size_t limit);
