#pragma once
// Plugging virtual chips in and out while a program runs: the `attached` key of each chip's
// chip.ini is read again whenever the bus is looked at, and a change of it plugs the chip in
// (0 -> 1, a power-on boot with a new appearance on its port) or pulls it out (1 -> 0). Only a
// change counts, so a chip that is off the bus for a reset is not brought back early; a chip.ini
// that cannot be read or parsed (for example while it is being rewritten) changes nothing.
#include <string>
#include <vector>

#include "sim/VirtualChip.h"

namespace uafw::sim {

class ChipPlugFiles {
public:
    // Follows `iniPath` for `chip`, starting from the chip's configured state.
    void Follow(VirtualChip& chip, std::string iniPath);
    // Reads the followed files and plugs or unplugs the chips whose `attached` changed.
    void Apply();

private:
    struct Entry {
        VirtualChip* chip = nullptr;
        std::string path;
        bool attached = false;
    };
    std::vector<Entry> m_entries;
};

}  // namespace uafw::sim
