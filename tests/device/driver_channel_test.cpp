// SPDX-License-Identifier: MIT
// The device channel on the USB seam: start-up and shut-down, the success rules of the wrappers,
// and the request packing of class requests.
#include "device/DeviceLibrary.h"
#include "device/DriverChannel.h"
#include "device/ExtUnit.h"

#include <gtest/gtest.h>

#include "device/DeviceLocks.h"
#include "device_fixture.h"

namespace uafw::test {
namespace {

// With no USB backend set, DeviceLibraryStartup fails and the channel stays closed. The rest of
// the test checks that a backend set afterwards is not enough: with the library never started,
// every wrapper fails before reaching the backend, so no open and no transfer is recorded.
TEST(DriverChannelStartup, FailsWithoutBackendAndEveryWrapperFailsAtOnce) {
    FakeChipBackend backend;
    backend.Add(FakeChip{});
    uafw::usb::SetCurrentUsbBackend(nullptr);
    EXPECT_FALSE(DeviceLibraryStartup(0));
    EXPECT_FALSE(CDriverChannel::Instance().IsOpen());

    // A backend appears, but the library was never started: nothing reaches the device.
    uafw::usb::SetCurrentUsbBackend(&backend);
    CDriverChannel& channel = CDriverChannel::Instance();
    // The handle starts nonzero so that the check below shows a failed Attach writes 0 into it.
    uafw::usb::UsbHandle handle = 77;
    EXPECT_EQ(channel.Attach(backend.Chip().node, handle).error, kErrPathNotFound);
    EXPECT_EQ(handle, 0u);
    std::uint8_t buffer[18] = {};
    EXPECT_FALSE(channel.SubmitVendor(1, 0xC0, 0x25, 0, 0, buffer, 8).ok());
    EXPECT_FALSE(channel.SubmitClass(1, 0xA1, 0x81, 10, 6, 0, buffer, 8).ok());
    EXPECT_FALSE(channel.ReadDeviceDescriptor(1, buffer).ok());
    EXPECT_FALSE(channel.ReadConfigDescriptor(1, buffer, 9).ok());
    EXPECT_FALSE(channel.ReadStringDescriptor(1, 1, 0x409, buffer, 18).ok());
    // Zero opens and zero transfers on the backend show that the failures happen inside the
    // channel, not on the bus.
    EXPECT_EQ(backend.Opens(), 0);
    EXPECT_EQ(backend.TransferCount(), 0u);
    EXPECT_EQ(channel.UacSyncMutex(), nullptr);
    // The backend is a local of this test, so the pointer is cleared before it goes out of scope.
    uafw::usb::SetCurrentUsbBackend(nullptr);
}

class DriverChannelTest : public DeviceFixture {};

// A further startup with lib type 1 still succeeds, DeviceLibraryLibType reports 1, and the UAC
// sync mutex exists under the name DeviceLockName builds for it.
TEST_F(DriverChannelTest, SecondStartupSucceedsAndKeepsTheLibType) {
    EXPECT_TRUE(DeviceLibraryStartup(1));
    EXPECT_EQ(DeviceLibraryLibType(), 1);
    EXPECT_NE(CDriverChannel::Instance().UacSyncMutex(), nullptr);
    EXPECT_EQ(CDriverChannel::Instance().UacSyncMutex()->Name(),
              DeviceLockName("ICOperateSyncUac_2022"));
}

// The first vendor read shows the attached handle works; after DeviceLibraryShutdown the same call
// fails, and the unchanged transfer count shows it sent nothing.
TEST_F(DriverChannelTest, ShutdownClosesTheChannelForAttachedDevices) {
    backend.Add(FakeChip{});
    auto record = AttachRecord();
    std::uint8_t buffer[8] = {};
    ASSERT_TRUE(CDriverChannel::Instance()
                    .SubmitVendor(record->driverHandle, 0xC0, 0x25, 0, 0, buffer, 8)
                    .ok());
    DeviceLibraryShutdown(0);
    const auto before = backend.TransferCount();
    EXPECT_FALSE(CDriverChannel::Instance()
                     .SubmitVendor(record->driverHandle, 0xC0, 0x25, 0, 0, buffer, 8)
                     .ok());
    EXPECT_EQ(backend.TransferCount(), before);
    // Closing the record still gives its handle back.
    record.reset();
    // Resetting the record after shutdown still returns its handle to the backend, leaving no open
    // handles.
    EXPECT_EQ(backend.OpenHandles(), 0);
}

// wValue carries the selector in the high byte (10 gives 0x0A00), and wIndex carries the entity in
// the high byte and the interface in the low byte (0x0C and 3 give 0x0C03).
TEST_F(DriverChannelTest, ClassRequestPacksSelectorEntityAndInterface) {
    FakeChip chip;
    chip.acInterface = 3;
    chip.unitId = 0x0C;
    backend.Add(chip);
    auto record = AttachRecord();
    std::uint8_t block[8] = {};
    ASSERT_TRUE(CDriverChannel::Instance()
                    .SubmitClass(record->driverHandle, 0xA1, 0x81, 10, 0x0C, 3, block, 8)
                    .ok());
    const auto t = Take().at(0);
    EXPECT_EQ(t.bmRequestType, 0xA1);
    EXPECT_EQ(t.bRequest, 0x81);
    EXPECT_EQ(t.wValue, 0x0A00);
    EXPECT_EQ(t.wIndex, 0x0C03);
    EXPECT_EQ(t.wLength, 8);
}

// Bytes 8 and 9 of the standard device descriptor hold the vendor id, little-endian.
TEST_F(DriverChannelTest, DescriptorReadsSucceedOnlyWhenEveryByteArrived) {
    backend.Add(FakeChip{});
    auto record = AttachRecord();
    CDriverChannel& channel = CDriverChannel::Instance();
    std::uint8_t device[18] = {};
    ASSERT_TRUE(channel.ReadDeviceDescriptor(record->driverHandle, device).ok());
    EXPECT_EQ(device[8] | (device[9] << 8), 0x1209);

    // total is the full length of the chip's configuration descriptor, so asking for exactly total
    // bytes is the case that succeeds.
    const auto total = static_cast<std::uint16_t>(backend.Chip().ConfigDescriptor().size());
    std::vector<std::uint8_t> config(total + 16);
    EXPECT_TRUE(channel.ReadConfigDescriptor(record->driverHandle, config.data(), total).ok());
    // Asking for more than the device holds is a failure, though some bytes arrived.
    const auto longer = channel.ReadConfigDescriptor(record->driverHandle, config.data(),
                                                     static_cast<std::uint16_t>(total + 16));
    EXPECT_FALSE(longer.ok());
    EXPECT_EQ(longer.error, kErrBadLength);

    // A string read counts whatever arrived.
    std::uint8_t text[256] = {};
    const auto s = channel.ReadStringDescriptor(record->driverHandle, 3, 0x409, text, 255);
    EXPECT_TRUE(s.ok());
    // A string descriptor has a 2-byte header followed by UTF-16 code units, so this chip's string
    // 3 holds six characters: 2 + 2 * 6 = 14 bytes.
    EXPECT_EQ(s.transferred, 2u + 2 * 6);
    // The high byte 0x03 is the string descriptor type, and the low byte is index 3.
    EXPECT_EQ(Take().back().wValue, 0x0303);
}

// No chip was added in this test, so node 4242 matches nothing. The backend's own error code is
// passed through, and the handle is still zeroed.
TEST_F(DriverChannelTest, AttachReportsTheBackendError) {
    uafw::usb::UsbHandle handle = 5;
    const auto r = CDriverChannel::Instance().Attach(4242, handle);
    EXPECT_EQ(r.error, uafw::usb::kErrNotConnected);
    EXPECT_EQ(handle, 0u);
}

}  // namespace
}  // namespace uafw::test

namespace uafw::test {
namespace {

// The scoped name is saved first, then the scope is cleared to read the plain names, then the
// scope is put back, so DeviceLockName returns the same scoped name again.
TEST(DeviceLockNames, ThePlainNamesWithoutScope) {
    const std::string scoped = DeviceLockName(kCommandLockName);
    SetDeviceLockScope("");
    EXPECT_EQ(DeviceLockName(kCommandLockName), "ICOperateSync_2014_3_28");
    EXPECT_EQ(DeviceLockName(kUacSyncMutexName), "ICOperateSyncUac_2022");
    EXPECT_EQ(DeviceLockName(kRefCountMutexName), "RefCountMutex_2021_07_08");
    // A scoped name is the scope prefix followed by the plain name, so cutting the plain name's
    // length off the end leaves the prefix to restore.
    SetDeviceLockScope(scoped.substr(0, scoped.size() - std::string(kCommandLockName).size()));
    EXPECT_EQ(DeviceLockName(kCommandLockName), scoped);
}

}  // namespace
}  // namespace uafw::test
