// SPDX-License-Identifier: MIT
#include "platform/usb/SysfsUsbTable.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>

namespace uafw::usb {

namespace {

// Length of a USB device descriptor; it is also the value its own first byte (bLength) must hold.
constexpr std::size_t kDeviceDescriptorSize = 18;
// Fixed header of a configuration descriptor; its bytes 2 and 3 hold the length of the whole
// configuration.
constexpr std::size_t kConfigHeaderSize = 9;
constexpr std::uint8_t kConfigDescriptorType = 2;
// Reads are cut at 1 MiB; longer data comes back truncated rather than refused.
constexpr std::uintmax_t kMaxAttributeSize = 1 << 20;

// A location path names one directory entry; anything that could climb out of the table is
// refused.
bool IsPlainName(const std::string& name) {
    // Rejects empty names, "." and "..", and any name containing a slash.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

SysfsUsbTable::SysfsUsbTable(std::string root) : root_(std::move(root)) {}

std::optional<std::vector<std::uint8_t>> SysfsUsbTable::Bytes(const std::string& locationPath,
                                                              const char* attribute) const {
    if (!IsPlainName(locationPath)) {
        return std::nullopt;
    }
    std::ifstream in(root_ + "/" + locationPath + "/" + attribute, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    char c = 0;
    // get() at end of file sets eofbit and failbit, not badbit, so the check below fails only on a
    // real read error.
    while (bytes.size() < kMaxAttributeSize && in.get(c)) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> SysfsUsbTable::Text(const std::string& locationPath,
                                               const char* attribute) const {
    auto bytes = Bytes(locationPath, attribute);
    if (!bytes) {
        return std::nullopt;
    }
    std::string text(bytes->begin(), bytes->end());
    // Strips every trailing CR and LF, so "Foo\r\n" becomes "Foo"; trailing spaces are kept.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

bool SysfsUsbTable::Identity(const std::string& locationPath, UsbOsIdentity& identity) const {
    auto raw = Bytes(locationPath, "descriptors");
    if (!raw) {
        return false;
    }
    // Stays 0 when the attribute is missing or not a number, and then the split falls back to the
    // first configuration.
    int active = 0;
    if (auto value = Text(locationPath, "bConfigurationValue")) {
        const char* end = value->data() + value->size();
        if (std::from_chars(value->data(), end, active).ec != std::errc()) {
            active = 0;
        }
    }
    UsbOsIdentity result;
    if (!SplitSysfsDescriptors(*raw, active, result.deviceDescriptor,
                               result.configurationDescriptor)) {
        return false;
    }
    // A missing string attribute becomes an empty string rather than failing the whole identity.
    result.manufacturer = Text(locationPath, "manufacturer").value_or("");
    result.product = Text(locationPath, "product").value_or("");
    result.serial = Text(locationPath, "serial").value_or("");
    // `identity` is written only on success; on false the caller's object is left untouched.
    identity = std::move(result);
    return true;
}

bool SplitSysfsDescriptors(std::span<const std::uint8_t> raw, int activeConfiguration,
                           std::vector<std::uint8_t>& device, std::vector<std::uint8_t>& config) {
    // Byte 1 must be descriptor type 1 (device).
    if (raw.size() < kDeviceDescriptorSize || raw[0] != kDeviceDescriptorSize || raw[1] != 1) {
        return false;
    }
    std::span<const std::uint8_t> first;
    std::span<const std::uint8_t> chosen;
    std::size_t offset = kDeviceDescriptorSize;
    // Configurations follow each other with no gaps; one malformed block fails the whole split.
    while (offset < raw.size()) {
        std::span<const std::uint8_t> rest = raw.subspan(offset);
        if (rest.size() < kConfigHeaderSize || rest[1] != kConfigDescriptorType) {
            return false;
        }
        // Little-endian wTotalLength: bytes 0x22, 0x01 give 0x0122 = 290.
        const std::size_t total = rest[2] | (rest[3] << 8);
        // A total below 9 (0 included) would stop the walk from advancing, and one above the
        // remaining bytes means truncated data.
        if (total < kConfigHeaderSize || total > rest.size()) {
            return false;
        }
        std::span<const std::uint8_t> one = rest.first(total);
        if (first.empty()) {
            first = one;
        }
        // Byte 5 is bConfigurationValue; the first matching configuration wins.
        if (chosen.empty() && activeConfiguration != 0 && one[5] == activeConfiguration) {
            chosen = one;
        }
        offset += total;
    }
    // A device descriptor with no configuration after it is refused.
    if (first.empty()) {
        return false;
    }
    if (chosen.empty()) {
        chosen = first;
    }
    device.assign(raw.begin(), raw.begin() + kDeviceDescriptorSize);
    config.assign(chosen.begin(), chosen.end());
    return true;
}

}  // namespace uafw::usb
