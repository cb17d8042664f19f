// SPDX-License-Identifier: MIT
#include "config/IniNameIndex.h"

#include <cstring>

namespace {

constexpr std::size_t kInitialSlots = 32;

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool CIniNameIndex::SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// Every byte is read with bit 5 set, which maps each upper-case ASCII letter onto its lower-case
// one, so names that differ only in ASCII case meet (the other bytes it merges only share a
// bucket; the comparison still tells them apart). Eight bytes are mixed in at a time.
std::uint32_t CIniNameIndex::Hash(std::string_view name) {
    constexpr std::uint64_t kFoldCase = 0x2020202020202020ull;
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = (name.size() + 1) * kMultiplier;
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data() + i, sizeof word);
        hash = (hash ^ (word | kFoldCase)) * kMultiplier;
        hash ^= hash >> 29;
    }
    std::uint64_t tail = 0;
    for (unsigned shift = 0; i < name.size(); ++i, shift += 8)
        tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i]) | 0x20u) << shift;
    hash = (hash ^ tail) * kMultiplier;
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Doubles the table; the stored hashes place every recorded name again without reading it.
void CIniNameIndex::Grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? kInitialSlots : old.size() * 2, Slot{});
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.position < 0)
            continue;
        std::size_t i = slot.hash & mask;
        while (m_slots[i].position >= 0)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}
