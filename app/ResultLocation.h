// SPDX-License-Identifier: MIT
#pragma once
// The check a command-line run makes before it touches any device: every file the run will write
// (Result.txt, burn_result.txt with "LogType", Log.txt with UAFW_LOG=1, DebugLog.txt with
// "Debug Log") can be written. A chip must never be programmed by a run whose verdict cannot be
// recorded: on a one-time-programmable memory every such retry burns one of its downloads.
#include <string>
#include <vector>

class CResultLocation {
public:
    // The files the current command-line run will write, by the settings and the environment;
    // Result.txt comes first.
    static std::vector<std::string> RunFiles(const std::string& resultFilePath);
    // 0 when `path` can be opened for writing (it is created and removed again when it does not
    // exist yet, so the check leaves nothing behind), else the error number.
    static int ProbeWritable(const std::string& path);
    // 0 when the file at `path` can be replaced whole, as Result.txt is: a temporary file can be
    // made in its directory (and is removed again) and `path` is no directory; else the error
    // number.
    static int ProbeReplaceable(const std::string& path);
    // True when every one of `paths` can be written (the first one, Result.txt, replaced whole);
    // else false, and `message` names the first one that cannot, the reason, and what to do.
    static bool CheckWritable(const std::vector<std::string>& paths, std::string& message);
};
