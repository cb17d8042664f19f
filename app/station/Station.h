// SPDX-License-Identifier: MIT
#pragma once
// The programming station: one action (write, verify or erase) on several chips at once, each by
// a worker process of its own (the program itself with the same command line and "-port" of the
// chip), so that every single-chip rule, lock and result text holds per chip and the chips'
// resets, re-enumerations and erase waits overlap.
//
//  -all    the chips attached now whose identity is accepted; one summary line per chip once
//          all are done.
//  -watch  every accepted chip as it is plugged in (also those attached at the start), each once
//          per plugging; its line as soon as its verdict is known; SIGINT, SIGTERM or SIGHUP (a
//          closed terminal) ends the watch after the running workers have finished, with every
//          line and file written.
//
// Result.txt receives one line per chip ("1-2 pass", "1-3 fail 41530 Load File Data Fail!") and
// then "pass" only when at least one chip was worked on, every one passed and every verdict file
// was written, else "fail"; it is replaced whole at every change (ResultFiles.h). Each worker's
// burn_result.txt line is appended to burn_result.txt in the current directory as soon as the
// worker ends. With -json standard output carries JSON objects only: one per chip, then
// {"event":"summary",...}; sentences go to standard error.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cli/ParseArg.h"
#include "app/station/StationArrivals.h"
#include "app/station/StationProgress.h"
#include "app/station/StationVerdict.h"
#include "app/station/StationWorker.h"
#include "platform/usb/UsbBackend.h"

class CStation {
public:
    // `args` is the full argument vector the supervisor was started with; `parse` its parse.
    CStation(const CParseArg& parse, std::vector<std::string> args);
    ~CStation();
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;

    // Runs the station; returns the exit status (0 only when at least one chip was worked on and
    // every one passed).
    int Run();

    // The command line of the worker for the chip on `port`: the supervisor's arguments without
    // "-all", "-watch" and "-json", the image or file argument made absolute against
    // `currentDir`, and "-port PORT" added. Entry 0 is `program`.
    static std::vector<std::string> WorkerArgs(const std::vector<std::string>& args,
                                               const std::string& fileArgument,
                                               const std::filesystem::path& currentDir,
                                               const std::string& program, const std::string& port);

private:
    // An attached chip as the supervisor sees it, without opening it.
    struct AttachedChip {
        std::string port;
        std::uint32_t nodeId = 0;
        std::uint16_t vid = 0;
        std::uint16_t pid = 0;
        std::uint16_t rev = 0;
        std::string manufacturer;
        std::string serial;
        bool accepted = false;
    };
    struct Running {
        AttachedChip chip;
        std::unique_ptr<CStationWorker> worker;
        std::chrono::system_clock::time_point start;
        std::uint64_t startMs = 0;
    };

    std::vector<AttachedChip> AttachedChips();
    // Whether the chip is one the single-chip run would take: the maker's extension unit and,
    // with "CheckVIDPID_INI", an identity in the built-in list ("LockPort" and "PortNo" too).
    bool Accepted(const uafw::usb::UsbDeviceInfo& info,
                  const uafw::usb::UsbOsIdentity& identity) const;
    // The verdict's fields that name the chip and the action.
    StationChipVerdict VerdictFor(const AttachedChip& chip) const;
    void StartWorker(const AttachedChip& chip);
    // Reads the reports, notes ended workers and hands their verdicts on; first sleeps until
    // something happens (a report, a worker's end, a signal, or one of `eventFds` readable), at
    // most `waitMs` (-1: no limit).
    void Service(int waitMs, const std::vector<int>& eventFds);
    void Finish(Running& running);
    void Announce(const StationChipVerdict& verdict);
    int RunAll();
    int RunWatch();
    // Appends a worker's burn_result.txt lines to the station's file; false (said on standard
    // error) when they cannot be written.
    bool AppendBurnResultLines(const std::vector<std::string>& lines);
    // The closing JSON object of -json.
    std::string SummaryJsonLine(std::size_t passed, bool pass) const;
    // Decides the station's verdict and writes it into Result.txt (and the JSON summary); the
    // exit status of the station.
    int Conclude();
    void Say(const std::string& text);

    const CParseArg& m_parse;
    std::vector<std::string> m_args;
    std::string m_strProgram;
    std::filesystem::path m_currentDir;
    std::filesystem::path m_workDir;
    int m_nWorkerCount = 0;
    std::vector<std::unique_ptr<Running>> m_running;
    std::vector<StationChipVerdict> m_verdicts;
    CStationArrivals m_arrivals;
    CStationProgress m_progress;
    CResultFile m_resultFile;
    std::string m_strResultPath;
    bool m_bResultFileOk = true;
    bool m_bBurnResultOk = true;
};
