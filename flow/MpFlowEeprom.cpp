// SPDX-License-Identifier: MIT
#include "flow/MpFlowEeprom.h"

#include <algorithm>
#include <array>

#include "config/FirmwareImage.h"
#include "device/DeviceApi.h"
#include "platform/OperationLog.h"

namespace {

constexpr std::uint16_t kNormalControlSize = 8;
constexpr std::int32_t kEraseDoneProgress = 30;

// The pin registers, all within one stretch of eight registers.
constexpr std::array<std::uint32_t, 4> kWpRegisters{kEepWpEnableLow, kEepWpLevelLow,
                                                    kEepWpEnableHigh, kEepWpLevelHigh};
// Computed at compile time; the stretch array below holds kWpLast − kWpFirst + 1 bytes.
constexpr std::uint32_t kWpFirst =
    std::min({kEepWpEnableLow, kEepWpLevelLow, kEepWpEnableHigh, kEepWpLevelHigh});
constexpr std::uint32_t kWpLast =
    std::max({kEepWpEnableLow, kEepWpLevelLow, kEepWpEnableHigh, kEepWpLevelHigh});

// Reads the stretch of the four pin registers in one transfer, lets `change` set their new
// values and writes the stretch back in one transfer (the registers between them with the values
// just read).
template <typename Change>
int RewriteWpRegisters(CZynFun& flow, Change change) {
    std::array<std::uint8_t, kWpLast - kWpFirst + 1> stretch{};
    // If the read fails, nothing is written and the call returns 0.
    if (!flow.ReadMem(kWpFirst, stretch))
        return 0;
    std::array<std::uint8_t, 4> values{};
    // values keeps the four registers in kWpRegisters order (enable low, level low, enable high,
    // level high), which is the order the change lambdas index.
    for (std::size_t i = 0; i < kWpRegisters.size(); ++i)
        values[i] = stretch[kWpRegisters[i] - kWpFirst];
    change(values);
    for (std::size_t i = 0; i < kWpRegisters.size(); ++i)
        stretch[kWpRegisters[i] - kWpFirst] = values[i];
    return flow.WriteMem(kWpFirst, stretch) ? 1 : 0;
}

}  // namespace

int CMpFlow_Eeprom::EE_GpioWriteProtectOff() {
    return RewriteWpRegisters(*this, [](std::array<std::uint8_t, 4>& v) {
        // Sets the enable bits in both enable registers and clears the same bits in the two level
        // registers.
        v[0] = static_cast<std::uint8_t>(v[0] | kEepWpEnableLowBit);
        v[1] = static_cast<std::uint8_t>(v[1] & ~kEepWpEnableLowBit);
        v[2] = static_cast<std::uint8_t>(v[2] | kEepWpEnableHighBit);
        v[3] = static_cast<std::uint8_t>(v[3] & ~kEepWpEnableHighBit);
    });
}

int CMpFlow_Eeprom::EE_GpioWriteProtectOn() {
    return RewriteWpRegisters(*this, [](std::array<std::uint8_t, 4>& v) {
        // Clears the enable bits and sets kEepWpProtectLevelBit in both level registers.
        v[0] = static_cast<std::uint8_t>(v[0] & ~kEepWpEnableLowBit);
        v[1] = static_cast<std::uint8_t>(v[1] | kEepWpProtectLevelBit);
        v[2] = static_cast<std::uint8_t>(v[2] & ~kEepWpEnableHighBit);
        v[3] = static_cast<std::uint8_t>(v[3] | kEepWpProtectLevelBit);
    });
}

int CMpFlow_Eeprom::EE16_Erase(std::uint32_t count) {
    const int result = EraseCommand([&] {
        // Checked inside the attempt, so a closed device or a zero count fails each of the three
        // attempts, pauses included, before the call returns 0.
        if (!DeviceOpen() || count == 0)
            return 0;
        return DA_Eep16Fill(m_hDevice, 0, count, m_dwAccessFlags);
    });
    // Posted whether or not the erase succeeded.
    PostProgress(kEraseDoneProgress);
    return result;
}

int CMpFlow_Eeprom::EE8_Erase(std::uint32_t count) {
    // A zero count fails every attempt the same way, pauses included.
    const int result = EraseCommand([&] { return count != 0 ? Eep8Erase(count) : 0; });
    PostProgress(kEraseDoneProgress);
    return result;
}

int CMpFlow_Eeprom::EE_RestartIntoCode() {
    PostStatus(kStatusResetNewCode);
    return MP_ResetRequest(kResetKindRestart, 0);
}

int CMpFlow_Eeprom::EE16_Update(std::vector<std::uint8_t>& image) {
    LogScope log("CMpFlow_Eeprom::EE16_Update", false, uafw::kLogDevice);
    const auto length = static_cast<std::uint32_t>(image.size());
    // The dump buffer receives the verify read, so it must hold the whole image before anything is
    // written.
    if (!AllocDumpBuffer(m_ImageRecord, length)) {
        PostFailure(kMallocFailCode);
        return 0;
    }
    if (MP_CheckCancel()) {
        PostFailure(kResetDeviceFailCode);
        return 0;
    }
    // Preset here. Every failing path of EE16_UpdateEx_Cmd2 sets its own code, which is then
    // posted below.
    std::int32_t outId = kResetDeviceFailCode;
    const int result = EE16_UpdateEx_Cmd2(image, length, outId);
    if (result)
        return result;
    // Never leave the EEPROM writable after a failed update.
    SetDataControlSize(kNormalControlSize);
    // Its result is not checked; the failure posted is the one from the update.
    EE_GpioWriteProtectOn();
    PostFailure(outId);
    return 0;
}

int CMpFlow_Eeprom::EE16_UpdateEx_Cmd2(std::span<std::uint8_t> image, std::uint32_t length,
                                       std::int32_t& outId) {
    LogScope log("CMpFlow_Eeprom::EE16_UpdateEx_Cmd2", false, uafw::kLogDevice);
    std::vector<std::uint8_t>& dump = m_ImageRecord.m_dump;
    // Protection comes off first and goes back on after programming even when kOptionProgram is
    // clear. Without that option the call only toggles protection and, if asked, restarts.
    if (!EE_GpioWriteProtectOff()) {
        log.Fail("Disable Write Protect Fail\n");
        outId = kDisableWpFailCode;
        return 0;
    }
    if (g_dwDownloadOption & kOptionProgram) {
        // The image is written with a blank tag byte, so that the EEPROM carries no tag until
        // everything else is in place and verified.
        if (length > image.size() || length <= kEepTagAddress) {
            log.Fail("Write I2CEEP Fail\n");
            outId = kEepUpdateFailCode;
            return 0;
        }
        // The tag byte must lie inside the written length, which the check above ensures. The
        // caller's vector changes in place, since image is a span over it.
        image[kEepTagAddress] = 0xFF;
        if (!MP_EEP16Write(image, length)) {
            log.Fail("Write I2CEEP Fail\n");
            outId = kEepUpdateFailCode;
            return 0;
        }
        // The dump must hold length bytes, because MP_EEP16VerifyRead reads into it chunk by
        // chunk.
        if (dump.size() < length || !MP_EEP16VerifyRead(dump, length)) {
            log.Fail("Read I2CEEP Fail\n");
            outId = kEepReadFailCode;
            return 0;
        }
        // The comparison includes the tag address, so the read-back must show 0xFF there; a tag
        // left from an earlier image fails this check.
        if (!std::equal(image.begin(), image.begin() + length, dump.begin())) {
            log.Fail("Check I2CEEP Fail\n");
            outId = kCompareFailCode;
            return 0;
        }
        // The tag is written last, so only an image that was written and compared in full receives
        // it.
        if (!MP_EEP16WriteTag()) {
            log.Fail("Write I2CEEP Tag Fail\n");
            outId = kWriteTagFailCode;
            return 0;
        }
    }
    if (!EE_GpioWriteProtectOn()) {
        log.Fail("Enable Write Protect Fail\n");
        outId = kEnableWpFailCode;
        return 0;
    }
    if (g_dwDownloadOption & kOptionRestart) {
        // Restart happens only after write protection is back on.
        if (!EE_RestartIntoCode()) {
            log.Fail("Device ResetToRom Fail\n");
            outId = kResetDeviceFailCode;
            return 0;
        }
    }
    return 1;
}
