// SPDX-License-Identifier: MIT
#include "app/history/HistoryYield.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

constexpr std::size_t kTopFailures = 3;

// Runs of one group, summed up.
class GroupSum {
public:
    void Add(const YieldRow& row) {
        ++m_group.runs;
        if (row.verdict == kHistoryPass) {
            ++m_group.passed;
            m_durations.push_back(row.durationMs);
        } else if (row.verdict == kHistoryFail) {
            ++m_group.failed;
            m_durations.push_back(row.durationMs);
            ++m_failures[row.resultId];
        } else {
            ++m_group.unfinished;
        }
    }
    YieldGroup Take(const std::string& key) {
        m_group.key = key;
        if (!m_durations.empty()) {
            // The median of an even count is the lower middle: a duration some run really had.
            const std::size_t middle = (m_durations.size() - 1) / 2;
            std::nth_element(m_durations.begin(),
                             m_durations.begin() + static_cast<std::ptrdiff_t>(middle),
                             m_durations.end());
            m_group.medianMs = m_durations[middle];
        }
        std::vector<std::pair<std::int32_t, std::int64_t>> failures(m_failures.begin(),
                                                                    m_failures.end());
        std::stable_sort(failures.begin(), failures.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (failures.size() > kTopFailures)
            failures.resize(kTopFailures);
        m_group.topFailures = std::move(failures);
        return m_group;
    }

private:
    YieldGroup m_group;
    std::vector<std::int64_t> m_durations;
    std::map<std::int32_t, std::int64_t> m_failures;
};

}  // namespace

std::vector<YieldGroup> ComputeYield(std::vector<YieldRow> rows, YieldGroup& total) {
    std::map<std::string, GroupSum> groups;
    GroupSum all;
    for (const YieldRow& row : rows) {
        groups[row.key].Add(row);
        all.Add(row);
    }
    std::vector<YieldGroup> result;
    result.reserve(groups.size());
    for (auto& [key, sum] : groups)
        result.push_back(sum.Take(key));
    total = all.Take("total");
    return result;
}

std::string YieldText(const std::vector<YieldGroup>& groups, const YieldGroup& total,
                      const std::string& byName) {
    std::size_t width = std::max<std::size_t>(byName.size(), 5);
    for (const YieldGroup& g : groups)
        width = std::max(width, g.key.size());
    auto line = [width](const YieldGroup& g) {
        std::string failures;
        for (const auto& [id, count] : g.topFailures) {
            failures +=
                (failures.empty() ? "" : ", ") + std::to_string(id) + " x" + std::to_string(count);
        }
        char text[160];
        std::snprintf(text, sizeof text, "  %7lld %7lld %7lld %10lld %8.1f%% %10lld  ",
                      static_cast<long long>(g.runs), static_cast<long long>(g.passed),
                      static_cast<long long>(g.failed), static_cast<long long>(g.unfinished),
                      g.PassRate(), static_cast<long long>(g.medianMs));
        std::string key = g.key.empty() ? "-" : g.key;
        key.resize(width, ' ');
        return key + text + (failures.empty() ? "-" : failures) + "\n";
    };
    std::string header = byName;
    header.resize(width, ' ');
    std::string text =
        header + "     runs    pass    fail unfinished  pass rate  median ms  top failures\n";
    for (const YieldGroup& g : groups)
        text += line(g);
    text += line(total);
    return text;
}
