// SPDX-License-Identifier: MIT
#include "flow/MpFlowCustomize.h"

#include <array>

OtpVdEntry OtpVdEntry::Decode(const std::uint8_t* bytes) {
    OtpVdEntry e;
    // The fields are big-endian: bytes 12 34 00 80 55 decode to start 0x1234, length 0x0080 and
    // flag 0x55.
    e.start = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    e.length = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
    e.flag = bytes[4];
    e.allZero = (bytes[0] | bytes[1] | bytes[2] | bytes[3] | bytes[4]) == 0;
    return e;
}

std::optional<OtpVdEntry> CMpFlow_Customize::ReadVdEntry(int index) {
    // An index out of range returns no entry without setting m_bVdTableUnread.
    if (index < 0 || index >= kOtpEntryCount)
        return std::nullopt;
    std::array<std::uint8_t, kOtpVdEntrySize> bytes{};
    if (!OtpRead(OtpVdEntryAddress(index), bytes)) {
        m_bVdTableUnread = true;
        return std::nullopt;
    }
    return OtpVdEntry::Decode(bytes.data());
}

template <typename Match>
std::optional<OtpVdEntry> CMpFlow_Customize::NewestEntry(Match match) {
    // Scans from the highest index down, so the newest entry is the one with the largest index.
    // Unreadable entries are skipped as if they did not match.
    for (int i = kOtpEntryCount - 1; i >= 0; --i) {
        const auto entry = ReadVdEntry(i);
        if (entry && match(*entry))
            return entry;
    }
    return std::nullopt;
}

int CMpFlow_Customize::MP_OTPBlockValid(std::uint32_t entryAddress) {
    std::array<std::uint8_t, kOtpEccEntrySize * kOtpEntryCount> ecc{};
    if (!OtpRead(kOtpEccTable, ecc)) {
        m_bEccTableUnread = true;
        return 0;
    }
    for (std::size_t j = 0; j < ecc.size(); j += kOtpEccEntrySize) {
        // Each ECC entry starts with a big-endian address. If that address falls inside the VD
        // entry's bytes, the block is invalid, whatever the rest of the ECC entry holds.
        const std::uint32_t address = (std::uint32_t{ecc[j]} << 8) | ecc[j + 1];
        if (address >= entryAddress && address < entryAddress + kOtpVdEntrySize)
            return 0;
    }
    return 1;
}

std::uint32_t CMpFlow_Customize::MP_OTPNewestLength() {
    const auto e = NewestEntry([](const OtpVdEntry& v) { return v.Recorded(); });
    return e ? e->length : 0;
}

std::uint32_t CMpFlow_Customize::MP_OTPAddressOfLength(std::uint32_t length) {
    const auto e =
        NewestEntry([length](const OtpVdEntry& v) { return v.Recorded() && v.length == length; });
    return e ? e->start : 0;
}

std::uint32_t CMpFlow_Customize::MP_OTPFreeVDNum() {
    std::uint32_t passed = 0;
    // Unread entries and unrecorded entries both count as passed. Example: entries 15 and 14 free
    // and 13 holding code gives 2.
    for (int i = kOtpEntryCount - 1; i >= 0; --i) {
        const auto entry = ReadVdEntry(i);
        if (entry && entry->Recorded())
            return passed;
        ++passed;
    }
    return passed;
}

std::uint32_t CMpFlow_Customize::MP_OTPNewestLengthOfKind(std::uint8_t flag) {
    const auto e = NewestEntry([flag](const OtpVdEntry& v) { return v.flag == flag; });
    return e ? e->length : 0;
}

std::uint32_t CMpFlow_Customize::MP_OTPAddressOfKind(std::uint8_t flag, std::uint32_t length) {
    const auto e = NewestEntry(
        [flag, length](const OtpVdEntry& v) { return v.flag == flag && v.length == length; });
    return e ? e->start : 0;
}

std::uint32_t CMpFlow_Customize::MP_OTPUsedSpace() {
    const std::uint32_t length = MP_OTPNewestLength();
    // With no recorded entry, both parts are 0. Example: a newest length of 0x200 whose entry
    // starts at 0x100 gives 0x300.
    return length + MP_OTPAddressOfLength(length);
}
