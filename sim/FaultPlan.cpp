// SPDX-License-Identifier: MIT
#include "sim/FaultPlan.h"

#include "platform/usb/UsbBackend.h"

namespace uafw::sim {

// Only the three listed codes get a kind of their own; any other code becomes a Stall answer that
// carries the code, and ControlTransfer passes a nonzero code through unchanged.
ControlAnswer FaultPlan::AnswerFor(std::uint32_t code) {
    switch (code) {
        case usb::kErrGenFailure:
            return ControlAnswer::Stalled();
        case usb::kErrNotConnected:
            return ControlAnswer::Failed(ControlAnswer::Kind::Gone, 0);
        case usb::kErrTimeout:
            return ControlAnswer::Failed(ControlAnswer::Kind::Timeout, 0);
        default:
            return ControlAnswer::Failed(ControlAnswer::Kind::Stall, code);
    }
}

std::optional<ControlAnswer> FaultPlan::Before(std::uint32_t n, const SetupPacket& setup,
                                               std::span<const std::uint8_t> data) {
    // Transfers 1 to notReady all fail: with notReady 3, transfers 1, 2 and 3 get the not-ready
    // answer. Because numbering starts at 1, a setting of 0 strikes nothing.
    if (n <= m_settings.notReady)
        return AnswerFor(usb::kErrNotReady);
    if (n == m_settings.failTransfer)
        return AnswerFor(m_settings.failCode);
    // Once failTimes faults have struck, later matches are not even counted. failSkip therefore
    // applies only before that limit, and failTimes 0 turns command and request faults off.
    if (m_commandFailures >= m_settings.failTimes)
        return std::nullopt;
    const bool commandBlock = setup.bmRequestType == 0x21 && setup.bRequest == 0x01 &&
                              setup.wValue == 0x0A00 && data.size() >= 2 && data[0] != 0xFF;
    bool opcodeHit = m_settings.failOpcode >= 0 && commandBlock &&
                     data[1] == static_cast<std::uint8_t>(m_settings.failOpcode);
    if (opcodeHit && m_settings.failAddress >= 0) {
        // Bytes 2-3 and 4-5 are the little-endian address and length. Example: address 0x1000,
        // length 0x40 and failAddress 0x1020 give 0x20 < 0x40, a hit. Blocks shorter than 6 bytes
        // give length 0 and never hit.
        const std::uint32_t address = data.size() >= 6 ? (data[2] | (data[3] << 8)) : 0;
        const std::uint32_t length = data.size() >= 6 ? (data[4] | (data[5] << 8)) : 0;
        const auto wanted = static_cast<std::uint32_t>(m_settings.failAddress);
        opcodeHit = wanted >= address && wanted - address < length;
    }
    // Masking bit 7 ignores the transfer direction, so a matching vendor request to the device
    // strikes both as a read and as a write.
    const bool requestHit = m_settings.failRequest >= 0 && (setup.bmRequestType & 0x7F) == 0x40 &&
                            setup.bRequest == static_cast<std::uint8_t>(m_settings.failRequest);
    if (!opcodeHit && !requestHit)
        return std::nullopt;
    // The first failSkip matches pass: with failSkip 2, the third match is the first to fail.
    if (++m_commandMatches <= m_settings.failSkip)
        return std::nullopt;
    ++m_commandFailures;
    return AnswerFor(m_settings.failCode);
}

}  // namespace uafw::sim
