// SPDX-License-Identifier: MIT
#include "flow/OtpTableMirror.h"

#include <algorithm>

// Checks the start before subtracting, so kEnd - address cannot wrap: 0x3FFC with length 4 is
// covered, and with length 5 it is not.
bool COtpTableMirror::Covers(std::uint32_t address, std::size_t length) {
    return length > 0 && address >= kStart && address < kEnd && length <= kEnd - address;
}

// Widened to 64 bits so address + length cannot wrap: 0x3F60 with length 0x11 ends at 0x3F71 and
// touches the tables.
bool COtpTableMirror::Touches(std::uint32_t address, std::size_t length) {
    return length > 0 && address < kEnd && std::uint64_t{address} + length > kStart;
}

bool COtpTableMirror::Read(std::uint32_t node, std::uint32_t address,
                           std::span<std::uint8_t> out) const {
    // A range only partly inside the tables returns false, so the caller reads the device instead.
    if (!Holds(node) || !Covers(address, out.size()))
        return false;
    std::copy_n(m_tables.begin() + (address - kStart), out.size(), out.begin());
    return true;
}

void COtpTableMirror::Take(std::uint32_t node, std::span<const std::uint8_t> tables) {
    // Node 0 is never held, and a buffer of the wrong size cannot fill the copy, so both drop it.
    if (node == 0 || tables.size() != kLength) {
        Forget();
        return;
    }
    std::copy(tables.begin(), tables.end(), m_tables.begin());
    m_node = node;
    m_pending.reset();
}

void COtpTableMirror::Programmed(std::uint32_t node, std::uint32_t address,
                                 std::span<const std::uint8_t> data, bool sent) {
    // A reply still owed for an earlier programming is dropped here.
    m_pending.reset();
    if (!Holds(node) || !Touches(address, data.size()))
        return;
    if (!sent) {
        Forget();  // programming may have stopped anywhere
        return;
    }
    m_pending = Pending{address, std::vector<std::uint8_t>(data.begin(), data.end())};
}

void COtpTableMirror::Replied(bool read, std::uint32_t failing) {
    if (!m_pending)
        return;
    if (!read || failing != 0) {
        Forget();
        return;
    }
    const Pending& p = *m_pending;
    // Bytes outside the tables are skipped. A pending 4-byte write at 0x3F6E ORs only into
    // m_tables[0] and m_tables[1].
    for (std::size_t i = 0; i < p.data.size(); ++i) {
        const std::uint64_t at = std::uint64_t{p.address} + i;
        if (at >= kStart && at < kEnd)
            m_tables[at - kStart] |= p.data[i];
    }
    m_pending.reset();
}

void COtpTableMirror::Forget() {
    m_node = 0;
    m_pending.reset();
}
