// SPDX-License-Identifier: MIT
#include "sim/ExtensionUnitPort.h"

#include <algorithm>

namespace uafw::sim {

ExtensionUnitPort::ExtensionUnitPort(ChipCore& core, std::uint16_t maxDataSize)
    : m_core(core), m_maxDataSize(maxDataSize) {}

bool ExtensionUnitPort::Addresses(const SetupPacket& setup) {
    const std::uint8_t type = setup.bmRequestType & 0x7F;
    // The direction bit is masked, so 0x21 and 0xA1 (class, interface, either direction) match.
    // wIndex must be unit 6 in the high byte and interface 0 in the low byte, that is 0x0600.
    return type == 0x21 &&
           setup.wIndex == ((std::uint16_t{kExtensionUnitId} << 8) | kAudioControlInterface);
}

void ExtensionUnitPort::Reset() {
    m_dataSize = kInitialDataSize;
    m_status = kStsCmd;
    // m_command is left as it was; it is read again only after a new command block replaces it.
    m_block.fill(0);
    m_stage = Stage::Idle;
    m_buffer.clear();
    m_position = 0;
}

ControlAnswer ExtensionUnitPort::Refuse(std::uint8_t status) {
    // A refusal both stalls the request and records the reason, which the host reads back through
    // GET_CUR of the command control.
    m_status = status;
    return ControlAnswer::Stalled();
}

ControlAnswer ExtensionUnitPort::Handle(const SetupPacket& setup, std::span<std::uint8_t> data,
                                        const WaitBudget& wait) {
    const bool in = (setup.bmRequestType & 0x80) != 0;
    if (setup.wValue == kCommandControl) {
        if (!in && setup.bRequest == kSetCur)
            return SetCommand(data, wait);
        if (in && setup.bRequest == kGetCur) {
            // Status read-back: the status code followed by the last command block.
            std::array<std::uint8_t, 8> back = m_block;
            // The status code takes the place of the group byte. If the host asks for fewer than 8
            // bytes, only that many are copied and reported.
            back[0] = m_status;
            const std::size_t n = std::min(data.size(), back.size());
            std::copy_n(back.begin(), n, data.begin());
            return ControlAnswer::Done(static_cast<std::uint32_t>(n));
        }
        // GET_LEN of the command control always reports 8. A request with room for fewer than 2
        // bytes stalls.
        if (in && setup.bRequest == kGetLen && data.size() >= 2) {
            data[0] = 8;
            data[1] = 0;
            return ControlAnswer::Done(2);
        }
        return ControlAnswer::Stalled();
    }
    if (setup.wValue == kDataControl) {
        if (in && setup.bRequest == kGetCur)
            return GetData(data);
        if (!in && setup.bRequest == kSetCur)
            return SetData(data, wait);
        if (in && setup.bRequest == kGetLen && data.size() >= 2) {
            // The size is sent little-endian: 64 gives 40 00, 512 gives 00 02.
            data[0] = static_cast<std::uint8_t>(m_dataSize);
            data[1] = static_cast<std::uint8_t>(m_dataSize >> 8);
            return ControlAnswer::Done(2);
        }
        return ControlAnswer::Stalled();
    }
    return ControlAnswer::Stalled();
}

ControlAnswer ExtensionUnitPort::SetCommand(std::span<std::uint8_t> data, const WaitBudget& wait) {
    // Only a block of exactly 8 bytes is taken; m_block and the stage are left unchanged.
    if (data.size() != m_block.size())
        return Refuse(kStsErrLen);
    std::array<std::uint8_t, 8> block;
    std::copy(data.begin(), data.end(), block.begin());
    // The clear is tested before the stage check, so it is taken even in the middle of a data
    // phase.
    if (block[0] == 0xFF) {
        // Status clear: abandons any data phase and makes the unit ready for a command.
        m_block = block;
        m_stage = Stage::Idle;
        m_buffer.clear();
        m_status = kStsCmd;
        return ControlAnswer::Done(8);
    }
    if (m_stage != Stage::Idle)
        return Refuse(kStsNotFinish);  // the previous command's data phase is unfinished
    m_block = block;
    std::uint8_t status = kStsRetNoErr;
    auto command = DecodeCommandBlock(block, status);
    if (!command)
        return Refuse(status);
    m_command = *command;
    if (m_command.op == Op::DataControlSize) {
        // Grants the requested size within what the unit supports; GET_LEN tells the host.
        const std::uint32_t asked = m_command.param;
        // The size is clamped to the range 1 to m_maxDataSize. For example, with a maximum of 512,
        // 0 becomes 1 and 4096 becomes 512.
        m_dataSize = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(asked, 1, m_maxDataSize));
        m_status = kStsRetNoErr;
        return ControlAnswer::Done(8);
    }
    switch (m_command.phase) {
        case Phase::None: {
            const CoreAnswer a = m_core.Write(m_command, {}, wait);
            if (a.timedOut)
                return ControlAnswer::Failed(ControlAnswer::Kind::Timeout, 0);
            if (!a.ok())
                return Refuse(a.status);
            m_status = kStsRetNoErr;
            return ControlAnswer::Done(8);
        }
        case Phase::In: {
            const CoreAnswer a = m_core.Read(m_command, m_buffer, wait);
            if (a.timedOut)
                return ControlAnswer::Failed(ControlAnswer::Kind::Timeout, 0);
            if (!a.ok())
                return Refuse(a.status);
            // Resizing pads with zeros or cuts the reply to the command's length, so the pieces
            // always total length bytes.
            m_buffer.resize(m_command.length, 0);
            m_position = 0;
            // An In command of length 0 finishes at once, with no data piece.
            m_stage = m_command.length ? Stage::DataIn : Stage::Idle;
            m_status = m_command.length ? kStsDataIn : kStsRetNoErr;
            return ControlAnswer::Done(8);
        }
        case Phase::Out: {
            // The Out command is checked before its data is taken, so a bad one is refused at the
            // command stage rather than after every piece has been sent.
            const std::uint8_t check = m_core.Check(m_command);
            if (check != kStsRetNoErr)
                return Refuse(check);
            m_buffer.clear();
            if (m_command.length == 0) {
                const CoreAnswer a = m_core.Write(m_command, {}, wait);
                if (!a.ok())
                    return a.timedOut ? ControlAnswer::Failed(ControlAnswer::Kind::Timeout, 0)
                                      : Refuse(a.status);
                m_status = kStsRetNoErr;
                return ControlAnswer::Done(8);
            }
            m_stage = Stage::DataOut;
            m_status = kStsDataOut;
            return ControlAnswer::Done(8);
        }
    }
    // Reached only for a phase value outside the three handled cases.
    return Refuse(kStsUnknownSubCmd);
}

ControlAnswer ExtensionUnitPort::GetData(std::span<std::uint8_t> data) {
    if (m_stage != Stage::DataIn)
        return Refuse(kStsErrDir);
    // Each piece must be exactly one data control size, including the last.
    if (data.size() != m_dataSize)
        return Refuse(kStsErrLen);
    // Every piece is a full data-control piece; bytes past the reply are zero.
    std::fill(data.begin(), data.end(), 0);
    // For example, with length 20 and size 8, the pieces carry 8, 8 and 4 bytes followed by 4
    // zeros, and the third returns the unit to Idle.
    const std::size_t n = std::min<std::size_t>(m_dataSize, m_buffer.size() - m_position);
    std::copy_n(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_position), n, data.begin());
    m_position += n;
    if (m_position >= m_buffer.size()) {
        m_stage = Stage::Idle;
        m_status = kStsRetNoErr;
    }
    return ControlAnswer::Done(m_dataSize);
}

ControlAnswer ExtensionUnitPort::SetData(std::span<std::uint8_t> data, const WaitBudget& wait) {
    if (m_stage != Stage::DataOut)
        return Refuse(kStsErrDir);
    if (data.size() != m_dataSize)
        return Refuse(kStsErrLen);
    // Only the command's length counts; the padding of the last piece is dropped.
    const std::size_t n = std::min<std::size_t>(m_dataSize, m_command.length - m_buffer.size());
    m_buffer.insert(m_buffer.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    if (m_buffer.size() < m_command.length)
        return ControlAnswer::Done(m_dataSize);
    // The stage goes back to Idle before the write, so a failed or timed-out write still leaves
    // the unit ready for a new command.
    m_stage = Stage::Idle;
    const CoreAnswer a = m_core.Write(m_command, m_buffer, wait);
    m_buffer.clear();
    if (a.timedOut)
        return ControlAnswer::Failed(ControlAnswer::Kind::Timeout, 0);
    if (!a.ok())
        return Refuse(a.status);
    m_status = kStsRetNoErr;
    // The last piece is reported in full, like every other piece.
    return ControlAnswer::Done(m_dataSize);
}

}  // namespace uafw::sim
