#pragma once
// Which chips of a watching station count as newly arrived. A chip is worked on once per time it
// is plugged in: a port whose worker runs is left alone whatever it does meanwhile (its chip
// leaves the bus and comes back on every reset), and a port that was served stays served while
// its chip stays attached; only after the chip was seen gone does its next appearance count as
// an arrival again.
#include <set>
#include <string>
#include <vector>

class CStationArrivals {
public:
    // Takes the ports attached now and returns those that arrived: attached, no worker running
    // on them and not served since they last appeared. Served ports that are gone are released.
    std::vector<std::string> Observe(const std::set<std::string>& attached);
    // A worker started on the port.
    void Started(const std::string& port);
    // The worker of the port ended: the port counts as served until its chip is seen gone.
    void Finished(const std::string& port);
    // The chip on the port is not to be worked on (its identity is not accepted): it is left
    // alone until it is seen gone.
    void Skipped(const std::string& port);
    bool Running(const std::string& port) const { return m_running.count(port) != 0; }
    std::size_t RunningCount() const { return m_running.size(); }

private:
    std::set<std::string> m_running;
    std::set<std::string> m_served;
};
