// SPDX-License-Identifier: MIT
// Bringing the virtual chip into its ROM loader and back: MP_OpenRomDevice, MP_ResetToRomCode and
// the reset request kinds, in virtual time (the chip leaves the bus and comes back with a new
// device node).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flow/MpFlow4.h"
#include "flow_fixture.h"
#include "platform/OperationLog.h"

namespace {

using uafw::flowtest::BuiltInImage;
using uafw::flowtest::FlowSimFixture;
using uafw::flowtest::Posted;

class RomBringUp : public FlowSimFixture {
protected:
    void Open(const std::string& chip, bool withImage = true) {
        Start({chip}, withImage ? BuiltInImage() : std::vector<std::uint8_t>{});
        ASSERT_EQ(m_flow.MP_OpenDevice(0), 1);
        ASSERT_EQ(m_flow.MP_RefreshDeviceInfo(), 1);
        m_node = m_flow.m_hDevice;
        m_window.Clear();
    }

    CMpFlow4 m_flow;
    std::uint32_t m_node = 0;
};

// reenum_ms = 1500 makes the chip take 1500 ms of virtual time to come back, so the open must have
// waited at least that long. Afterwards the chip sits in its ROM loader under the node the bus now
// reports, the access flags are cleared, and the only post is the wait-reset status, which
// g_ErrCode also holds.
TEST_F(RomBringUp, ChipRunningItsCodeIsResetIntoTheRomLoaderAndReopened) {
    Open("[chip]\nreenum_ms = 1500\n");
    ASSERT_TRUE(Chip().RunningCode());
    ASSERT_EQ(m_flow.m_strDeviceMode, "SPI");
    const std::uint64_t before = m_clock.NowMs();
    EXPECT_EQ(m_flow.MP_OpenRomDevice(), 1);
    EXPECT_GE(m_clock.NowMs() - before, 1500u);
    EXPECT_FALSE(Chip().RunningCode());
    EXPECT_EQ(Chip().BootMode(), 0);
    EXPECT_NE(m_flow.m_hDevice, m_node);
    EXPECT_EQ(m_flow.m_hDevice, DA_GetDeviceNode());
    EXPECT_EQ(m_flow.m_dwAccessFlags, 0u);
    EXPECT_EQ(m_window.Posts(), (std::vector<Posted>{{kMsgStatus, kStatusWaitReset}}));
    EXPECT_EQ(g_ErrCode, kStatusWaitReset);
    // The reopened chip answers through the new handle.
    std::int32_t inCache = -1;
    m_flow.MP_InCacheTest(inCache);
    EXPECT_EQ(inCache, 0);
}

// With bank copy on, the reset leaves bit 0x02 of 0xD6AD set and bit 0x20 clear.
TEST_F(RomBringUp, BankCopyIsSwitchedOnAfterTheResetOfA7050) {
    Open("[chip]\n");
    m_flow.m_bBankCopyOn = 1;
    ASSERT_EQ(m_flow.MP_OpenRomDevice(), 1);
    EXPECT_EQ(ChipByte(0xD6AD) & 0x22, 0x02);
}

// Both cases start from 0x22: with bank copy off only 0x20 stays set, with it on only 0x02.
struct InRomCase {
    std::int32_t bankCopy;
    std::uint8_t expected;  // 0xD6AD after, from 0x22 before
};

class AlreadyInRom : public RomBringUp, public ::testing::WithParamInterface<InRomCase> {};

// boot_rom = 1 opens the chip already in ROM mode, so the open keeps the node and posts nothing.
// It only sets m_byRomMode, which is cleared first so the change shows, and the bank bits.
TEST_P(AlreadyInRom, ChipInItsRomLoaderIsNotResetOnlyTheBankControlIsSet) {
    Open("[chip]\nboot_rom = 1\n");
    ASSERT_EQ(m_flow.m_strDeviceMode, "ROM");
    SetChipByte(0xD6AD, 0x22);
    m_flow.m_bBankCopyOn = GetParam().bankCopy;
    m_flow.m_byRomMode = 0;
    EXPECT_EQ(m_flow.MP_OpenRomDevice(), 1);
    EXPECT_EQ(m_flow.m_hDevice, m_node);
    EXPECT_EQ(m_flow.m_byRomMode, 1);
    EXPECT_EQ(ChipByte(0xD6AD), GetParam().expected);
    EXPECT_TRUE(m_window.Posts().empty());
}

INSTANTIATE_TEST_SUITE_P(BankCopy, AlreadyInRom,
                         ::testing::Values(InRomCase{0, 0x20}, InRomCase{1, 0x02}),
                         [](const auto& info) {
                             return info.param.bankCopy ? std::string("On") : std::string("Off");
                         });

// No reset here either: besides the kept node, the only visible effect is the byte at 0xFED0.
TEST_F(RomBringUp, ChipD010InItsRomLoaderGetsFED0Set) {
    Open("[chip]\nid = 0xD010\nboot_rom = 1\n");
    EXPECT_EQ(m_flow.MP_OpenRomDevice(), 1);
    EXPECT_EQ(m_flow.m_hDevice, m_node);
    EXPECT_EQ(ChipByte(0xFED0), 0x1E);
}

// Before the reset this chip has flash bytes 0xEFFE through 0xF000 zeroed, while the next byte and
// the start of flash keep their values; the reset then gives a new node.
TEST_F(RomBringUp, ChipB013RunningFromFlashHasItsConfigurationAndTagZeroedFirst) {
    Open("[chip]\nid = 0xB013\n");
    ASSERT_EQ(m_flow.m_strDeviceMode, "SPI");
    const auto before = Chip().FlashBytes();
    ASSERT_NE(before[0xF000], 0x00);
    EXPECT_EQ(m_flow.MP_OpenRomDevice(), 1);
    const auto after = Chip().FlashBytes();
    EXPECT_EQ(after[0xF000], 0x00);
    EXPECT_EQ(after[0xEFFE], 0x00);
    EXPECT_EQ(after[0xEFFF], 0x00);
    EXPECT_EQ(after[0xF001], before[0xF001]);
    EXPECT_EQ(after[0], before[0]);
    // Protection is on again and the access flags are clear.
    EXPECT_EQ(Chip().FlashStatus(), 0x8C);
    EXPECT_EQ(m_flow.m_dwAccessFlags, 0u);
    EXPECT_NE(m_flow.m_hDevice, m_node);
}

// Forcing the mode string to ROM&&SPI changes which flash byte is zeroed: byte 0 instead of the
// 0xEFFE to 0xF000 range of the case above.
TEST_F(RomBringUp, ChipB013InRomAndSpiModeHasItsFirstFlashByteZeroedBeforeTheRomRestart) {
    Open("[chip]\nid = 0xB013\n");
    m_flow.m_strDeviceMode = "ROM&&SPI";
    const auto before = Chip().FlashBytes();
    EXPECT_NE(m_flow.MP_ResetToRomCode(), 0);
    const auto after = Chip().FlashBytes();
    EXPECT_EQ(after[0], 0x00);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[0xF000], before[0xF000]);
    EXPECT_NE(m_flow.m_hDevice, m_node);
    EXPECT_EQ(m_flow.m_dwAccessFlags, 0u);
}

// never_return keeps the chip from coming back. The open returns 0, posts the wait-reset status
// and then the failure code, leaves that code in g_ErrCode and sets m_hDevice to 0.
TEST_F(RomBringUp, FailedResetPostsResetDeviceFailAndLogsIt) {
    Open("[chip]\n[faults]\nnever_return = 1\n");
    std::vector<std::string> lines;
    // Collects the log lines, narrowing each UTF-16 unit to char, which is enough to find the
    // ASCII marker text.
    uafw::ScopedLogObserver observer(
        [&](const std::u16string& line) { lines.emplace_back(line.begin(), line.end()); });
    EXPECT_EQ(m_flow.MP_OpenRomDevice(), 0);
    EXPECT_EQ(m_window.Posts(), (std::vector<Posted>{{kMsgStatus, kStatusWaitReset},
                                                     {kMsgFailure, kResetDeviceFailCode}}));
    EXPECT_EQ(g_ErrCode, kResetDeviceFailCode);
    EXPECT_EQ(m_flow.m_hDevice, 0u);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("----------------: Device ResetToUpdateFW Fail") != std::string::npos;
    }));
}

// A stop that is already set makes the open return 0 before any reset, yet g_ErrCode still reads
// the reset-failure code.
TEST_F(RomBringUp, CancelledBringUpDoesNotReset) {
    Open("[chip]\n");
    m_window.SetStop(true);
    EXPECT_EQ(m_flow.MP_OpenRomDevice(), 0);
    EXPECT_TRUE(Chip().RunningCode());
    EXPECT_EQ(g_ErrCode, kResetDeviceFailCode);
}

// With reset mode 0 the call reports success without a reset: the chip keeps running its code
// under the same node.
TEST_F(RomBringUp, ResetModeZeroLeavesAModeRegisterChipAlone) {
    Open("[chip]\n");
    m_flow.m_byResetMode = 0;
    EXPECT_EQ(m_flow.MP_ResetToRomCode(), 1);
    EXPECT_TRUE(Chip().RunningCode());
    EXPECT_EQ(m_flow.m_hDevice, m_node);
}

// A KSC7020 that opens already in ROM is not reset; the call only sets m_byRomMode.
TEST_F(RomBringUp, LegacyChipNotInCacheIsTakenAsAlreadyInItsRomLoader) {
    Open("[chip]\ntype = KSC7020\nboot_rom = 1\n");
    m_flow.m_byRomMode = 0;
    EXPECT_EQ(m_flow.MP_ResetToRomCode(), 1);
    EXPECT_EQ(m_flow.m_hDevice, m_node);
    EXPECT_EQ(m_flow.m_byRomMode, 1);
}

// The same type running its code is reset and gets a new node, and m_byRomMode stays 0.
TEST_F(RomBringUp, LegacyChipInCacheIsResetIntoItsRomLoader) {
    Open("[chip]\ntype = KSC7020\n");
    ASSERT_TRUE(Chip().RunningCode());
    EXPECT_EQ(m_flow.MP_ResetToRomCode(), 1);
    EXPECT_FALSE(Chip().RunningCode());
    EXPECT_NE(m_flow.m_hDevice, m_node);
    EXPECT_EQ(m_flow.m_byRomMode, 0);
}

// Unlike the KSC7020, id 0x3001 is reset even when it opened in ROM.
TEST_F(RomBringUp, LegacyFamily3000NotInCacheIsStillReset) {
    Open("[chip]\nid = 0x3001\nboot_rom = 1\n");
    EXPECT_EQ(m_flow.MP_ResetToRomCode(), 1);
    EXPECT_NE(m_flow.m_hDevice, m_node);
    EXPECT_EQ(m_flow.m_byRomMode, 0);
}

// From the ROM loader, the restart kind brings the chip back to its own code under the node the
// bus now reports.
TEST_F(RomBringUp, RestartRequestBringsTheChipBackIntoItsCode) {
    Open("[chip]\n");
    ASSERT_EQ(m_flow.MP_OpenRomDevice(), 1);
    ASSERT_FALSE(Chip().RunningCode());
    const std::uint32_t romNode = m_flow.m_hDevice;
    EXPECT_EQ(m_flow.MP_ResetRequest(kResetKindRestart, 0), 1);
    EXPECT_TRUE(Chip().RunningCode());
    EXPECT_NE(m_flow.m_hDevice, romNode);
    EXPECT_EQ(m_flow.m_hDevice, DA_GetDeviceNode());
}

TEST_F(RomBringUp, RomRestartRequestReconnectsUnderANewHandle) {
    Open("[chip]\n");
    EXPECT_EQ(m_flow.MP_ResetRequest(kResetKindRom, 0), 1);
    EXPECT_NE(m_flow.m_hDevice, m_node);
    EXPECT_EQ(m_flow.m_hDevice, DA_GetDeviceNode());
}

// Each of the three requests is refused with 0 and leaves the chip running: kind 8, then a pending
// stop, then a zero device handle.
TEST_F(RomBringUp, UnknownKindCancelAndNoDeviceAreRefused) {
    Open("[chip]\n");
    EXPECT_EQ(m_flow.MP_ResetRequest(8, 0), 0);
    m_window.SetStop(true);
    EXPECT_EQ(m_flow.MP_ResetRequest(kResetKindUpdateFw, 6), 0);
    m_window.SetStop(false);
    EXPECT_TRUE(Chip().RunningCode());
    EXPECT_EQ(m_flow.m_hDevice, m_node);
    m_flow.m_hDevice = 0;
    EXPECT_EQ(m_flow.MP_ResetRequest(kResetKindUpdateFw, 6), 0);
    EXPECT_TRUE(Chip().RunningCode());
}

}  // namespace
