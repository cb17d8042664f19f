// SPDX-License-Identifier: MIT
// The extension-unit transport: command blocks, data pieces with the remainder rule, the
// large-transfer split, status read-back and clear, the data control size, the command lock.
#include "device/DeviceLocks.h"
#include "device/ExtUnit.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <thread>

#include "device_fixture.h"
#include "platform/Clock.h"

namespace uafw::test {
namespace {

// Keeps only the command blocks, one per transaction, so tests can count transactions and read
// their P fields.
std::vector<Transfer> CommandBlocks(const std::vector<Transfer>& transfers) {
    std::vector<Transfer> blocks;
    for (const Transfer& t : transfers)
        if (t.IsCommandBlock())
            blocks.push_back(t);
    return blocks;
}

// Counts the transfers for which the given member predicate, such as &Transfer::IsGetData, returns
// true.
int Count(const std::vector<Transfer>& transfers, bool (Transfer::*kind)() const) {
    int n = 0;
    for (const Transfer& t : transfers)
        n += (t.*kind)() ? 1 : 0;
    return n;
}

class ExtUnitTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        FakeChip chip;
        for (std::size_t i = 0; i < chip.mem.size(); ++i)
            chip.mem[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
        backend.Add(chip);
        record = AttachRecord();
        eu = std::make_unique<CExtUnit>(*record, backend.Chip().unitId);
        // Drops the transfers of the setup so that each test sees only its own.
        Take();
    }
    void TearDown() override {
        // The unit was built on *record, so it is destroyed before the record.
        eu.reset();
        record.reset();
        DeviceFixture::TearDown();
    }
    // Sets the data control size on device and transport.
    void UseDataSize(std::uint16_t size) {
        // ChangeDataControlSize takes the size by reference and may rewrite it, so it gets a copy;
        // a result of 1 means the asked size took effect.
        std::uint16_t n = size;
        ASSERT_EQ(eu->ChangeDataControlSize(n), 1);
        Take();
    }

    std::unique_ptr<DeviceRecord> record;
    std::unique_ptr<CExtUnit> eu;
};

// The block goes out as a class SET to the interface (0x21, 0x01) on selector 10. Its eight bytes
// are 0x00, opcode 0xC2, then P1 = 0x1234, P2 = 4 and P3 = 0, each little-endian. The data comes
// back as one 8-byte piece, since 8 is the data control size in effect.
TEST_F(ExtUnitTest, CommandBlockLayoutAndAddressing) {
    std::uint8_t data[4] = {};
    ASSERT_EQ(eu->ReadMem(0x1234, 4, data, nullptr, nullptr), S_OK);
    const auto transfers = Take();
    ASSERT_EQ(transfers.size(), 2u);
    const Transfer& cmd = transfers[0];
    EXPECT_EQ(cmd.bmRequestType, 0x21);
    EXPECT_EQ(cmd.bRequest, 0x01);
    EXPECT_EQ(cmd.wValue, 0x0A00);
    EXPECT_EQ(cmd.wIndex, (backend.Chip().unitId << 8) | backend.Chip().acInterface);
    EXPECT_EQ(cmd.out, (std::vector<std::uint8_t>{0x00, 0xC2, 0x34, 0x12, 0x04, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(transfers[1].IsGetData());
    EXPECT_EQ(transfers[1].wLength, 8);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(data[i], backend.Chip().mem[0x1234 + i]);
}

struct SplitCase {
    std::uint32_t length;
    // The expected P2 of each transaction, in order.
    std::vector<std::uint16_t> lengths;  // P2 of each transaction
};

class ExtUnitSplitTest : public ExtUnitTest, public ::testing::WithParamInterface<SplitCase> {};

// At data control size 1024, each transaction's P1 must be the low 16 bits of the running address.
// For example, in the 0x18001 case the third transaction starts at 0x10000 and so carries P1 = 0.
TEST_P(ExtUnitSplitTest, ReadSplitsIntoTransactionsAndDeliversEveryByte) {
    UseDataSize(1024);
    const SplitCase& c = GetParam();
    // One extra byte preset to 0xEE catches any write past the requested length.
    std::vector<std::uint8_t> data(c.length + 1, 0xEE);
    ASSERT_EQ(eu->ReadMem(0, c.length, data.data(), nullptr, nullptr), S_OK);
    const auto blocks = CommandBlocks(Take());
    ASSERT_EQ(blocks.size(), c.lengths.size());
    std::uint32_t addr = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].P(2), c.lengths[i]) << "transaction " << i;
        EXPECT_EQ(blocks[i].P(1), addr & 0xFFFF) << "transaction " << i;
        addr += c.lengths[i];
    }
    for (std::uint32_t i = 0; i < c.length; ++i)
        ASSERT_EQ(data[i], backend.Chip().mem[i]) << "byte " << i;
    EXPECT_EQ(data[c.length], 0xEE);  // nothing past the length
}

// In these cases a length up to 0xFFFF goes in one transaction, while a longer one is cut into
// 0x8000 pieces until the rest fits. So 0x10000 gives 0x8000 + 0x8000, and 0x18001 leaves 0x10001
// after one piece, then 0x8001, which is sent whole.
INSTANTIATE_TEST_SUITE_P(Lengths, ExtUnitSplitTest,
                         ::testing::Values(SplitCase{0xFFFF, {0xFFFF}},
                                           SplitCase{0x10000, {0x8000, 0x8000}},
                                           SplitCase{0x18001, {0x8000, 0x8000, 0x8001}},
                                           SplitCase{5, {5}}));

// A zero-length read or write returns S_OK without any transfer, not even a command block.
TEST_F(ExtUnitTest, ZeroLengthSendsNothing) {
    std::uint8_t data[1] = {};
    EXPECT_EQ(eu->ReadMem(0x100, 0, data, nullptr, nullptr), S_OK);
    EXPECT_EQ(eu->WriteMem(0x100, 0, data, nullptr, nullptr), S_OK);
    EXPECT_TRUE(Take().empty());
}

TEST_F(ExtUnitTest, ShortReadUsesTheRemainderPathAndDeliversOnlyTheRequestedBytes) {
    std::uint8_t data[8];
    std::fill(std::begin(data), std::end(data), 0xEE);
    ASSERT_EQ(eu->ReadMem(0x40, 3, data, nullptr, nullptr), S_OK);
    const auto transfers = Take();
    ASSERT_EQ(transfers.size(), 2u);
    // For a 3-byte read the device still sends a full 8-byte piece; only the first 3 bytes are
    // copied, so bytes 3 to 7 keep their 0xEE.
    EXPECT_EQ(transfers[1].wLength, 8);  // the device sends a full piece
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(data[i], backend.Chip().mem[0x40 + i]);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(data[i], 0xEE);
}

// Ten bytes at piece size 8 give one command block and two SET pieces, the second padded with
// zeros to 8. The progress callback gets the real byte count of each piece (8, then 2), not the
// padded size.
TEST_F(ExtUnitTest, TenByteWriteSendsTwoPiecesTheSecondZeroPadded) {
    const std::uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::vector<std::uint32_t> progress;
    // ctx is &progress, passed to WriteMem alongside the callback.
    auto record = [](void* ctx, std::uint32_t n) {
        static_cast<std::vector<std::uint32_t>*>(ctx)->push_back(n);
    };
    ASSERT_EQ(eu->WriteMem(0x200, 10, data, record, &progress), S_OK);
    const auto transfers = Take();
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_EQ(transfers[1].out, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(transfers[2].out, (std::vector<std::uint8_t>{9, 10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(progress, (std::vector<std::uint32_t>{8, 2}));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(backend.Chip().mem[0x200 + i], data[i]);
}

TEST_F(ExtUnitTest, FailureInTheThirdPieceGivesDoneOffsetSixteen) {
    std::uint8_t data[40] = {};
    // SetCmd sends the command block alone, so ReadDataBlock can be tested on its data phase by
    // itself.
    ASSERT_EQ(eu->SetCmd(ExtUnitCmd{0x00, 0xC2, 0, 40, 0}), S_OK);
    // The third transfer after this point, the third data piece, is made to fail.
    backend.FailTransfer(backend.TransferCount() + 3, uafw::usb::kErrGenFailure);
    std::uint32_t done = 0xDEAD;
    EXPECT_EQ(eu->ReadDataBlock(data, 40, done), 0x8007001Fu);
    // done counts only whole pieces delivered before the failure: two pieces of 8 bytes give 16.
    EXPECT_EQ(done, 16u);
    const auto transfers = Take();
    EXPECT_EQ(Count(transfers, &Transfer::IsGetData), 3);  // nothing after the failing piece

    // Through a command, the failure is followed by the status read-back and the status clear.
    backend.FailTransfer(backend.TransferCount() + 4, uafw::usb::kErrGenFailure);
    EXPECT_EQ(eu->ReadMem(0, 40, data, nullptr, nullptr), 0x8007001Fu);
    const auto command = Take();
    ASSERT_EQ(command.size(), 6u);
    EXPECT_TRUE(command[3].IsGetData());
    EXPECT_TRUE(command[4].IsGetCmd());
    EXPECT_TRUE(command[5].IsCommandBlock());
    EXPECT_EQ(command[5].out, (std::vector<std::uint8_t>{0xFF, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(backend.Chip().status, 0);  // cleared
}

TEST_F(ExtUnitTest, AfterAnUnplugTheCommandFailsWithoutStatusReadBack) {
    std::uint8_t data[16] = {};
    // The unplug takes effect after one transfer, so the command block succeeds and the first data
    // piece fails as not connected. No status read-back follows, since the device cannot answer.
    backend.UnplugAfter(backend.TransferCount() + 1);  // the command block still goes through
    EXPECT_EQ(eu->ReadMem(0, 16, data, nullptr, nullptr), kHrDeviceNotConnected);
    const auto transfers = Take();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_TRUE(transfers[1].IsGetData());
    EXPECT_EQ(Count(transfers, &Transfer::IsGetCmd), 0);
    EXPECT_EQ(eu->EraseFlash(), kHrDeviceNotConnected);
    EXPECT_EQ(Take().size(), 1u);  // just the command block, no read-back, no clear
}

// Failing the very first transfer, the command block itself, still leads to the read-back and the
// 0xFF clear block.
TEST_F(ExtUnitTest, RefusedCommandBlockReadsTheStatusBack) {
    backend.FailTransfer(backend.TransferCount() + 1, uafw::usb::kErrGenFailure);
    EXPECT_EQ(eu->EraseFlash(), 0x8007001Fu);
    const auto transfers = Take();
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_TRUE(transfers[1].IsGetCmd());
    EXPECT_EQ(transfers[2].out[0], 0xFF);
}

// The text is the label, then " error " and the result in lowercase hex, then the status name when
// the read-back succeeded. An unknown status (0x42) gives a generic text ending in a newline. A
// failed read-back gives its own error code instead. The not-connected result is appended to the
// label directly, with no separator.
TEST(ExtUnitErrorText, ComposesLabelResultAndStatusName) {
    EXPECT_EQ(FormatExtUnitError("ReadMem GetData 0x10", 0x8007001F, true, 5, 0),
              "ReadMem GetData 0x10 error 8007001f, VCMD_STS_ERR_LEN");
    EXPECT_EQ(FormatExtUnitError("EraseFlash SetCmd", 0x8007001F, true, 0x42, 0),
              "EraseFlash SetCmd error 8007001f, Undefined ExtUnit error code\n");
    EXPECT_EQ(FormatExtUnitError("WriteMem SetCmd", 0x8007001F, false, 0, 0x800705B4),
              "WriteMem SetCmd error 8007001f, and fail to get err_code 800705b4");
    EXPECT_EQ(FormatExtUnitError("ReadMem SetCmd", kHrDeviceNotConnected, true, 5, 0),
              "ReadMem SetCmdDevice not connected");
    EXPECT_STREQ(ExtUnitStatusName(0xFE), "VCMD_STS_RET_NO_ERR");
    EXPECT_STREQ(ExtUnitStatusName(9), "VCMD_STS_HW_ERR");
}

// Asking for the size already in effect (8) succeeds without any transfer.
TEST_F(ExtUnitTest, ChangeDataControlSizeToTheSizeInEffectSendsNothing) {
    std::uint16_t size = 8;
    EXPECT_EQ(eu->ChangeDataControlSize(size), 1);
    EXPECT_TRUE(Take().empty());
}

// The chip allows at most 32 bytes. The request goes out as opcode 0x16 with P2 = 64, then a
// 2-byte GET_LEN (0x85) on selector 11 reads back the granted size. Because that is less than
// asked, the result is 0, but both the caller's size and the unit take 32.
TEST_F(ExtUnitTest, DeviceGrantingLessLeavesTheGrantedSize) {
    backend.Chip().maxDataSize = 32;
    std::uint16_t size = 64;
    EXPECT_EQ(eu->ChangeDataControlSize(size), 0);
    EXPECT_EQ(size, 32);
    EXPECT_EQ(eu->DataControlSize(), 32);
    const auto transfers = Take();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].out, (std::vector<std::uint8_t>{0x00, 0x16, 0, 0, 64, 0, 0, 0}));
    EXPECT_EQ(transfers[1].bRequest, 0x85);
    EXPECT_EQ(transfers[1].wValue, 0x0B00);
    EXPECT_EQ(transfers[1].wLength, 2);
    // Later pieces use the granted size.
    std::uint8_t data[32] = {};
    ASSERT_EQ(eu->ReadMem(0, 32, data, nullptr, nullptr), S_OK);
    // Transfer 1 is the first data piece: 32 bytes now fit one piece of 32.
    EXPECT_EQ(Take().at(1).wLength, 32);
}

// Zero and anything above 1024 are refused before any transfer, and the caller's size is rewritten
// to the 8 in effect; 1024 itself is accepted.
TEST_F(ExtUnitTest, ChangeDataControlSizeRefusesSizesTheDataBufferCannotHold) {
    for (std::uint16_t asked : {std::uint16_t{0}, std::uint16_t{1025}, std::uint16_t{4096}}) {
        std::uint16_t size = asked;
        EXPECT_EQ(eu->ChangeDataControlSize(size), 0) << asked;
        EXPECT_EQ(size, 8) << asked;
    }
    EXPECT_TRUE(Take().empty());
    std::uint16_t size = 1024;
    EXPECT_EQ(eu->ChangeDataControlSize(size), 1);
    EXPECT_EQ(eu->DataControlSize(), 1024);
}

TEST_F(ExtUnitTest, ChangeDataControlSizeFailureKeepsTheSize) {
    // The command block is the first transfer, so the GET_LEN read-back is the second.
    backend.FailTransfer(backend.TransferCount() + 2, uafw::usb::kErrGenFailure);  // GET_LEN
    std::uint16_t size = 64;
    EXPECT_EQ(eu->ChangeDataControlSize(size), 0);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(eu->DataControlSize(), 8);
}

// The 24-bit flash address 0x123456 is split into its low word 0x3456 in P1 and its high word
// 0x0012 in P3, with the length in P2.
TEST_F(ExtUnitTest, SpiReadCarriesTheHighAddressWordInP3) {
    backend.Chip().flash[0x123456] = 0x5A;
    std::uint8_t data[1] = {};
    ASSERT_EQ(eu->SPI_SF_Read(0x123456, 1, data, 0, nullptr, nullptr), S_OK);
    const auto cmd = Take().at(0);
    EXPECT_EQ(cmd.out[0], 0x02);
    EXPECT_EQ(cmd.out[1], 0xC2);
    EXPECT_EQ(cmd.P(1), 0x3456);
    EXPECT_EQ(cmd.P(2), 1);
    EXPECT_EQ(cmd.P(3), 0x0012);
    EXPECT_EQ(data[0], 0x5A);
}

// Status is fetched in 8-byte blocks with opcode 0xCD, where P1 is the block index and P2 is 8:
// 104 bytes take 13 exchanges.
TEST_F(ExtUnitTest, DeviceStatusGoesBlockByBlock) {
    for (std::size_t i = 0; i < 104; ++i)
        backend.Chip().statusBlock[i] = static_cast<std::uint8_t>(i + 1);
    std::uint8_t status[104] = {};
    ASSERT_EQ(eu->GetDevStatus(0, status, 104), S_OK);
    auto blocks = CommandBlocks(Take());
    ASSERT_EQ(blocks.size(), 13u);
    for (std::uint16_t k = 0; k < 13; ++k) {
        EXPECT_EQ(blocks[k].out[1], 0xCD);
        EXPECT_EQ(blocks[k].P(1), k);
        EXPECT_EQ(blocks[k].P(2), 8);
    }
    for (std::size_t i = 0; i < 104; ++i)
        EXPECT_EQ(status[i], i + 1);

    std::uint8_t shorter[104];
    std::fill(std::begin(shorter), std::end(shorter), 0xEE);
    // 100 bytes also need 13 exchanges: 12 * 8 = 96, and the last exchange copies the remaining 4.
    ASSERT_EQ(eu->GetDevStatus(0, shorter, 100), S_OK);
    EXPECT_EQ(CommandBlocks(Take()).size(), 13u);
    EXPECT_EQ(shorter[99], 100);
    EXPECT_EQ(shorter[100], 0xEE);  // the 13th exchange copied only 4 bytes
}

// Each byte gets its own opcode 0x8C exchange, with P1 = address + i and P2 = 1. Reading the same
// addresses back returns the written bytes.
TEST_F(ExtUnitTest, PhyAccessIsOneExchangePerByte) {
    const std::uint8_t in[3] = {0xA1, 0xB2, 0xC3};
    ASSERT_EQ(eu->WritePhy(0x300, 3, in), S_OK);
    auto blocks = CommandBlocks(Take());
    ASSERT_EQ(blocks.size(), 3u);
    for (std::uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(blocks[i].out[1], 0x8C);
        EXPECT_EQ(blocks[i].P(1), 0x300 + i);
        EXPECT_EQ(blocks[i].P(2), 1);
    }
    std::uint8_t out[3] = {};
    ASSERT_EQ(eu->ReadPhy(0x300, 3, out), S_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), std::vector<std::uint8_t>(in, in + 3));
}

// The address must be a multiple of a nonzero sector size, or E_INVALIDARG comes back with nothing
// sent. A valid erase at 0x12000 carries P1 = 0x2000 (the low word), P2 = 0 and P3 = 0x0001 (the
// high word).
TEST_F(ExtUnitTest, SectorEraseOffItsAlignmentSendsNothing) {
    EXPECT_EQ(eu->SPI_SF_EraseSector(0x1001, 0x1000), E_INVALIDARG);
    EXPECT_EQ(eu->SPI_SF_EraseSector(0x1000, 0), E_INVALIDARG);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(eu->SPI_SF_EraseSector(0x12000, 0x1000), S_OK);
    const auto cmd = Take().at(0);
    EXPECT_EQ(cmd.out, (std::vector<std::uint8_t>{0x02, 0x05, 0x00, 0x20, 0, 0, 0x01, 0x00}));
}

// Each of these returns E_NOTIMPL without touching the bus.
TEST_F(ExtUnitTest, CommandsTheUnitDoesNotCarryReturnNotImplemented) {
    std::uint8_t b[4] = {};
    std::uint8_t n = 4;
    EXPECT_EQ(eu->SPI_SF_EraseBlock(0, 0x10000, 1), E_NOTIMPL);
    EXPECT_EQ(eu->ExtMem_Read(0, 4, b, 0, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(eu->VendorCmd70_Get(0, b, n), E_NOTIMPL);
    EXPECT_EQ(eu->Reserved41(0), E_NOTIMPL);
    EXPECT_TRUE(Take().empty());
}

// Register 0x20010 at width 1 sends opcode 0xCA with P1 = 0x0010, P2 = 2 and P3 = 0x0002 (the high
// word). The reply still holds two bytes, but only the low byte 0x34 lands in the value. At width
// 2 both bytes give 0x1234 little-endian. Writes send one or two bytes of the value in the same
// way, and width 3 is refused without a transfer.
TEST_F(ExtUnitTest, RegisterWidthDecidesTheBytesUsed) {
    backend.Chip().mem[0x10] = 0x34;
    backend.Chip().mem[0x11] = 0x12;
    std::uint16_t value = 0xFFFF;
    ASSERT_EQ(eu->I2CRead(1u, 0x20010u, value), S_OK);
    EXPECT_EQ(value, 0x0034);
    const auto cmd = Take().at(0);
    EXPECT_EQ(cmd.out, (std::vector<std::uint8_t>{0x00, 0xCA, 0x10, 0x00, 2, 0, 0x02, 0x00}));
    ASSERT_EQ(eu->I2CRead(2u, 0x10u, value), S_OK);
    EXPECT_EQ(value, 0x1234);
    Take();

    EXPECT_EQ(eu->I2CWrite(1u, 0x10u, std::uint16_t{0xBEEF}), S_OK);
    EXPECT_EQ(Take().at(1).out, (std::vector<std::uint8_t>{0xEF, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(eu->I2CWrite(2u, 0x10u, std::uint16_t{0xBEEF}), S_OK);
    EXPECT_EQ(Take().at(1).out, (std::vector<std::uint8_t>{0xEF, 0xBE, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(eu->I2CRead(3u, 0x10u, value), E_INVALIDARG);
    EXPECT_TRUE(Take().empty());
}

TEST_F(ExtUnitTest, SinglePieceI2CRefusesMoreThanOnePiece) {
    std::uint8_t data[16] = {};
    EXPECT_EQ(eu->I2CRandomRead(0x1A0, 16, data), E_INVALIDARG);  // 16 > data control size 8
    EXPECT_TRUE(Take().empty());
    ASSERT_EQ(eu->I2CRandomWrite(0x1A0, 2, data), S_OK);
    const auto cmd = Take().at(0);
    EXPECT_EQ(cmd.out[1], 0xB1);
    EXPECT_EQ(cmd.P(1), 0xA0);  // the slave address's low 8 bits
    EXPECT_EQ(cmd.P(2), 2);
}

// The offset and length given to I2CLongWrite, and the expected (P1, P2) of each piece.
struct LongWriteCase {
    std::uint32_t offset;
    std::uint32_t length;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pieces;  // P1, P2
};

class LongWriteTest : public ExtUnitTest, public ::testing::WithParamInterface<LongWriteCase> {};

// Pieces hold at most 64 bytes, and P3 carries the first argument in each one. In these cases bit
// 15 of the offset survives only in a first piece of a full 64 bytes. A short lone piece, and
// every later piece, carries the offset with bit 15 cleared, advanced by the bytes already sent:
// 100 bytes at 0x8000 give (0x8000, 64) then (0x0040, 36).
TEST_P(LongWriteTest, OffsetBit15FollowsTheStepping) {
    const LongWriteCase& c = GetParam();
    std::vector<std::uint8_t> data(c.length, 0x11);
    ASSERT_EQ(eu->I2CLongWrite(0x0055, c.offset, c.length, data.data()), S_OK);
    const auto blocks = CommandBlocks(Take());
    ASSERT_EQ(blocks.size(), c.pieces.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].out[1], 0xB0);
        EXPECT_EQ(blocks[i].P(1), c.pieces[i].first) << "piece " << i;
        EXPECT_EQ(blocks[i].P(2), c.pieces[i].second) << "piece " << i;
        EXPECT_EQ(blocks[i].P(3), 0x0055);
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, LongWriteTest,
                         ::testing::Values(LongWriteCase{0x8000, 64, {{0x8000, 64}}},
                                           LongWriteCase{0x8000, 10, {{0x0000, 10}}},
                                           LongWriteCase{0x8000, 100, {{0x8000, 64}, {0x0040, 36}}},
                                           LongWriteCase{0x8000, 128, {{0x8000, 64}, {0x0040, 64}}},
                                           LongWriteCase{0x0010, 64, {{0x0010, 64}}}));

// 0x14000 bytes at data size 1024 give two 0x91 transactions: 0x8000 bytes at 0, then the
// remaining 0xC000 at 0x8000, which fits one transaction. Every data byte sent is 0xFF.
TEST_F(ExtUnitTest, EepromFillUnderOneLockInLargePieces) {
    UseDataSize(1024);
    ASSERT_EQ(eu->I2C_EEP16_Erase(0x14000), S_OK);
    const auto transfers = Take();
    const auto blocks = CommandBlocks(transfers);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].out[1], 0x91);
    EXPECT_EQ(blocks[0].P(1), 0x0000);
    EXPECT_EQ(blocks[0].P(2), 0x8000);
    EXPECT_EQ(blocks[1].P(1), 0x8000);
    EXPECT_EQ(blocks[1].P(2), 0xC000);  // the rest fits one transaction
    for (const Transfer& t : transfers) {
        if (t.IsSetData()) {
            for (std::uint8_t b : t.out)
                ASSERT_EQ(b, 0xFF);
        }
    }
}

// The check goes out as opcode 0xD0 with P2 = 8, and the result here is true.
TEST_F(ExtUnitTest, QualifyChecksTheSignature) {
    EXPECT_TRUE(eu->DevQualify());
    const auto transfers = Take();
    EXPECT_EQ(transfers.at(0).out, (std::vector<std::uint8_t>{0x00, 0xD0, 0, 0, 8, 0, 0, 0}));
}

// ---- the command lock ----------------------------------------------------------------------

TEST_F(ExtUnitTest, CommandWaitsTenSecondsForTheLockThenFailsWithoutSending) {
    // The holder waits in real time: the virtual clock below is the whole process's clock.
    std::promise<void> taken;
    std::promise<void> release;
    // The holder takes the command lock in another thread of this process.
    std::thread holder([&, released = release.get_future()] {
        uafw::NamedMutex lock(DeviceLockName(kCommandLockName));
        // taken is set on failure too, so the main thread never waits forever, though the lock is
        // then not held.
        if (lock.WaitRealTime(5000) != uafw::MutexWait::kAcquired) {
            taken.set_value();
            return;
        }
        taken.set_value();
        released.wait();
        lock.Release();
    });
    // The calls below must start only once the lock is held elsewhere.
    taken.get_future().wait();
    {
        uafw::FakeClock clock(1000);
        uafw::ScopedClock scoped(clock);
        std::uint8_t data[8] = {};
        // On the virtual clock that starts at 1000, the failed wait ends at least 10000 ms later.
        EXPECT_EQ(eu->ReadMem(0, 8, data, nullptr, nullptr), kHrLockFailed);
        EXPECT_GE(clock.NowMs(), 1000u + 10000u);
        std::uint16_t size = 64;
        // ChangeDataControlSize and DevQualify also fail on the held lock, and the size stays 8.
        EXPECT_EQ(eu->ChangeDataControlSize(size), 0);
        EXPECT_EQ(size, 8);
        EXPECT_FALSE(eu->DevQualify());
    }
    // The lock is released only after the virtual clock's scope has ended.
    release.set_value();
    holder.join();
    // No transfer was recorded from any of the three calls made while the lock was held.
    EXPECT_TRUE(Take().empty());
    std::uint8_t data[8] = {};
    // Once the lock is free again, the same read succeeds.
    EXPECT_EQ(eu->ReadMem(0, 8, data, nullptr, nullptr), S_OK);
}

}  // namespace
}  // namespace uafw::test
