// SPDX-License-Identifier: MIT
#pragma once
// The lookup index of an INI document's names (section names, or the entry names of one section):
// maps a name, ignoring ASCII case, to the position of the first name of that spelling in the
// document's ordered list. The index holds positions only; the names stay in the caller's list,
// which every call reaches through `nameAt(position)` with the list's size `count`. An
// open-addressing table of (hash, position) pairs, so finding or adding a name costs one hash and,
// usually, one comparison however many names there are.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class CIniNameIndex {
public:
    // Position of the first name in the list that equals the name ignoring ASCII case, or -1.
    template <class NameAt>
    int Find(std::string_view name, std::size_t count, const NameAt& nameAt) const {
        if (m_used == 0)
            return -1;
        return m_slots[Probe(Hash(name), name, count, nameAt)].position;
    }

    // Finds the name like Find; when it is not there, records it at the list's next position
    // (`count`), which the caller must fill by appending the name, and returns -1. A name already
    // recorded keeps its first position.
    template <class NameAt>
    int FindOrAdd(std::string_view name, std::size_t count, const NameAt& nameAt) {
        if ((m_used + 1) * 2 > m_slots.size())
            Grow();
        const std::uint32_t hash = Hash(name);
        Slot& slot = m_slots[Probe(hash, name, count, nameAt)];
        if (slot.position >= 0)
            return slot.position;
        slot.hash = hash;
        slot.position = static_cast<std::int32_t>(count);
        ++m_used;
        return -1;
    }

    // True when two names are equal ignoring ASCII case.
    static bool SameName(std::string_view a, std::string_view b);

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::int32_t position = -1;  // -1: empty
    };

    static std::uint32_t Hash(std::string_view name);

    // The slot of the name: the one that holds it, or the empty one where it would go.
    template <class NameAt>
    std::size_t Probe(std::uint32_t hash, std::string_view name, std::size_t count,
                      const NameAt& nameAt) const {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.position < 0)
                return i;
            const auto position = static_cast<std::size_t>(slot.position);
            if (slot.hash == hash && position < count && SameName(nameAt(position), name))
                return i;
        }
    }

    void Grow();

    std::vector<Slot> m_slots;  // a power of two in size, at most half full
    std::size_t m_used = 0;
};
