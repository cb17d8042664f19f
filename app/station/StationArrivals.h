// SPDX-License-Identifier: MIT
#pragma once
// Which chips of a watching station count as newly arrived. A chip is worked on once per time it
// is plugged in: a port whose worker runs is left alone whatever it does meanwhile (its chip
// leaves the bus and comes back on every reset), and a port that was served stays served while
// the same appearance of its chip stays attached. Every new appearance on a served port counts
// as a new plugging, however short the chip was away: an arrival notification for the port, a
// new node id on it at a look at the bus, or the port seen empty and then taken again.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CStationArrivals {
public:
    // The ports attached now, each with the node id of the device on it.
    using Attached = std::map<std::string, std::uint32_t>;

    // Takes the ports attached now and returns those that arrived: attached, no worker running
    // on them, and not served in their present appearance (never served, seen gone since, a
    // node id other than the one the served chip had, or an arrival notified since the last
    // look). Served ports that are gone are released.
    std::vector<std::string> Observe(const Attached& attached);
    // An arrival notification for the port: when no worker runs there, the next look counts
    // the chip on it as newly plugged in, even if it was never seen gone.
    void Plugged(const std::string& port);
    // A worker started on the port.
    void Started(const std::string& port);
    // The worker of the port ended: the port counts as served while the appearance of its chip
    // that the next look sees stays attached.
    void Finished(const std::string& port);
    // The chip on the port is not to be worked on (its identity is not accepted): it is left
    // alone while the same appearance stays attached.
    void Skipped(const std::string& port);
    bool Running(const std::string& port) const { return m_running.count(port) != 0; }
    std::size_t RunningCount() const { return m_running.size(); }

private:
    std::set<std::string> m_running;
    // Served ports with the node id of the appearance served (unknown until the next look: the
    // worker's own resets gave the chip new node ids while it ran).
    std::map<std::string, std::optional<std::uint32_t>> m_served;
    std::set<std::string> m_plugged;
};
