// SPDX-License-Identifier: MIT
#include "sim/ChipPlugFiles.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "sim/ChipConfig.h"

namespace uafw::sim {

namespace {
// The last two events end the watch on that path, and Apply then watches the files again.
constexpr std::uint32_t kWatchMask = IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
}

ChipPlugFiles::~ChipPlugFiles() {
    if (m_notifyFd >= 0)
        ::close(m_notifyFd);
}

// The chip's current attach state is the baseline, so only a change of the file's value plugs or
// unplugs it. The next Apply reads every file once.
void ChipPlugFiles::Follow(VirtualChip& chip, std::string iniPath) {
    m_entries.push_back(Entry{&chip, std::move(iniPath), chip.Config().attached});
    m_readAll = true;
    // If inotify cannot be set up, the descriptor stays -1 and Apply reads the files at every
    // look.
    if (m_notifyFd < 0)
        m_notifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_notifyFd >= 0)
        WatchFiles();
}

int ChipPlugFiles::ChangeFd() {
    return m_notifyFd;
}

void ChipPlugFiles::WatchFiles() {
    m_watchingAll = true;
    for (const Entry& entry : m_entries) {
        if (::inotify_add_watch(m_notifyFd, entry.path.c_str(), kWatchMask) < 0)
            m_watchingAll = false;  // a file not there (yet): read at every look meanwhile
    }
}

void ChipPlugFiles::Apply() {
    // Without a watch the files are read at every look; with one only after a change of them
    // (and at the first look, which covers changes made before the watch was set).
    bool changed = m_notifyFd < 0 || !m_watchingAll || std::exchange(m_readAll, false);
    if (m_notifyFd >= 0) {
        alignas(inotify_event) char buffer[4096];
        bool replaced = false;
        for (;;) {
            // The descriptor is non-blocking, so the loop drains all queued events and stops once
            // none are left.
            const ssize_t n = ::read(m_notifyFd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            changed = true;
            // Each record is the fixed header plus `len` name bytes.
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                inotify_event event;
                std::copy_n(buffer + at, sizeof event, reinterpret_cast<char*>(&event));
                // IN_IGNORED follows a removed watch, so any of these means the path must be
                // watched again.
                replaced = replaced || (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED));
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
        if (replaced || !m_watchingAll)
            WatchFiles();
    }
    if (!changed)
        return;
    for (Entry& entry : m_entries) {
        std::ifstream in(entry.path, std::ios::binary);
        // A missing, empty or unparsable file, such as one caught mid-write, leaves the chip as it
        // is.
        if (!in)
            continue;
        std::ostringstream text;
        text << in.rdbuf();
        if (text.str().empty())
            continue;
        ChipConfig config;
        std::string error;
        // Example: the entry says detached and the file says attached, so Plug runs once, and
        // later reads that still say attached do nothing.
        if (!ParseChipConfig(text.str(), config, error) || config.attached == entry.attached)
            continue;
        entry.attached = config.attached;
        if (entry.attached)
            entry.chip->Plug();
        else
            entry.chip->Unplug();
    }
}

}  // namespace uafw::sim
