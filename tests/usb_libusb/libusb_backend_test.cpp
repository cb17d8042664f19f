// SPDX-License-Identifier: MIT
// The libusb backend driven for real through libusb against emulated usbdevfs devices.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/usb_libusb/UmockdevFixture.h"

namespace uafw::test {
namespace {

using usb::HotplugEvent;
using usb::UsbDeviceInfo;

// ---- Enumeration: port paths, hub chain, root-hub generation, AudioControl interface ----

struct Placement {
    // One enumeration case. `name` labels the instantiation and its printout. `bus` and
    // `generation` build the root hub. `ports` is the port path handed to Plug, root port first.
    // `location` is the locationPath the backend must report.
    const char* name;
    std::uint8_t bus;
    std::uint8_t generation;
    std::vector<std::uint8_t> ports;
    const char* location;
    // This is `ports` reversed. For ports {1, 4, 3} the chain reads {3, 4, 1}: the nearest hub
    // comes first and the root hub last.
    std::vector<std::uint8_t> chainPorts;  // port on each hub, parent hub first
};

// googletest prints a parameter through this overload, so failure messages show only the case name
// instead of a byte dump of the struct.
void PrintTo(const Placement& p, std::ostream* os) {
    *os << p.name;
}

// Gives every TEST_P below a fresh emulated host together with one Placement.
class EnumerationPlacement : public UmockdevFixture,
                             public ::testing::WithParamInterface<Placement> {};

// Checks every hub entry: a non-zero node id that differs from the device's own, and isRoot set on
// the last entry only. For TwoHubsOnUsb3Root, ports {1, 4, 3} on bus 2 must give "2-1.4.3". The
// chain ports must read {3, 4, 1}, and the root entry must report generation 3. The parent must be
// the nearest hub, reached through port 3.
TEST_P(EnumerationPlacement, ReportsPortPathAndHubChainUpToTheRootHub) {
    const Placement& p = GetParam();
    // The bus must exist before Plug can put a device on it, so a failure here ends the test.
    ASSERT_TRUE(host_->AddBus(p.bus, p.generation));
    Plug(std::make_shared<TestAudioDevice>(), p.bus, p.ports);

    auto list = Backend().Enumerate();
    ASSERT_EQ(list.size(), 1u);
    const UsbDeviceInfo& d = list[0];
    EXPECT_EQ(d.locationPath, p.location);
    ASSERT_EQ(d.hubChain.size(), p.chainPorts.size());
    for (std::size_t i = 0; i < d.hubChain.size(); ++i) {
        EXPECT_EQ(d.hubChain[i].port, p.chainPorts[i]) << "hub " << i;
        EXPECT_NE(d.hubChain[i].nodeId, 0u);
        EXPECT_NE(d.hubChain[i].nodeId, d.nodeId);
        // Only the final index counts as root. For a chain of three entries, i = 2 is the root and
        // i = 0 and 1 are not.
        EXPECT_EQ(d.hubChain[i].isRoot, i + 1 == d.hubChain.size());
    }
    // Each case has at least one chain entry, so back() is the root hub and front() is the hub the
    // device hangs on.
    EXPECT_EQ(d.hubChain.back().usbGeneration, p.generation);
    EXPECT_EQ(d.parentNodeId, d.hubChain.front().nodeId);
    EXPECT_EQ(d.parentPort, p.chainPorts.front());
}

// The name lambda turns each case's `name` into the test name suffix, for example
// .../RootPortUsb2.
INSTANTIATE_TEST_SUITE_P(
    Placements, EnumerationPlacement,
    ::testing::Values(Placement{"RootPortUsb2", 1, 2, {2}, "1-2", {2}},
                      Placement{"TwoHubsOnUsb3Root", 2, 3, {1, 4, 3}, "2-1.4.3", {3, 4, 1}},
                      Placement{"OneHubUsb2", 3, 2, {5, 2}, "3-5.2", {2, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// The HID-only device gets its own product id, so a wrongly listed HID device could not pass for
// the audio one. Only the device on port 3 may appear, carrying the ids, release number and
// product string of the default shape.
TEST_F(UmockdevFixture, ListsOnlyDevicesWithAnAudioControlInterface) {
    TestAudioDeviceShape hidOnly;
    hidOnly.audio = false;
    hidOnly.productId = 0x0001;
    Plug(std::make_shared<TestAudioDevice>(hidOnly), 1, {1});
    Plug(std::make_shared<TestAudioDevice>(), 1, {3});

    auto list = Backend().Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].locationPath, "1-3");
    EXPECT_EQ(list[0].vendorId, 0x1209);
    EXPECT_EQ(list[0].productId, 0x7050);
    EXPECT_EQ(list[0].bcdDevice, 0x0100);
    EXPECT_EQ(list[0].displayName, "Test Codec");
}

// The composite shape puts a HID interface at 0, as the open test below relies on, so the
// AudioControl interface must be reported as number 1 rather than 0.
TEST_F(UmockdevFixture, CompositeDeviceReportsTheAudioControlInterfaceNumber) {
    TestAudioDeviceShape shape;
    shape.composite = true;
    Plug(std::make_shared<TestAudioDevice>(shape), 1, {1});
    auto list = Backend().Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].audioControlInterface, 1);
}

// Two enumerations in a row must hand out the same ids. Because the list is in port order, index 0
// and index 1 refer to the same device both times.
TEST_F(UmockdevFixture, NodeIdsAreStableAndDistinctWhileAttached) {
    Plug(std::make_shared<TestAudioDevice>(), 1, {1});
    Plug(std::make_shared<TestAudioDevice>(), 1, {2});
    auto first = Backend().Enumerate();
    auto second = Backend().Enumerate();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0].locationPath, "1-1");
    EXPECT_EQ(first[1].locationPath, "1-2");
    EXPECT_NE(first[0].nodeId, first[1].nodeId);
    EXPECT_EQ(first[0].nodeId, second[0].nodeId);
    EXPECT_EQ(first[1].nodeId, second[1].nodeId);
    // Both hang on the same root hub.
    EXPECT_EQ(first[0].parentNodeId, first[1].parentNodeId);
}

// Port paths are compared level by level as numbers. 2.1 < 3 < 10 gives 1-2.1, 1-3, 1-10. A plain
// string order would put "1-10" first, and plug order would give 10, 2.1, 3.
TEST_F(UmockdevFixture, DevicesAreListedInPortOrder) {
    Plug(std::make_shared<TestAudioDevice>(), 1, {10});
    Plug(std::make_shared<TestAudioDevice>(), 1, {2, 1});
    Plug(std::make_shared<TestAudioDevice>(), 1, {3});
    auto list = Backend().Enumerate();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].locationPath, "1-2.1");
    EXPECT_EQ(list[1].locationPath, "1-3");
    EXPECT_EQ(list[2].locationPath, "1-10");
}

// The strings and descriptors must come back without any control request reaching the device: the
// node's transfer count stays 0. A node id that no device has must make OsIdentity return false.
TEST_F(UmockdevFixture, OsIdentityComesFromTheKernelTablesWithoutARequest) {
    auto model = std::make_shared<TestAudioDevice>();
    const int slot = Plug(model, 1, {2});
    auto list = Backend().Enumerate();
    ASSERT_EQ(list.size(), 1u);
    usb::UsbOsIdentity id;
    ASSERT_TRUE(Backend().OsIdentity(list[0].nodeId, id));
    EXPECT_EQ(id.manufacturer, "Test Maker");
    EXPECT_EQ(id.product, "Test Codec");
    EXPECT_EQ(id.serial, "SN0001");
    EXPECT_EQ(id.deviceDescriptor, model->DeviceDescriptor());
    EXPECT_EQ(id.configurationDescriptor, model->ConfigurationDescriptor());
    EXPECT_EQ(host_->Node(slot)->ControlTransfers(), 0);
    EXPECT_FALSE(Backend().OsIdentity(list[0].nodeId + 1000, id));
}

// ---- Open: automatic kernel-driver detach and claim of the AudioControl interface ----

class OpenAndClaim : public UmockdevFixture, public ::testing::WithParamInterface<bool> {};

// The parameter switches the emulated kernel between two ways of taking the interface from its
// driver. Both must end the same way. While the handle is open, interface 1 is claimed and
// unbound. After Close it is released and the driver is bound again.
TEST_P(OpenAndClaim, DetachesTheAudioDriverWhileOpenAndGivesItBackOnClose) {
    sim::UsbdevfsNodeOptions node;
    node.disconnectClaim = GetParam();
    TestAudioDeviceShape shape;
    shape.composite = true;
    auto model = std::make_shared<TestAudioDevice>(shape);
    const int slot = Plug(model, 1, {1}, node);
    auto devnode = host_->Node(slot);
    ASSERT_TRUE(devnode->DriverBound(1));

    auto list = Backend().Enumerate();
    ASSERT_EQ(list.size(), 1u);
    // The error starts at 99, so the check below proves that Open wrote 0 on success.
    std::uint32_t error = 99;
    const usb::UsbHandle h = Backend().Open(list[0].nodeId, error);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(devnode->Claimed(1));
    EXPECT_FALSE(devnode->DriverBound(1));
    EXPECT_FALSE(devnode->Claimed(0));  // the HID interface is left alone

    Backend().Close(h);
    EXPECT_FALSE(devnode->Claimed(1));
    EXPECT_TRUE(devnode->DriverBound(1));
}

// true names the case DisconnectClaim, false names it DetachThenClaim.
INSTANTIATE_TEST_SUITE_P(KernelVariants, OpenAndClaim, ::testing::Bool(), [](const auto& info) {
    return info.param ? "DisconnectClaim" : "DetachThenClaim";
});

// An interface already held elsewhere must fail Open with kErrNotReady, kept apart from
// kErrNotConnected so a caller can tell busy from gone.
TEST_F(UmockdevFixture, InterfaceHeldByAnotherProgramIsNotReady) {
    const int slot = Plug(std::make_shared<TestAudioDevice>(), 1, {1});
    host_->Node(slot)->HoldByOtherProgram(0);
    auto list = Backend().Enumerate();
    ASSERT_EQ(list.size(), 1u);
    std::uint32_t error = 0;
    EXPECT_EQ(Backend().Open(list[0].nodeId, error), 0u);
    EXPECT_EQ(error, usb::kErrNotReady);
}

// Adding 1000 to the only listed node id gives an id no device holds.
TEST_F(UmockdevFixture, OpenOfAnUnknownNodeReportsDeviceNotConnected) {
    Plug(std::make_shared<TestAudioDevice>(), 1, {1});
    auto list = Backend().Enumerate();
    ASSERT_EQ(list.size(), 1u);
    std::uint32_t error = 0;
    EXPECT_EQ(Backend().Open(list[0].nodeId + 1000, error), 0u);
    EXPECT_EQ(error, usb::kErrNotConnected);
    // A hub is not an audio device and cannot be opened through the seam.
    EXPECT_EQ(Backend().Open(list[0].parentNodeId, error), 0u);
    EXPECT_EQ(error, usb::kErrNotConnected);
}

// ---- Control transfers of both transports ----

class OpenDevice : public UmockdevFixture {
protected:
    // The device always sits on bus 1 port 2, so later tests can expect the location "1-2".
    // handle_ stays 0 if Open fails.
    void PlugAndOpen(TestAudioDeviceShape shape = {}) {
        model_ = std::make_shared<TestAudioDevice>(shape);
        slot_ = Plug(model_, 1, {2});
        auto list = Backend().Enumerate();
        ASSERT_EQ(list.size(), 1u);
        info_ = list[0];
        std::uint32_t error = 0;
        handle_ = Backend().Open(info_.nodeId, error);
        ASSERT_NE(handle_, 0u) << "error " << error;
    }
    // A handle that is still open is closed before the base teardown. Tests that close it
    // themselves reset handle_ to 0 so it is not closed twice.
    void TearDown() override {
        if (backend_ && handle_ != 0) {
            backend_->Close(handle_);
        }
        UmockdevFixture::TearDown();
    }
    // `data` must hold `length` bytes. The direction comes from bit 7 of `type`: 0x80 set means
    // device-to-host.
    usb::UsbTransferResult Transfer(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                                    std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                                    std::uint32_t timeoutMs = 1000) {
        return Backend().ControlTransfer(handle_, type, request, value, index, data, length,
                                         timeoutMs);
    }

    std::shared_ptr<TestAudioDevice> model_;
    int slot_ = 0;
    UsbDeviceInfo info_;
    usb::UsbHandle handle_ = 0;
};

// wIndex carries the unit id in the high byte and the interface number in the low byte. With
// interface 1, this is (unit << 8) | 1. Each of the two control selectors is written and then read
// back. The last payload byte is the selector's high byte (0x0A or 0x0B), so the two payloads
// differ.
TEST_F(OpenDevice, ExtensionUnitClassRequestsReachTheUnitOnTheAudioControlInterface) {
    TestAudioDeviceShape shape;
    shape.composite = true;
    PlugAndOpen(shape);
    const std::uint16_t index =
        static_cast<std::uint16_t>((model_->UnitId() << 8) | info_.audioControlInterface);
    for (std::uint16_t control : {std::uint16_t{0x0A00}, std::uint16_t{0x0B00}}) {
        std::array<std::uint8_t, 8> command{
            0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, static_cast<std::uint8_t>(control >> 8)};
        auto set = Transfer(0x21, 0x01, control, index, command.data(), 8);
        ASSERT_TRUE(set.ok()) << set.error;
        EXPECT_EQ(set.transferred, 8u);
        auto seen = model_->LastSetup();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->bmRequestType, 0x21);
        EXPECT_EQ(seen->wValue, control);
        EXPECT_EQ(seen->wIndex, index);
        EXPECT_EQ(seen->wLength, 8);
        EXPECT_EQ(model_->LastOutData(), std::vector<std::uint8_t>(command.begin(), command.end()));

        std::array<std::uint8_t, 8> back{};
        auto get = Transfer(0xA1, 0x81, control, index, back.data(), 8);
        ASSERT_TRUE(get.ok()) << get.error;
        EXPECT_EQ(get.transferred, 8u);
        EXPECT_EQ(back, command);
    }
}

// Each byte is i * 7 + 1, so every position differs and a shifted or truncated echo is caught. The
// device must see wValue and wIndex unchanged, then return the same 64 bytes for the IN request.
TEST_F(OpenDevice, VendorRequestsCarryDataBothWays) {
    PlugAndOpen();
    std::vector<std::uint8_t> out(64);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    auto w = Transfer(0x40, 0x05, 0x1234, 0xC3BA, out.data(), 64);
    ASSERT_TRUE(w.ok()) << w.error;
    EXPECT_EQ(w.transferred, 64u);
    auto seen = model_->LastSetup();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->wValue, 0x1234);
    EXPECT_EQ(seen->wIndex, 0xC3BA);

    std::vector<std::uint8_t> in(64, 0);
    auto r = Transfer(0xC0, 0x05, 0, 0, in.data(), 64);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.transferred, 64u);
    EXPECT_EQ(in, out);
}

// Three bytes are stored, then eight are asked for. The result must report 3 transferred. in[3]
// stays 0 from its initialisation, showing that nothing beyond the answer was written.
TEST_F(OpenDevice, ShortAnswerReportsTheBytesReceived) {
    PlugAndOpen();
    std::array<std::uint8_t, 3> three{9, 8, 7};
    ASSERT_TRUE(Transfer(0x40, 0x07, 0, 0, three.data(), 3).ok());
    std::array<std::uint8_t, 8> in{};
    auto r = Transfer(0xC0, 0x07, 0, 0, in.data(), 8);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.transferred, 3u);
    EXPECT_EQ(in[0], 9);
    EXPECT_EQ(in[2], 7);
    EXPECT_EQ(in[3], 0);
}

// A standard GET_DESCRIPTOR (request 0x06) for the device descriptor (wValue 0x0100) must be
// answered with the model's own 18 bytes.
TEST_F(OpenDevice, StandardDescriptorReadsGoToTheDevice) {
    PlugAndOpen();
    std::array<std::uint8_t, 18> dd{};
    auto r = Transfer(0x80, 0x06, 0x0100, 0, dd.data(), 18);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.transferred, 18u);
    const auto expected = model_->DeviceDescriptor();
    EXPECT_TRUE(std::equal(dd.begin(), dd.end(), expected.begin()));
}

// One refused request: its type and request bytes, the timeout passed to the transfer, and the
// error code the backend must map it to.
struct Refusal {
    const char* name;
    std::uint8_t type;
    std::uint8_t request;
    std::uint32_t timeoutMs;
    std::uint32_t error;
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class RefusedTransfer : public OpenDevice, public ::testing::WithParamInterface<Refusal> {};

// After the refusal, a one-byte vendor write must still succeed. This shows that neither a stall
// nor a timeout leaves the handle unusable.
TEST_P(RefusedTransfer, MapsToTheErrorVocabulary) {
    PlugAndOpen();
    const Refusal& c = GetParam();
    std::array<std::uint8_t, 8> buf{};
    auto r = Transfer(c.type, c.request, 0, 0, buf.data(), 8, c.timeoutMs);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.transferred, 0u);
    // The device still answers afterwards.
    std::array<std::uint8_t, 1> one{5};
    EXPECT_TRUE(Transfer(0x40, 0x01, 0, 0, one.data(), 1).ok());
}

// The never-answered case uses a 150 ms timeout so the test waits briefly. The stalling cases keep
// 1000 ms, since they fail without waiting.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedTransfer,
    ::testing::Values(Refusal{"UnknownVendorReadStalls", 0xC0, 0x42, 1000, usb::kErrGenFailure},
                      Refusal{"ClassRequestToAnotherEntityStalls", 0xA1, 0x81, 1000,
                              usb::kErrGenFailure},
                      Refusal{"UnansweredRequestTimesOut", 0xC0, TestAudioDevice::kNeverAnswered,
                              150, usb::kErrTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

// A null buffer with a non-zero length is refused while the handle is open. The same handle value
// after Close is refused as invalid. handle_ is then cleared so TearDown does not close it again.
TEST_F(OpenDevice, TransfersOnAClosedHandleOrWithoutBufferFail) {
    PlugAndOpen();
    EXPECT_EQ(Transfer(0xC0, 0x05, 0, 0, nullptr, 4).error, usb::kErrInvalidParam);
    Backend().Close(handle_);
    std::array<std::uint8_t, 4> buf{};
    EXPECT_EQ(Transfer(0xC0, 0x05, 0, 0, buf.data(), 4).error, usb::kErrInvalidHandle);
    handle_ = 0;
}

// ---- Unplug, reset with re-enumeration, hot-plug ----

struct EventLog {
    // The hotplug callback appends under `mu`, and Count and Last lock it too, so reads from the
    // test thread never race with delivery.
    std::mutex mu;
    std::vector<std::pair<HotplugEvent, UsbDeviceInfo>> events;
    std::size_t Count(HotplugEvent kind) {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (auto& e : events) {
            n += e.first == kind ? 1 : 0;
        }
        return n;
    }
    // Scans from the newest entry and returns a copy of the latest info of that kind, or nullopt
    // if none arrived.
    std::optional<UsbDeviceInfo> Last(HotplugEvent kind) {
        std::lock_guard lock(mu);
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->first == kind) {
                return it->second;
            }
        }
        return std::nullopt;
    }
};

// Unplug must fail a transfer on the open handle with kErrNotConnected, then deliver exactly one
// removal. That removal must carry the old node id and location. Afterwards the list is empty and
// the old id opens nothing.
TEST_F(OpenDevice, UnplugEndsTransfersWithDeviceNotConnectedAndReportsTheRemoval) {
    PlugAndOpen();
    EventLog log;
    const int sub = Backend().SubscribeHotplug([&](HotplugEvent e, const UsbDeviceInfo& d) {
        std::lock_guard lock(log.mu);
        log.events.emplace_back(e, d);
    });
    ASSERT_NE(sub, 0);

    host_->Unplug(slot_);
    std::array<std::uint8_t, 8> buf{};
    EXPECT_EQ(Transfer(0xC0, 0x05, 0, 0, buf.data(), 8).error, usb::kErrNotConnected);
    ASSERT_TRUE(PumpUntil([&] { return log.Count(HotplugEvent::Removed) == 1; }));
    auto removed = log.Last(HotplugEvent::Removed);
    EXPECT_EQ(removed->nodeId, info_.nodeId);
    EXPECT_EQ(removed->locationPath, "1-2");
    EXPECT_TRUE(Backend().Enumerate().empty());
    std::uint32_t error = 0;
    EXPECT_EQ(Backend().Open(info_.nodeId, error), 0u);
    EXPECT_EQ(error, usb::kErrNotConnected);
    Backend().UnsubscribeHotplug(sub);
}

// The model drops off the bus and returns on the same port. The removal must come first. The
// arrival must show the old location and parent but a new node id. Only the new id opens a working
// handle.
TEST_F(OpenDevice, ResetLeavesTheBusAndComesBackOnTheSamePortWithANewNode) {
    PlugAndOpen();
    EventLog log;
    const int sub = Backend().SubscribeHotplug([&](HotplugEvent e, const UsbDeviceInfo& d) {
        std::lock_guard lock(log.mu);
        log.events.emplace_back(e, d);
    });
    ASSERT_NE(sub, 0);
    // The device number is kept so the check after re-attachment can show that the kernel assigned
    // a new one.
    const std::uint8_t oldDevnum = host_->DeviceNumber(slot_);

    // The old handle is closed and cleared before the device returns, so TearDown only ever sees
    // the new handle.
    model_->SetAttached(false);  // the chip restarts and drops off the bus
    ASSERT_TRUE(PumpUntil([&] { return log.Count(HotplugEvent::Removed) == 1; }));
    std::array<std::uint8_t, 8> buf{};
    EXPECT_EQ(Transfer(0xC0, 0x05, 0, 0, buf.data(), 8).error, usb::kErrNotConnected);
    Backend().Close(handle_);
    handle_ = 0;

    model_->SetAttached(true);
    ASSERT_TRUE(PumpUntil([&] { return log.Count(HotplugEvent::Arrived) == 1; }));
    auto arrived = log.Last(HotplugEvent::Arrived);
    EXPECT_EQ(arrived->locationPath, info_.locationPath);
    EXPECT_NE(arrived->nodeId, info_.nodeId);
    EXPECT_EQ(arrived->parentNodeId, info_.parentNodeId);
    EXPECT_NE(host_->DeviceNumber(slot_), oldDevnum);

    auto list = Backend().Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].nodeId, arrived->nodeId);
    std::uint32_t error = 0;
    handle_ = Backend().Open(list[0].nodeId, error);
    ASSERT_NE(handle_, 0u) << error;
    std::array<std::uint8_t, 2> data{1, 2};
    EXPECT_TRUE(Transfer(0x40, 0x03, 0, 0, data.data(), 2).ok());
    Backend().UnsubscribeHotplug(sub);
}

// No subscription exists here, so repeated Enumerate calls alone must see the device vanish and
// come back under a new node id.
TEST_F(OpenDevice, EnumerationAloneFollowsAResetWithoutHotplug) {
    PlugAndOpen();
    model_->SetAttached(false);
    EXPECT_TRUE(PumpUntil([&] { return Backend().Enumerate().empty(); }));
    model_->SetAttached(true);
    std::vector<UsbDeviceInfo> list;
    ASSERT_TRUE(PumpUntil([&] {
        list = Backend().Enumerate();
        return list.size() == 1;
    }));
    EXPECT_EQ(list[0].locationPath, info_.locationPath);
    EXPECT_NE(list[0].nodeId, info_.nodeId);
    // The handle of the old appearance stays dead; the old node id opens nothing.
    std::array<std::uint8_t, 1> one{};
    EXPECT_EQ(Transfer(0xC0, 0x05, 0, 0, one.data(), 1).error, usb::kErrNotConnected);
    std::uint32_t error = 0;
    EXPECT_EQ(Backend().Open(info_.nodeId, error), 0u);
    EXPECT_EQ(error, usb::kErrNotConnected);
}

// A bus that announces nothing, as a host without udevd: libusb's list keeps what it saw at the
// start until the backend looks at the bus afresh.
class SilentBus : public OpenDevice {
protected:
    // The host option is changed before the base SetUp is called.
    void SetUp() override {
        hostOptions_.announce = false;
        OpenDevice::SetUp();
    }
};

// Two devices sit on ports 2 and 4, and only the one on port 2 is replugged. Before Rescan, the
// list still shows its old node, which Open refuses. After Rescan, port 2 has a new node that
// opens and transfers. Port 4 keeps its old node and still opens.
TEST_F(SilentBus, RescanFindsADeviceThatCameBackAndKeepsTheNodesOfTheOthers) {
    model_ = std::make_shared<TestAudioDevice>();
    slot_ = Plug(model_, 1, {2});
    Plug(std::make_shared<TestAudioDevice>(), 1, {4});
    auto before = Backend().Enumerate();
    ASSERT_EQ(before.size(), 2u);
    info_ = before[0];
    const std::uint32_t otherNode = before[1].nodeId;
    ASSERT_EQ(before[1].locationPath, "1-4");
    const std::uint8_t oldDevnum = host_->DeviceNumber(slot_);

    // Polls the emulated host every 5 ms for up to 5 s until the slot's presence matches, and
    // returns whether it did.
    const auto waitFor = [&](bool present) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (host_->Present(slot_) != present && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return host_->Present(slot_) == present;
    };
    model_->SetAttached(false);
    ASSERT_TRUE(waitFor(false));
    model_->SetAttached(true);
    ASSERT_TRUE(waitFor(true));
    ASSERT_NE(host_->DeviceNumber(slot_), oldDevnum);
    PumpFor(std::chrono::milliseconds(100));
    // Nothing was announced: the list still holds the departed appearance, which opens nothing.
    auto stale = Backend().Enumerate();
    ASSERT_EQ(stale.size(), 2u);
    EXPECT_EQ(stale[0].nodeId, info_.nodeId);
    std::uint32_t error = 0;
    // Only the null handle is checked here. The error code of this refusal is not compared.
    EXPECT_EQ(Backend().Open(info_.nodeId, error), 0u);

    Backend().Rescan();
    auto list = Backend().Enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].locationPath, "1-2");
    EXPECT_NE(list[0].nodeId, info_.nodeId);
    EXPECT_EQ(list[1].nodeId, otherNode);  // still attached: the same node
    handle_ = Backend().Open(list[0].nodeId, error);
    ASSERT_NE(handle_, 0u) << error;
    std::array<std::uint8_t, 2> data{1, 2};
    EXPECT_TRUE(Transfer(0x40, 0x03, 0, 0, data.data(), 2).ok());
    // The device that stayed opens under its old node after the re-scan.
    const usb::UsbHandle kept = Backend().Open(otherNode, error);
    EXPECT_NE(kept, 0u) << error;
    Backend().Close(kept);
}

// Backend() is called first so libusb is running before any device arrives. Only the audio device
// on port 4 may produce an arrival. The 300 ms extra wait gives a stray HID notification time to
// appear. After unsubscribing, a device plugged on port 5 must leave the count at 1.
TEST_F(UmockdevFixture, HotplugReportsArrivalOfANewAudioDeviceOnly) {
    Backend();  // libusb runs before the devices arrive
    EventLog log;
    const int sub = Backend().SubscribeHotplug([&](HotplugEvent e, const UsbDeviceInfo& d) {
        std::lock_guard lock(log.mu);
        log.events.emplace_back(e, d);
    });
    ASSERT_NE(sub, 0);
    TestAudioDeviceShape hidOnly;
    hidOnly.audio = false;
    Plug(std::make_shared<TestAudioDevice>(hidOnly), 1, {1});
    Plug(std::make_shared<TestAudioDevice>(), 1, {4});
    ASSERT_TRUE(PumpUntil([&] { return log.Count(HotplugEvent::Arrived) >= 1; }));
    // Give a stray notification for the HID device the chance to show up.
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(log.Count(HotplugEvent::Arrived), 1u);
    auto arrived = log.Last(HotplugEvent::Arrived);
    EXPECT_EQ(arrived->locationPath, "1-4");
    EXPECT_EQ(arrived->displayName, "Test Codec");
    auto list = Backend().Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].nodeId, arrived->nodeId);

    // After unsubscribing nothing is delivered any more.
    Backend().UnsubscribeHotplug(sub);
    Plug(std::make_shared<TestAudioDevice>(), 1, {5});
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(log.Count(HotplugEvent::Arrived), 1u);
}

}  // namespace
}  // namespace uafw::test
