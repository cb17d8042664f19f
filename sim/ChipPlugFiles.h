// SPDX-License-Identifier: MIT
#pragma once
// Plugging virtual chips in and out while a program runs: the `attached` key of each chip's
// chip.ini is read again whenever the bus is looked at, and a change of it plugs the chip in
// (0 -> 1, a power-on boot with a new appearance on its port) or pulls it out (1 -> 0). Only a
// change counts, so a chip that is off the bus for a reset is not brought back early; a chip.ini
// that cannot be read or parsed, or is empty (for example while it is being rewritten), changes
// nothing. The files are watched (inotify): they are read again only after one of them was
// written or replaced, and a caller that sleeps until something happens gets the watch's
// descriptor, so that a chip pulled out and plugged in again within a few milliseconds is seen
// in both states. Where no watch can be had, every look reads the files.
#include <string>
#include <vector>

#include "sim/VirtualChip.h"

namespace uafw::sim {

class ChipPlugFiles {
public:
    ChipPlugFiles() = default;
    ~ChipPlugFiles();
    ChipPlugFiles(const ChipPlugFiles&) = delete;
    ChipPlugFiles& operator=(const ChipPlugFiles&) = delete;

    // Follows `iniPath` for `chip`, starting from the chip's configured state.
    void Follow(VirtualChip& chip, std::string iniPath);
    // Reads the followed files and plugs or unplugs the chips whose `attached` changed.
    void Apply();
    // The descriptor that becomes readable when a followed file was written or replaced (Apply
    // empties it); -1 when no watch could be had.
    int ChangeFd();

private:
    struct Entry {
        VirtualChip* chip = nullptr;
        std::string path;
        bool attached = false;
    };
    // Watches every followed file (again: a file replaced by a new one needs a new watch); notes
    // whether every one is watched.
    void WatchFiles();
    std::vector<Entry> m_entries;
    int m_notifyFd = -1;
    bool m_readAll = true;
    bool m_watchingAll = false;  // the next Apply reads the files whatever the watch says
};

}  // namespace uafw::sim
