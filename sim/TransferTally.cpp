// SPDX-License-Identifier: MIT
#include "sim/TransferTally.h"

#include <algorithm>
#include <array>

#include "sim/ChipRegisters.h"
#include "sim/ExtensionUnitPort.h"
#include "sim/VendorRequestPort.h"

namespace uafw::sim {

namespace {

// The table is indexed by the enum value, so its order must follow TransferPurpose. A new
// enumerator needs its name at the same position.
constexpr std::array<std::string_view, static_cast<std::size_t>(TransferPurpose::Count)>
    kPurposeNames = {"standard",    "status_block",  "chip_id",        "boot_mode",
                     "reg_read",    "reg_write",     "flash_read",     "flash_program",
                     "flash_erase", "flash_sr_read", "flash_sr_write", "flash_poll",
                     "flash_other", "eeprom_read",   "eeprom_write",   "otp_read",
                     "otp_write",   "reset",         "eu_status",      "eu_size",
                     "other"};

// The order must follow TransferRequest, as with the purpose names.
constexpr std::array<std::string_view, static_cast<std::size_t>(TransferRequest::Count)>
    kRequestNames = {"req_standard", "req_vendor",  "req_set_cur",
                     "req_get_cur",  "req_get_len", "req_other"};

// True when the bytes [address, address + length) touch `reg` (a read of 0 bytes touches the
// byte at its address).
bool Touches(std::uint32_t address, std::uint32_t length, std::uint16_t reg) {
    // The 64-bit sum keeps an address near the top of the range from wrapping. Example: address
    // 0x10 with length 4 touches 0x10 to 0x13, and with length 0 only 0x10.
    const std::uint64_t end = std::uint64_t{address} + (length ? length : 1);
    return address <= reg && reg < end;
}

}  // namespace

std::string_view TransferTally::Name(TransferPurpose purpose) {
    // at() throws std::out_of_range for Count or any value beyond it.
    return kPurposeNames.at(static_cast<std::size_t>(purpose));
}

std::string_view TransferTally::Name(TransferRequest request) {
    return kRequestNames.at(static_cast<std::size_t>(request));
}

std::uint32_t TransferTally::Of(TransferPurpose purpose) const {
    return m_purposes.at(static_cast<std::size_t>(purpose));
}

std::uint32_t TransferTally::Of(TransferRequest request) const {
    return m_requests.at(static_cast<std::size_t>(request));
}

TransferPurpose TransferTally::PurposeOf(const Command& command) const {
    switch (command.op) {
        case Op::GetStatus:
            return TransferPurpose::StatusBlock;
        case Op::ReadMem:
            // Either byte of the two-byte ID word counts. Chip ID is tested before the boot mode,
            // so a read spanning both counts as chip_id.
            if (Touches(command.address, command.length, kChipIdRegister) ||
                Touches(command.address, command.length, kChipIdRegister + 1))
                return TransferPurpose::ChipId;
            if (Touches(command.address, command.length, m_bootModeRegister))
                return TransferPurpose::BootMode;
            return TransferPurpose::RegRead;
        case Op::ReadIMem:
            return TransferPurpose::RegRead;
        case Op::WriteMem:
            return TransferPurpose::RegWrite;
        case Op::ReadCode:
        case Op::NorRead:
        case Op::SpiRead:
            return TransferPurpose::FlashRead;
        case Op::NorWrite:
        case Op::SpiWrite:
        case Op::NorTag:
        case Op::SpiTag:
            return TransferPurpose::FlashProgram;
        case Op::NorErase:
        case Op::SpiEraseChip:
        case Op::SpiEraseSector:
        case Op::SpiEraseBlock:
            return TransferPurpose::FlashErase;
        case Op::SpiReadSr:
            return TransferPurpose::FlashSrRead;
        case Op::SpiWriteSr:
            return TransferPurpose::FlashSrWrite;
        case Op::SpiEraseDone:
            return TransferPurpose::FlashPoll;
        case Op::SpiReadId:
            return TransferPurpose::FlashOther;
        case Op::Eep8Read:
        case Op::Eep16Read:
        case Op::ExtMemRead:
            return TransferPurpose::EepromRead;
        case Op::Eep8Write:
        case Op::Eep16Write:
        case Op::ExtMemWrite:
            return TransferPurpose::EepromWrite;
        case Op::OtpRead:
        case Op::OtpBlankCheck:
        case Op::OtpAllBlankCheck:
        case Op::OtpFailAddr:
        case Op::OtpTestDec:
            return TransferPurpose::OtpRead;
        case Op::OtpWrite:
            return TransferPurpose::OtpWrite;
        case Op::ResetUpdate:
        case Op::ResetAlternate:
        case Op::ResetRestart:
        case Op::ResetGeneric:
            return TransferPurpose::Reset;
        case Op::DataControlSize:
            return TransferPurpose::EuSize;
        default:
            return TransferPurpose::Other;
    }
}

TransferPurpose TransferTally::ExtensionUnitPurpose(const SetupPacket& setup,
                                                    std::span<const std::uint8_t> data) {
    // GET_LEN is checked before the control, so a length query on the data control counts as
    // eu_size rather than for the data phase.
    if (setup.bRequest == kGetLen)
        return TransferPurpose::EuSize;
    if (setup.wValue == kDataControl)
        return m_dataPhase;
    if (setup.wValue != kCommandControl)
        return TransferPurpose::Other;
    if (setup.bRequest == kGetCur)
        return TransferPurpose::EuStatus;  // the status read-back
    // Any other command-control request, or a SET_CUR that is not exactly 8 bytes long, ends the
    // data phase.
    if (setup.bRequest != kSetCur || data.size() != 8) {
        m_dataPhase = TransferPurpose::Other;
        return TransferPurpose::Other;
    }
    std::array<std::uint8_t, 8> block{};
    std::copy(data.begin(), data.end(), block.begin());
    if (block[0] == 0xFF) {
        m_dataPhase = TransferPurpose::EuStatus;  // the status clear abandons any data phase
        return TransferPurpose::EuStatus;
    }
    std::uint8_t status = 0;
    const auto command = DecodeCommandBlock(block, status);
    // A block that fails to decode counts as other, and so do the data-phase pieces that follow
    // it.
    m_dataPhase = command ? PurposeOf(*command) : TransferPurpose::Other;
    return m_dataPhase;
}

std::uint32_t TransferTally::Count(const SetupPacket& setup, std::span<const std::uint8_t> data) {
    TransferPurpose purpose = TransferPurpose::Other;
    TransferRequest request = TransferRequest::Other;
    // Bits 6-5 of bmRequestType are the request type, and zero means a standard request.
    if ((setup.bmRequestType & 0x60) == 0x00) {
        purpose = TransferPurpose::Standard;
        request = TransferRequest::Standard;
    } else if (ExtensionUnitPort::Addresses(setup)) {
        purpose = ExtensionUnitPurpose(setup, data);
        switch (setup.bRequest) {
            case kSetCur:
                request = TransferRequest::SetCur;
                break;
            case kGetCur:
                request = TransferRequest::GetCur;
                break;
            case kGetLen:
                request = TransferRequest::GetLen;
                break;
            default:
                break;
        }
    } else if (VendorRequestPort::Addresses(setup)) {
        request = TransferRequest::Vendor;
        // A vendor request that does not decode still counts under req_vendor, but its purpose
        // stays other.
        if (const auto command = DecodeVendorRequest(setup))
            purpose = PurposeOf(*command);
    }
    ++m_purposes.at(static_cast<std::size_t>(purpose));
    ++m_requests.at(static_cast<std::size_t>(request));
    // The incremented total is this transfer's number, starting at 1.
    return ++m_total;
}

std::string TransferTally::Line() const {
    std::string line = "total=" + std::to_string(m_total);
    // Keys follow the order of the name tables, so they always appear in the same order.
    for (std::size_t i = 0; i < m_purposes.size(); ++i)
        line += " " + std::string(kPurposeNames[i]) + "=" + std::to_string(m_purposes[i]);
    for (std::size_t i = 0; i < m_requests.size(); ++i)
        line += " " + std::string(kRequestNames[i]) + "=" + std::to_string(m_requests[i]);
    return line;
}

}  // namespace uafw::sim
