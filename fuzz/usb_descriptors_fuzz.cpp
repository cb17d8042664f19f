// SPDX-License-Identifier: MIT
// The USB descriptors the tool walks: the kernel's descriptor attribute split into the device
// descriptor and the active configuration, and the configuration walk that finds the maker's
// extension unit behind the AudioControl interface. Input: the active configuration value, then
// the descriptor bytes. Properties:
// - a split that passes gives the 18 bytes the data starts with and one whole configuration
//   (its own total length) that lies in the data at a configuration boundary, the active one
//   when it is there;
// - an extension unit found is a class-specific descriptor with subtype 8 or 9 and the maker's
//   code, reached by the walk, and bytes appended behind the configuration do not change it;
// - the walk never reads past the configuration.
#include <cstdint>
#include <span>
#include <vector>

#include "config/VendorIds.h"
#include "device/DeviceDiscovery.h"
#include "fuzz/FuzzSupport.h"
#include "platform/usb/SysfsUsbTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    uafw::fuzz::InputReader in(data, size);
    const int active = in.Byte();
    const auto raw = in.Rest();

    std::vector<std::uint8_t> device;
    std::vector<std::uint8_t> config;
    if (uafw::usb::SplitSysfsDescriptors(raw, active, device, config)) {
        UAFW_FUZZ_CHECK(device.size() == 18);
        UAFW_FUZZ_CHECK(std::equal(device.begin(), device.end(), raw.begin()));
        UAFW_FUZZ_CHECK(config.size() >= 4 && config[1] == 2);
        UAFW_FUZZ_CHECK(static_cast<std::size_t>(config[2] | config[3] << 8) == config.size());
        // The configuration is one of those the data holds, found by their lengths.
        bool found = false;
        bool activeThere = false;
        std::size_t offset = 18;
        while (offset + 4 <= raw.size()) {
            const std::size_t total = raw[offset + 2] | raw[offset + 3] << 8;
            if (total < 4 || offset + total > raw.size())
                break;
            const auto one = raw.subspan(offset, total);
            if (active != 0 && total > 5 && one[5] == active)
                activeThere = true;
            if (std::equal(one.begin(), one.end(), config.begin(), config.end()))
                found = true;
            offset += total;
        }
        UAFW_FUZZ_CHECK(found);
        if (activeThere)
            UAFW_FUZZ_CHECK(config.size() > 5 && config[5] == active);
    }

    // The extension-unit walk over the bytes as one configuration.
    std::uint8_t unit = 0xEE;
    if (FindExtensionUnit(raw, unit)) {
        bool reached = false;
        std::size_t offset = 0;
        while (offset + 2 <= raw.size() && !reached) {
            const std::uint8_t length = raw[offset];
            if (length < 2 || offset + length > raw.size())
                break;
            if (raw[offset + 1] == 0x24 && length >= 6 &&
                (raw[offset + 2] == 8 || raw[offset + 2] == 9) &&
                (raw[offset + 4] | raw[offset + 5] << 8) == kMakerVendorId &&
                raw[offset + 3] == unit) {
                reached = true;
            }
            offset += length;
        }
        UAFW_FUZZ_CHECK(reached);
        std::vector<std::uint8_t> longer(raw.begin(), raw.end());
        longer.insert(longer.end(), {0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01});
        std::uint8_t again = 0xEE;
        UAFW_FUZZ_CHECK(FindExtensionUnit(longer, again) && again == unit);
    } else {
        UAFW_FUZZ_CHECK(unit == 0xEE);
    }
    return 0;
}
