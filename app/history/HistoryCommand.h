// SPDX-License-Identifier: MIT
#pragma once
// The questions put to the history from the command line, and the hand sync of a line's spool:
//
//   uafwtool -history [--since TIME] [--serial S] [--port P] [--verdict pass|fail|unfinished]
//                     [--station NAME] [-json|-csv]
//   uafwtool -yield [--since TIME] [--by image|result|station|day] [--station NAME]
//   uafwtool -history-sync
//
// TIME is a UTC date "2026-12-13", a UTC time "2026-12-13T08:00[:00][Z]", "today" (since local
// midnight) or an age "36h", "7d".
#include <chrono>
#include <string>
#include <vector>

#include "app/history/HistoryStore.h"

struct HistoryCommand {
    enum class Kind { kNone, kList, kYield, kSync };
    enum class Format { kText, kJson, kCsv };
    Kind kind = Kind::kNone;
    HistoryFilter filter;
    YieldBy by = YieldBy::kImage;
    Format format = Format::kText;
};

// Whether the word opens a history command: "-history", "-yield" or "-history-sync".
bool IsHistoryCommandWord(const std::string& word);
// Parses the arguments (entry 0 is the program, entry 1 the command word); false with the reason.
bool ParseHistoryCommand(
    const std::vector<std::string>& args, HistoryCommand& command, std::string& error,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// TIME as ISO 8601 UTC with milliseconds; false when it is none of the accepted forms.
bool ParseHistorySince(const std::string& text, std::chrono::system_clock::time_point now,
                       std::string& utc);
// Runs the command against `store`; the answer in `out`, the reason of a failure in `error`.
// The exit status: 0 answered, 1 the history could not be read or the sync did not finish.
int RunHistoryCommand(const HistoryCommand& command, IHistoryStore& store, std::string& out,
                      std::string& error);
// Opens the history the environment names and runs the command, printing on standard output
// and standard error; the exit status.
int RunHistoryCommand(const HistoryCommand& command);

// One record as a JSON object (no line end); as a CSV line and the CSV header.
std::string HistoryJsonLine(const HistoryRecord& record);
std::string HistoryCsvHeader();
std::string HistoryCsvLine(const HistoryRecord& record);
// The usage lines of the history commands.
std::string HistoryUsageText();
