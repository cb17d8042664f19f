// SPDX-License-Identifier: MIT
#pragma once
// SPI flash programming steps: the standard update (write protection, erase, empty check, write,
// verify, tag, the device's signature check, the restart into the new code) and the update of a
// 16 KiB OTP-format image.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "flow/FlowConfigLayer.h"

class LogScope;

// Failure ids of the flash programming steps.
inline constexpr std::int32_t kGetCodeSizeFailCode = 41702;     // "Get Code Size Fail!"
inline constexpr std::int32_t kReadFlashFailCode = 41704;       // "Read Flash Fail!"
inline constexpr std::int32_t kEraseFlashFailCode = 41705;      // "Erase Flash Fail!"
inline constexpr std::int32_t kUpdateFlashFailCode = 41706;     // "Update Flash Fail!"
inline constexpr std::int32_t kNotInCacheCode = 41935;          // "Device is not in cache mode."
inline constexpr std::int32_t kFwVersionErrorCode = 41716;      // "FW Version Error!"
inline constexpr std::int32_t kSignatureCheckFailCode = 42042;  // "ECDSA Check Fail!"

// Chip codes with their own flash layout or restart.
inline constexpr std::uint8_t kChipCode7032 = 23;  // new image at 0x10000
inline constexpr std::uint8_t kChipCode7080 = 26;  // new image behind the old one
inline constexpr std::uint8_t kChipCode30 = 30;

// The device's signature check after programming (chip code 26 with force-update bit 6).
inline constexpr std::uint8_t kSignatureSelector = 6;
inline constexpr std::uint8_t kSignatureBusy = 1;
inline constexpr std::uint8_t kSignaturePassed = 2;
inline constexpr std::uint8_t kSignatureFailed = 4;
inline constexpr int kSignaturePolls = 8;
inline constexpr std::uint32_t kSignatureBusyWaitMs = 5000;

// Flash word that withdraws the old image of a dual-image chip once the new one is in place.
inline constexpr std::uint32_t kOldImageWordAddress = 0x1010;

class CMpFlow_Flash : public CFlowConfigLayer {
public:
    // Programs the first `length` bytes of `image` into the flash. 1 when done; 0 with the
    // reason in `outId` (not posted; the caller posts it after switching write protection on).
    // The image's tag bytes are left blank (0xFF 0xFF) for mode-register chips and restored
    // for the others.
    int FF_UpdateEx_Standard(std::span<std::uint8_t> image, std::uint32_t length,
                             std::int32_t& outId);
    // Programs an image already converted to the OTP flash format: no empty check, no tag, no
    // reboot question.
    int FF_UpdateEx_ForSimulateOTP(std::span<std::uint8_t> image, std::uint32_t length,
                                   std::int32_t& outId);

    // "TagAddress" of the selected chip description; 0 when absent.
    static std::uint32_t TagAddress();
    // "FlashSize" of the selected chip description; nothing when absent.
    static std::optional<std::uint32_t> FlashSize();
    // Whether an image of `length` bytes fits the flash where the chip takes it: from address 0,
    // or, on a dual-image chip, in the bank behind the running image (whole 64 KiB blocks for
    // chip code 26, at most the one 64 KiB block the update erases for chip code 23). Checked
    // before anything is erased; unknown flash sizes pass.
    static bool ImageFitsFlash(std::uint8_t chipCode, std::uint32_t length);
    // Chip codes that keep a second image in flash and boot the newest valid one.
    static bool IsDualImageChip(std::uint8_t chipCode);

    // The eight version bytes of the code image at flash address `bank`, when a valid image
    // starts there (0x02 first, its word at +0x1010 not withdrawn).
    std::optional<std::array<std::uint8_t, 8>> ValidImageVersion(std::uint32_t bank);
    // The flash address of the image the chip boots: on a dual-image chip the newest valid image
    // at 0, 0x10000, 0x20000 or 0x40000, the one at the higher address of equal versions; on
    // others the image at 0. Nothing when no valid image is found.
    std::optional<std::uint32_t> BootImageBank(std::uint8_t chipCode);

protected:
    // Reset request kind 9, with access-flag bit 0 for its duration when `reuseCapabilities`.
    int RestartIntoCode(bool reuseCapabilities);

private:
    // Reads the written image back and compares it chunk by chunk: 1 when it is all there; else
    // the failure is logged and `outId` says whether the flash could not be read or differs.
    int VerifyWritten(std::span<const std::uint8_t> image, std::uint32_t length, LogScope& log,
                      std::int32_t& outId);
    // The same for the chunks from offset `begin` to `end`.
    int VerifyWritten(std::span<const std::uint8_t> image, std::uint32_t length,
                      std::uint32_t begin, std::uint32_t end, LogScope& log, std::int32_t& outId,
                      bool quiet = false);
    // Programs and reads back the image behind its first 4 KiB, then the first 4 KiB: 1 when all
    // is in place, else 0 with the reason in `outId`.
    int ProgramHeadLast(std::span<const std::uint8_t> image, std::uint32_t length, LogScope& log,
                        std::int32_t& outId);
    // Whether the firmware the chip reports equals the image's version; a chip that reports its
    // version in an older form passes. A difference is logged with both versions.
    bool RunsImageVersion(std::span<const std::uint8_t> image, std::uint32_t length, LogScope& log);
    // Step 10 of the standard update: false when the device's signature check failed.
    bool SignatureCheckPassed();
    // Write protection off, `count` zero bytes at flash `address` (one attempt), protection on.
    // The results are those of the three steps, in this order of precedence.
    int ZeroFlashBytes(std::uint32_t address, std::uint32_t count);
    // Whether the restart into the new code may happen now (the reboot question and the loop
    // test settings); the register pulse of the chip code follows a yes.
    bool RestartAllowed(std::uint8_t chipCode);
    void PulseRestartRegisters(std::uint8_t chipCode);
    int PulseRegisterBit(std::span<const std::uint32_t> addresses);
};
