// SPDX-License-Identifier: MIT
// Discovery: the device list, the device record's place in the USB tree, the wait for the
// device, the extension-unit search, the capability probe, the current device and its identity.
#include "device/DeviceDiscovery.h"
#include "device/DeviceLibrary.h"

#include <gtest/gtest.h>

#include "device/CurrentDevice.h"
#include "device/DeviceApi.h"
#include "device_fixture.h"
#include "platform/Clock.h"

namespace uafw::test {
namespace {

class DiscoveryTest : public DeviceFixture {
protected:
    void TearDown() override {
        // Closing the current device here keeps a device a test left open from reaching the next
        // test.
        DA_Close();
        DeviceFixture::TearDown();
    }
};

TEST_F(DiscoveryTest, EmptyBusHasNoDevices) {
    std::vector<DeviceListEntry> list;
    std::uint32_t count = 7;
    // An empty bus gives 259 and resets count from 7 to 0. Opening index 0 then fails with node 0.
    EXPECT_EQ(DA_EnumerateDevices(list, count), 259u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DA_OpenByIndex(0), 0u);
}

TEST_F(DiscoveryTest, DeviceWithoutNameIsListedByItsPosition) {
    for (int i = 0; i < 3; ++i) {
        FakeChip chip;
        chip.location = "1-" + std::to_string(i + 1);
        // The third chip has an empty display name.
        chip.displayName = i == 2 ? "" : "Codec";
        backend.Add(chip);
    }
    std::vector<DeviceListEntry> list;
    std::uint32_t count = 0;
    ASSERT_EQ(DA_EnumerateDevices(list, count), 0u);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(list[0].name, "Codec");
    // Its listed name uses its one-based position: index 2 becomes "#3".
    EXPECT_EQ(list[2].name, "Usb Video Device #3");
    EXPECT_EQ(list[2].location, "1-3");
    EXPECT_EQ(list[2].deviceNode, backend.Chip(2).node);
    EXPECT_EQ(DA_CountDevices(), 3);
}

TEST_F(DiscoveryTest, RecordKeepsInterfaceNumberAndHubChain) {
    FakeChip chip;
    chip.acInterface = 1;
    chip.location = "2-1.3.2";
    // Three ancestors; the last one is a root hub of generation 3.
    chip.hubChain = {{501, 2, false, 0}, {502, 3, false, 0}, {503, 1, true, 3}};
    backend.Add(chip);
    DeviceRecord record;
    ASSERT_EQ(OpenDeviceRecord(backend.Chip().node, record), 0u);
    EXPECT_TRUE(record.Usable());
    EXPECT_EQ(record.interfaceNumber, 1u);
    EXPECT_EQ(record.location, "2-1.3.2");
    EXPECT_EQ(record.rootHubClass, kRootHubUsb3);
    // Slot 0 and the slot after the chain stay 0. The three hub nodes fill slots 1 to 3, and the
    // count of 4 includes slot 0.
    EXPECT_EQ(record.ancestorCount, 4u);  // three ancestors stored
    EXPECT_EQ(record.ancestors[0], 0u);
    EXPECT_EQ(record.ancestors[1], 501u);
    EXPECT_EQ(record.ancestors[3], 503u);
    EXPECT_EQ(record.ancestors[4], 0u);
    record.Close();
    EXPECT_EQ(backend.OpenHandles(), 0);
}

TEST_F(DiscoveryTest, RootHubGenerationGivesTheRecordClass) {
    struct Case {
        std::uint8_t generation;
        std::int32_t cls;
    };
    // Each case installs its own backend, and the fixture's backend is restored after the loop.
    // Generation 2 gives USB2, 3 gives USB3 and 1 gives the other class. One ancestor gives a
    // count of 2.
    for (const Case c : {Case{2, kRootHubUsb2}, Case{1, kRootHubOther}, Case{3, kRootHubUsb3}}) {
        FakeChipBackend local;
        FakeChip chip;
        chip.hubChain = {{900, 1, true, c.generation}};
        local.Add(chip);
        uafw::usb::SetCurrentUsbBackend(&local);
        DeviceRecord record;
        ASSERT_EQ(OpenDeviceRecord(local.Chip().node, record), 0u);
        EXPECT_EQ(record.rootHubClass, c.cls) << int(c.generation);
        EXPECT_EQ(record.ancestorCount, 2u);
        record.Close();
    }
    uafw::usb::SetCurrentUsbBackend(&backend);
}

TEST_F(DiscoveryTest, DeviceWithoutRootHubAboveIsNotOpened) {
    FakeChip chip;
    chip.hubChain = {{501, 2, false, 0}};
    backend.Add(chip);
    DeviceRecord record;
    // No root hub in the chain: the open returns 2, the record stays unusable and no handle is
    // left open.
    EXPECT_EQ(OpenDeviceRecord(backend.Chip().node, record), 2u);
    EXPECT_FALSE(record.Usable());
    EXPECT_EQ(backend.OpenHandles(), 0);
}

TEST_F(DiscoveryTest, OpenWaitsWhileTheDeviceIsNotReadyButNotForever) {
    backend.Add(FakeChip{});
    uafw::FakeClock clock;
    uafw::ScopedClock scoped(clock);
    DeviceRecord record;
    // With the fake clock, three polls that find the device not ready cost 3 × 200 ms = 600 ms of
    // sleep.
    backend.NotReady(3);
    ASSERT_EQ(OpenDeviceRecord(backend.Chip().node, record), 0u);
    EXPECT_EQ(clock.SleptMs(), 3u * 200);
    record.Close();

    backend.NotReady(1000000);
    // A device that never becomes ready gives 1460 once the polls run out. Sleep is bounded by
    // kDescriptorWaitPolls × 200 ms beyond the earlier 600, and the handle is released.
    EXPECT_EQ(OpenDeviceRecord(backend.Chip().node, record), 1460u);
    EXPECT_FALSE(record.Usable());
    EXPECT_EQ(backend.OpenHandles(), 0);
    EXPECT_LE(clock.SleptMs(), 3u * 200 + kDescriptorWaitPolls * 200u);
}

std::vector<std::uint8_t> Config(std::initializer_list<std::vector<std::uint8_t>> parts) {
    // A 9-byte configuration descriptor header (length 9, type 2) with its total-length bytes left
    // at 0, followed by the given descriptors in order.
    std::vector<std::uint8_t> d{9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    for (const auto& p : parts)
        d.insert(d.end(), p.begin(), p.end());
    return d;
}

// Interface descriptors of length 9 and type 4: interface 0 is audio control (class 1, subclass 1)
// and interface 1 is audio streaming (subclass 2). kHeader is a class-specific (0x24) descriptor
// of subtype 1.
const std::vector<std::uint8_t> kAcInterface{9, 4, 0, 0, 0, 1, 1, 0, 0};
const std::vector<std::uint8_t> kAsInterface{9, 4, 1, 0, 0, 1, 2, 0, 0};
const std::vector<std::uint8_t> kHeader{9, 0x24, 1, 0, 1, 0x1E, 0, 1, 1};
// A 15-byte class-specific descriptor: the subtype, the unit ID, then the 16-bit code
// little-endian in bytes 4 and 5.
std::vector<std::uint8_t> Xu(std::uint8_t subtype, std::uint8_t id, std::uint16_t code) {
    return {15,
            0x24,
            subtype,
            id,
            static_cast<std::uint8_t>(code),
            static_cast<std::uint8_t>(code >> 8),
            1,
            1,
            2,
            3,
            0,
            0,
            1,
            3,
            0};
}

TEST(FindExtensionUnit, OnlyTheMakersUnitOfTheFirstInterfaceCounts) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> config;
        bool found;
        std::uint8_t id;
    };
    // A unit counts only with subtype 8 or 9, code 0x1209, and a position after the first
    // interface and before the next. "Second of two" skips an 0x045E unit and finds ID 5.
    const Case cases[] = {
        {"maker's unit", Config({kAcInterface, kHeader, Xu(8, 6, 0x1209)}), true, 6},
        {"subtype 9", Config({kAcInterface, kHeader, Xu(9, 11, 0x1209)}), true, 11},
        {"other vendor", Config({kAcInterface, kHeader, Xu(8, 6, 0x045E)}), false, 0},
        {"second of two", Config({kAcInterface, Xu(8, 4, 0x045E), Xu(8, 5, 0x1209)}), true, 5},
        {"after the next interface",
         Config({kAcInterface, kHeader, kAsInterface, Xu(8, 6, 0x1209)}), false, 0},
        {"before any interface", Config({Xu(8, 6, 0x1209), kAcInterface}), false, 0},
        {"cut short",
         [] {
             auto c = Config({kAcInterface, kHeader, Xu(8, 6, 0x1209)});
             // Cutting 12 bytes leaves just 3 of the unit's 15, so it is not found.
             c.resize(c.size() - 12);
             return c;
         }(),
         false, 0},
        {"zero length", Config({kAcInterface, {0, 0x24, 8}}), false, 0},
    };
    for (const Case& c : cases) {
        std::uint8_t id = 0;
        EXPECT_EQ(FindExtensionUnit(c.config, id), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(id, c.id) << c.what;
        }
    }
}

TEST_F(DiscoveryTest, ProbeOfASignedDevice) {
    backend.Add(FakeChip{});
    DeviceRecord record;
    ASSERT_EQ(OpenDeviceRecord(backend.Chip().node, record), 0u);
    ASSERT_TRUE(ProbeCapabilities(record));
    const CapabilityRecord& caps = *record.capabilities;
    EXPECT_TRUE(caps.hasExtUnit);
    EXPECT_EQ(caps.extUnitId, backend.Chip().unitId);
    EXPECT_TRUE(caps.qualified);
    EXPECT_TRUE(caps.hasVendorRequests);
    // A device with vendor requests is qualified, and the status byte is not marked as working.
    EXPECT_FALSE(caps.statusByteWorks);
    EXPECT_EQ(caps.VendorId(), 0x1209);
    EXPECT_EQ(caps.ProductId(), 0x7050);
    EXPECT_EQ(caps.configDescriptor, backend.Chip().ConfigDescriptor());
}

TEST_F(DiscoveryTest, ProbeOfAnUnsignedDeviceFallsBackToTheStatusByte) {
    FakeChip chip;
    chip.vendorRequests = false;
    backend.Add(chip);
    DeviceRecord record;
    ASSERT_EQ(OpenDeviceRecord(backend.Chip().node, record), 0u);
    ASSERT_TRUE(ProbeCapabilities(record));
    EXPECT_TRUE(record.capabilities->hasExtUnit);
    EXPECT_FALSE(record.capabilities->qualified);
    // Without vendor requests the device is not qualified, and the status byte becomes the probe's
    // fallback.
    EXPECT_TRUE(record.capabilities->statusByteWorks);
}

TEST_F(DiscoveryTest, AnotherVendorsExtensionUnitNeverBecomesCurrent) {
    FakeChip chip;
    chip.extCode = 0x045E;
    backend.Add(chip);
    DeviceRecord record;
    ASSERT_EQ(OpenDeviceRecord(backend.Chip().node, record), 0u);
    backend.ClearTransfers();
    ASSERT_TRUE(ProbeCapabilities(record));
    EXPECT_FALSE(record.capabilities->hasExtUnit);
    EXPECT_FALSE(record.capabilities->qualified);
    // The probe stops after reading the descriptors, so no vendor transfer is sent.
    for (const Transfer& t : Take())
        EXPECT_FALSE(t.IsVendor()) << "the probe stops at the descriptors";
    record.Close();

    EXPECT_EQ(DA_OpenByIndex(0), 0u);
    EXPECT_EQ(DA_GetDeviceNode(), 0u);
    EXPECT_EQ(backend.OpenHandles(), 0);
}

TEST_F(DiscoveryTest, OpenByIndexMakesAQualifiedDeviceCurrent) {
    FakeChip chip;
    chip.mem[0xC3BA] = 0x55;
    backend.Add(chip);
    const std::uint32_t node = DA_OpenByIndex(0);
    ASSERT_EQ(node, backend.Chip().node);
    EXPECT_EQ(DA_GetDeviceNode(), node);
    // The byte preset to 0x55 reads 0x00 after the open, so the open writes it before probing.
    EXPECT_EQ(backend.Chip().mem[0xC3BA], 0x00);  // the pre-probe poke
    CZynCam* device = CCurrentDevice::Instance().Get();
    ASSERT_NE(device, nullptr);
    EXPECT_NE(device->ExtUnit(), nullptr);
    EXPECT_NE(device->VendorRequest(), nullptr);
    EXPECT_EQ(backend.OpenHandles(), 1);

    // With a device open, another open returns it and opens nothing.
    const int opens = backend.Opens();
    // Any index returns the already current node, and the open count stays the same.
    EXPECT_EQ(DA_OpenByIndex(5), node);
    EXPECT_EQ(backend.Opens(), opens);

    DA_Close();
    EXPECT_EQ(DA_GetDeviceNode(), 0u);
    EXPECT_EQ(backend.OpenHandles(), 0);
    // Only one device is listed, so index 1 fails.
    EXPECT_EQ(DA_OpenByIndex(1), 0u);  // beyond the list
}

TEST_F(DiscoveryTest, IdentityFromTheDeviceOrFromTheSystemTables) {
    FakeChip chip;
    chip.pid = 0x7042;
    chip.bcd = 0x0321;
    chip.manufacturer = "Quorvex";
    chip.serial = "A1B2";
    chip.port = 4;
    chip.parentNode = 777;
    backend.Add(chip);
    const std::uint32_t node = DA_OpenByIndex(0);
    ASSERT_NE(node, 0u);
    std::uint16_t vid = 0, pid = 0, rev = 0;
    std::string manufacturer, serial, name;
    backend.ClearTransfers();
    EXPECT_EQ(DA_GetIdsAndManufacturer(node, vid, pid, rev, manufacturer), 1);
    EXPECT_EQ(vid, 0x1209);
    EXPECT_EQ(pid, 0x7042);
    EXPECT_EQ(rev, 0x0321);
    EXPECT_EQ(manufacturer, "Quorvex");
    // The manufacturer string is read from the device in one transfer.
    EXPECT_EQ(Take().size(), 1u);  // the manufacturer string from the device
    EXPECT_EQ(DA_GetSerial(node, serial), 1);
    EXPECT_EQ(serial, "A1B2");
    EXPECT_EQ(DA_GetName(name), 1);
    EXPECT_EQ(name, "Fake Codec");
    std::uint32_t port = 0, hub = 0;
    EXPECT_EQ(DA_GetPortAndHub(node, port, hub), 1);
    EXPECT_EQ(port, 4u);
    EXPECT_EQ(hub, 777u);

    // "Lib Type" non-zero: the system's tables answer, the device is not asked.
    ASSERT_TRUE(DeviceLibraryStartup(1));
    backend.ClearTransfers();
    vid = pid = rev = 0;
    manufacturer.clear();
    serial.clear();
    EXPECT_EQ(DA_GetIdsAndManufacturer(node, vid, pid, rev, manufacturer), 1);
    EXPECT_EQ(pid, 0x7042);
    EXPECT_EQ(manufacturer, "Quorvex");
    EXPECT_EQ(DA_GetSerial(node, serial), 1);
    EXPECT_EQ(serial, "A1B2");
    std::string first;
    EXPECT_EQ(DA_GetFirstManufacturer(first), 1);
    EXPECT_EQ(first, "Quorvex");
    // With library type 1 the answers come from the system tables and no transfer is sent. Type 0
    // is restored for the tests that follow.
    EXPECT_TRUE(Take().empty());
    ASSERT_TRUE(DeviceLibraryStartup(0));
}

TEST_F(DiscoveryTest, FirstManufacturerWithoutCurrentDeviceOpensAndClosesEntryZero) {
    FakeChip chip;
    chip.manufacturer = "First";
    backend.Add(chip);
    std::string text;
    EXPECT_EQ(DA_GetFirstManufacturer(text), 1);
    EXPECT_EQ(text, "First");
    // Entry 0 is opened only to read its manufacturer and is closed again: no current device and
    // no open handle.
    EXPECT_EQ(DA_GetDeviceNode(), 0u);
    EXPECT_EQ(backend.OpenHandles(), 0);
}

TEST_F(DiscoveryTest, ReconnectEventFromTheWindowAndFromTheRemoval) {
    backend.Add(FakeChip{});
    ASSERT_NE(DA_OpenByIndex(0), 0u);
    CZynCam* device = CCurrentDevice::Instance().Get();
    EXPECT_FALSE(device->ReconnectEvent().IsSet());
    EXPECT_EQ(DA_SignalReconnect(), 1);
    EXPECT_TRUE(device->ReconnectEvent().IsSet());
    // The reset makes the next check depend on the unplug alone, not on the earlier signal.
    device->ReconnectEvent().Reset();
    backend.Unplug();
    EXPECT_TRUE(device->ReconnectEvent().IsSet());
}

}  // namespace
}  // namespace uafw::test
