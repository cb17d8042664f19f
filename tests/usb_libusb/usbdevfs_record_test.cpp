// SPDX-License-Identifier: MIT
// The sysfs face the usbdevfs host gives an emulated device, and string descriptor decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/umockdev/UsbdevfsRecord.h"
#include "tests/usb_libusb/TestAudioDevice.h"

namespace uafw::sim {
namespace {

// Appending the newline makes each check run to the end of a record line, so "A: devnum=1\\n"
// cannot pass on a record that carries devnum=14; the start of the line is not anchored.
bool Has(const std::string& record, const std::string& line) {
    return record.find(line + "\n") != std::string::npos;
}

TEST(UsbdevfsRecord, CarriesTheAddressIdentityAndDescriptorsLibusbReads) {
    test::TestAudioDevice model;
    UsbdevfsRecordFields f;
    f.sysfsPath = "/devices/pci0000:00/0000:00:01.0/usb1/1-2";
    f.bus = 1;
    f.devnum = 14;
    f.deviceDescriptor = model.DeviceDescriptor();
    f.configuration = model.ConfigurationDescriptor();
    f.product = "Codec \\ one";
    const std::string r = UsbdevfsRecord(f);
    EXPECT_TRUE(Has(r, "P: /devices/pci0000:00/0000:00:01.0/usb1/1-2"));
    // Bus and device number appear zero-padded to three digits, so bus 1 and devnum 14 give
    // 001/014 in both the node name and DEVNAME.
    EXPECT_TRUE(Has(r, "N: bus/usb/001/014"));
    EXPECT_TRUE(Has(r, "E: DEVNAME=/dev/bus/usb/001/014"));
    // The doubled backslash in the C++ literal means the record line must end in a backslash and
    // an n, the escaped form of the attribute's trailing newline.
    EXPECT_TRUE(Has(r, "A: busnum=1\\n"));
    EXPECT_TRUE(Has(r, "A: devnum=14\\n"));
    // Identity values come from the model's device descriptor as four lowercase hex digits without
    // a prefix, keeping leading zeros as in bcdDevice 0100.
    EXPECT_TRUE(Has(r, "A: idVendor=1209\\n"));
    EXPECT_TRUE(Has(r, "A: idProduct=7050\\n"));
    EXPECT_TRUE(Has(r, "A: bcdDevice=0100\\n"));
    // The product text holds one backslash and the record shows two, so backslashes in attribute
    // text are doubled.
    EXPECT_TRUE(Has(r, "A: product=Codec \\\\ one\\n"));
    EXPECT_EQ(r.find("A: serial="), std::string::npos);  // no serial given, no attribute
    // The expected descriptor blob is the device descriptor followed by the configuration, two
    // lowercase hex digits per byte, with no separators.
    std::string hex;
    for (const auto* part : {&f.deviceDescriptor, &f.configuration}) {
        for (std::uint8_t b : *part) {
            static const char* digits = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
    }
    EXPECT_TRUE(Has(r, "H: descriptors=" + hex));
}

TEST(UsbdevfsRecord, RefusesDescriptorsThatDescribeNoDevice) {
    test::TestAudioDevice model;
    UsbdevfsRecordFields f;
    f.sysfsPath = "/devices/x/usb1/1-1";
    f.deviceDescriptor = model.DeviceDescriptor();
    // A device descriptor is 18 bytes; with one byte fewer, the record must come back empty rather
    // than partial.
    f.deviceDescriptor.resize(17);
    f.configuration = model.ConfigurationDescriptor();
    EXPECT_TRUE(UsbdevfsRecord(f).empty());
    // The valid device descriptor is restored so that only the configuration is wrong in the
    // second case.
    f.deviceDescriptor = model.DeviceDescriptor();
    f.configuration = {9, 4, 0, 0, 0, 1, 1, 0, 0};  // an interface, not a configuration
    EXPECT_TRUE(UsbdevfsRecord(f).empty());
}

TEST(StringDescriptorText, DecodesUtf16AndStopsAtTheDeclaredLength) {
    struct Case {
        std::vector<std::uint8_t> descriptor;
        std::string text;
    };
    // Byte 0 is the declared length and byte 1 must be 3; text is decoded as UTF-16LE from byte 2
    // up to the smaller of the declared length and the data size, so declared length 6 gives two
    // code units, "Ab".
    const Case cases[] = {
        {{8, 3, 'A', 0, 'b', 0, '1', 0}, "Ab1"},
        {{6, 3, 'A', 0, 'b', 0, '1', 0}, "Ab"},                    // bLength shorter than the data
        {{10, 3, 'A', 0}, "A"},                                    // bLength longer than the data
        {{6, 3, 0xE9, 0x00, 0xAC, 0x20}, "\xC3\xA9\xE2\x82\xAC"},  // é €
        {{6, 3, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},      // a surrogate pair
        {{4, 1, 'A', 0}, ""},                                      // not a string descriptor
        {{1}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringDescriptorText(c.descriptor), c.text);
    }
}

}  // namespace
}  // namespace uafw::sim
