// SPDX-License-Identifier: MIT
// The chip model as a usbdevfs host drives it: through IUsbDeviceModel alone, without files.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "sim/VirtualChip.h"

namespace {

using uafw::sim::ChipConfig;
using uafw::sim::ChipMemories;
using uafw::sim::ControlAnswer;
using uafw::sim::I2cEeprom;
using uafw::sim::IUsbDeviceModel;
using uafw::sim::OtpMemory;
using uafw::sim::PersistentBytes;
using uafw::sim::SetupPacket;
using uafw::sim::SpiFlash;
using uafw::sim::VirtualChip;

// Builds a chip whose memories exist only in memory. Flash and EEPROM start erased to 0xFF and OTP
// starts at 0x00. Flash is sized by flashSize, EEPROM by EffectiveEepromSize, and OTP by the fixed
// kSize.
std::unique_ptr<VirtualChip> InMemoryChip(const ChipConfig& config) {
    return std::make_unique<VirtualChip>(
        config, ChipMemories{SpiFlash(PersistentBytes(config.flashSize, 0xFF)),
                             I2cEeprom(PersistentBytes(config.EffectiveEepromSize(), 0xFF)),
                             OtpMemory(PersistentBytes(OtpMemory::kSize, 0x00))});
}

TEST(ChipModel, ResetTakesTheChipOffTheBusAndBackAsANewAppearance) {
    uafw::FakeClock clock;
    uafw::ScopedClock use(clock);
    ChipConfig config;
    // How long the chip stays off the bus after a reset before it appears again.
    config.reenumMs = 400;
    auto chip = InMemoryChip(config);
    IUsbDeviceModel& model = *chip;
    ASSERT_TRUE(model.Attached());
    const std::uint32_t first = model.Generation();

    // The setup is a class request (0x21) to the command control (value 0x0A00) of unit 6 on
    // interface 0 (index 0x0600). It is the same command ExtensionUnit::Reset(7) sends in the
    // conformance test.
    std::uint8_t block[8] = {0x00, 0x07, 0x06, 0, 0, 0, 0, 0};  // reset into the ROM loader
    const ControlAnswer a = model.Control({0x21, 0x01, 0x0A00, 0x0600, 8}, block);
    EXPECT_EQ(a.kind, ControlAnswer::Kind::Ok);
    EXPECT_EQ(a.transferred, 8u);
    // The reset request itself still answers Ok with all 8 bytes, yet the chip is off the bus
    // right after it.
    EXPECT_FALSE(model.Attached());
    std::uint8_t b = 0;
    // While the chip is detached, a request answers Gone rather than Stall.
    EXPECT_EQ(model.Control({0xC0, 0x06, 0, 0, 1}, {&b, 1}).kind, ControlAnswer::Kind::Gone);

    // Once 400 ms of virtual time has passed, the chip is attached again and Generation has moved
    // on by exactly one, marking a new appearance.
    clock.Advance(400);
    EXPECT_TRUE(model.Attached());
    EXPECT_EQ(model.Generation(), first + 1);
}

TEST(ChipModel, DescriptorsAreTheOnesStandardRequestsReturn) {
    uafw::FakeClock clock;
    uafw::ScopedClock use(clock);
    auto chip = InMemoryChip(ChipConfig{});
    std::vector<std::uint8_t> device(18);
    // 0x80 / 6 / 0x0100 is the standard GET_DESCRIPTOR request for the 18-byte device descriptor.
    ASSERT_EQ(chip->Control({0x80, 6, 0x0100, 0, 18}, device).transferred, 18u);
    EXPECT_EQ(device, chip->DeviceDescriptor());
    std::vector<std::uint8_t> head(9);
    // Asking only for the 9-byte head returns those bytes. Bytes 2-3 of the head, little-endian,
    // give the full configuration length.
    ASSERT_EQ(chip->Control({0x80, 6, 0x0200, 0, 9}, head).transferred, 9u);
    const auto whole = chip->ConfigurationDescriptor();
    EXPECT_EQ(whole.size(), static_cast<std::size_t>(head[2] | (head[3] << 8)));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), whole.begin()));
    // String index 0 is the language list: length 4, descriptor type 3, then language ID 0x0409.
    EXPECT_EQ(chip->StringDescriptor(0), (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));
    EXPECT_TRUE(chip->StringDescriptor(9).empty());
    // No device qualifier: a full-speed device stalls the request.
    std::vector<std::uint8_t> q(10);
    EXPECT_EQ(chip->Control({0x80, 6, 0x0600, 0, 10}, q).kind, ControlAnswer::Kind::Stall);
}

TEST(ChipModel, NotReadyFaultCarriesItsOwnCode) {
    uafw::FakeClock clock;
    uafw::ScopedClock use(clock);
    ChipConfig config;
    // notReady = 1 makes only the first request fail. The second, identical request at the end of
    // the test succeeds.
    config.faults.notReady = 1;
    auto chip = InMemoryChip(config);
    std::uint8_t b = 0;
    const ControlAnswer a = chip->Control({0xC0, 0x06, 0, 0, 1}, {&b, 1});
    EXPECT_EQ(a.kind, ControlAnswer::Kind::Stall);  // hosts without the code see a stall
    // The code 21 travels alongside the Stall kind, so a host that reads only the kind sees a
    // plain stall.
    EXPECT_EQ(a.error, 21u);
    EXPECT_EQ(chip->Control({0xC0, 0x06, 0, 0, 1}, {&b, 1}).kind, ControlAnswer::Kind::Ok);
}

}  // namespace
