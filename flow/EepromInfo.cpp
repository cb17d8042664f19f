// SPDX-License-Identifier: MIT
#include "flow/EepromInfo.h"

#include <algorithm>

#include "config/FirmwareImage.h"
#include "config/Settings.h"
#include "platform/AppState.h"
#include "platform/Clock.h"
#include "platform/OperationLog.h"
#include "platform/UiLink.h"

namespace {

constexpr std::uint32_t kCountdownStepMs = 1000;

// Sets or clears the restart bit of the global download option; the bit stays that way for every
// later operation that reads it.
void SetRestartOption(int restart) {
    if (restart)
        g_dwDownloadOption |= kOptionRestart;
    else
        g_dwDownloadOption &= ~kOptionRestart;
}

}  // namespace

void CEepromInfo::SerialNumberCountdown() {
    // Runs only outside command-line mode with the SaveSN setting nonzero: shows "2" then "1" as
    // verdict text, one second each, about two seconds in all.
    if (ReadSettingInt(0, "SaveSN") == 0 || g_bCmdLineMode)
        return;
    for (const char* step : {"2", "1"}) {
        if (g_pMainDlg != nullptr)
            g_pMainDlg->SetVerdictText(step);
        PostStatus(0);
        uafw::Clock().SleepMs(kCountdownStepMs);
    }
}

// ---- reads and dumps ----------------------------------------------------------------------

int CEepromInfo::Read(Width width, const char* logName) {
    // Shared read: opens the ROM device, sizes the dump buffer to the global read length, reads
    // with the 8- or 16-bit command and restarts the chip; each failing step posts its own code
    // and returns 0.
    LogScope log(logName, false, uafw::kLogDevice);
    if (!MP_OpenRomDevice())
        return 0;
    // The global is read once so the buffer and the read use the same count.
    const std::uint32_t length = g_dwReadLength;
    if (!AllocDumpBuffer(m_ImageRecord, length)) {
        PostFailure(kMallocFailCode);
        return 0;
    }
    std::vector<std::uint8_t>& dump = m_ImageRecord.m_dump;
    const int read = width == Width::k16 ? MP_EEP16Read(dump, length) : MP_EEP8Read(dump, length);
    if (!read) {
        PostFailure(kEepReadFailCode);
        return 0;
    }
    // The chip leaves its ROM loader after every read; the data read stays in the dump buffer
    // even when the restart fails.
    if (!EE_RestartIntoCode()) {
        PostFailure(kResetDeviceFailCode);
        return 0;
    }
    // Skipped in command-line mode.
    if (!g_bCmdLineMode)
        MP_RefreshVersion();
    PostProgress(100);
    PostSuccess(kEepReadSucceedCode);
    return 1;
}

int CEepromInfo::EEU16_Read() {
    return Read(Width::k16, "CEepromInfo::EEU16_Read");
}

int CEepromInfo::EEU8_Read() {
    return Read(Width::k8, "CEepromInfo::EEU8_Read");
}

int CEepromInfo::EEU_ReadToBinFile(Width width, const std::string& path) {
    if (!Read(width, "CEepromInfo::EEU_ReadToBinFile"))
        return 0;
    // The dump is saved only after a successful read, which has already posted its own failure
    // otherwise.
    return SaveDump("CEepromInfo::EEU_ReadToBinFile", path, false);
}

int CEepromInfo::EEU_ReadToHexFile(Width width, const std::string& path) {
    if (!Read(width, "CEepromInfo::EEU_ReadToHexFile"))
        return 0;
    return SaveDump("CEepromInfo::EEU_ReadToHexFile", path, true);
}

// ---- erases ---------------------------------------------------------------------------------

int CEepromInfo::EEU16_Erase() {
    LogScope log("CEepromInfo::EEU16_Erase", false, uafw::kLogDevice);
    if (!MP_OpenRomDevice())
        return 0;
    if (!EE_GpioWriteProtectOff()) {
        PostFailure(kDisableWpFailCode);
        return 0;
    }
    const int erased = EE16_Erase(g_dwReadLength);
    // Protection is switched back on right after the erase, whether the erase succeeded or not.
    EE_GpioWriteProtectOn();
    if (!erased) {
        PostFailure(kEepEraseFailCode);
        return 0;
    }
    // The restart happens only when the option's restart bit is set, as OpEraseWithRestart
    // arranges.
    if ((g_dwDownloadOption & kOptionRestart) && !EE_RestartIntoCode()) {
        PostFailure(kResetDeviceFailCode);
        return 0;
    }
    PostProgress(100);
    PostOperationSuccess(kEepEraseSucceedCode);
    return 1;
}

int CEepromInfo::EEU8_Erase() {
    LogScope log("CEepromInfo::EEU8_Erase", false, uafw::kLogDevice);
    if (!MP_OpenRomDevice())
        return 0;
    // Unlike the 16-bit erase, this path leaves the write protection as it is.
    if (!EE8_Erase(g_dwReadLength)) {
        PostFailure(kEepEraseFailCode);
        return 0;
    }
    if ((g_dwDownloadOption & kOptionRestart) && !EE_RestartIntoCode()) {
        PostFailure(kResetDeviceFailCode);
        return 0;
    }
    PostProgress(100);
    PostOperationSuccess(kEepEraseSucceedCode);
    return 1;
}

int CEepromInfo16_USB::OpEraseWithRestart(int restart) {
    SetRestartOption(restart);
    return EEU16_Erase();
}

int CEepromInfo8_USB::OpEraseWithRestart(int restart) {
    SetRestartOption(restart);
    return EEU8_Erase();
}

// ---- updates of the secondary image -------------------------------------------------------

bool CEepromInfo::ImageFitsEeprom(Width width, std::size_t length) {
    // The image may fill the chip exactly; one byte more posts the too-long code.
    if (length <= (width == Width::k16 ? kEeprom16Capacity : kEeprom8Capacity))
        return true;
    PostFailure(kCodeExceedLengthCode);
    return false;
}

int CEepromInfo::EEU16_Update() {
    LogScope log("CEepromInfo::EEU16_Update", false, uafw::kLogDevice);
    // The size is checked first, so a too-long image never opens the device.
    if (!ImageFitsEeprom(Width::k16, m_ImageRecord.m_secondary.size()) || !MP_OpenRomDevice())
        return 0;
    const int result = EE16_Update(m_ImageRecord.m_secondary);
    if (result) {
        PostProgress(100);
        PostOperationSuccess(kEepUpdateSucceedCode);
    }
    // The version is refreshed whenever the device is open afterwards, after a failure too.
    if (DeviceOpen())
        MP_RefreshVersion();
    return result;
}

int CEepromInfo::EEU8_Update() {
    LogScope log("CEepromInfo::EEU8_Update", false, uafw::kLogDevice);
    if (!ImageFitsEeprom(Width::k8, m_ImageRecord.m_secondary.size()) || !MP_OpenRomDevice())
        return 0;
    std::vector<std::uint8_t>& image = m_ImageRecord.m_secondary;
    const auto length = static_cast<std::uint32_t>(image.size());
    // Every failure after the protection was switched off switches it on again.
    auto fail = [this](std::int32_t id) {
        EE_GpioWriteProtectOn();
        PostFailure(id);
        return 0;
    };
    if (!EE_GpioWriteProtectOff()) {
        PostFailure(kDisableWpFailCode);
        return 0;
    }
    if (!EE8_Erase(kEep8EraseBytes))
        return fail(kEepEraseFailCode);
    // The buffer for the read-back is made before anything is written.
    if (!AllocDumpBuffer(m_ImageRecord, length))
        return fail(kMallocFailCode);
    // The helper sets `id` to the code of the step that failed: write, read-back, compare or tag.
    if (std::int32_t id = 0; !EE8_WriteVerifyTag(image, id))
        return fail(id);
    // When switching protection back on itself fails, only that code is posted.
    if (!EE_GpioWriteProtectOn()) {
        PostFailure(kEnableWpFailCode);
        return 0;
    }
    // The 8-bit update always restarts the chip into its new code.
    if (!EE_RestartIntoCode()) {
        PostFailure(kResetDeviceFailCode);
        return 0;
    }
    PostProgress(100);
    PostOperationSuccess(kEepUpdateSucceedCode);
    return 1;
}

// ---- downloads ------------------------------------------------------------------------------

int CEepromInfo::EEU16_Download() {
    LogScope log("CEepromInfo::EEU16_Download", false, uafw::kLogDevice);
    std::int32_t preActionCode = 0;
    // The pre-action reports through its out parameter the code to post when it fails.
    if (!PreActionForAllInOne(preActionCode)) {
        PostFailure(preActionCode);
        return 0;
    }
    std::vector<std::uint8_t>& image = m_ImageRecord.m_image;
    int result = 0;
    // ImageFitsEeprom has posted its own code, so this branch only leaves the result at 0.
    if (!ImageFitsEeprom(Width::k16, image.size())) {
        // Refused before the chip is touched.
    } else if (!AllocDumpBuffer(m_ImageRecord, static_cast<std::uint32_t>(image.size()))) {
        PostFailure(kMallocFailCode);
    } else if (MP_OpenRomDevice()) {
        result = EE16_Update(image);
        if (result) {
            // The countdown runs before the final progress and success are posted.
            SerialNumberCountdown();
            PostProgress(100);
            PostSuccess(kEepDownloadSucceedCode);
        }
    }
    // Outside command-line mode the version is refreshed whenever the device ended open, whatever
    // the result.
    if (!g_bCmdLineMode && DeviceOpen())
        MP_RefreshVersion();
    return result;
}

int CEepromInfo::EE8_DownloadSteps(std::vector<std::uint8_t>& image) {
    if (!ImageFitsEeprom(Width::k8, image.size()))
        return 0;
    const auto length = static_cast<std::uint32_t>(image.size());
    // The dump buffer holds the image read back and, before, the 64 bytes of the empty check.
    if (!AllocDumpBuffer(m_ImageRecord, std::max(length, kEep8EraseBytes))) {
        PostFailure(kMallocFailCode);
        return 0;
    }
    // The buffer is made before the device is opened, so a failed allocation leaves the chip
    // untouched.
    if (!MP_OpenRomDevice())
        return 0;
    if (!EE_GpioWriteProtectOff()) {
        PostFailure(kDisableWpFailCode);
        return 0;
    }
    // Every failure after the protection was switched off switches it on again, so that a failed
    // download does not leave the EEPROM writable.
    auto fail = [this](std::int32_t id) {
        EE_GpioWriteProtectOn();
        PostFailure(id);
        return 0;
    };
    std::vector<std::uint8_t>& dump = m_ImageRecord.m_dump;
    // Only the first 64 bytes are erased; the write overwrites the rest.
    if (!EE8_Erase(kEep8EraseBytes))
        return fail(kEepEraseFailCode);
    // The empty check and the program step each run only when their option bit is set; with both
    // clear only the erase and the protection switching take place, plus a restart if its bit is
    // set.
    if ((g_dwDownloadOption & kOptionCheckEmpty) && !MP_EEP8CheckEmpty(dump))
        return fail(kCheckEmptyFailCode);
    if (std::int32_t id = 0;
        (g_dwDownloadOption & kOptionProgram) && !EE8_WriteVerifyTag(image, id))
        return fail(id);
    if (!EE_GpioWriteProtectOn()) {
        PostFailure(kEnableWpFailCode);
        return 0;
    }
    if ((g_dwDownloadOption & kOptionRestart) && !EE_RestartIntoCode()) {
        PostFailure(kResetDeviceFailCode);
        return 0;
    }
    SerialNumberCountdown();
    PostProgress(100);
    PostSuccess(kEepDownloadSucceedCode);
    return 1;
}

// Needs an image that reaches past the tag address; a shorter one fails with the update code
// before anything is written.
int CEepromInfo::EE8_WriteVerifyTag(std::vector<std::uint8_t>& image, std::int32_t& outId) {
    const auto length = static_cast<std::uint32_t>(image.size());
    if (length <= kEepTagAddress) {
        outId = kEepUpdateFailCode;
        return 0;
    }
    std::vector<std::uint8_t>& dump = m_ImageRecord.m_dump;
    // The image goes in with a blank tag byte, so that the EEPROM boots nothing until the whole
    // image is written and verified; the tag command then writes the tag. The image keeps its
    // own byte.
    const std::uint8_t tagByte = image[kEepTagAddress];
    image[kEepTagAddress] = 0xFF;
    // Write, read-back and compare stop at the first failing step, leaving its code in outId; the
    // compare covers the whole image, blank tag byte included, against a read-back of at least the
    // same length.
    if (!MP_EEP8Write(image, length))
        outId = kEepUpdateFailCode;
    else if (!MP_EEP8Read(dump, length))
        outId = kEepReadFailCode;
    else if (dump.size() < length || !std::equal(image.begin(), image.end(), dump.begin()))
        outId = kCompareFailCode;
    else
        outId = 0;
    // Restored on every path after the write, so the caller's image keeps its tag byte.
    image[kEepTagAddress] = tagByte;
    if (outId != 0)
        return 0;
    // The tag is written only after the image has verified.
    if (!MP_EEP8WriteTag()) {
        outId = kWriteTagFailCode;
        return 0;
    }
    return 1;
}

int CEepromInfo::EEU8_Download() {
    LogScope log("CEepromInfo::EEU8_Download", false, uafw::kLogDevice);
    std::int32_t preActionCode = 0;
    if (!PreActionForAllInOne(preActionCode)) {
        PostFailure(preActionCode);
        return 0;
    }
    const int result = EE8_DownloadSteps(m_ImageRecord.m_image);
    // After any result, an open device has its status block and version read again.
    if (DeviceOpen()) {
        ReadStatusBlock();
        MP_RefreshVersion();
    }
    return result;
}

// ---- silent operations ----------------------------------------------------------------------

int CEepromInfo::SilentWrite(Width width, const std::string& path, const char* logName) {
    LogScope log(logName, false, uafw::kLogDevice);
    // An EEPROM image must be built for exactly this chip.
    if (!LoadImageForThisChip(log, path))
        return 0;
    return width == Width::k16 ? EEU16_Download() : EEU8_Download();
}

int CEepromInfo::SilentVerify(Width width, const std::string& path, const char* logName) {
    LogScope log(logName, false, uafw::kLogDevice);
    // The path is stored in the record before the record goes to the loader.
    m_ImageRecord.m_strImageFile = path;
    if (!LoadImageFile(m_ImageRecord)) {
        log.Fail("Load File Data Fail!\n");
        PostFailure(kLoadFileFailCode);
        return 0;
    }
    const std::vector<std::uint8_t>& image = m_ImageRecord.m_image;
    // The read length is set to the image size, so the read covers exactly the image; the global
    // keeps this value afterwards.
    g_dwReadLength = static_cast<std::uint32_t>(image.size());
    // Read posts its own failure and restarts the chip after reading.
    if (!Read(width, logName))
        return 0;
    const std::vector<std::uint8_t>& dump = m_ImageRecord.m_dump;
    // A mismatch sets the global error code directly and posts nothing.
    if (dump.size() < image.size() || !std::equal(image.begin(), image.end(), dump.begin())) {
        g_ErrCode = kCompareFailCode;
        return 0;
    }
    return 1;
}

int CEepromInfo::EEU16_Silence_WriteBin(const std::string& path) {
    return SilentWrite(Width::k16, path, "CEepromInfo::EEU16_Silence_WriteBin");
}

int CEepromInfo::EEU16_Silence_WriteSNBin(const std::string& path, const std::string& serial) {
    // The serial number comes from the configuration record, not from here.
    static_cast<void>(serial);
    return SilentWrite(Width::k16, path, "CEepromInfo::EEU16_Silence_WriteSNBin");
}

int CEepromInfo::EEU16_Silence_VerifyBin(const std::string& path) {
    return SilentVerify(Width::k16, path, "CEepromInfo::EEU16_Silence_VerifyBin");
}

int CEepromInfo::EEU8_Silence_WriteBin(const std::string& path) {
    return SilentWrite(Width::k8, path, "CEepromInfo::EEU8_Silence_WriteBin");
}

int CEepromInfo::EEU8_Silence_WriteSNBin(const std::string& path, const std::string& serial) {
    static_cast<void>(serial);
    return SilentWrite(Width::k8, path, "CEepromInfo::EEU8_Silence_WriteSNBin");
}

int CEepromInfo::EEU8_Silence_VerifyBin(const std::string& path) {
    return SilentVerify(Width::k8, path, "CEepromInfo::EEU8_Silence_VerifyBin");
}
