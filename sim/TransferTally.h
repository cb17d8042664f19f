// SPDX-License-Identifier: MIT
#pragma once
// Counts the control transfers a virtual chip receives, by what they ask of the chip, so that a
// run of the tool can be measured without an instrumented build: how many transfers went to
// status block reads, register accesses, SPI flash commands, EEPROM and OTP transfers, resets,
// the extension unit's own housekeeping and the standard requests.
//
// Every transfer is counted twice, once by purpose and once by request; each family sums to the
// total. The data phase of an extension-unit command (its GET_CUR/SET_CUR pieces on the data
// control) counts for the purpose of the command block that opened it.
//
// Report line (Line(), one per chip; keys always present, in this order, values decimal):
//
//   total=N standard=N status_block=N chip_id=N boot_mode=N reg_read=N reg_write=N
//   flash_read=N flash_program=N flash_erase=N flash_sr_read=N flash_sr_write=N flash_poll=N
//   flash_other=N eeprom_read=N eeprom_write=N otp_read=N otp_write=N reset=N eu_status=N
//   eu_size=N other=N req_standard=N req_vendor=N req_set_cur=N req_get_cur=N req_get_len=N
//   req_other=N
//
// Purposes: standard = standard requests (descriptors, configuration); status_block = reads of
// the 104-byte status block; chip_id = register reads of the chip ID word (0xFE21/0xFE22);
// boot_mode = register reads of the boot-mode register; reg_read / reg_write = the other register
// reads and writes; flash_read = SPI flash and code reads; flash_program = flash programming and
// the flash tag; flash_erase = chip, block and sector erases; flash_sr_read / flash_sr_write =
// the flash status register; flash_poll = the erase-completion poll; flash_other = the flash ID;
// eeprom_read / eeprom_write = I2C EEPROM transfers of both address widths; otp_read = OTP reads,
// blank checks, corrected reads and the failing-address reply; otp_write = OTP programming;
// reset = the reset requests of every kind; eu_status = the extension unit's status read-back
// and status clear; eu_size = data control size changes and their length query; other =
// everything else (qualify, signature check, I2C, PHY, refused or unknown requests).
// Requests: req_standard = standard requests; req_vendor = vendor requests; req_set_cur,
// req_get_cur, req_get_len = extension-unit class requests; req_other = any other request.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sim/CommandDecoder.h"
#include "sim/UsbDeviceModel.h"

namespace uafw::sim {

enum class TransferPurpose : std::size_t {
    Standard,
    StatusBlock,
    ChipId,
    BootMode,
    RegRead,
    RegWrite,
    FlashRead,
    FlashProgram,
    FlashErase,
    FlashSrRead,
    FlashSrWrite,
    FlashPoll,
    FlashOther,
    EepromRead,
    EepromWrite,
    OtpRead,
    OtpWrite,
    Reset,
    EuStatus,
    EuSize,
    Other,
    Count,
};

enum class TransferRequest : std::size_t {
    Standard,
    Vendor,
    SetCur,
    GetCur,
    GetLen,
    Other,
    Count,
};

class TransferTally {
public:
    // `bootModeRegister`: the address of the chip's boot-mode register.
    explicit TransferTally(std::uint16_t bootModeRegister) : m_bootModeRegister(bootModeRegister) {}

    // Counts one control transfer that reached the chip; `data` holds the bytes the host sent
    // (the command block of an extension-unit SET_CUR). Returns the transfer's number (1 = the
    // first).
    std::uint32_t Count(const SetupPacket& setup, std::span<const std::uint8_t> data);

    std::uint32_t Total() const { return m_total; }
    std::uint32_t Of(TransferPurpose purpose) const;
    std::uint32_t Of(TransferRequest request) const;
    // The counts as "total=N standard=N ... req_other=N" (format in the header comment).
    std::string Line() const;

    static std::string_view Name(TransferPurpose purpose);
    static std::string_view Name(TransferRequest request);

private:
    TransferPurpose PurposeOf(const Command& command) const;
    TransferPurpose ExtensionUnitPurpose(const SetupPacket& setup,
                                         std::span<const std::uint8_t> data);

    std::uint16_t m_bootModeRegister;
    std::uint32_t m_total = 0;
    std::array<std::uint32_t, static_cast<std::size_t>(TransferPurpose::Count)> m_purposes{};
    std::array<std::uint32_t, static_cast<std::size_t>(TransferRequest::Count)> m_requests{};
    // The purpose of the extension-unit command whose data phase the data control carries.
    TransferPurpose m_dataPhase = TransferPurpose::Other;
};

}  // namespace uafw::sim
