// SPDX-License-Identifier: MIT
// The virtual codec chip behind an emulated usbdevfs node, reached through libusb: the same chip
// model the in-process backend drives, now on the real libusb path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "sim/ChipStateDir.h"
#include "tests/usb_libusb/UmockdevFixture.h"

namespace uafw::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The status area gives these eight bytes for block 3: seven letters and a terminating zero.
const Bytes kSignature = {'Q', 'U', 'O', 'R', 'V', 'E', 'X', 0};
// Class requests to a unit carry the unit id in the high byte of wIndex and the interface in the
// low byte: (6 << 8) | 0 is 0x0600.
constexpr std::uint16_t kUnitIndex = (6 << 8) | 0;  // extension unit 6 on interface 0

// Each test gets its own temporary state directory. Start writes chip.ini into it, loads the chip,
// plugs it into the emulated bus and opens the single device; the transfer helpers then use
// handle_.
class VirtualChipOverLibusb : public UmockdevFixture {
protected:
    void SetUp() override {
        UmockdevFixture::SetUp();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "uafw-umockdev-chip-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // A test that watched the chip leave has already closed its handle and set handle_ to 0,
        // so it is not closed a second time here.
        if (backend_ && handle_ != 0) {
            backend_->Close(handle_);
        }
        UmockdevFixture::TearDown();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(dir_, ec);
    }
    void Start(const std::string& chipIni) {
        // With an empty string no chip.ini is written, so the chip is loaded from a directory
        // without one; the default-identity test relies on this.
        if (!chipIni.empty()) {
            std::ofstream(dir_ + "/chip.ini") << chipIni;
        }
        std::string error;
        auto chip = sim::LoadChipStateDir(dir_, error);
        ASSERT_TRUE(chip) << error;
        chip_ = std::shared_ptr<sim::VirtualChip>(std::move(chip));
        slot_ = Plug(chip_, 1, {1});
        // A slot of 0 means the chip could not be plugged; slot_ is later passed to
        // host_->DeviceNumber.
        ASSERT_NE(slot_, 0);
        Reopen();
    }
    // Reopen expects exactly one device on the bus. After a re-enumeration the node id changes, so
    // the device is enumerated again rather than reopened from the old info_.
    void Reopen() {
        auto list = Backend().Enumerate();
        ASSERT_EQ(list.size(), 1u);
        info_ = list[0];
        std::uint32_t error = 0;
        handle_ = Backend().Open(info_.nodeId, error);
        ASSERT_NE(handle_, 0u) << "error " << error;
    }
    usb::UsbTransferResult Xfer(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                                std::uint16_t index, std::uint8_t* data, std::uint16_t length) {
        return Backend().ControlTransfer(handle_, type, request, value, index, data, length, 2000);
    }
    // Bytes 24-31 of the status block: block 3 of the vendor status request.
    std::optional<Bytes> VendorSignature() {
        Bytes block(8);
        // 0xC0 is a vendor request from device to host. Request 0x07 with value 3 reads block 3,
        // and a short transfer counts as failure, the same as an error.
        auto r = Xfer(0xC0, 0x07, 3, 0, block.data(), 8);
        if (!r.ok() || r.transferred != 8) {
            return std::nullopt;
        }
        return block;
    }
    // The same bytes through the extension unit: status command for block 3, 8 bytes, then one
    // read of the data control.
    std::optional<Bytes> UnitSignature() {
        // The command selects status block 3 and 8 bytes. It is written with a class SET_CUR
        // (0x21, 0x01) to control 0x0A of the unit, then read back with GET_CUR (0xA1, 0x81) from
        // control 0x0B.
        std::array<std::uint8_t, 8> command{0x00, 0xCD, 3, 0, 8, 0, 0, 0};
        // If the command write fails, no read is attempted.
        if (!Xfer(0x21, 0x01, 0x0A00, kUnitIndex, command.data(), 8).ok()) {
            return std::nullopt;
        }
        Bytes data(8);
        auto r = Xfer(0xA1, 0x81, 0x0B00, kUnitIndex, data.data(), 8);
        if (!r.ok() || r.transferred != 8) {
            return std::nullopt;
        }
        return data;
    }

    std::string dir_;
    std::shared_ptr<sim::VirtualChip> chip_;
    int slot_ = 0;
    usb::UsbDeviceInfo info_;
    usb::UsbHandle handle_ = 0;
};

TEST_F(VirtualChipOverLibusb, DefaultChipEnumeratesWithTheMakersIdentity) {
    Start("");
    EXPECT_EQ(info_.vendorId, 0x1209);
    EXPECT_EQ(info_.productId, 0x7050);
    EXPECT_EQ(info_.bcdDevice, 0x0100);
    EXPECT_EQ(info_.locationPath, "1-1");
    EXPECT_EQ(info_.audioControlInterface, 0);
    usb::UsbOsIdentity id;
    ASSERT_TRUE(Backend().OsIdentity(info_.nodeId, id));
    EXPECT_EQ(id.deviceDescriptor, chip_->DeviceDescriptor());
    EXPECT_EQ(id.configurationDescriptor, chip_->ConfigurationDescriptor());
}

TEST_F(VirtualChipOverLibusb, StatusBlockSignatureReadsThroughBothTransports) {
    Start("");
    EXPECT_EQ(VendorSignature(), kSignature);
    EXPECT_EQ(UnitSignature(), kSignature);
    // The qualify exchange on the extension unit answers the signature too.
    std::array<std::uint8_t, 8> qualify{0x00, 0xD0, 0, 0, 8, 0, 0, 0};
    // The qualify command differs from the status command only in its second byte, 0xD0 instead of
    // 0xCD, and uses the same write-then-read pair.
    ASSERT_TRUE(Xfer(0x21, 0x01, 0x0A00, kUnitIndex, qualify.data(), 8).ok());
    Bytes data(8);
    ASSERT_TRUE(Xfer(0xA1, 0x81, 0x0B00, kUnitIndex, data.data(), 8).ok());
    EXPECT_EQ(data, kSignature);
}

TEST_F(VirtualChipOverLibusb, RefusedVendorRequestIsAStall) {
    Start("");
    Bytes block(8);
    // Block 200 of the status area lies far outside it.
    EXPECT_EQ(Xfer(0xC0, 0x07, 200, 0, block.data(), 8).error, usb::kErrGenFailure);
    // After the refused request, block 3 still reads correctly, so a stall leaves the device
    // usable.
    EXPECT_EQ(VendorSignature(), kSignature);
}

// The hotplug callback appends under mu while the test body polls Count, so both take the same
// lock.
struct Events {
    std::mutex mu;
    std::vector<std::pair<usb::HotplugEvent, usb::UsbDeviceInfo>> list;
    std::size_t Count(usb::HotplugEvent kind) {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (const auto& e : list) {
            n += e.first == kind ? 1 : 0;
        }
        return n;
    }
};

TEST_F(VirtualChipOverLibusb, ResetIntoTheRomLoaderReEnumeratesOnTheSamePort) {
    // With reenum_ms set to 300, the chip stays off the bus long enough for the test to observe
    // the gap between removal and arrival.
    Start("[chip]\nreenum_ms = 300\n");
    Events events;
    const int sub =
        Backend().SubscribeHotplug([&](usb::HotplugEvent e, const usb::UsbDeviceInfo& d) {
            std::lock_guard lock(events.mu);
            events.list.emplace_back(e, d);
        });
    ASSERT_NE(sub, 0);
    // The device number is taken before the reset, so it can be compared with the number assigned
    // after re-enumeration.
    const std::uint8_t devnum = host_->DeviceNumber(slot_);

    ASSERT_TRUE(Xfer(0x40, 0x20, 6, 0, nullptr, 0).ok());  // reset into the ROM loader
    ASSERT_TRUE(PumpUntil([&] { return events.Count(usb::HotplugEvent::Removed) == 1; }));
    EXPECT_EQ(VendorSignature(), std::nullopt);
    Bytes one(1);
    EXPECT_EQ(Xfer(0xC0, 0x06, 0, 0, one.data(), 1).error, usb::kErrNotConnected);
    // The stale handle is closed and zeroed so that TearDown does not close it again.
    Backend().Close(handle_);
    handle_ = 0;

    ASSERT_TRUE(PumpUntil([&] { return events.Count(usb::HotplugEvent::Arrived) == 1; }));
    {
        std::lock_guard lock(events.mu);
        // The test waited for exactly one arrival, so the last event is that arrival; it keeps the
        // port path but gets a new node id.
        const auto& arrived = events.list.back().second;
        EXPECT_EQ(events.list.back().first, usb::HotplugEvent::Arrived);
        EXPECT_EQ(arrived.locationPath, info_.locationPath);
        EXPECT_NE(arrived.nodeId, info_.nodeId);
    }
    EXPECT_NE(host_->DeviceNumber(slot_), devnum);
    const usb::UsbDeviceInfo before = info_;
    Reopen();
    EXPECT_NE(info_.nodeId, before.nodeId);
    EXPECT_EQ(VendorSignature(), kSignature);
    Backend().UnsubscribeHotplug(sub);
}

TEST_F(VirtualChipOverLibusb, ResetFasterThanTheBusIsWatchedStillReEnumerates) {
    // With reenum_ms set to 0, removal and return follow each other at once, yet both are
    // reported: exactly one removal by the time the arrival is seen.
    Start("[chip]\nreenum_ms = 0\n");
    Events events;
    const int sub =
        Backend().SubscribeHotplug([&](usb::HotplugEvent e, const usb::UsbDeviceInfo& d) {
            std::lock_guard lock(events.mu);
            events.list.emplace_back(e, d);
        });
    ASSERT_NE(sub, 0);
    ASSERT_TRUE(Xfer(0x40, 0x20, 6, 0, nullptr, 0).ok());
    ASSERT_TRUE(PumpUntil([&] { return events.Count(usb::HotplugEvent::Arrived) == 1; }));
    EXPECT_EQ(events.Count(usb::HotplugEvent::Removed), 1u);
    Bytes one(1);
    EXPECT_EQ(Xfer(0xC0, 0x06, 0, 0, one.data(), 1).error, usb::kErrNotConnected);
    Backend().Close(handle_);
    handle_ = 0;
    Reopen();
    EXPECT_EQ(VendorSignature(), kSignature);
    Backend().UnsubscribeHotplug(sub);
}

TEST_F(VirtualChipOverLibusb, ChipThatLeavesTheBusMidRunEndsWithDeviceNotConnected) {
    // With unplug_after set to 2, the first two transfers succeed and every later one reports the
    // device as not connected.
    Start("[faults]\nunplug_after = 2\n");
    EXPECT_EQ(VendorSignature(), kSignature);
    EXPECT_EQ(VendorSignature(), kSignature);  // the second transfer, then it leaves
    EXPECT_EQ(VendorSignature(), std::nullopt);
    Bytes block(8);
    EXPECT_EQ(Xfer(0xC0, 0x07, 3, 0, block.data(), 8).error, usb::kErrNotConnected);
    // PumpUntil keeps pumping until enumeration finds no device, rather than checking only once.
    EXPECT_TRUE(PumpUntil([&] { return Backend().Enumerate().empty(); }));
}

}  // namespace
}  // namespace uafw::test
