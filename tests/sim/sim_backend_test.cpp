// SPDX-License-Identifier: MIT
// The in-process backend: enumeration and topology, identity, hot-plug, resets with
// re-enumeration in virtual time, and state that survives the backend.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Resources.h"
#include "tests/sim/SimTestSupport.h"

namespace {

using simtest::Bytes;
using simtest::SimFixture;
using simtest::TempDir;
namespace usb = uafw::usb;

// One hotplug notification as the callback saw it; the node id and location path are copied out of
// the info so the record stays usable after the callback returns.
struct Event {
    usb::HotplugEvent kind;
    std::uint32_t nodeId;
    std::string path;
};

// Adds a hotplug log to SimFixture, which supplies m_backend, m_clock, m_dir, Start, W, Chip and
// Reopen.
class Backend : public SimFixture {
protected:
    // Filled in delivery order, so tests can check that Removed comes before Arrived by index.
    std::vector<Event> m_events;
    // Needs m_backend set, so it is called after Start or after the backend is built by hand; the
    // tests call PollEvents before reading m_events.
    void Listen() {
        // The id returned by SubscribeHotplug is dropped, so this callback stays registered for
        // the rest of the test.
        m_backend->SubscribeHotplug([this](usb::HotplugEvent e, const usb::UsbDeviceInfo& info) {
            m_events.push_back({e, info.nodeId, info.locationPath});
        });
    }
};

// Start with no ini text gives the default chip, which sits straight on root port 1, so its hub
// chain holds only the root and its parent is that root.
TEST_F(Backend, DefaultChipIsListedWithItsIdentityOnRootPortOne) {
    Start();
    auto list = m_backend->Enumerate();
    ASSERT_EQ(list.size(), 1u);
    const usb::UsbDeviceInfo& d = list[0];
    EXPECT_EQ(d.vendorId, 0x1209);
    EXPECT_EQ(d.productId, 0x7050);
    EXPECT_EQ(d.bcdDevice, 0x0100);
    EXPECT_EQ(d.locationPath, "1-1");
    EXPECT_EQ(d.audioControlInterface, 0);
    ASSERT_EQ(d.hubChain.size(), 1u);
    EXPECT_TRUE(d.hubChain[0].isRoot);
    EXPECT_EQ(d.hubChain[0].usbGeneration, 2);
    EXPECT_EQ(d.parentNodeId, d.hubChain[0].nodeId);
    EXPECT_EQ(d.parentPort, 1);
    EXPECT_FALSE(d.displayName.empty());

    usb::UsbOsIdentity id;
    ASSERT_TRUE(m_backend->OsIdentity(d.nodeId, id));
    EXPECT_EQ(id.manufacturer, "Tavenic");
    EXPECT_EQ(id.serial, "0001");
    // A USB device descriptor is 18 bytes; bytes 8 and 9 are idVendor, little-endian, hence low |
    // high << 8.
    ASSERT_EQ(id.deviceDescriptor.size(), 18u);
    EXPECT_EQ(id.deviceDescriptor[8] | (id.deviceDescriptor[9] << 8), 0x1209);
}

// port = 4.2 puts the chip on port 2 of an external hub that sits on root port 4; with root_usb =
// 3 the path starts with 2- instead of the default 1-.
TEST_F(Backend, HubPortPathGivesTheHubChainAndRootGeneration) {
    Start("[chip]\nport = 4.2\nroot_usb = 3\n");
    auto list = m_backend->Enumerate();
    ASSERT_EQ(list.size(), 1u);
    const usb::UsbDeviceInfo& d = list[0];
    EXPECT_EQ(d.locationPath, "2-4.2");
    // The hub chain runs from the nearest hub outward: entry 0 is the external hub, the last entry
    // is the root.
    ASSERT_EQ(d.hubChain.size(), 2u);
    EXPECT_FALSE(d.hubChain[0].isRoot);
    EXPECT_EQ(d.hubChain[0].port, 2);  // the external hub's port the chip hangs on
    EXPECT_TRUE(d.hubChain[1].isRoot);
    EXPECT_EQ(d.hubChain[1].port, 4);
    EXPECT_EQ(d.hubChain[1].usbGeneration, 3);
    EXPECT_EQ(d.parentNodeId, d.hubChain[0].nodeId);
    EXPECT_EQ(d.parentPort, 2);
}

// FromStateDirs takes directories joined by ':', one chip per directory; a has no chip.ini and
// gets the defaults on port 1, b sets no port and lands on port 2.
TEST(BackendDirs, TwoDirectoriesGiveTwoChipsOnDifferentPorts) {
    TempDir a;
    TempDir b;
    b.Write("chip.ini", "[chip]\ntype = KSC7080\nserial = B\n");
    std::string error;
    auto backend = uafw::sim::SimBackend::FromStateDirs(a.Path() + ":" + b.Path(), error);
    ASSERT_TRUE(backend) << error;
    auto list = backend->Enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].locationPath, "1-1");
    EXPECT_EQ(list[1].locationPath, "1-2");
    EXPECT_NE(list[0].nodeId, list[1].nodeId);
    EXPECT_EQ(list[1].productId, 0x7080);
}

// Ports are ordered by number, part by part, not as text: as text "1-10" would sort before "1-2";
// here 2 < 2.3 < 10.
TEST(BackendDirs, DevicesAreListedInPortOrder) {
    TempDir a;
    TempDir b;
    TempDir c;
    a.Write("chip.ini", "[chip]\nport = 10\n");
    b.Write("chip.ini", "[chip]\nport = 2.3\n");
    c.Write("chip.ini", "[chip]\nport = 2\n");
    std::string error;
    auto backend =
        uafw::sim::SimBackend::FromStateDirs(a.Path() + ":" + b.Path() + ":" + c.Path(), error);
    ASSERT_TRUE(backend) << error;
    std::vector<std::string> paths;
    for (const auto& d : backend->Enumerate())
        paths.push_back(d.locationPath);
    EXPECT_EQ(paths, (std::vector<std::string>{"1-2", "1-2.3", "1-10"}));
}

// Two chips on one port make construction fail as a whole, and the error names the clashing path.
TEST(BackendDirs, TwoChipsOnOnePortAreRefused) {
    TempDir a;
    TempDir b;
    a.Write("chip.ini", "[chip]\nport = 3\n");
    b.Write("chip.ini", "[chip]\nport = 3\n");
    std::string error;
    EXPECT_FALSE(uafw::sim::SimBackend::FromStateDirs(a.Path() + ":" + b.Path(), error));
    EXPECT_NE(error.find("port 1-3"), std::string::npos) << error;
}

// A standard GET_DESCRIPTOR read: bmRequestType 0x80, bRequest 6, wValue 0x0200 for configuration
// descriptor 0.
TEST_F(Backend, ConfigurationDescriptorCarriesTheMakersExtensionUnit) {
    Start();
    Bytes cfg(512);
    auto r = W().Xfer(0x80, 6, 0x0200, 0, cfg.data(), 512);
    ASSERT_TRUE(r.ok());
    cfg.resize(r.transferred);
    // Bytes 2-3 are wTotalLength; equality with the count received shows the whole descriptor fit
    // in the 512-byte buffer.
    ASSERT_EQ(cfg.size(), static_cast<std::size_t>(cfg[2] | (cfg[3] << 8)));
    // The class-specific descriptors right after the first interface descriptor.
    std::size_t i = 0;
    // Steps by bLength (byte 0) until bDescriptorType (byte 1) is 4, an interface descriptor.
    while (i < cfg.size() && cfg[i + 1] != 0x04)
        i += cfg[i];
    ASSERT_LT(i, cfg.size());
    // Bytes 5 and 6 of an interface descriptor are bInterfaceClass and bInterfaceSubClass.
    EXPECT_EQ(cfg[i + 5], 1);  // AudioControl: class 1, subclass 1
    EXPECT_EQ(cfg[i + 6], 1);
    int unit = -1;
    // Walks the class-specific descriptors (type 0x24) that follow the interface; a subtype-8
    // descriptor with 0x1209 in bytes 4-5 counts as the unit, and byte 3 is its id.
    for (i += cfg[i]; i < cfg.size() && cfg[i + 1] == 0x24; i += cfg[i]) {
        if (cfg[i + 2] == 8 && (cfg[i + 4] | (cfg[i + 5] << 8)) == 0x1209)
            unit = cfg[i + 3];
    }
    EXPECT_EQ(unit, 6);
}

// With ext_code set to another code, no class-specific subtype-8 descriptor may carry 0x1209.
TEST_F(Backend, ExtensionCodeOfAnotherVendorIsConfigurable) {
    Start("[chip]\next_code = 0x046D\n");
    usb::UsbOsIdentity id;
    ASSERT_TRUE(m_backend->OsIdentity(m_backend->Enumerate()[0].nodeId, id));
    const Bytes& c = id.configurationDescriptor;
    bool makers = false;
    // The i + 5 bound keeps every index read by the check inside the descriptor.
    for (std::size_t i = 0; i + 5 < c.size(); i += c[i])
        makers |= c[i + 1] == 0x24 && c[i + 2] == 8 && (c[i + 4] | (c[i + 5] << 8)) == 0x1209;
    EXPECT_FALSE(makers);
}

// wValue 0x0302 asks for string index 2 in language 0x0409; "Codec" gives 2 header bytes plus 5 ×
// 2 = 12, and 'C', 0 shows UTF-16LE.
TEST_F(Backend, StringDescriptorsAreUtf16) {
    Start("[chip]\nproduct = Codec\n");
    Bytes s(255);
    auto r = W().Xfer(0x80, 6, 0x0302, 0x0409, s.data(), 255);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.transferred, 12u);
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 4), (Bytes{12, 3, 'C', 0}));
}

// After the reset the device is gone at once and comes back only when exactly reenum_ms has
// passed: still absent at 1499, present at 1500.
TEST_F(Backend, ResetDropsTheDeviceAndBringsItBackOnTheSamePathWithANewNodeId) {
    Start("[chip]\nreenum_ms = 1500\n");
    Listen();
    const usb::UsbDeviceInfo before = m_backend->Enumerate()[0];
    ASSERT_EQ(W().VendorOut(0x20, 6, 0), 0u);  // reset into the ROM loader
    EXPECT_TRUE(m_backend->Enumerate().empty());
    EXPECT_EQ(W().VendorIn(0x06, 0, 0, 1), std::nullopt);

    m_clock.Advance(1499);
    EXPECT_TRUE(m_backend->Enumerate().empty());
    m_clock.Advance(1);
    auto after = m_backend->Enumerate();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].locationPath, before.locationPath);
    EXPECT_NE(after[0].nodeId, before.nodeId);

    // The old handle stays gone; the new appearance opens.
    std::uint8_t b = 0;
    // A handle whose device went away reports kErrNotConnected, not the kErrInvalidHandle of a
    // closed handle.
    EXPECT_EQ(W().Xfer(0xC0, 0x06, 0, 0, &b, 1).error, uafw::usb::kErrNotConnected);
    std::uint32_t error = 0;
    // Opening a node id from before the reset yields handle 0 and sets the error.
    EXPECT_EQ(m_backend->Open(before.nodeId, error), 0u);
    EXPECT_EQ(error, uafw::usb::kErrNotConnected);
    // Rebinds W() to a handle on the new node id; the old one never works again.
    Reopen();
    EXPECT_TRUE(W().VendorIn(0x06, 0, 0, 1).has_value());

    // Both events queued across the reset arrive on one PollEvents call, Removed for the old node
    // then Arrived for the new one on the same path.
    m_backend->PollEvents();
    ASSERT_EQ(m_events.size(), 2u);
    EXPECT_EQ(m_events[0].kind, usb::HotplugEvent::Removed);
    EXPECT_EQ(m_events[0].nodeId, before.nodeId);
    EXPECT_EQ(m_events[1].kind, usb::HotplugEvent::Arrived);
    EXPECT_EQ(m_events[1].nodeId, after[0].nodeId);
    EXPECT_EQ(m_events[1].path, before.locationPath);
}

// A handle used after Close is refused as invalid, unlike a handle whose device was unplugged.
TEST_F(Backend, ClosedHandleIsRefused) {
    Start();
    std::uint32_t error = 0;
    const usb::UsbHandle h = m_backend->Open(m_backend->Enumerate()[0].nodeId, error);
    m_backend->Close(h);
    std::uint8_t b = 0;
    EXPECT_EQ(m_backend->ControlTransfer(h, 0xC0, 0x06, 0, 0, &b, 1, 1000).error,
              usb::kErrInvalidHandle);
}

// Each plug gives a new node id, as a reset does.
TEST_F(Backend, HotplugNotificationsFollowUnplugAndPlug) {
    Start();
    Listen();
    const std::uint32_t node = m_backend->Enumerate()[0].nodeId;
    Chip().Unplug();
    m_backend->PollEvents();
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].kind, usb::HotplugEvent::Removed);
    EXPECT_EQ(m_events[0].nodeId, node);
    Chip().Plug();
    m_backend->PollEvents();
    ASSERT_EQ(m_events.size(), 2u);
    EXPECT_EQ(m_events[1].kind, usb::HotplugEvent::Arrived);
    EXPECT_NE(m_events[1].nodeId, node);
}

// Builds the backend by hand instead of Start so that attached = 0 from this chip.ini takes
// effect; Listen comes after m_backend is set.
TEST_F(Backend, ChipThatIsNotAttachedIsNotListedUntilPlugged) {
    m_dir.Write("chip.ini", "[chip]\nattached = 0\n");
    std::string error;
    m_backend = uafw::sim::SimBackend::FromStateDirs(m_dir.Path(), error);
    ASSERT_TRUE(m_backend) << error;
    EXPECT_TRUE(m_backend->Enumerate().empty());
    Listen();
    Chip().Plug();
    m_backend->PollEvents();
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].kind, usb::HotplugEvent::Arrived);
    EXPECT_EQ(m_backend->Enumerate().size(), 1u);
}

// Unsubscribing by the id that SubscribeHotplug returned stops delivery of events polled later.
TEST_F(Backend, UnsubscribedCallbackHearsNothing) {
    Start();
    int calls = 0;
    const int id = m_backend->SubscribeHotplug([&](usb::HotplugEvent, const auto&) { ++calls; });
    m_backend->UnsubscribeHotplug(id);
    Chip().Unplug();
    m_backend->PollEvents();
    EXPECT_EQ(calls, 0);
}

// 4 transfers × 1500 µs = 6000 µs, charged to the virtual clock as 6 ms.
TEST_F(Backend, LatencyIsChargedToEveryTransferInVirtualTime) {
    Start("[chip]\nlatency_us = 1500\n");
    const std::uint64_t t0 = m_clock.NowMs();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(W().VendorIn(0x06, 0, 0, 1));
    EXPECT_EQ(m_clock.NowMs() - t0, 6u);
}

// The bus is busy latency_us per transfer from when the transfer is asked for: time the program
// (or a late sleep) spends while the bus would have been busy anyway is not charged twice.
TEST_F(Backend, LatencyOverlapsTimeSpentBetweenTransfers) {
    // Trace: the first transfer holds the bus from 0 to 1.5 ms; the clock moves to 1 ms; the next
    // three run 1.5–3, 3–4.5 and 4.5–6, so the total stays 6 ms.
    Start("[chip]\nlatency_us = 1500\n");
    const std::uint64_t t0 = m_clock.NowMs();
    ASSERT_TRUE(W().VendorIn(0x06, 0, 0, 1));
    m_clock.Advance(1);  // 0.5 ms of it while the bus still carried the first transfer
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(W().VendorIn(0x06, 0, 0, 1));
    EXPECT_EQ(m_clock.NowMs() - t0, 6u);
    // Time spent while the bus is idle adds to the run.
    m_clock.Advance(10);
    // Idle time was not credited, so two transfers from here cost 2 × 1.5 = 3 ms.
    const std::uint64_t t1 = m_clock.NowMs();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(W().VendorIn(0x06, 0, 0, 1));
    EXPECT_EQ(m_clock.NowMs() - t1, 3u);
}

// No fixture here, so a FakeClock is installed by hand before any backend is built.
TEST(BackendState, MemoriesSurviveTheBackend) {
    uafw::FakeClock clock;
    uafw::ScopedClock use(clock);
    TempDir dir;
    dir.Write("chip.ini", "[chip]\ntype = KSC7050\nmemory = eeprom16\n");
    const Bytes data{0xDE, 0xAD, 0xBE, 0xEF};
    std::string error;
    {
        // The backend lives only inside this block, so it is destroyed before its files are read
        // below.
        auto backend = uafw::sim::SimBackend::FromStateDirs(dir.Path(), error);
        ASSERT_TRUE(backend) << error;
        std::uint32_t e = 0;
        simtest::Wire w(*backend, backend->Open(backend->Enumerate()[0].nodeId, e));
        // Write protection off, then flash, EEPROM and OTP writes.
        ASSERT_EQ(w.VendorOut(0x24, 0, 0xFEC0, {0x01}), 0u);
        ASSERT_EQ(w.VendorOut(0x24, 0, 0xFEC6, {0x01}), 0u);
        ASSERT_EQ(w.VendorOut(0x31, 0, 0, {0x00}), 0u);
        ASSERT_EQ(w.VendorOut(0x2F, 0x0100, 0x2000, data), 0u);  // flash 0x012000
        ASSERT_EQ(w.VendorOut(0x38, 0, 0x0040, data), 0u);
        ASSERT_EQ(w.EuOut(0x02, 0x97, 0x0100, 4, 8, data), 0u);
    }
    // The default flash is 1 MiB (0x100000); offset 0x12000 is where the 0x2F write landed.
    const Bytes spi = dir.ReadBytes("spi.bin");
    ASSERT_EQ(spi.size(), 0x100000u);
    EXPECT_EQ(Bytes(spi.begin() + 0x12000, spi.begin() + 0x12004), data);

    // A fresh backend on the same directory must read back what the first one stored in flash,
    // EEPROM and OTP.
    auto again = uafw::sim::SimBackend::FromStateDirs(dir.Path(), error);
    ASSERT_TRUE(again) << error;
    std::uint32_t e = 0;
    simtest::Wire w(*again, again->Open(again->Enumerate()[0].nodeId, e));
    EXPECT_EQ(w.VendorIn(0x2E, 0x0100, 0x2000, 4), data);
    EXPECT_EQ(w.VendorIn(0x37, 0, 0x0040, 4), data);
    EXPECT_EQ(w.EuIn(0x02, 0xD7, 0x0100, 4, 0, 4), data);
}

// Makes every descriptor this process holds on the file read-only: writes to it then fail as on a
// disk that stopped taking them. The number of descriptors changed.
int MakeOpenFileReadOnly(const std::string& path) {
    // Every descriptor this process holds is listed as a symlink in /proc/self/fd; the canonical
    // path is compared with each link target.
    const auto target = std::filesystem::canonical(path);
    int changed = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto held = std::filesystem::read_symlink(fd.path(), ec);
        // Entries whose link cannot be read are skipped along with those pointing elsewhere.
        if (ec || held != target)
            continue;
        const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (readOnly < 0)
            continue;
        // dup2 puts a read-only open of the same file under the same descriptor number, so the
        // holder's later writes fail; the number comes from the entry's file name.
        if (::dup2(readOnly, std::stoi(fd.path().filename().string())) >= 0)
            ++changed;
        ::close(readOnly);
    }
    return changed;
}

// The first write succeeds, which shows eeprom.bin is open; exactly one descriptor is expected to
// point at it.
TEST_F(Backend, MemoryWhoseFileCannotBeWrittenReportsTheFailure) {
    Start("[chip]\nmemory = eeprom16\n");
    ASSERT_EQ(W().VendorOut(0x38, 0, 0x0010, {0x01}), 0u);
    ASSERT_EQ(MakeOpenFileReadOnly(m_dir.File("eeprom.bin")), 1);
    // The vendor path reports kErrGenFailure, the extension-unit path any nonzero error, and the
    // status byte then reads 9.
    EXPECT_EQ(W().VendorOut(0x38, 0, 0x0010, {0x02}), usb::kErrGenFailure);
    EXPECT_NE(W().EuOut(0x02, 0x91, 0x0010, 1, 0, {0x03}), 0u);
    EXPECT_EQ(W().Status(), 9);
}

// Missing files are created at full size: erased flash and EEPROM are 0xFF, blank OTP is 0x00;
// eeprom8 gives 0x800 bytes and flash_size gives 0x10000.
TEST(BackendState, MissingFilesAreCreatedErased) {
    TempDir dir;
    dir.Write("chip.ini", "[chip]\nmemory = eeprom8\nflash_size = 0x10000\n");
    std::string error;
    ASSERT_TRUE(uafw::sim::SimBackend::FromStateDirs(dir.Path(), error)) << error;
    EXPECT_EQ(dir.ReadBytes("spi.bin"), Bytes(0x10000, 0xFF));
    EXPECT_EQ(dir.ReadBytes("eeprom.bin"), Bytes(0x800, 0xFF));
    EXPECT_EQ(dir.ReadBytes("otp.bin"), Bytes(0x4000, 0x00));
}

// An ini text and whether a newly created spi.bin should start with the built-in image.
struct NewFlashCase {
    const char* ini;
    bool builtin;
};

class NewFlash : public ::testing::TestWithParam<NewFlashCase> {};

// Only the image's length is compared, from the start of flash, and RunningCode must agree with
// it.
TEST_P(NewFlash, NewSpiBinHoldsTheBuiltInImageOnlyWhenAskedOrUndescribed) {
    const auto image = uafw::FindResource("BINARY", 3023);
    if (!image)
        GTEST_SKIP() << "the program carries no built-in default image";
    TempDir dir;
    dir.Write("chip.ini", GetParam().ini);
    std::string error;
    auto backend = uafw::sim::SimBackend::FromStateDirs(dir.Path(), error);
    ASSERT_TRUE(backend) << error;
    const Bytes flash = backend->Chip(0).FlashBytes();
    EXPECT_EQ(std::equal(image->begin(), image->end(), flash.begin()), GetParam().builtin);
    EXPECT_EQ(backend->Chip(0).RunningCode(), GetParam().builtin);
}

// Empty text or empty sections give the image; setting pid alone gives erased flash; new_flash
// overrides either way.
INSTANTIATE_TEST_SUITE_P(
    Inis, NewFlash,
    ::testing::Values(NewFlashCase{"", true}, NewFlashCase{"; nothing\n[chip]\n[faults]\n", true},
                      NewFlashCase{"[chip]\npid = 0x7051\n", false},
                      NewFlashCase{"[chip]\npid = 0x7051\nnew_flash = builtin\n", true},
                      NewFlashCase{"[chip]\nnew_flash = erased\n", false}));

// new_flash applies only when spi.bin is created; an existing file keeps its 0x5A bytes.
TEST(BackendState, ExistingSpiBinIsKeptWhateverNewFlashSays) {
    TempDir dir;
    dir.WriteBytes("spi.bin", Bytes(0x10000, 0x5A));
    dir.Write("chip.ini", "[chip]\nflash_size = 0x10000\nnew_flash = builtin\n");
    std::string error;
    auto backend = uafw::sim::SimBackend::FromStateDirs(dir.Path(), error);
    ASSERT_TRUE(backend) << error;
    EXPECT_EQ(backend->Chip(0).FlashBytes(), Bytes(0x10000, 0x5A));
}

// A memory file of another length than the memory: a shorter one is the start of the memory and
// the rest erased, a longer one is cut; the file then holds exactly the memory.
struct FileLengthCase {
    // The memory file to write before the backend starts.
    const char* file;
    // How many 0x5A bytes that file holds.
    std::size_t held;
    // The value the rest of the memory must read as: 0xFF for flash and EEPROM, 0x00 for OTP.
    std::uint8_t erased;
};

class MemoryFileLength : public ::testing::TestWithParam<FileLengthCase> {};

TEST_P(MemoryFileLength, IsPaddedWithErasedBytesOrCut) {
    const FileLengthCase& c = GetParam();
    // OTP is fixed at 0x4000 bytes; spi.bin and eeprom.bin are 0x10000 from the ini below.
    const std::size_t size = std::string(c.file) == "otp.bin" ? 0x4000 : 0x10000;
    TempDir dir;
    dir.WriteBytes(c.file, Bytes(c.held, 0x5A));
    dir.Write("chip.ini",
              "[chip]\nmemory = eeprom16\nflash_size = 0x10000\neeprom_size = 0x10000\n");
    std::string error;
    auto backend = uafw::sim::SimBackend::FromStateDirs(dir.Path(), error);
    ASSERT_TRUE(backend) << error;
    Bytes expected(size, c.erased);
    // E.g. spi.bin of 0x8001 bytes: 0x8001 bytes of 0x5A then 0xFF; 0x18000 is capped at 0x10000,
    // all 0x5A.
    std::fill_n(expected.begin(), std::min(c.held, size), 0x5A);
    EXPECT_EQ(dir.ReadBytes(c.file), expected);
    const auto& chip = backend->Chip(0);
    // The chip's own copy must match the rewritten file.
    const Bytes seen = std::string(c.file) == "spi.bin"      ? chip.FlashBytes()
                       : std::string(c.file) == "eeprom.bin" ? chip.EepromBytes()
                                                             : chip.OtpBytes();
    EXPECT_EQ(seen, expected);
}

// Short and long flash files, a short EEPROM file, and OTP both short and one byte over.
INSTANTIATE_TEST_SUITE_P(Sim, MemoryFileLength,
                         ::testing::Values(FileLengthCase{"spi.bin", 0x8001, 0xFF},
                                           FileLengthCase{"spi.bin", 0x18000, 0xFF},
                                           FileLengthCase{"eeprom.bin", 0x10, 0xFF},
                                           FileLengthCase{"otp.bin", 0x3000, 0x00},
                                           FileLengthCase{"otp.bin", 0x4001, 0x00}));

// An empty directory gives the default chip with a 1 MiB spi.bin; what it holds depends on whether
// the built-in image exists.
TEST(BackendState, DefaultChipHoldsTheBuiltInDefaultImage) {
    TempDir dir;
    std::string error;
    auto backend = uafw::sim::SimBackend::FromStateDirs(dir.Path(), error);
    ASSERT_TRUE(backend) << error;
    const Bytes spi = dir.ReadBytes("spi.bin");
    ASSERT_EQ(spi.size(), 0x100000u);
    if (auto image = uafw::FindResource("BINARY", 3023)) {
        EXPECT_TRUE(std::equal(image->begin(), image->end(), spi.begin()));
        EXPECT_TRUE(backend->Chip(0).RunningCode());
    } else {
        EXPECT_EQ(spi, Bytes(0x100000, 0xFF));  // no built-in image yet: erased flash
    }
}

}  // namespace
