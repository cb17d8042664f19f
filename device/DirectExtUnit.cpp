// SPDX-License-Identifier: MIT
#include "device/DirectExtUnit.h"

#include <algorithm>
#include <cstring>

#include "device/DriverChannel.h"

namespace {
// Each data stage moves whole 8-byte pieces, whatever length the caller asks for.
constexpr std::uint32_t kPiece = 8;

// A hold of "ICOperateSyncUac_2022": after a time-out or failed wait the exchange goes on
// without it; an abandoned lock is owned and released at the end.
class UacHold {
public:
    // When the channel has no such mutex, the hold locks nothing and the exchange runs unlocked.
    UacHold() : m_lock(CDriverChannel::Instance().UacSyncMutex()) {
        if (!m_lock)
            return;
        const uafw::MutexWait wait = m_lock->Wait(kDeviceLockWaitMs);
        // An abandoned mutex is owned after the wait, so it is marked held and released by the
        // destructor; after a time-out or failure it is not released.
        m_held = wait == uafw::MutexWait::kAcquired || wait == uafw::MutexWait::kAbandoned;
    }
    ~UacHold() {
        if (m_held)
            m_lock->Release();
    }
    UacHold(const UacHold&) = delete;
    UacHold& operator=(const UacHold&) = delete;

private:
    uafw::NamedMutex* m_lock;
    bool m_held = false;
};
}  // namespace

CDirectExtUnit::CDirectExtUnit(const DeviceRecord& record, std::uint8_t unitId)
    : m_record(record), m_unitId(unitId) {}

std::uint32_t CDirectExtUnit::Transfer(std::uint8_t requestType, std::uint8_t request,
                                       std::uint8_t control, std::uint8_t* buffer,
                                       std::uint16_t length) {
    const auto r = CDriverChannel::Instance().SubmitClass(
        m_record.driverHandle, requestType, request, control, m_unitId,
        static_cast<std::uint8_t>(m_record.interfaceNumber), buffer, length);
    if (!r.ok())
        return r.error;
    // Only device-to-host transfers (bit 7 set) must deliver exactly `length` bytes; a short read
    // gives kErrBadLength.
    if ((requestType & 0x80) && r.transferred != length)
        return kErrBadLength;
    return 0;
}

std::uint32_t CDirectExtUnit::SendBlock(const ExtUnitCmd& cmd) {
    auto bytes = cmd.Bytes();
    // The command block always goes out as 8 bytes with control 10; data pieces use control 11.
    return Transfer(0x21, 0x01, 10, bytes.data(), 8);
}

// Both results are ignored: the caller returns the error of the transfer that failed.
void CDirectExtUnit::Recover() {
    std::uint8_t status[8] = {};
    Transfer(0xA1, 0x81, 10, status, 8);
    SendBlock(kStatusClearCmd);
}

std::uint32_t CDirectExtUnit::Command(const ExtUnitCmd& cmd) {
    UacHold hold;
    const std::uint32_t r = SendBlock(cmd);
    // A device that is no longer connected is not sent the recovery transfers.
    if (r != 0 && r != uafw::usb::kErrNotConnected)
        Recover();
    return r;
}

std::uint32_t CDirectExtUnit::CommandIn(const ExtUnitCmd& cmd, std::uint8_t* buffer,
                                        std::uint32_t length) {
    UacHold hold;
    std::uint32_t r = SendBlock(cmd);
    // Example: length 20 reads pieces at 0, 8 and 16, and the last copies min(8, 4) = 4 bytes. The
    // first failing piece ends the loop, and the pieces copied before it stay in `buffer`.
    for (std::uint32_t done = 0; r == 0 && done < length; done += kPiece) {
        // The chip sends full pieces; only the bytes asked for are kept.
        std::uint8_t piece[kPiece] = {};
        r = Transfer(0xA1, 0x81, 11, piece, kPiece);
        if (r == 0)
            std::memcpy(buffer + done, piece, std::min(kPiece, length - done));
    }
    if (r != 0 && r != uafw::usb::kErrNotConnected)
        Recover();
    return r;
}

std::uint32_t CDirectExtUnit::CommandOut(const ExtUnitCmd& cmd, const std::uint8_t* data,
                                         std::uint32_t length) {
    UacHold hold;
    std::uint32_t r = SendBlock(cmd);
    for (std::uint32_t done = 0; r == 0 && done < length; done += kPiece) {
        std::uint8_t piece[kPiece] = {};
        // Example: length 3 sends 3 data bytes and 5 zero bytes; length 0 sends the command block
        // alone.
        std::memcpy(piece, data + done, std::min(kPiece, length - done));
        r = Transfer(0x21, 0x01, 11, piece, kPiece);
    }
    if (r != 0 && r != uafw::usb::kErrNotConnected)
        Recover();
    return r;
}

bool CDirectExtUnit::Qualify() {
    std::uint8_t answer[8] = {};
    // A failed exchange counts as not qualified; otherwise the answer must begin with
    // kDeviceSignature.
    if (CommandIn(kQualifyCmd, answer, sizeof answer) != 0)
        return false;
    return std::equal(kDeviceSignature.begin(), kDeviceSignature.end(), answer);
}
