// SPDX-License-Identifier: MIT
// The USB strings the tool decodes: a string descriptor read from the device (UTF-16LE behind a
// two-byte header, cut at its bLength or at what arrived), the identity attributes the kernel
// keeps in sysfs (manufacturer, product, serial, the descriptors and the active configuration)
// and the text conversions between UTF-8, UTF-16 and single bytes. Input: the string index, the
// transfer's outcome and length, the descriptor bytes, then the sysfs attributes and a text, each
// with a length in front. Properties:
// - a string read answers only for a non-zero index and a transfer that brought two bytes or
//   more; its text is valid UTF-8 that converts back to the UTF-16 units that arrived within
//   bLength (an unpaired surrogate as U+FFFD); nothing is read outside the transfer;
// - a sysfs text attribute is the file without its trailing line ends, and the identity answers
//   exactly when the descriptors split, with the texts of the files; a location path that could
//   leave the device tree reads nothing;
// - UTF-8 to UTF-16 and back is the identity on valid UTF-8 and idempotent on any bytes; the
//   single-byte form has one byte per character.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "device/DeviceDiscovery.h"
#include "device/DeviceLibrary.h"
#include "device/DeviceLocks.h"
#include "device/DriverChannel.h"
#include "device/ExtUnit.h"
#include "fuzz/FuzzSupport.h"
#include "platform/NamedMutex.h"
#include "platform/TextCodec.h"
#include "platform/usb/SysfsUsbTable.h"
#include "platform/usb/UsbBackend.h"

namespace {

namespace usb = uafw::usb;

constexpr usb::UsbHandle kHandle = 7;

// A device that answers the string descriptor request from the input and nothing else.
class StringDevice final : public usb::IUsbBackend {
public:
    std::vector<usb::UsbDeviceInfo> Enumerate() override { return {}; }
    usb::UsbHandle Open(std::uint32_t, std::uint32_t& error) override {
        error = usb::kErrGenFailure;
        return 0;
    }
    void Close(usb::UsbHandle) override {}
    usb::UsbTransferResult ControlTransfer(usb::UsbHandle handle, std::uint8_t bmRequestType,
                                           std::uint8_t bRequest, std::uint16_t wValue,
                                           std::uint16_t wIndex, std::uint8_t* buffer,
                                           std::uint16_t length, std::uint32_t) override {
        ++transfers;
        UAFW_FUZZ_CHECK(handle == kHandle);
        UAFW_FUZZ_CHECK(bmRequestType == 0x80 && bRequest == 6);
        UAFW_FUZZ_CHECK((wValue >> 8) == 3 && (wValue & 0xFF) == index);
        UAFW_FUZZ_CHECK(wIndex == 0x0409);
        if (fail)
            return {usb::kErrGenFailure, 0};
        const std::size_t n = std::min<std::size_t>({answer.size(), length, transferred});
        std::copy_n(answer.begin(), n, buffer);
        lastLength = length;
        return {0, static_cast<std::uint32_t>(n)};
    }
    bool OsIdentity(std::uint32_t, usb::UsbOsIdentity&) override { return false; }
    int SubscribeHotplug(usb::HotplugCallback) override { return 0; }
    void UnsubscribeHotplug(int) override {}

    std::uint8_t index = 0;
    bool fail = false;
    std::size_t transferred = 0;
    std::vector<std::uint8_t> answer;
    int transfers = 0;
    std::uint16_t lastLength = 0;
};

// The device, the device library on it and a scratch sysfs tree; made once per process.
struct Bench {
    StringDevice device;
    std::string root;

    Bench() {
        SetDeviceLockScope("uafwfuzzstr" + std::to_string(getpid()) + "_");
        root = uafw::fuzz::MakeScratchDir("sysfs");
        std::filesystem::create_directories(root + "/1-2.3");
        usb::SetCurrentUsbBackend(&device);
        if (!DeviceLibraryStartup(0))
            std::abort();
    }
    ~Bench() {
        DeviceLibraryShutdown(0);
        usb::SetCurrentUsbBackend(nullptr);
        for (const char* name : {kCommandLockName, kUacSyncMutexName, kRefCountMutexName})
            uafw::NamedMutex::Remove(DeviceLockName(name));
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// UTF-16 units with every unpaired surrogate replaced by U+FFFD.
std::u16string PairedOnly(const std::u16string& units) {
    std::u16string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            out.push_back(u);
            out.push_back(units[++i]);
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

void CheckStringRead(Bench& bench, uafw::fuzz::InputReader& in) {
    StringDevice& device = bench.device;
    device.index = in.Byte();
    device.fail = (in.Byte() & 0x0F) == 0x0F;
    device.transferred = in.Byte() + (in.Bit() ? 1 : 0);
    const auto answer = in.Bytes(in.Byte() + 1u);
    device.answer.assign(answer.begin(), answer.end());
    device.transfers = 0;

    DeviceRecord record;
    record.driverHandle = kHandle;
    std::string text = "\x01untouched";
    const bool read = ReadDeviceString(record, device.index, text);
    record.driverHandle = 0;
    if (device.index == 0) {
        UAFW_FUZZ_CHECK(!read && device.transfers == 0);
        return;
    }
    UAFW_FUZZ_CHECK(device.transfers == 1);
    const std::size_t arrived =
        std::min<std::size_t>({device.answer.size(), device.lastLength, device.transferred});
    if (device.fail || arrived < 2) {
        UAFW_FUZZ_CHECK(!read && text == "\x01untouched");
        return;
    }
    UAFW_FUZZ_CHECK(read);
    const std::size_t length = std::min<std::size_t>(device.answer[0], arrived);
    std::u16string units;
    for (std::size_t i = 2; i + 1 < length; i += 2)
        units.push_back(static_cast<char16_t>(device.answer[i] | device.answer[i + 1] << 8));
    UAFW_FUZZ_CHECK(uafw::Utf8ToUtf16(text) == PairedOnly(units));
    UAFW_FUZZ_CHECK(uafw::Utf16ToUtf8(uafw::Utf8ToUtf16(text)) == text);
}

void WriteAttribute(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::string WithoutLineEnds(std::span<const std::uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

void CheckSysfs(Bench& bench, uafw::fuzz::InputReader& in) {
    const std::string dir = bench.root + "/1-2.3";
    const auto descriptors = in.Bytes(in.Le16() % 1024);
    const auto active = in.Bytes(in.Byte() % 8);
    const auto manufacturer = in.Bytes(in.Byte());
    const auto product = in.Bytes(in.Byte());
    const auto serial = in.Bytes(in.Byte());
    const bool withSerial = in.Bit();
    WriteAttribute(dir + "/descriptors", descriptors);
    WriteAttribute(dir + "/bConfigurationValue", active);
    WriteAttribute(dir + "/manufacturer", manufacturer);
    WriteAttribute(dir + "/product", product);
    std::filesystem::remove(dir + "/serial");
    if (withSerial)
        WriteAttribute(dir + "/serial", serial);

    const usb::SysfsUsbTable table(bench.root);
    UAFW_FUZZ_CHECK(table.Text("1-2.3", "manufacturer") == WithoutLineEnds(manufacturer));
    UAFW_FUZZ_CHECK(table.Text("1-2.3", "product") == WithoutLineEnds(product));
    UAFW_FUZZ_CHECK(table.Text("1-2.3", "serial").has_value() == withSerial);
    UAFW_FUZZ_CHECK(!table.Text("1-2.4", "product"));
    for (const char* outside : {"..", ".", "", "1-2.3/..", "../1-2.3", "/1-2.3"})
        UAFW_FUZZ_CHECK(!table.Text(outside, "product"));

    // The active configuration: the leading number of the attribute, 0 when it has none.
    int activeValue = 0;
    const std::string activeText = WithoutLineEnds(active);
    if (std::from_chars(activeText.data(), activeText.data() + activeText.size(), activeValue).ec !=
        std::errc())
        activeValue = 0;
    std::vector<std::uint8_t> device;
    std::vector<std::uint8_t> config;
    const bool splits = usb::SplitSysfsDescriptors(descriptors, activeValue, device, config);
    usb::UsbOsIdentity identity;
    identity.serial = "\x01untouched";
    const bool known = table.Identity("1-2.3", identity);
    UAFW_FUZZ_CHECK(known == splits);
    if (known) {
        UAFW_FUZZ_CHECK(identity.deviceDescriptor == device);
        UAFW_FUZZ_CHECK(identity.configurationDescriptor == config);
        UAFW_FUZZ_CHECK(identity.manufacturer == WithoutLineEnds(manufacturer));
        UAFW_FUZZ_CHECK(identity.product == WithoutLineEnds(product));
        UAFW_FUZZ_CHECK(identity.serial == (withSerial ? WithoutLineEnds(serial) : ""));
    } else {
        UAFW_FUZZ_CHECK(identity.serial == "\x01untouched");
    }
}

void CheckConversions(std::span<const std::uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    const std::u16string units = uafw::Utf8ToUtf16(text);
    const std::string back = uafw::Utf16ToUtf8(units);
    UAFW_FUZZ_CHECK(uafw::Utf8ToUtf16(back) == units);
    const bool replaced = std::find(units.begin(), units.end(), u'\uFFFD') != units.end();
    if (!replaced)
        UAFW_FUZZ_CHECK(back == text);
    std::size_t pairs = 0;
    for (const char16_t u : units)
        pairs += (u >= 0xD800 && u <= 0xDBFF) ? 1 : 0;
    const std::string single = uafw::Utf8ToSingleByte(text);
    UAFW_FUZZ_CHECK(single.size() == units.size() - pairs);
    // The bytes read as UTF-16LE units: back to UTF-8 and again gives the paired units.
    std::u16string raw;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        raw.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    UAFW_FUZZ_CHECK(uafw::Utf8ToUtf16(uafw::Utf16ToUtf8(raw)) == PairedOnly(raw));
    // Characters below 256 keep their byte in the single-byte form.
    std::u16string latin;
    for (const std::uint8_t b : bytes)
        latin.push_back(b);
    const std::string latinSingle = uafw::Utf8ToSingleByte(uafw::Utf16ToUtf8(latin));
    UAFW_FUZZ_CHECK(latinSingle == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bench& bench = TheBench();
    uafw::fuzz::InputReader in(data, size);
    CheckStringRead(bench, in);
    CheckSysfs(bench, in);
    CheckConversions(in.Rest());
    return 0;
}
