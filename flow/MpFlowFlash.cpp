// SPDX-License-Identifier: MIT
#include "flow/MpFlowFlash.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "config/Settings.h"
#include "device/DeviceApi.h"
#include "flow/ChipFamily.h"
#include "flow/RebootExemptions.h"
#include "platform/AppState.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/OperationLog.h"

namespace {

constexpr std::uint32_t kTagLength = 2;
constexpr std::uint32_t kZeroedTagLength = 4;
constexpr std::uint32_t kPulseHoldMs = 20;
constexpr std::uint32_t kBankBlock = 0x10000;
constexpr std::uint32_t kPulseRegisters7080[] = {0xF970, 0xF971};
constexpr std::uint32_t kPulseRegisters7032[] = {0x0000};
// The image's head: its start byte, its version and the word at +0x1010 that make the chip take
// it. It is programmed last, after the rest of the image has been programmed and read back.
constexpr std::uint32_t kImageHeadLength = 0x1000;
// The flash addresses a dual-image chip boots an image from.
constexpr std::uint32_t kBootBanks[] = {0x00000, 0x10000, 0x20000, 0x40000};
constexpr std::uint32_t kVersionOffset = 0x100C;
constexpr std::uint8_t kCodeImageStart = 0x02;

bool IsTagInside(std::uint32_t tagAddress, std::uint32_t length) {
    return tagAddress <= length && kTagLength <= length - tagAddress;
}

}  // namespace

std::uint32_t CMpFlow_Flash::TagAddress() {
    std::int32_t value = 0;
    if (g_pICTypeIni == nullptr || !g_pICTypeIni->GetVendorValue("TagAddress", value))
        return 0;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> CMpFlow_Flash::FlashSize() {
    std::int32_t size = 0;
    if (g_pICTypeIni == nullptr || !g_pICTypeIni->GetVendorValue("FlashSize", size) || size <= 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(size);
}

bool CMpFlow_Flash::ImageFitsFlash(std::uint8_t chipCode, std::uint32_t length) {
    if (chipCode == kChipCode7080 && length % kBankBlock != 0)
        return false;
    // The update of a KSC7032 erases one 64 KiB block: a longer image would run into the bank
    // behind it.
    if (chipCode == kChipCode7032 && length > kBankBlock)
        return false;
    const auto size = FlashSize();
    if (!size)
        return true;
    return std::uint64_t{SpiChunkAddress(chipCode, 0, length)} + length <= *size;
}

int CMpFlow_Flash::RestartIntoCode(bool reuseCapabilities) {
    std::optional<CAccessBitScope> reuse;
    if (reuseCapabilities)
        reuse.emplace(*this, kAccessReuseCapabilities);
    return MP_ResetRequest(kResetKindRestart, 0);
}

bool CMpFlow_Flash::IsDualImageChip(std::uint8_t chipCode) {
    return chipCode == kChipCode7032 || chipCode == kChipCode7080;
}

std::optional<std::array<std::uint8_t, 8>> CMpFlow_Flash::ValidImageVersion(std::uint32_t bank) {
    std::array<std::uint8_t, 1> first{};
    std::array<std::uint8_t, 8> version{};
    if (!SpiRead(bank, first) || first[0] != kCodeImageStart ||
        !SpiRead(bank + kVersionOffset, version))
        return std::nullopt;
    // Bytes 4 to 7 are the word at +0x1010 that withdraws an image when zeroed.
    if (std::all_of(version.begin() + 4, version.end(), [](std::uint8_t b) { return b == 0; }))
        return std::nullopt;
    return version;
}

std::optional<std::uint32_t> CMpFlow_Flash::BootImageBank(std::uint8_t chipCode) {
    if (!IsDualImageChip(chipCode))
        return ValidImageVersion(0) ? std::optional<std::uint32_t>(0) : std::nullopt;
    const auto size = FlashSize();
    std::optional<std::uint32_t> best;
    std::array<std::uint8_t, 8> bestVersion{};
    for (const std::uint32_t bank : kBootBanks) {
        if (size && bank >= *size)
            break;
        const auto version = ValidImageVersion(bank);
        // The versions compare byte by byte as their parts do; of equal versions the image at
        // the higher address runs (the banks are visited in rising order).
        if (version && (!best || *version >= bestVersion)) {
            best = bank;
            bestVersion = *version;
        }
    }
    return best;
}

int CMpFlow_Flash::VerifyWritten(std::span<const std::uint8_t> image, std::uint32_t length,
                                 LogScope& log, std::int32_t& outId) {
    return VerifyWritten(image, length, 0, length, log, outId);
}

int CMpFlow_Flash::VerifyWritten(std::span<const std::uint8_t> image, std::uint32_t length,
                                 std::uint32_t begin, std::uint32_t end, LogScope& log,
                                 std::int32_t& outId, bool quiet) {
    bool same = false;
    if (!MP_SPIVerifyRead(image, length, begin, end, same, quiet)) {
        log.Fail("Read Flash Code Fail\n");
        outId = kReadFlashFailCode;
        return 0;
    }
    if (!same) {
        log.Fail("Check Flash Code Fail\n");
        outId = kCompareFailCode;
        return 0;
    }
    return 1;
}

int CMpFlow_Flash::FF_UpdateEx_Standard(std::span<std::uint8_t> image, std::uint32_t length,
                                        std::int32_t& outId) {
    LogScope log("CMpFlow_Flash::FF_UpdateEx_Standard", false, uafw::kLogDevice);
    if (length > image.size()) {
        log.Fail("Write Flash Code Fail\n");
        outId = kUpdateFlashFailCode;
        return 0;
    }
    const std::uint8_t chipCode = CatalogueChipCode();
    const std::uint32_t tagAddress = TagAddress();
    const bool tagInside = IsTagInside(tagAddress, length);
    // 0. An image that does not fit is refused before anything is erased.
    if (!ImageFitsFlash(chipCode, length)) {
        log.Fail("Image of 0x%X bytes does not fit the flash\n", length);
        outId = kCodeExceedLengthCode;
        return 0;
    }

    // 1. Mode-register chips boot without a tag: the image goes in with a blank one.
    if (m_bModeRegister && tagInside)
        std::fill_n(image.begin() + tagAddress, kTagLength, 0xFF);

    // 2. Write protection off.
    if (!MP_SPIWriteProtectOff()) {
        log.Fail("Disable Write Protect Fail\n");
        outId = kDisableWpFailCode;
        return 0;
    }
    // 3. Erase.
    if (!MP_EraseSPIFlash(0, length)) {
        log.Fail("Erase Flash Fail\n");
        outId = kEraseFlashFailCode;
        return 0;
    }
    // 4. Empty check.
    if ((g_dwDownloadOption & kOptionCheckEmpty) && !MP_CheckSPIFlashEmpty(length)) {
        log.Fail("Check Flash Empty Fail\n");
        outId = kCheckEmptyFailCode;
        return 0;
    }
    // 5.-8. Program: write with a blank tag, verify, then the tag itself.
    if (g_dwDownloadOption & kOptionProgram) {
        std::array<std::uint8_t, kTagLength> savedTag{0xFF, 0xFF};
        if (tagInside) {
            std::copy_n(image.begin() + tagAddress, kTagLength, savedTag.begin());
            std::fill_n(image.begin() + tagAddress, kTagLength, 0xFF);
        }
        if (!ProgramHeadLast(image, length, log, outId))
            return 0;
        if (!m_bAreaAtStart && !m_bModeRegister && tagInside) {
            std::copy(savedTag.begin(), savedTag.end(), image.begin() + tagAddress);
            const std::span<const std::uint8_t> tag(image.data() + tagAddress, kTagLength);
            if (!ChunkCommand([&] { return SpiWrite(tagAddress, tag); })) {
                log.Fail("Write Tag Fail\n");
                outId = kWriteTagFailCode;
                return 0;
            }
        }
    }
    // 9. Write protection on.
    if (!MP_SPIWriteProtectOn()) {
        log.Fail("Enable Write Protect Fail\n");
        outId = kEnableWpFailCode;
        return 0;
    }
    // 10. The device's signature check of the new image. A rejected image is withdrawn in its
    // own bank (its word at +0x1010 zeroed), so the chip keeps booting the image it runs; the
    // tag address of the description lies inside that running image.
    if (chipCode == kChipCode7080 && m_bForceUpdateBit6 && !SignatureCheckPassed()) {
        ZeroFlashBytes(SpiChunkAddress(chipCode, kOldImageWordAddress, length), kZeroedTagLength);
        outId = kSignatureCheckFailCode;
        return 0;
    }
    // 11. Withdraw the old image of a dual-image chip.
    if (IsDualImageChip(chipCode) && m_bForceUpdateBit4)
        ZeroFlashBytes(kOldImageWordAddress, kZeroedTagLength);
    // 11a. A dual-image chip boots the newest of its images: the new one must be it.
    if (IsDualImageChip(chipCode) && (g_dwDownloadOption & kOptionProgram)) {
        const std::uint32_t written = SpiChunkAddress(chipCode, 0, length);
        const auto boots = BootImageBank(chipCode);
        if (!boots || *boots != written) {
            log.Fail("The chip boots the image at 0x%X, not the new one at 0x%X\n",
                     boots.value_or(0xFFFFFFFFu), written);
            outId = kCompareFailCode;
            return 0;
        }
    }

    // 12. Without the restart bit the chip keeps running what it runs.
    if (!(g_dwDownloadOption & kOptionRestart))
        return 1;

    // 13. Restart into the new code.
    PostStatus(kStatusResetNewCode);
    if (!RestartAllowed(chipCode))
        return 1;
    // 14.
    if (!RestartIntoCode(false)) {
        log.Fail("Devcie ResetToCache Fail\n");
        outId = kResetDeviceFailCode;
        return 0;
    }
    // 15. The chip must run its new code now.
    if (g_dwDownloadOption & kOptionProgram) {
        std::int32_t inCache = 0;
        MP_InCacheTest(inCache);
        if (!inCache) {
            log.Fail("Device is not in cache mode\n");
            PostFailure(kNotInCacheCode);
            outId = kResetDeviceFailCode;
            return 0;
        }
        // 16. ... and report the new image's version.
        if (!RunsImageVersion(image, length, log)) {
            outId = kFwVersionErrorCode;
            return 0;
        }
    }
    return 1;
}

int CMpFlow_Flash::ProgramHeadLast(std::span<const std::uint8_t> image, std::uint32_t length,
                                   LogScope& log, std::int32_t& outId) {
    // Everything behind the head first, read back; then the head, read back. A cut anywhere
    // before the head is in place leaves an image without its start byte, which the chip does
    // not take. The head's short pass posts no steps of its own: the window shows one download
    // and one verify.
    const std::uint32_t head = std::min(kImageHeadLength, length);
    const auto program = [&](std::uint32_t begin, std::uint32_t end, bool quiet) {
        if (begin == end)
            return 1;
        if (!MP_SPIWrite(image, length, begin, end, quiet)) {
            log.Fail("Write Flash Code Fail\n");
            outId = kUpdateFlashFailCode;
            return 0;
        }
        return VerifyWritten(image, length, begin, end, log, outId, quiet);
    };
    if (head == length)
        return program(0, length, false);
    return program(head, length, false) && program(0, head, true);
}

bool CMpFlow_Flash::RunsImageVersion(std::span<const std::uint8_t> image, std::uint32_t length,
                                     LogScope& log) {
    const auto expected = ImageVersionOf(image.first(length));
    std::string runningText;
    const auto running = MP_RunningVersion(runningText);
    // Chips that report their version in an older form cannot be compared part by part.
    if (!expected || !running)
        return true;
    if (*running == *expected)
        return true;
    const auto& p = expected->parts;
    char imageText[48];
    std::snprintf(imageText, sizeof(imageText), "%01X.%01X%02X.%04X-%04X.%04X", p[0], p[1], p[2],
                  p[3], p[4], p[5]);
    log.Fail("The chip does not run the new firmware: it runs %s, the image is %s\n",
             runningText.c_str(), imageText);
    return false;
}

bool CMpFlow_Flash::SignatureCheckPassed() {
    std::uint8_t bootMode = 0;
    if (!ReadByte(uafw::chip::kBootModeAddress, bootMode))
        bootMode = 0;
    if (bootMode != 8)
        return true;
    VendorCmd70Set(1);
    bool passed = false;
    for (int poll = 0; poll < kSignaturePolls; ++poll) {
        std::array<std::uint8_t, 1> state{0};
        std::uint8_t got = 0;
        if (!VendorCmd70Get(kSignatureSelector, state, got) || got < 1)
            continue;
        if (state[0] == kSignatureBusy) {
            uafw::Clock().SleepMs(kSignatureBusyWaitMs);
            continue;
        }
        if (state[0] == kSignaturePassed) {
            passed = true;
            break;
        }
        if (state[0] == kSignatureFailed)
            break;
    }
    VendorCmd70Set(0);
    return passed;
}

int CMpFlow_Flash::ZeroFlashBytes(std::uint32_t address, std::uint32_t count) {
    const std::vector<std::uint8_t> zeros(count, 0x00);
    const int off = MP_SPIWriteProtectOff();
    const int written = SpiWrite(address, zeros);
    const int on = MP_SPIWriteProtectOn();
    return off && written && on;
}

bool CMpFlow_Flash::RestartAllowed(std::uint8_t chipCode) {
    if (ReadSettingInt(0, "Disable Reboot Check") != 0)
        return true;
    if (chipCode != kChipCode7032 && chipCode != kChipCode7080 && chipCode != kChipCode30)
        return true;
    // A production line restarts such chips itself.
    if (g_bCmdLineMode)
        return false;
    const std::int32_t loopTest = ReadSettingInt(0, "Loop Test");
    const std::int32_t loopTestReboot = ReadSettingInt(0, "Loop Test Reboot");
    if (loopTest == 0) {
        if (!CRebootExemptions::Contains(m_wVid, m_wPid)) {
            const auto answer =
                uafw::MessageBoxPort().Show("Reboot the device to launch new FW?", "Warning",
                                            uafw::MsgBoxButtons::YesNo, uafw::MsgBoxResult::Yes);
            if (answer == uafw::MsgBoxResult::No)
                return false;
        }
    } else if (loopTestReboot == 0) {
        return false;
    }
    PulseRestartRegisters(chipCode);
    return true;
}

void CMpFlow_Flash::PulseRestartRegisters(std::uint8_t chipCode) {
    if (chipCode == kChipCode7080)
        PulseRegisterBit(kPulseRegisters7080);
    else if (chipCode == kChipCode7032)
        PulseRegisterBit(kPulseRegisters7032);
}

int CMpFlow_Flash::PulseRegisterBit(std::span<const std::uint32_t> addresses) {
    std::array<std::uint8_t, 2> values{};
    const std::size_t n = std::min(addresses.size(), values.size());
    int ok = 1;
    for (std::size_t i = 0; i < n; ++i)
        ok &= ReadByte(addresses[i], values[i]);
    for (std::size_t i = 0; i < n; ++i)
        ok &= WriteByte(addresses[i], static_cast<std::uint8_t>(values[i] | 0x01));
    uafw::Clock().SleepMs(kPulseHoldMs);
    for (std::size_t i = 0; i < n; ++i)
        ok &= WriteByte(addresses[i], static_cast<std::uint8_t>(values[i] & ~0x01));
    return ok;
}

int CMpFlow_Flash::FF_UpdateEx_ForSimulateOTP(std::span<std::uint8_t> image, std::uint32_t length,
                                              std::int32_t& outId) {
    LogScope log("CMpFlow_Flash::FF_UpdateEx_ForSimulateOTP", false, uafw::kLogDevice);
    if (length > image.size()) {
        log.Fail("Write Flash Code Fail\n");
        outId = kUpdateFlashFailCode;
        return 0;
    }
    if (!MP_SPIWriteProtectOff()) {
        log.Fail("Disable Write Protect Fail\n");
        outId = kDisableWpFailCode;
        return 0;
    }
    if (!MP_EraseSPIFlash(0, 0)) {
        log.Fail("Erase Flash Fail\n");
        outId = kEraseFlashFailCode;
        return 0;
    }
    if (!ProgramHeadLast(image, length, log, outId))
        return 0;
    if (!MP_SPIWriteProtectOn()) {
        log.Fail("Enable Write Protect Fail\n");
        outId = kEnableWpFailCode;
        return 0;
    }
    if (g_dwDownloadOption & kOptionRestart) {
        PostStatus(kStatusResetNewCode);
        if (!RestartIntoCode(m_byRomMode != 0)) {
            log.Fail("Devcie ResetToCache Fail\n");
            outId = kResetDeviceFailCode;
            return 0;
        }
    }
    return 1;
}
