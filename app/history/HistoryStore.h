// SPDX-License-Identifier: MIT
#pragma once
// Where the history lives: the interface the rooms write to and ask, whatever the database.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/history/HistoryRecord.h"

// A range of serial numbers "-sn-range PREFIX START END": PREFIX followed by the number,
// zero-padded to `width` digits (the width START was given with).
struct SerialRange {
    std::string prefix;
    std::int64_t start = 0;
    std::int64_t end = 0;
    int width = 0;
    bool Empty() const { return prefix.empty() && start == 0 && end == 0; }
    std::string Format(std::int64_t number) const;
};

// Parses START and END (decimal digits, START <= END); false with the reason otherwise.
bool ParseSerialRange(const std::string& prefix, const std::string& start, const std::string& end,
                      SerialRange& range, std::string& error);

// Which records a question is about; empty fields do not filter.
struct HistoryFilter {
    std::string since;   // ISO 8601 UTC: records that started at or after it
    std::string serial;  // serial number written or read
    std::string port;
    std::string verdict;  // "pass", "fail", "unfinished"
    std::string station;
};

// What the yield report groups by.
enum class YieldBy { kImage, kResult, kStation, kDay };

// One run as the yield report needs it.
struct YieldRow {
    std::string key;
    std::string verdict;
    std::int64_t durationMs = 0;
    std::int32_t resultId = 0;
    std::string resultText;
};

class IHistoryStore {
public:
    virtual ~IHistoryStore() = default;
    // Writes the record under its id: a new id adds it, a known one replaces it unless the
    // stored record is already finished (a late resend of the start never undoes the verdict).
    // Serial numbers taken for the record take its verdict.
    virtual bool Write(const HistoryRecord& record, std::string& error) = 0;
    // Takes the next serial number of the range that was never handed out, for the record,
    // atomically: no two takers ever get the same number. False when the range is used up or
    // the history cannot be written.
    virtual bool TakeSerial(const SerialRange& range, const std::string& recordId,
                            std::string& serial, std::string& error) = 0;
    // The records that pass the filter, oldest first.
    virtual bool Records(const HistoryFilter& filter, std::vector<HistoryRecord>& records,
                         std::string& error) = 0;
    // The runs that pass the filter, with the group key of `by`.
    virtual bool YieldRows(const HistoryFilter& filter, YieldBy by, std::vector<YieldRow>& rows,
                           std::string& error) = 0;
    // Sends what waits in a local spool to the shared server; the number sent. Stores without a
    // spool send nothing.
    virtual bool Sync(int& sent, std::string& error) {
        sent = 0;
        (void)error;
        return true;
    }
    // Where the history is, for messages.
    virtual std::string Where() const = 0;
};
