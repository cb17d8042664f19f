// SPDX-License-Identifier: MIT
#pragma once
// The yield report: per group (image, result, station or day) the number of runs, passes,
// failures and unfinished runs, the pass rate, the median duration of the finished runs and the
// most frequent failure ids; a total line for all runs.
#include <cstdint>
#include <string>
#include <vector>

#include "app/history/HistoryStore.h"

struct YieldGroup {
    std::string key;
    std::int64_t runs = 0;
    std::int64_t passed = 0;
    std::int64_t failed = 0;
    std::int64_t unfinished = 0;
    std::int64_t medianMs = 0;
    // The failure ids, most frequent first (ties: the lower id first), at most three.
    std::vector<std::pair<std::int32_t, std::int64_t>> topFailures;
    // Passes per run in percent; 0 without runs.
    double PassRate() const { return runs == 0 ? 0.0 : 100.0 * passed / runs; }
};

// The groups in key order, and the total of all rows in `total` (key "total").
std::vector<YieldGroup> ComputeYield(std::vector<YieldRow> rows, YieldGroup& total);
// The report as text, one line per group and the total, under a header line.
std::string YieldText(const std::vector<YieldGroup>& groups, const YieldGroup& total,
                      const std::string& byName);
