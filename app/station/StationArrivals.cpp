#include "app/station/StationArrivals.h"

std::vector<std::string> CStationArrivals::Observe(const std::set<std::string>& attached) {
    std::erase_if(m_served, [&](const std::string& port) { return attached.count(port) == 0; });
    std::vector<std::string> arrived;
    for (const std::string& port : attached) {
        if (m_running.count(port) == 0 && m_served.count(port) == 0)
            arrived.push_back(port);
    }
    return arrived;
}

void CStationArrivals::Started(const std::string& port) {
    m_running.insert(port);
    m_served.erase(port);
}

void CStationArrivals::Finished(const std::string& port) {
    if (m_running.erase(port) != 0)
        m_served.insert(port);
}

void CStationArrivals::Skipped(const std::string& port) {
    m_served.insert(port);
}
