// SPDX-License-Identifier: MIT
#pragma once
// The OTP branch of the flow: chips whose program memory is one-time-programmable. The front end
// splits a firmware image into its code block and configuration block, checks the OTP space with
// the operator's questions, has the write engine program the blocks one after the other, reads
// the newest blocks back into one image and offers the silent variants for the command line.
// Erase, hexadecimal dump and erase with restart do not exist for OTP memory and return 0.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flow/MpFlowOtp.h"
#include "flow/OtpSpace.h"

// Result ids of the OTP front end.
inline constexpr std::int32_t kGetVdCodeFailCode = 41925;       // "Get VD Code Fail!"
inline constexpr std::int32_t kReadOtpSucceedCode = 41929;      // "ReadOTP Succeed."
inline constexpr std::int32_t kUpdateOtpSucceedCode = 41930;    // "UpdateOTP Succeed."
inline constexpr std::int32_t kDownloadOtpSucceedCode = 41931;  // "DownloadOTP Succeed."
inline constexpr std::int32_t kOtpCodeNotExistCode = 41933;     // "OTP Code Not Exist!"

// The operator's questions before a block is programmed into an OTP that is nearly full.
inline constexpr const char* kNoVdBlockText = "No Available VD Block!";
inline constexpr const char* kNoOtpSpaceText = "Not Enough OTP Space for the Image!";
inline constexpr const char* kLowSpaceText = "OTP Code Size Less than 5K,\nContinue to Update!";
inline constexpr const char* kFewVdBlocksText = "OTP VD Block Less than 4,\nContinue to Update!";
inline constexpr const char* kOtpAbnormalText =
    "Data behind the last OTP block: nothing was written!";
inline constexpr const char* kOtpUnreadableText =
    "The OTP tables cannot be read: nothing was written!";
inline constexpr std::uint32_t kLowSpaceBytes = 5120;
inline constexpr std::uint32_t kFewVdBlocks = 4;

class COTPConfigInfo : public CMpFlow_OTP {
public:
    // Prepares the block of `kind` (kOtpBlockCode, kOtpBlockConfig) from `source` for the write
    // engine: the block, its reference copy and the block kind. kOtpBlockPrepared,
    // kOtpBlockAbsent (nothing to program) or kOtpBlockUnreadable; the prepared block is cleared
    // unless one was prepared.
    int OTP_PrepareBlock(std::uint8_t kind, const std::vector<std::uint8_t>& source);
    // Clears the prepared block after a run.
    void OTP_ClearBlock();
};

class COTPInfo : public COTPConfigInfo {
public:
    // Slot 1: the newest code and configuration blocks read back into the dump buffer as one
    // image, then the restart; progress 100 and success 41929.
    int OTP_Read();
    // Slot 3: the secondary image programmed; progress 100 and success 41930.
    int OTP_Update();
    // Slot 4: the firmware image programmed; progress 100 and success 41931.
    int OTP_Download();
    // Slots 5 and 6: the file loaded, checked against the selected chip and downloaded. The
    // serial number of slot 6 is not used.
    int Silence_OTPWriteBin(const std::string& path);
    int Silence_OTPWriteSNBin(const std::string& path, const std::string& serial);
    // Slot 7: OTP_Read, then the read image saved to `path`; 0 when the OTP holds no block or
    // the file cannot be written.
    int OTP_ReadToBinFile(const std::string& path);

    // Both blocks of `source` programmed, code first, then the restart when the download option
    // flags ask for it. Nothing is programmed unless both blocks fit and the operator agreed
    // (a refusal restarts the chip and posts 41914). 0 after a posted failure.
    int OTP_ForNormalDownload(const std::vector<std::uint8_t>& source);
    // The whole OTP image checked before the chip is touched; posts 41531 when it cannot be
    // programmed as it says.
    bool OTP_CheckImage(const std::vector<std::uint8_t>& source);
    // Whether the OTP's newest code and configuration blocks, read with their ECC corrections,
    // are exactly the blocks of `source` (a kind the image lacks must be absent too). On any
    // other answer the failure posted before stays the reason.
    bool OTP_ImageInPlace(const std::vector<std::uint8_t>& source);
    // The space checks for one whole download of `need`, with the operator's questions asked
    // once: false when the VD entries or the bytes do not suffice or a question was answered No.
    bool OTP_CheckSpace(const COtpDownloadNeed& need);
    // What one download of `need` will find, from the VD and ECC tables and the bytes behind the
    // last block: the address its first block starts at (behind an interrupted block the engine
    // records first), the block bytes left from there and the entries it can take (not those an
    // in-use ECC entry covers, less the interrupted block's). `blocked` when data the engine
    // refuses to write over lies at the start of either block. False when a table cannot be read.
    bool OTP_PlanSpace(const COtpDownloadNeed& need, COtpSpace& space, bool& blocked);
    // Slot 8: the file's code and configuration blocks compared with the OTP's newest blocks of
    // each kind, read with the ECC corrections applied; 41709 on a difference.
    int Silence_OTPVerifyBin(const std::string& path);

    // The OTP space text of the device information, for the firmware image's length.
    std::string OtpSpaceText() override;

private:
    // The newest code and configuration blocks, each read with its ECC corrections (empty when
    // the OTP holds none of that kind); false after a posted read failure.
    bool OTP_ReadNewestBlocks(std::vector<std::uint8_t>& code, std::vector<std::uint8_t>& config);
    // The silent write of both slots under the log name given.
    int SilentWrite(const char* logName, const std::string& path);
};

class COTPInfo_USB : public COTPInfo {
public:
    int OpRead() override { return OTP_Read(); }
    int OpErase() override { return 0; }
    int OpUpdate() override { return OTP_Update(); }
    int OpDownload() override { return OTP_Download(); }
    int OpSilentWrite(const std::string& path) override { return Silence_OTPWriteBin(path); }
    int OpSilentWriteSN(const std::string& path, const std::string& serial) override {
        return Silence_OTPWriteSNBin(path, serial);
    }
    int OpReadToBinFile(const std::string& path) override { return OTP_ReadToBinFile(path); }
    int OpSilentVerify(const std::string& path) override { return Silence_OTPVerifyBin(path); }
    int OpReadToHexFile(const std::string&) override { return 0; }
    int OpEraseWithRestart(int) override { return 0; }
};
