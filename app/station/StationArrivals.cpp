// SPDX-License-Identifier: MIT
#include "app/station/StationArrivals.h"

std::vector<std::string> CStationArrivals::Observe(const Attached& attached) {
    // Served ports no longer attached are released first, so a chip taken off a served port and
    // plugged back in is no longer found in m_served and counts as arrived.
    std::erase_if(m_served, [&](const auto& served) { return attached.count(served.first) == 0; });
    std::vector<std::string> arrived;
    for (const auto& [port, node] : attached) {
        if (m_running.count(port) != 0)
            continue;
        const auto served = m_served.find(port);
        // A port never served, or one with an arrival notified since the last look, counts as
        // arrived even when its node id looks unchanged.
        if (served == m_served.end() || m_plugged.count(port) != 0) {
            arrived.push_back(port);
            continue;
        }
        // After Finished or Skipped the node id is unknown; this look records it, so only a later,
        // different node id counts as a new plugging.
        if (!served->second)
            served->second = node;  // the appearance the served chip has after its run
        else if (*served->second != node)
            arrived.push_back(port);
    }
    // Notifications count for one look only.
    m_plugged.clear();
    return arrived;
}

void CStationArrivals::Plugged(const std::string& port) {
    if (m_running.count(port) == 0)
        m_plugged.insert(port);
}

void CStationArrivals::Started(const std::string& port) {
    m_running.insert(port);
    m_served.erase(port);
    m_plugged.erase(port);
}

void CStationArrivals::Finished(const std::string& port) {
    // Only a port that was running becomes served.
    if (m_running.erase(port) != 0)
        m_served[port] = std::nullopt;
}

void CStationArrivals::Skipped(const std::string& port) {
    m_served[port] = std::nullopt;
}
