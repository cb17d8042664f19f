// SPDX-License-Identifier: MIT
// The device API against the virtual chip: the three transport rules, results 1/0, the command
// catalogue's placement on both transports and what lands in the chip's memories.
#include "device/DeviceApi.h"
#include "device/DeviceLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "device_fixture.h"
#include "sim_fixture.h"

namespace uafw::test {
namespace {

// True only when at least one transfer was sent and every one of them is a class request. An empty
// list gives false, so a test that sent nothing cannot pass this check.
bool AllClass(const std::vector<Transfer>& transfers) {
    for (const Transfer& t : transfers)
        if (!t.IsClass())
            return false;
    return !transfers.empty();
}

// Same rule as AllClass, for vendor requests: at least one transfer, and none of another kind.
bool AllVendor(const std::vector<Transfer>& transfers) {
    for (const Transfer& t : transfers)
        if (!t.IsVendor())
            return false;
    return !transfers.empty();
}

// Open starts the simulated chip from the given INI text and makes device 0 current. It then drops
// the transfers of the open and its probe, so each test counts only its own traffic.
class DeviceApiTest : public SimDeviceFixture {
protected:
    void Open(const std::string& ini = "[chip]\n") {
        Start({ini});
        ASSERT_NE(DA_OpenByIndex(0), 0u);
        Take();
    }
};

// The chip is started but never opened, so there is no current device.
TEST_F(DeviceApiTest, WithoutCurrentDeviceEveryCallFailsAndSendsNothing) {
    Start({"[chip]\n"});
    std::uint8_t buffer[104] = {};
    std::uint16_t size = 64;
    std::uint8_t length = 8;
    EXPECT_EQ(DA_GetStatus(0, buffer, 0), 0);
    EXPECT_EQ(DA_ReadMem(0, 0xFE21, 2, buffer, kAccessForceExtUnit), 0);
    EXPECT_EQ(DA_SpiEraseBlock(0, 0, 1), 0);
    EXPECT_EQ(DA_OtpRead(0, 0, 8, buffer), 0);
    EXPECT_EQ(DA_SetDataControlSize(0, size), 0);
    EXPECT_EQ(DA_VendorCmd70Get(1, buffer, length), 0);
    // No transfer at all shows that each call failed before it reached the bus, whichever
    // transport its flags asked for.
    EXPECT_TRUE(Take().empty());
}

TEST_F(DeviceApiTest, FlagBit5ChoosesTheExtensionUnitOverVendorRequests) {
    Open();
    std::uint8_t id[2] = {};
    // With flags 0 the ID is read by vendor requests. The two bytes are little-endian: id[0] |
    // id[1] << 8 gives 0xD011, so id[0] is 0x11 and id[1] is 0xD0.
    ASSERT_EQ(DA_ReadMem(0, 0xFE21, 2, id, 0), 1);
    EXPECT_EQ(id[0] | (id[1] << 8), 0xD011);
    EXPECT_TRUE(AllVendor(Take()));

    // The chip ID is held now; another register goes to the device through the unit.
    std::uint8_t mode = 0xEE;
    // kAccessForceExtUnit sends this read through the extension unit, so only class transfers
    // appear.
    ASSERT_EQ(DA_ReadMem(0, 0xC2A8, 1, &mode, kAccessForceExtUnit), 1);
    EXPECT_EQ(mode, Chip().BootMode());
    EXPECT_TRUE(AllClass(Take()));
}

TEST_F(DeviceApiTest, WriteThroughOneTransportReadsBackThroughTheOther) {
    Open();
    const std::uint8_t data[10] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9};
    // Through the unit, 10 bytes need a command block and then two 8-byte data pieces. The second
    // piece carries bytes 8 and 9 (0x98, 0xA9) padded with six zeros.
    ASSERT_EQ(DA_WriteMem(0, 0x2000, 10, data, kAccessForceExtUnit), 1);
    const auto written = Take();
    ASSERT_EQ(written.size(), 3u);  // command block and two data pieces
    EXPECT_EQ(written[2].out, (std::vector<std::uint8_t>{0x98, 0xA9, 0, 0, 0, 0, 0, 0}));
    std::uint8_t back[10] = {};
    // Reading back by vendor requests (flags 0) shows that both transports reach the same memory.
    ASSERT_EQ(DA_ReadMem(0, 0x2000, 10, back, 0), 1);
    EXPECT_TRUE(std::equal(std::begin(data), std::end(data), back));
}

TEST_F(DeviceApiTest, LargeSpiReadOnBothTransportsMatchesTheFlash) {
    Open();
    const auto flash = Chip().FlashBytes();
    std::uint16_t size = 64;
    // The data-control size is set first, and its own transfer is dropped so the count below
    // covers only the read.
    ASSERT_EQ(DA_SetDataControlSize(0, size), 1);
    Take();
    std::vector<std::uint8_t> viaUnit(0x10000);
    ASSERT_EQ(DA_SpiRead(0, 0, 0x10000, viaUnit.data(), kAccessForceExtUnit), 1);
    // Only command blocks are kept. The 0x10000-byte read is expected in two commands, and the P
    // checks expect 0x8000 in each, with the second command starting at 0x8000.
    std::vector<Transfer> blocks;
    for (const Transfer& t : Take())
        if (t.IsCommandBlock())
            blocks.push_back(t);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].P(2), 0x8000);
    EXPECT_EQ(blocks[1].P(1), 0x8000);
    EXPECT_EQ(blocks[1].P(2), 0x8000);
    EXPECT_TRUE(std::equal(viaUnit.begin(), viaUnit.end(), flash.begin()));

    std::vector<std::uint8_t> viaVendor(0x10000);
    std::vector<std::uint32_t> progress;
    // The callback gets the context pointer back and records each progress value it is given.
    ASSERT_EQ(DA_SpiRead(
                  0, 0, 0x10000, viaVendor.data(), 0,
                  [](void* c, std::uint32_t n) {
                      static_cast<std::vector<std::uint32_t>*>(c)->push_back(n);
                  },
                  &progress),
              1);
    // By vendor requests the same 0x10000 bytes take 16 transfers of 4096 bytes each (16 × 4096 =
    // 65536). Progress is reported once per transfer.
    EXPECT_EQ(Take().size(), 16u);
    EXPECT_EQ(progress, std::vector<std::uint32_t>(16, 4096));
    EXPECT_EQ(viaVendor, viaUnit);
}

TEST_F(DeviceApiTest, SpiReadAt0x123456PacksTheAddressOnBothTransports) {
    // A flash of 0x200000 bytes is large enough to hold an address of 0x123456.
    Open("[chip]\nflash_size = 0x200000\n");
    const auto flash = Chip().FlashBytes();
    std::uint8_t unit[4] = {}, vendor[4] = {};
    ASSERT_EQ(DA_SpiRead(0, 0x123456, 4, unit, kAccessForceExtUnit), 1);
    const Transfer cmd = Take().at(0);
    // In the unit command, out[0] and out[1] are 0x02 and 0xC2. The low 16 bits of the address,
    // 0x3456, sit in P(1) and the high part, 0x12, in P(3).
    EXPECT_EQ(cmd.out[0], 0x02);
    EXPECT_EQ(cmd.out[1], 0xC2);
    EXPECT_EQ(cmd.P(1), 0x3456);
    EXPECT_EQ(cmd.P(3), 0x0012);
    ASSERT_EQ(DA_SpiRead(0, 0x123456, 4, vendor, 0), 1);
    const Transfer request = Take().at(0);
    // The vendor request 0x2E packs the same address differently: the high byte in the upper byte
    // of wValue (0x1200) and the low 16 bits in wIndex (0x3456).
    EXPECT_EQ(request.bRequest, 0x2E);
    EXPECT_EQ(request.wValue, 0x1200);
    EXPECT_EQ(request.wIndex, 0x3456);
    EXPECT_TRUE(std::equal(unit, unit + 4, flash.begin() + 0x123456));
    EXPECT_TRUE(std::equal(vendor, vendor + 4, unit));
}

TEST_F(DeviceApiTest, StatusBlockCarriesTheSignature) {
    Open();
    std::uint8_t status[104] = {};
    ASSERT_EQ(DA_GetStatus(0, status, 0), 1);
    // The signature is a NUL-terminated string starting at byte 24 of the 104-byte block.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(status + 24)), "QUORVEX");
    // A command that may change the device drops what was held: the block is read again, whole,
    // through the transport asked for.
    ASSERT_EQ(DA_SpiWriteSr(0, 0x00, 0), 1);
    Take();
    std::uint8_t viaUnit[104] = {};
    ASSERT_EQ(DA_GetStatus(0, viaUnit, kAccessForceExtUnit), 1);
    const auto transfers = Take();
    EXPECT_TRUE(AllClass(transfers));
    // The block read again through the unit must equal the one read by vendor requests.
    EXPECT_TRUE(std::equal(status, status + 104, viaUnit));
}

// The status block, the chip ID and the boot-mode register are read from the device only when
// something may have changed them since the last read.
TEST_F(DeviceApiTest, RepeatedReadsCostNoTransferUntilTheDeviceMayHaveChanged) {
    Open();
    std::uint8_t status[104] = {};
    ASSERT_EQ(DA_GetStatus(0, status, 0), 1);
    // The open's capability probe read the first 32 bytes (the signature); the other nine
    // pieces are read now.
    EXPECT_EQ(Take().size(), 9u);
    std::uint8_t id[2] = {};
    std::uint8_t mode = 0;
    // With the status block read, the ID and the boot-mode register cost one transfer each.
    ASSERT_EQ(DA_ReadMem(0, 0xFE21, 2, id, 0), 1);
    ASSERT_EQ(DA_ReadMem(0, 0xC2A8, 1, &mode, 0), 1);
    EXPECT_EQ(Take().size(), 2u);

    std::uint8_t again[104] = {};
    std::uint8_t idAgain[2] = {};
    std::uint8_t idByte = 0;
    std::uint8_t modeAgain = 0xEE;
    ASSERT_EQ(DA_GetStatus(0, again, 0), 1);
    ASSERT_EQ(DA_ReadMem(0, 0xFE21, 2, idAgain, 0), 1);
    // A one-byte read at 0xFE22 is answered from the held two-byte ID, so it equals id[1].
    ASSERT_EQ(DA_ReadMem(0, 0xFE22, 1, &idByte, 0), 1);
    ASSERT_EQ(DA_ReadMem(0, 0xC2A8, 1, &modeAgain, 0), 1);
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(std::equal(status, status + 104, again));
    EXPECT_EQ(idAgain[0] | (idAgain[1] << 8), 0xD011);
    EXPECT_EQ(idByte, id[1]);
    EXPECT_EQ(modeAgain, mode);

    // Any other command drops the status block and the boot mode; the chip ID stays held.
    std::uint8_t sr = 0;
    ASSERT_EQ(DA_SpiReadSr(0, sr, 0), 1);
    Take();
    ASSERT_EQ(DA_GetStatus(0, again, 0), 1);
    ASSERT_EQ(DA_ReadMem(0, 0xC2A8, 1, &modeAgain, 0), 1);
    ASSERT_EQ(DA_ReadMem(0, 0xFE21, 2, idAgain, 0), 1);
    // The 13 matches the whole 104-byte block in 8-byte pieces (104 / 8 = 13); the earlier 9 was
    // the 72 bytes left after the probe's 32. The 1 is the boot-mode read. The ID costs nothing
    // because it is still held.
    EXPECT_EQ(Take().size(), 13u + 1u);

    // A write to the chip ID register drops it too.
    const std::uint8_t poke = 0x11;
    // 0xFE22 is the high byte of the ID register, so this write drops the held ID and the next ID
    // read costs one transfer.
    ASSERT_EQ(DA_WriteMem(0, 0xFE22, 1, &poke, 0), 1);
    Take();
    ASSERT_EQ(DA_ReadMem(0, 0xFE21, 2, idAgain, 0), 1);
    EXPECT_EQ(Take().size(), 1u);
}

// A read that fails is not held: the next read asks the device again.
TEST_F(DeviceApiTest, FailedReadIsNotHeld) {
    Open("[chip]\n[faults]\nfail_request = 0x25\nfail_code = 31\n");
    std::uint8_t id[2] = {};
    // The fault set in the INI makes this first read fail. The identical second read then succeeds
    // and returns the ID.
    EXPECT_EQ(DA_ReadMem(0, 0xFE21, 2, id, 0), 0);
    ASSERT_EQ(DA_ReadMem(0, 0xFE21, 2, id, 0), 1);
    EXPECT_EQ(id[0] | (id[1] << 8), 0xD011);
}

TEST_F(DeviceApiTest, ExtensionUnitOnlyCallsNeedLibTypeZeroUnlessForced) {
    Open("[chip]\nmemory = eeprom16\n");
    // Library type 1: the calls below that only the extension unit can serve now fail unless the
    // flags force the unit.
    ASSERT_TRUE(DeviceLibraryStartup(1));
    std::uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(DA_OtpWrite(0, 0, 10, 4, data), 0);
    EXPECT_EQ(DA_Eep16Write(0, 0x40, 4, data, 0), 0);
    EXPECT_TRUE(Take().empty());
    // With the unit forced, the same write succeeds and sends class transfers only.
    EXPECT_EQ(DA_Eep16Write(0, 0x40, 4, data, kAccessForceExtUnit), 1);
    EXPECT_TRUE(AllClass(Take()));

    ASSERT_TRUE(DeviceLibraryStartup(0));
    const std::uint8_t more[4] = {9, 8, 7, 6};
    ASSERT_EQ(DA_Eep16Write(0, 0x44, 4, more, 0), 1);
    ASSERT_EQ(DA_Eep16Fill(0, 0x100, 0x20, 0), 1);
    ASSERT_EQ(DA_Eep16WriteTag(0, 0), 1);
    const auto eeprom = Chip().EepromBytes();
    // Byte 0x40 holds the first byte of the forced write. Byte 0x47 is the last byte of the write
    // at 0x44. The tag puts 0xA5 at byte 1. The fill of 0x20 bytes leaves 0xFF at 0x100 to 0x11F.
    EXPECT_EQ(eeprom[0x40], 1);
    EXPECT_EQ(eeprom[0x47], 6);
    EXPECT_EQ(eeprom[1], 0xA5);
    for (int i = 0x100; i < 0x120; ++i)
        EXPECT_EQ(eeprom[i], 0xFF) << i;
    std::uint8_t back[8] = {};
    ASSERT_EQ(DA_Eep16Read(0, 0x40, 8, back, 0), 1);
    // back[4] is address 0x44, the first byte of the second write (9).
    EXPECT_EQ(back[4], 9);
}

TEST_F(DeviceApiTest, DataControlSizeGrantedByTheChip) {
    Open("[chip]\nmax_data_size = 32\n");
    std::uint16_t size = 64;
    // Asking for 64 fails when the chip allows at most 32, but the granted 32 is written back
    // through the reference and the chip uses it.
    EXPECT_EQ(DA_SetDataControlSize(0, size), 0);
    EXPECT_EQ(size, 32);
    EXPECT_EQ(Chip().DataControlSize(), 32);
    std::uint8_t id[2] = {};
    ASSERT_EQ(DA_ReadMem(0, 0xFE21, 2, id, kAccessForceExtUnit), 1);
    // Unit reads still work at the smaller size: 0x11 is the low byte of 0xD011.
    EXPECT_EQ(id[0], 0x11);
}

TEST_F(DeviceApiTest, VendorOnlyCommandsAndTheirResults) {
    Open();
    EXPECT_EQ(DA_VendorCmd70Set(1), 1);
    const Transfer t = Take().at(0);
    // Setting 1 is sent as vendor request 0x70 with wValue 5.
    EXPECT_EQ(t.bRequest, 0x70);
    EXPECT_EQ(t.wValue, 5);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(DA_OtpRead(0, 0, 8, buffer), 1);  // the extension unit carries OTP reads
    EXPECT_TRUE(AllClass(Take()));
}

TEST_F(DeviceApiTest, LongVendorWriteLandsInTheChipInPieces) {
    Open();
    std::vector<std::uint8_t> data(5000);
    // Each byte is the low 8 bits of i * 31 + 7, so the two pieces hold different data.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    ASSERT_EQ(DA_WriteMem(0, 0x3000, 5000, data.data(), 0), 1);
    const auto written = Take();
    // 5000 bytes by vendor requests go as 4096 bytes at 0x3000, then 904 bytes at 0x4000 (4096 +
    // 904 = 5000).
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].wIndex, 0x3000);
    EXPECT_EQ(written[0].wLength, 4096);
    EXPECT_EQ(written[1].wIndex, 0x3000 + 4096);
    EXPECT_EQ(written[1].wLength, 904);
    std::vector<std::uint8_t> back(5000);
    ASSERT_EQ(DA_ReadMem(0, 0x3000, 5000, back.data(), kAccessForceExtUnit), 1);
    EXPECT_EQ(back, data);
}

TEST_F(DeviceApiTest, ChipWithAnotherVendorsExtensionCodeNeverBecomesCurrent) {
    // An extension code other than 0x1209 stops the open: no device node, and later calls fail.
    Start({"[chip]\next_code = 0x045E\n"});
    EXPECT_EQ(DA_OpenByIndex(0), 0u);
    EXPECT_EQ(DA_GetDeviceNode(), 0u);
    std::uint8_t id[2] = {};
    EXPECT_EQ(DA_ReadMem(0, 0xFE21, 2, id, 0), 0);
}

TEST_F(DeviceApiTest, Eeprom8EraseAndTagOnBothTransports) {
    Open("[chip]\nmemory = eeprom8\n");
    const std::uint32_t size = static_cast<std::uint32_t>(Chip().EepromBytes().size());
    const std::uint8_t data[3] = {0x12, 0x34, 0x56};
    // Both passes run on the same EEPROM, so the second pass starts from the tagged state the
    // first left. Erasing the whole size sets every byte to 0xFF before the tag writes 0xA5 at
    // byte 1.
    for (std::uint32_t flags : {0u, kAccessForceExtUnit}) {
        ASSERT_EQ(DA_Eep8Write(0, 0x20, 3, data, flags), 1) << flags;
        EXPECT_EQ(Chip().EepromBytes()[0x21], 0x34) << flags;
        ASSERT_EQ(DA_Eep8Erase(0, size, flags), 1) << flags;
        const auto erased = Chip().EepromBytes();
        EXPECT_TRUE(std::all_of(erased.begin(), erased.end(), [](std::uint8_t b) {
            return b == 0xFF;
        })) << flags;
        ASSERT_EQ(DA_Eep8WriteTag(0, flags), 1) << flags;
        EXPECT_EQ(Chip().EepromBytes()[1], 0xA5) << flags;
        std::uint8_t back[2] = {};
        ASSERT_EQ(DA_Eep8Read(0, 0, 2, back, flags), 1) << flags;
        EXPECT_EQ(back[1], 0xA5) << flags;
    }
}

TEST_F(DeviceApiTest, OtpWriteLandsAndReadsBack) {
    Open("[chip]\nmemory = otp\n");
    const std::uint8_t data[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    // The eight bytes land at OTP offset 0x100, sent as class transfers only.
    ASSERT_EQ(DA_OtpWrite(0, 0x100, 20, 8, data), 1);
    EXPECT_TRUE(AllClass(Take()));
    const auto otp = Chip().OtpBytes();
    EXPECT_TRUE(std::equal(data, data + 8, otp.begin() + 0x100));
    std::uint8_t back[8] = {};
    ASSERT_EQ(DA_OtpRead(0, 0x100, 8, back), 1);
    EXPECT_TRUE(std::equal(data, data + 8, back));
}

// A device whose transports are the extension unit only (it kept its capabilities after a
// reset): the vendor-request-only commands fail without sending anything.
class ExtUnitOnlyDeviceTest : public DeviceFixture {
protected:
    // The test makes the device current by hand, so it is closed here before the fixture shuts the
    // library down.
    void TearDown() override {
        CCurrentDevice::Instance().Close();
        DeviceFixture::TearDown();
    }
};

TEST_F(ExtUnitOnlyDeviceTest, EraseBlockNeedsVendorRequests) {
    FakeChip chip;
    // Without vendor requests, the probe leaves the extension unit as the only transport.
    chip.vendorRequests = false;
    backend.Add(chip);
    auto record = std::make_unique<DeviceRecord>();
    ASSERT_EQ(OpenDeviceRecord(backend.Chip().node, *record), 0u);
    ASSERT_TRUE(ProbeCapabilities(*record));
    // The probed record is wrapped and made current. The transfers of the open and the probe are
    // then cleared so the checks below see only the calls.
    CCurrentDevice::Instance().Set(std::make_unique<CZynCam>(std::move(record)), 1);
    backend.ClearTransfers();
    EXPECT_EQ(DA_SpiEraseBlock(0, 0, 1), 0);
    std::uint8_t length = 4;
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(DA_VendorCmd70Get(1, buffer, length), 0);
    EXPECT_TRUE(backend.Transfers().empty());
    // Selected commands take the extension unit.
    EXPECT_EQ(DA_ReadMem(0, 0x10, 4, buffer, 0), 1);
    EXPECT_TRUE(backend.Transfers().at(0).IsCommandBlock());
}

}  // namespace
}  // namespace uafw::test
