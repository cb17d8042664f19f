// SPDX-License-Identifier: MIT
#include "flow/FlashInfo.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "config/Settings.h"
#include "device/DeviceApi.h"
#include "flow/BootMemory.h"
#include "flow/OtpBlockLayout.h"
#include "platform/AppState.h"
#include "platform/Clock.h"
#include "platform/OperationLog.h"
#include "platform/UiLink.h"

namespace {

constexpr std::uint16_t kReadControlSize = 64;
constexpr std::uint16_t kNormalControlSize = 8;
constexpr std::uint32_t kCountdownStepMs = 1000;

// Chip codes 8 and 9 name the same chip.
bool SameChip(std::uint8_t imageChip, std::uint8_t catalogueChip) {
    if (imageChip == catalogueChip)
        return true;
    return (imageChip == 8 && catalogueChip == 9) || (imageChip == 9 && catalogueChip == 8);
}

bool NamesExistingFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

constexpr std::uint32_t kDefaultFlashSize = 0x10000;
constexpr std::uint32_t kEraseBlock = 0x10000;

}  // namespace

void CFlashInfo::ReadDeviceIds() {
    std::uint16_t vid = m_wVid, pid = m_wPid, rev = m_wRev;
    if (DeviceOpen() && DA_GetIds(m_hDevice, vid, pid, rev)) {
        m_wVid = vid;
        m_wPid = pid;
        m_wRev = rev;
    }
}

bool CFlashInfo::FFU_MakeOtpFormatImage(std::vector<std::uint8_t>& image) {
    // The flash takes the OTP image in the OTP's own form: an image the OTP would refuse (its
    // chain, lengths or blocks contradicting each other) is refused here too.
    return COtpBlockLayout::Validate(image) && COtpBlockLayout::MakeFlashImage(image);
}

int CFlashInfo::FFU_FlashUpdate(std::vector<std::uint8_t>& image) {
    LogScope log("CFlashInfo::FFU_FlashUpdate", false, uafw::kLogDevice);
    const auto length = static_cast<std::uint32_t>(image.size());
    const bool otpFormat = m_bModeRegister && length == kOtpFormatImageLength;
    if (otpFormat && IsDualImageChip(CatalogueChipCode())) {
        // The OTP memory image belongs at address 0, where a dual-image chip runs its code while
        // it is updated: writing it would leave a chip that boots nothing. Nothing is touched.
        log.Fail("An OTP-format image cannot go into a dual-image chip\n");
        PostFailure(kNotSupportCode);
        return 0;
    }
    if (MP_CheckCancel()) {
        PostFailure(kResetDeviceFailCode);
        return 0;
    }
    std::int32_t outId = kResetDeviceFailCode;
    int result = 0;
    if (otpFormat) {
        if (!FFU_MakeOtpFormatImage(image)) {
            PostFailure(kGetCodeSizeFailCode);
            return 0;
        }
        result = FF_UpdateEx_ForSimulateOTP(image, static_cast<std::uint32_t>(image.size()), outId);
    } else {
        result = FF_UpdateEx_Standard(image, length, outId);
    }
    if (result)
        return result;
    // Never leave the flash unprotected after a failed update.
    SetDataControlSize(kNormalControlSize);
    MP_SPIWriteProtectOn();
    PostFailure(outId);
    return 0;
}

int CFlashInfo::FFU_CheckErased(std::uint32_t length) {
    LogScope log("CFlashInfo::FFU_CheckErased", false, uafw::kLogDevice);
    if (!AllocDumpBuffer(m_ImageRecord, length))
        return 0;
    std::vector<std::uint8_t>& dump = m_ImageRecord.m_dump;
    if (!MP_SPIRead(dump, length))
        return 0;
    const auto end = dump.begin() + static_cast<std::ptrdiff_t>(length);
    const auto left = std::find_if(dump.begin(), end, [](std::uint8_t b) { return b != 0xFF; });
    if (left == end)
        return 1;
    log.Fail("Flash not blank at 0x%X after the erase\n",
             static_cast<unsigned>(left - dump.begin()));
    return 0;
}

int CFlashInfo::FFU_FlashErase() {
    LogScope log("CFlashInfo::FFU_FlashErase", false, uafw::kLogDevice);
    const bool romWithData =
        m_bModeRegister && (m_strDeviceMode == "ROM&&SPI" || m_strDeviceMode == "ROM&&OTP");
    const std::uint8_t chipCode = CatalogueChipCode();
    // A dual-image chip keeps firmware in both banks: erasing its memory is the chip erase, not
    // the erase of the bank an update writes to.
    const std::uint8_t skipSpecial = romWithData && !IsDualImageChip(chipCode) ? 0 : 1;
    // What the erase must leave blank: the special erase of chip code 30 clears its first block,
    // every other erase the whole flash.
    const std::uint32_t blankLength = skipSpecial == 0 && chipCode == kChipCode30
                                          ? kEraseBlock
                                          : FlashSize().value_or(kDefaultFlashSize);
    if (!MP_SPIWriteProtectOff()) {
        // Part of the switch may have happened (pins driven, status register written) before the
        // step that failed: protection is switched on again, as after every later failure.
        MP_SPIWriteProtectOn();
        PostFailure(kDisableWpFailCode);
        return 0;
    }
    // A chip that runs its ROM loader with data in memory loses it all; others always get the
    // whole-chip erase.
    if (!MP_EraseSPIFlash(skipSpecial, 0)) {
        MP_SPIWriteProtectOn();
        PostFailure(kEraseFlashFailCode);
        return 0;
    }
    // An erase passes only when the flash reads back blank.
    if (!FFU_CheckErased(blankLength)) {
        MP_SPIWriteProtectOn();
        PostFailure(kCheckEmptyFailCode);
        return 0;
    }
    // Protection back on, with the second attempt a failed update makes.
    if (!MP_SPIWriteProtectOn()) {
        SetDataControlSize(kNormalControlSize);
        if (!MP_SPIWriteProtectOn()) {
            PostFailure(kEnableWpFailCode);
            return 0;
        }
    }
    if (romWithData || (g_dwDownloadOption & kOptionRestart)) {
        PostStatus(kStatusResetNewCode);
        if (!RestartIntoCode(romWithData)) {
            PostFailure(kResetDeviceFailCode);
            return 0;
        }
    }
    return 1;
}

int CFlashInfo::FFU_FlashRead(std::uint32_t from) {
    LogScope log("CFlashInfo::FFU_FlashRead", false, uafw::kLogDevice);
    const std::uint32_t length = g_dwReadLength;
    if (!AllocDumpBuffer(m_ImageRecord, length)) {
        PostFailure(kMallocFailCode);
        return 0;
    }
    int result = 0;
    {
        CAccessBitScope forceExtUnit(*this, kAccessForceExtUnit);
        SetDataControlSize(kReadControlSize);
        result = MP_SPIRead(m_ImageRecord.m_dump, length, from);
        if (!result) {
            PostFailure(kReadFlashFailCode);
        } else if (length == kOtpFormatImageLength && m_bModeRegister && m_byRomMode) {
            PostStatus(kStatusResetNewCode);
            if (!RestartIntoCode(true)) {
                PostFailure(kResetDeviceFailCode);
                result = 0;
            }
        }
        SetDataControlSize(kNormalControlSize);
    }
    if (!result)
        return 0;
    if (!g_bCmdLineMode)
        MP_RefreshVersion();
    PostProgress(100);
    PostSuccess(kReadFlashSucceedCode);
    return 1;
}

int CFlashInfo::FFU_Read() {
    return FFU_FlashRead();
}

int CFlashInfo::FFU_Erase() {
    LogScope log("CFlashInfo::FFU_Erase", false, uafw::kLogDevice);
    if (!MP_OpenRomDevice() || !FFU_FlashErase())
        return 0;
    PostProgress(100);
    PostOperationSuccess(kEraseFlashSucceedCode);
    return 1;
}

int CFlashInfo::FFU_Update() {
    LogScope log("CFlashInfo::FFU_Update", false, uafw::kLogDevice);
    if (!MP_OpenRomDevice() || !FFU_FlashUpdate(m_ImageRecord.m_secondary))
        return 0;
    PostProgress(100);
    PostOperationSuccess(kUpdateFlashSucceedCode);
    return 1;
}

int CFlashInfo::FFU_Download() {
    LogScope log("CFlashInfo::FFU_Download", false, uafw::kLogDevice);
    ReadDeviceIds();
    std::int32_t preActionCode = 0;
    if (!PreActionForAllInOne(preActionCode)) {
        PostFailure(preActionCode);
        return 0;
    }
    std::vector<std::uint8_t>& image = m_ImageRecord.m_image;
    FF_CarryOverDeviceData(image, m_wVid, m_wPid);

    int result = 0;
    const std::uint8_t chipCode = CatalogueChipCode();
    const bool otpFormat = m_bModeRegister && image.size() == kOtpFormatImageLength;
    // A chip that boots from its OTP never runs a code image from its flash: refused before
    // anything is touched.
    if (!otpFormat && BootsFromOtp(*this)) {
        log.Fail("The chip boots from its OTP: a flash image cannot run on it\n");
        PostFailure(kNotSupportCode);
        return 0;
    }
    // An image that does not fit is refused before the chip is reset or anything is erased.
    if (!otpFormat && !ImageFitsFlash(chipCode, static_cast<std::uint32_t>(image.size()))) {
        log.Fail("Image of 0x%zX bytes does not fit the flash\n", image.size());
        PostFailure(kCodeExceedLengthCode);
        return 0;
    }
    // Dual-image chips take the new image into their other flash area while they keep running.
    const bool openRom = !IsDualImageChip(chipCode);
    if (!openRom || MP_OpenRomDevice()) {
        result = FFU_FlashUpdate(image);
        if (result && ReadSettingInt(0, "SaveSN") != 0 && !g_bCmdLineMode) {
            for (const char* step : {"2", "1"}) {
                if (g_pMainDlg != nullptr)
                    g_pMainDlg->SetVerdictText(step);
                PostStatus(0);
                uafw::Clock().SleepMs(kCountdownStepMs);
            }
        }
        if (result) {
            ReadDeviceIds();
            std::string name;
            if (DeviceOpen() && DA_GetName(name))
                m_strProductName = name;
            PostProgress(100);
            PostSuccess(kFirmwareUpdateSucceedCode);
        }
    }
    ReadDeviceIds();
    if (!g_bCmdLineMode && DeviceOpen()) {
        ReadStatusBlock();
        MP_RefreshVersion();
    }
    return result;
}

int CFlashInfo::SilentWrite(const std::string& path, bool keepHeld) {
    LogScope log(
        keepHeld ? "CFlashInfo::FFU_Silence_WriteBin" : "CFlashInfo::FFU_Silence_WriteSNBin", false,
        uafw::kLogDevice);
    const bool fileMissing = !NamesExistingFile(path);
    m_ImageRecord.m_strImageFile = path;
    if (!LoadImageFile(m_ImageRecord)) {
        const bool takeHeld =
            keepHeld && fileMissing && m_ImageRecord.m_image.size() >= kMinHeldImageLength;
        if (!takeHeld) {
            log.Fail("Load File Data Fail!\n");
            PostFailure(kLoadFileFailCode);
            return 0;
        }
    }
    if (!LocateConfigArea(m_ImageRecord.m_image)) {
        log.Fail("Parse FW File Fail!\n");
        PostFailure(kParseFileFailCode);
        return 0;
    }
    if (!SameChip(m_byChipCode, CatalogueChipCode())) {
        log.Fail("Firmware is not for this device\n");
        PostFailure(kWrongFirmwareCode);
        return 0;
    }
    return OpDownload();
}

int CFlashInfo::FFU_Silence_WriteBin(const std::string& path) {
    return SilentWrite(path, true);
}

int CFlashInfo::FFU_Silence_WriteSNBin(const std::string& path, const std::string& serial) {
    // The flash flow takes the serial number from the configuration record, not from here.
    static_cast<void>(serial);
    return SilentWrite(path, false);
}

int CFlashInfo::FFU_Silence_VerifyBin(const std::string& path) {
    LogScope log("CFlashInfo::FFU_Silence_VerifyBin", false, uafw::kLogDevice);
    m_ImageRecord.m_strImageFile = path;
    if (!LoadImageFile(m_ImageRecord)) {
        log.Fail("Load File Data Fail!\n");
        PostFailure(kLoadFileFailCode);
        return 0;
    }
    const auto length = static_cast<std::uint32_t>(m_ImageRecord.m_image.size());
    g_dwReadLength = length;
    // A dual-image chip runs the newest valid of its images, wherever it lies: the one to
    // compare with.
    const std::uint8_t chipCode = CatalogueChipCode();
    const std::uint32_t bank =
        IsDualImageChip(chipCode)
            ? BootImageBank(chipCode).value_or(SpiChunkAddress(chipCode, 0, length))
            : 0;
    if (!FFU_FlashRead(bank))
        return 0;
    const std::vector<std::uint8_t>& dump = m_ImageRecord.m_dump;
    if (dump.size() < length ||
        !std::equal(m_ImageRecord.m_image.begin(), m_ImageRecord.m_image.end(), dump.begin())) {
        g_ErrCode = kCompareFailCode;
        return 0;
    }
    return 1;
}

int CFlashInfo::FFU_ReadToBinFile(const std::string& path) {
    if (!FFU_FlashRead())
        return 0;
    return SaveDump("CFlashInfo::FFU_ReadToBinFile", path, false);
}

int CFlashInfo::FFU_ReadToHexFile(const std::string& path) {
    if (!FFU_FlashRead())
        return 0;
    return SaveDump("CFlashInfo::FFU_ReadToHexFile", path, true);
}
