// SPDX-License-Identifier: MIT
#pragma once
// One worker process of the programming station: the program itself, started with a single-chip
// command line in a directory of its own (its current directory, so burn_result.txt lands there,
// and its UAFW_RESULT_DIR), standard input from /dev/null, standard output and error captured in
// files there, and a report pipe (StationReport.h) back to the supervisor. It runs in a process
// group of its own, so that a Ctrl+C meant for the supervisor does not cut a write short.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/station/StationReport.h"

class CStationWorker {
public:
    CStationWorker() = default;
    ~CStationWorker();
    CStationWorker(const CStationWorker&) = delete;
    CStationWorker& operator=(const CStationWorker&) = delete;

    // Starts `program` with `args` (entry 0 is the program name) in `dir`, which is created.
    // False with the reason when the process cannot be started.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& dir, std::string& error);
    // The report pipe's descriptor while it is open, else -1.
    int ReportFd() const { return m_reportFd; }
    // A descriptor that becomes readable when the process ends (its pidfd), while it has not
    // been reaped; -1 when the kernel offers none (the caller then looks again after a while).
    int ExitFd() const { return m_bReaped ? -1 : m_exitFd; }
    // Reads what the pipe holds without waiting; true when the progress shown changed.
    bool ReadReport();
    // Notes the end of the process without waiting; true once it ended and its report was read
    // to the end.
    bool CheckEnded();
    bool Ended() const { return m_bReaped && m_reportFd < 0; }
    // The exit status, or -1 when the process ended through a signal.
    int ExitStatus() const { return m_nExitStatus; }
    const StationWorkerReport& Report() const { return m_reader.Report(); }
    // The last line the worker wrote on standard error (its failure reason), or empty.
    std::string LastErrorLine() const;
    // The data lines of the worker's burn_result.txt (without header, rule and line ends).
    std::vector<std::string> BurnResultLines() const;

private:
    pid_t m_pid = -1;
    int m_reportFd = -1;
    int m_exitFd = -1;
    bool m_bReaped = false;
    int m_nExitStatus = -1;
    std::filesystem::path m_dir;
    CStationReportReader m_reader;
};
