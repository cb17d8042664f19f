// SPDX-License-Identifier: MIT
#pragma once
// One chip run as the history keeps it: who ran what on which chip, with which image, and how it
// ended. A run is written twice under the same record id: once when it starts, marked
// "unfinished", and once when its verdict is known. A run cut off (killed, power lost) leaves its
// first form behind, never nothing.
#include <chrono>
#include <cstdint>
#include <string>

inline constexpr const char* kHistoryUnfinished = "unfinished";
inline constexpr const char* kHistoryPass = "pass";
inline constexpr const char* kHistoryFail = "fail";

struct HistoryRecord {
    std::string id;        // a random UUID (version 4), lower-case
    std::string startUtc;  // ISO 8601 UTC with milliseconds, "2026-12-13T15:00:00.123Z"
    std::string endUtc;    // empty while unfinished
    std::string host;
    std::string station;
    std::string port;  // location path of the chip, "1-2.3"
    std::int32_t vid = 0;
    std::int32_t pid = 0;
    std::int32_t rev = 0;
    std::string manufacturer;
    std::string product;
    std::string serialRead;
    std::string serialWritten;
    std::string chipType;
    std::string chipId;  // "7050"
    std::string memory;  // "flash", "eeprom", "otp"
    std::string action;  // "write", "verify", "erase", ...
    std::string imagePath;
    std::string imageSha256;
    std::string imageVersion;
    std::string fwBefore;
    std::string fwAfter;
    std::string verdict = kHistoryUnfinished;
    std::int32_t resultId = 0;
    std::string resultText;
    std::int64_t durationMs = 0;
    std::string programVersion;
    bool virtualChip = false;
};

// A new random record id: a version 4 UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string NewHistoryRecordId();
// The time as ISO 8601 UTC with milliseconds and "Z".
std::string HistoryUtcText(std::chrono::system_clock::time_point when);
// The machine's host name, or "" when it cannot be read.
std::string HistoryHostName();
