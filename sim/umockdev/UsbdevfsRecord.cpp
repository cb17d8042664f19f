// SPDX-License-Identifier: MIT
#include "sim/umockdev/UsbdevfsRecord.h"

#include <algorithm>
#include <cstdio>

namespace uafw::sim {

namespace {

// Two lowercase hex digits per byte, high nibble first: bytes 0x12 0x01 give "1201".
std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// Four hex digits of the low 16 bits: 0x1d6b gives "1d6b".
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

// Three decimal digits of the low byte, the form of usbdevfs node names: bus 1 gives "001".
std::string Dec3(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", value & 0xFF);
    return text;
}

// Attribute values are one line; backslashes are escapes in the record format.
std::string Escape(const std::string& value) {
    // Example: a value a\b becomes a\\b, and an embedded line break becomes a space.
    std::string out;
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n' || c == '\r') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    // One to four UTF-8 bytes depending on the range: U+00E9 gives C3 A9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string UsbDevNode(std::uint8_t bus, std::uint8_t devnum) {
    // Bus 1, device 5 gives "bus/usb/001/005", used for both the N: line and DEVNAME under /dev.
    return "bus/usb/" + Dec3(bus) + "/" + Dec3(devnum);
}

std::string UsbdevfsRecord(const UsbdevfsRecordFields& f) {
    const auto& dd = f.deviceDescriptor;
    // Requires a full 18-byte device descriptor (type 1) and at least a configuration header (type
    // 2); otherwise the empty result means no record.
    if (dd.size() < 18 || dd[0] < 18 || dd[1] != 1 || f.configuration.size() < 9 ||
        f.configuration[1] != 2) {
        return {};
    }
    // idVendor, idProduct and bcdDevice are little-endian at offsets 8, 10 and 12.
    const unsigned vid = dd[8] | (dd[9] << 8);
    const unsigned pid = dd[10] | (dd[11] << 8);
    const unsigned bcd = dd[12] | (dd[13] << 8);
    // Byte 5 of the configuration descriptor, reported as the active configuration.
    const unsigned configValue = f.configuration[5];
    std::string r;
    r += "P: " + f.sysfsPath + "\n";
    r += "N: " + UsbDevNode(f.bus, f.devnum) + "\n";
    r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    r += "E: BUSNUM=" + Dec3(f.bus) + "\nE: DEVNUM=" + Dec3(f.devnum) + "\n";
    r += "E: DEVNAME=/dev/" + UsbDevNode(f.bus, f.devnum) + "\n";
    char product[32];
    // Unpadded hex: vid 0x1d6b, pid 0x2 and bcd 0x0100 give "1d6b/2/100".
    std::snprintf(product, sizeof product, "%x/%x/%x", vid, pid, bcd);
    r += std::string("E: PRODUCT=") + product + "\n";
    // The escaped \n becomes part of the attribute's value; the real newline ends the record line.
    r += "A: busnum=" + std::to_string(f.bus) + "\\n\n";
    r += "A: devnum=" + std::to_string(f.devnum) + "\\n\n";
    r += "A: speed=" + std::to_string(f.speedMbps) + "\\n\n";
    r += "A: bConfigurationValue=" + std::to_string(configValue) + "\\n\n";
    r += "A: bNumConfigurations=1\\n\n";
    r += "A: idVendor=" + Hex4(vid) + "\\n\n";
    r += "A: idProduct=" + Hex4(pid) + "\\n\n";
    r += "A: bcdDevice=" + Hex4(bcd) + "\\n\n";
    // Runtime power management as the kernel offers it: the device may be suspended while idle.
    r += "A: power/control=auto\\n\n";
    if (!f.manufacturer.empty()) {
        r += "A: manufacturer=" + Escape(f.manufacturer) + "\\n\n";
    }
    if (!f.product.empty()) {
        r += "A: product=" + Escape(f.product) + "\\n\n";
    }
    if (!f.serial.empty()) {
        r += "A: serial=" + Escape(f.serial) + "\\n\n";
    }
    // Only the first 18 bytes of the device descriptor, followed by the whole configuration.
    std::vector<std::uint8_t> all(dd.begin(), dd.begin() + 18);
    all.insert(all.end(), f.configuration.begin(), f.configuration.end());
    r += "H: descriptors=" + Hex(all) + "\n";
    return r;
}

std::string StringDescriptorText(std::span<const std::uint8_t> d) {
    if (d.size() < 2 || d[1] != 3 || d[0] < 2) {
        return {};
    }
    // bLength, capped at the bytes given, is rounded down to even so every UTF-16 unit is whole:
    // bLength 7 gives 6, which is two units after the header.
    const std::size_t length = std::min<std::size_t>(d[0], d.size()) & ~std::size_t{1};
    std::string out;
    for (std::size_t i = 2; i + 1 < length; i += 2) {
        std::uint32_t unit = d[i] | (d[i + 1] << 8);
        // A high surrogate followed by a low one combines: D83D DE00 gives 0x1F600.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
            const std::uint32_t low = d[i + 2] | (d[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A NUL unit ends the text early.
        if (unit == 0) {
            break;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

}  // namespace uafw::sim
