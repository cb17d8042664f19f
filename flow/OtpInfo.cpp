// SPDX-License-Identifier: MIT
#include "flow/OtpInfo.h"

#include <array>
#include <cstdio>
#include <new>

#include "config/FirmwareImage.h"
#include "device/DeviceApi.h"
#include "flow/ConsoleOutput.h"
#include "flow/OtpBlockLayout.h"
#include "flow/OtpSpace.h"
#include "platform/AppState.h"
#include "platform/MessageBox.h"
#include "platform/OperationLog.h"

namespace {

bool AskToContinue(const char* question) {
    return uafw::MessageBoxPort().Show(question, "", uafw::MsgBoxButtons::YesNo,
                                       uafw::MsgBoxResult::No) == uafw::MsgBoxResult::Yes;
}

}  // namespace

// ---- COTPConfigInfo ------------------------------------------------------------------------

int COTPConfigInfo::OTP_PrepareBlock(std::uint8_t kind, const std::vector<std::uint8_t>& source) {
    std::vector<std::uint8_t> block;
    const int result = COtpBlockLayout::MakeBlock(kind, source, block);
    if (result != kOtpBlockPrepared) {
        OTP_ClearBlock();
        return result;
    }
    m_byOtpBlockKind = kind;
    m_otpBlockReference = block;
    m_otpBlock = std::move(block);
    return result;
}

void COTPConfigInfo::OTP_ClearBlock() {
    m_byOtpBlockKind = kOtpBlockConfig;
    m_otpBlock.clear();
    m_otpBlockReference.clear();
}

// ---- COTPInfo ------------------------------------------------------------------------------

bool COTPInfo::OTP_PlanSpace(const COtpDownloadNeed& need, COtpSpace& space, bool& blocked) {
    LogScope log("COTPInfo::OTP_PlanSpace", false, uafw::kLogOtp);
    blocked = false;
    std::array<std::uint8_t, kOtpVdEntrySize * kOtpEntryCount> vd{};
    std::array<std::uint8_t, kOtpEccEntrySize * kOtpEntryCount> ecc{};
    if (!OtpRead(kOtpVdTable, vd) || !OtpRead(kOtpEccTable, ecc)) {
        log.Fail("Read VD or ECC Table Fail\n");
        return false;
    }
    const auto entry = [&](int i) { return OtpVdEntry::Decode(&vd[kOtpVdEntrySize * i]); };
    // The engine retires an entry that an in-use ECC entry covers when it chooses an entry, and
    // never starts a block behind one.
    const auto covered = [&](int i) {
        const std::uint32_t at = OtpVdEntryAddress(i);
        for (std::size_t j = 0; j < ecc.size(); j += kOtpEccEntrySize) {
            const std::uint32_t address = (std::uint32_t{ecc[j]} << 8) | ecc[j + 1];
            if (ecc[j + 3] == kEccInUse && address >= at && address < at + kOtpVdEntrySize)
                return true;
        }
        return false;
    };
    int first = -1;
    std::uint32_t usable = 0;
    for (int i = 0; i < kOtpEntryCount; ++i) {
        if (entry(i).allZero && !covered(i)) {
            ++usable;
            if (first < 0)
                first = i;
        }
    }
    // The first block starts behind the newest trustworthy entry below the first usable one.
    std::uint32_t start = 0;
    for (int j = first - 1; j >= 0; --j) {
        if (!covered(j)) {
            start = std::uint32_t{entry(j).start} + entry(j).length;
            break;
        }
    }
    // An interrupted block behind the last one is recorded first, in an entry of its own, and
    // the download goes on behind it; anything else there stops the download.
    if (usable > 0 && start < kOtpBlockCapacity && MP_CheckOTPWriteInValid(start)) {
        const std::uint32_t stray = MP_OTPStrayBlockLength(start);
        if (stray == 0) {
            log.Fail("Data behind the last block at 0x%x\n", start);
            blocked = true;
        } else {
            log.Line("Interrupted block 0x%x+0x%x takes an entry\n", start, stray);
            --usable;
            start += stray;
            blocked = start < kOtpBlockCapacity && MP_CheckOTPWriteInValid(start);
        }
    }
    // The second block's own look at its start, behind the first block.
    const std::uint32_t second = start + need.firstBytes;
    if (!blocked && need.entries > 1 && second < kOtpBlockCapacity &&
        MP_CheckOTPWriteInValid(second)) {
        log.Fail("Data at 0x%x where the second block starts\n", second);
        blocked = true;
    }
    space.used = start;
    space.free = start >= kOtpBlockCapacity ? 0 : kOtpBlockCapacity - start;
    space.freeEntries = usable;
    return true;
}

bool COTPInfo::OTP_CheckSpace(const COtpDownloadNeed& need) {
    LogScope log("COTPInfo::OTP_CheckSpace", false, uafw::kLogOtp);
    // What the whole download will consume, counted before its first byte.
    COtpSpace space;
    bool blocked = false;
    if (!OTP_PlanSpace(need, space, blocked)) {
        uafw::ShowMessage(kOtpUnreadableText);
        return false;
    }
    if (blocked) {
        uafw::ShowMessage(kOtpAbnormalText);
        return false;
    }
    if (space.freeEntries < need.entries) {
        uafw::ShowMessage(kNoVdBlockText);
        return false;
    }
    if (need.bytes > space.free) {
        log.Fail("The image needs 0x%x bytes, 0x%x are free\n", need.bytes, space.free);
        uafw::ShowMessage(kNoOtpSpaceText);
        return false;
    }
    // Each question is asked once for the whole download, never between its blocks.
    if (space.free <= kLowSpaceBytes && !AskToContinue(kLowSpaceText))
        return false;
    if (space.freeEntries <= kFewVdBlocks && !AskToContinue(kFewVdBlocksText))
        return false;
    return true;
}

int COTPInfo::OTP_ForNormalDownload(const std::vector<std::uint8_t>& source) {
    LogScope log("COTPInfo::OTP_ForNormalDownload", false, uafw::kLogOtp);
    // Both blocks are made and the space for both is checked before the first OTP byte is
    // programmed: a code block without its configuration would boot new code with old settings.
    const COtpDownloadNeed need = COtpDownloadNeed::Of(source);
    if (need.entries == 0) {
        log.Fail("No OTP block in the image\n");
        PostFailure(kGetVdCodeFailCode);
        return 0;
    }
    if (!OTP_CheckSpace(need)) {
        // Nothing is written: the chip goes back to its code and the refusal is reported.
        MP_ResetRequest(kResetKindRestart, 0);
        PostFailure(kOtpWriteFailCode);
        return 0;
    }
    std::uint32_t blocksLeft = need.entries;
    for (const std::uint8_t kind : {kOtpBlockCode, kOtpBlockConfig}) {
        if (OTP_PrepareBlock(kind, source) != kOtpBlockPrepared)
            continue;
        --blocksLeft;
        PostStatus(kStatusDownload);
        if (OTP_UpdateEx_Cmd2(m_otpBlock, static_cast<std::uint16_t>(m_otpBlock.size())))
            continue;
        // A failure while the last block was being programmed may have come after the image
        // was wholly in place (a lost answer, a reply read wrong): a retry would spend the OTP
        // again. The newest blocks are read once more.
        if (blocksLeft != 0 || !m_byWriteStarted || !OTP_ImageInPlace(source))
            return 0;
        log.Line(
            "The write failed after the image was in place: the newest blocks, read with "
            "their ECC corrections, equal the image\n");
        uafw::PrintConsole("The OTP write failed after the image was in place; it is kept\n");
    }
    if (g_dwDownloadOption & kOptionRestart) {
        PostStatus(kStatusResetNewCode);
        const std::uint32_t node = m_hDevice;
        if (!MP_ResetRequest(kResetKindRestart, 0)) {
            log.Fail("Device ResetToRom Fail\n");
            PostFailure(kResetDeviceFailCode);
            // The image went in before the restart failed: a retry would spend the OTP again.
            // A chip that never left the bus keeps its node; only that one is read again.
            if (node == 0 || DA_GetDeviceNode() != node)
                return 0;
            m_hDevice = node;
            if (!OTP_ImageInPlace(source))
                return 0;
            log.Line(
                "The restart failed after the image was in place: the newest blocks, read "
                "with their ECC corrections, equal the image\n");
            uafw::PrintConsole("The OTP write failed after the image was in place; it is kept\n");
        }
    }
    return 1;
}

bool COTPInfo::OTP_ImageInPlace(const std::vector<std::uint8_t>& source) {
    LogScope log("COTPInfo::OTP_ImageInPlace", false, uafw::kLogOtp);
    std::vector<std::uint8_t> expected[2];
    const std::uint8_t kinds[2] = {kOtpBlockCode, kOtpBlockConfig};
    for (int k = 0; k < 2; ++k) {
        if (COtpBlockLayout::MakeBlock(kinds[k], source, expected[k]) == kOtpBlockUnreadable)
            return false;
    }
    // The read posts its own failure; the write's reason stays when it does not help.
    const std::int32_t reason = g_ErrCode;
    std::vector<std::uint8_t> found[2];
    const bool read = OTP_ReadNewestBlocks(found[0], found[1]);
    if (!read || found[0] != expected[0] || found[1] != expected[1]) {
        log.Fail("The newest blocks do not equal the image\n");
        PostFailure(reason);
        return false;
    }
    return true;
}

bool COTPInfo::OTP_CheckImage(const std::vector<std::uint8_t>& source) {
    if (COtpBlockLayout::Validate(source))
        return true;
    LogScope log("COTPInfo::OTP_CheckImage", false, uafw::kLogOtp);
    log.Fail("Parse FW File Fail!\n");
    PostFailure(kParseFileFailCode);
    return false;
}

int COTPInfo::OTP_Download() {
    LogScope log("COTPInfo::OTP_Download", false, uafw::kLogOtp);
    std::int32_t preActionCode = 0;
    if (!PreActionForAllInOne(preActionCode)) {
        PostFailure(preActionCode);
        return 0;
    }
    int result = 0;
    if (OTP_CheckImage(m_ImageRecord.m_image) && MP_OpenRomDevice()) {
        result = OTP_ForNormalDownload(m_ImageRecord.m_image);
        if (result) {
            PostProgress(100);
            PostSuccess(kDownloadOtpSucceedCode);
        }
    }
    OTP_ClearBlock();
    if (!g_bCmdLineMode && DeviceOpen())
        MP_RefreshVersion();
    return result;
}

int COTPInfo::OTP_Update() {
    LogScope log("COTPInfo::OTP_Update", false, uafw::kLogOtp);
    int result = 0;
    if (OTP_CheckImage(m_ImageRecord.m_secondary) && MP_OpenRomDevice()) {
        result = OTP_ForNormalDownload(m_ImageRecord.m_secondary);
        if (result) {
            PostProgress(100);
            PostOperationSuccess(kUpdateOtpSucceedCode);
        }
    }
    OTP_ClearBlock();
    if (DeviceOpen())
        MP_RefreshVersion();
    return result;
}

bool COTPInfo::OTP_ReadNewestBlocks(std::vector<std::uint8_t>& code,
                                    std::vector<std::uint8_t>& config) {
    LogScope log("COTPInfo::OTP_ReadNewestBlocks", false, uafw::kLogOtp);
    std::vector<std::uint8_t>* blocks[2] = {&code, &config};
    const std::uint8_t flags[2] = {kVdCode, kVdConfig};
    for (int k = 0; k < 2; ++k) {
        blocks[k]->clear();
        m_bVdTableUnread = false;
        const std::uint32_t length = MP_OTPNewestLengthOfKind(flags[k]);
        const std::uint32_t address = length == 0 ? 0 : MP_OTPAddressOfKind(flags[k], length);
        // An entry that could not be read may hold the newest block of this kind.
        if (m_bVdTableUnread) {
            log.Fail("Read VD Table Fail\n");
            PostFailure(kOtpReadFailCode);
            return false;
        }
        if (length == 0)
            continue;
        // A block recorded past the block area cannot be read as a block.
        if (address > kOtpBlockCapacity || length > kOtpBlockCapacity - address) {
            log.Fail("Block 0x%x+0x%x lies outside the OTP block area\n", address, length);
            PostFailure(kOtpReadFailCode);
            return false;
        }
        blocks[k]->assign(length, 0xFF);
        if (!OTP_ReadEx_Cmd2(address, *blocks[k], flags[k] == kVdCode)) {
            PostFailure(kOtpReadFailCode);
            return false;
        }
        // Without every ECC entry the block is not what the chip's code sees.
        if (!MP_OTPGetCorrectCodeData(address, *blocks[k])) {
            PostFailure(kOtpReadFailCode);
            return false;
        }
    }
    return true;
}

int COTPInfo::OTP_Read() {
    LogScope log("COTPInfo::OTP_Read", false, uafw::kLogOtp);
    if (!MP_OpenRomDevice())
        return 0;
    std::vector<std::uint8_t> code;
    std::vector<std::uint8_t> config;
    if (!OTP_ReadNewestBlocks(code, config))
        return 0;
    const std::vector<std::uint8_t> image = COtpBlockLayout::CombineBlocks(code, config);
    if (!AllocDumpBuffer(m_ImageRecord, static_cast<std::uint32_t>(image.size()))) {
        PostFailure(kMallocFailCode);
        return 0;
    }
    m_ImageRecord.m_dump = image;
    const bool nothingRecorded = image.empty();
    if (nothingRecorded)
        PostFailure(kOtpCodeNotExistCode);
    PostStatus(kStatusResetNewCode);
    if (!MP_ResetRequest(kResetKindRestart, 0)) {
        log.Fail("Device ResetToRom Fail\n");
        PostFailure(kResetDeviceFailCode);
        return 0;
    }
    if (!g_bCmdLineMode)
        MP_RefreshVersion();
    PostProgress(100);
    PostSuccess(kReadOtpSucceedCode);
    // A read is no failure, but an OTP without blocks stays reported.
    g_ErrCode = nothingRecorded ? kOtpCodeNotExistCode : 0;
    return 1;
}

int COTPInfo::Silence_OTPVerifyBin(const std::string& path) {
    LogScope log("COTPInfo::Silence_OTPVerifyBin", false, uafw::kLogOtp);
    m_ImageRecord.m_strImageFile = path;
    if (!LoadImageFile(m_ImageRecord)) {
        log.Fail("Load File Data Fail!\n");
        PostFailure(kLoadFileFailCode);
        return 0;
    }
    // The blocks a download of this image programs, as the chip's code must see them.
    std::vector<std::uint8_t> expected[2];
    const std::uint8_t kinds[2] = {kOtpBlockCode, kOtpBlockConfig};
    bool any = false;
    for (int k = 0; k < 2; ++k) {
        const int result = COtpBlockLayout::MakeBlock(kinds[k], m_ImageRecord.m_image, expected[k]);
        if (result == kOtpBlockUnreadable) {
            log.Fail("Parse FW File Fail!\n");
            PostFailure(kParseFileFailCode);
            return 0;
        }
        any = any || result == kOtpBlockPrepared;
    }
    if (!any) {
        log.Fail("No OTP block in the image\n");
        PostFailure(kGetVdCodeFailCode);
        return 0;
    }
    if (!MP_OpenRomDevice())
        return 0;
    std::vector<std::uint8_t> found[2];
    if (!OTP_ReadNewestBlocks(found[0], found[1]))
        return 0;
    PostStatus(kStatusResetNewCode);
    if (!MP_ResetRequest(kResetKindRestart, 0)) {
        log.Fail("Device ResetToRom Fail\n");
        PostFailure(kResetDeviceFailCode);
        return 0;
    }
    // Each block of the image must be the newest one of its kind, byte for byte after the ECC
    // corrections; a kind the image does not carry is not compared.
    for (int k = 0; k < 2; ++k) {
        if (!expected[k].empty() && found[k] != expected[k]) {
            log.Fail("Compare Data Fail!\n");
            PostFailure(kCompareFailCode);
            return 0;
        }
    }
    PostProgress(100);
    g_ErrCode = 0;
    return 1;
}

int COTPInfo::SilentWrite(const char* logName, const std::string& path) {
    LogScope log(logName, false, uafw::kLogOtp);
    // An OTP cannot be programmed twice: the image must be for exactly this chip.
    if (!LoadImageForThisChip(log, path))
        return 0;
    return OTP_Download();
}

int COTPInfo::Silence_OTPWriteBin(const std::string& path) {
    return SilentWrite("COTPInfo::Silence_OTPWriteBin", path);
}

int COTPInfo::Silence_OTPWriteSNBin(const std::string& path, const std::string& serial) {
    static_cast<void>(serial);
    return SilentWrite("COTPInfo::Silence_OTPWriteSNBin", path);
}

int COTPInfo::OTP_ReadToBinFile(const std::string& path) {
    if (!OTP_Read())
        return 0;
    // A dump of an OTP without blocks would be an empty file reported as a good dump; the
    // dump fails instead and "OTP Code Not Exist!" stays the result.
    if (m_ImageRecord.m_dump.empty())
        return 0;
    return SaveDump("COTPInfo::OTP_ReadToBinFile", path, false);
}

std::string COTPInfo::OtpSpaceText() {
    const COtpSpace space = COtpSpace::Query(*this);
    m_iOtpUsedSize = static_cast<std::int32_t>(space.used);
    const std::size_t imageLength = m_ImageRecord.m_image.size();
    char text[160];
    if (imageLength == 0) {
        std::snprintf(text, sizeof text, "Used OTP Space: %0.2f KB, Remain OTP Space: %0.2f KB.",
                      static_cast<double>(space.UsedKB()), static_cast<double>(space.FreeKB()));
    } else {
        std::snprintf(
            text, sizeof text,
            "Used OTP Space: %0.2f KB Free OTP Space: %0.2f KB Remaining Programmable "
            "Times: %d.",
            static_cast<double>(space.UsedKB()), static_cast<double>(space.FreeKB()),
            static_cast<int>(space.RemainingTimes(COtpDownloadNeed::Of(m_ImageRecord.m_image))));
    }
    return text;
}
