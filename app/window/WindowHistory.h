// SPDX-License-Identifier: MIT
#pragma once
// The history record of each download the window starts, and the line the window shows about
// this station's day: "Today: 12 runs, 91.7% pass". The record is written unfinished when the
// download starts and finished with its verdict; a history that cannot be written is a warning in
// the window's history line, or, when the history is required, the reason the download does not
// start.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/history/HistoryRun.h"
#include "app/window/WindowMessageQueue.h"

class CWindowHistory {
public:
    // The download is about to start with the flow's prepared image (`imageText`: the file name
    // or the built-in image's version text). False with the reason when a required history
    // cannot be written: the download must not start.
    bool Start(const std::string& imageText, std::string& reason);
    // The verdict of the download that Start recorded; `resultId` is the id its message carried.
    void Finish(bool pass, std::int32_t resultId, const CDeviceSnapshot& device);
    // The text of this station's day: the runs since local midnight and the pass rate, or the
    // warning of the last history that could not be written.
    std::string TodayText();

private:
    std::unique_ptr<CHistoryRun> m_pRun;
    std::string m_strWarning;
};

// "Today: 12 runs, 91.7% pass" ("Today: no runs" without any).
std::string HistoryTodayText(std::int64_t runs, std::int64_t passed);
