// SPDX-License-Identifier: MIT
#include "platform/usb/UsbTopology.h"

#include <vector>

namespace uafw::usb {

namespace {

// The numbers of a port path "B-p.q" as {B, p, q}; empty when it is not one.
std::vector<unsigned> PathNumbers(std::string_view path) {
    // Example: "1-2.3" gives {1, 2, 3}. The first separator must be '-' and later ones '.', so
    // "1.2", "usb1", "1-" and a bare "1" all give {}.
    std::vector<unsigned> numbers;
    unsigned value = 0;
    bool digits = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned>(c - '0');
            digits = true;
            // Refuses any number above 0xFFFF, which also keeps `value` from overflowing.
            if (value > 0xFFFF) {
                return {};
            }
        } else if (digits && (c == (numbers.empty() ? '-' : '.'))) {
            numbers.push_back(value);
            value = 0;
            digits = false;
        } else {
            return {};
        }
    }
    if (!digits || numbers.empty()) {
        return {};
    }
    numbers.push_back(value);
    return numbers;
}

}  // namespace

// Example: bus 1 with ports {2, 3} gives "1-2.3"; bus 2 with no ports gives "usb2".
std::string FormatLocationPath(std::uint8_t bus, std::span<const std::uint8_t> ports) {
    if (ports.empty()) {
        return "usb" + std::to_string(bus);
    }
    std::string path = std::to_string(bus) + "-";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i != 0) {
            path += '.';
        }
        path += std::to_string(ports[i]);
    }
    return path;
}

bool LocationPathBefore(std::string_view a, std::string_view b) {
    const std::vector<unsigned> x = PathNumbers(a);
    const std::vector<unsigned> y = PathNumbers(b);
    if (x.empty() != y.empty()) {
        // Exactly one of the two paths parses, and the parseable one sorts first.
        return !x.empty();
    }
    if (x.empty()) {
        // Neither path parses, so they are compared as plain strings: "usb1" before "usb2".
        return a < b;
    }
    // Vectors compare element by element: {1, 2} comes before {1, 10}, and before {1, 2, 1}, which
    // is a port behind it.
    return x < y;
}

std::uint8_t RootHubGeneration(std::uint16_t bcdUsb, std::string_view product) {
    if (bcdUsb >= 0x0300) {
        return 3;
    }
    // A product text containing "xHCI" gives 3 even when bcdUSB reports 2.0.
    if (product.find("xHCI") != std::string_view::npos) {
        return 3;
    }
    if (bcdUsb >= 0x0200) {
        return 2;
    }
    return 1;
}

}  // namespace uafw::usb
