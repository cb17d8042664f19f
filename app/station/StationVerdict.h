// SPDX-License-Identifier: MIT
#pragma once
// The verdict of one chip of the programming station and the forms it is written in: the summary
// line on standard output, its JSON object (-json), and its line in Result.txt.
#include <chrono>
#include <cstdint>
#include <string>

struct StationChipVerdict {
    std::string port;  // location path, "1-2.3"
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string manufacturer;
    std::string serial;
    std::string action;  // "write", "verify", "erase"
    std::string imageFile;
    std::string imageVersion;
    bool pass = false;
    std::int32_t resultId = 0;
    std::string resultText;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    std::uint64_t durationMs = 0;
};

// "1-2  VID_1209&PID_7050  Tavenic/0001  PASS", or "... FAIL  41530 Load File Data Fail!".
std::string StationSummaryLine(const StationChipVerdict& verdict);
// The verdict as one JSON object without a line end; its "event" member is "chip".
std::string StationJsonLine(const StationChipVerdict& verdict);
// "1-2 pass", or "1-3 fail 41530 Load File Data Fail!" (Result.txt, without a line end).
std::string StationResultLine(const StationChipVerdict& verdict);
// Local time in ISO 8601 with milliseconds and the offset from UTC:
// "2024-05-06T07:08:09.010+02:00".
std::string IsoLocalTime(std::chrono::system_clock::time_point when);
