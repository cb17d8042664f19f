// SPDX-License-Identifier: MIT
#pragma once
// The report a station worker (an ordinary single-chip run started by the programming station)
// sends its supervisor through an inherited pipe, besides its own console texts, which stay as
// they are: the progress and step texts of the flows as they come, the image it worked with and
// its verdict with the result id. One record per line, fields separated by tabs:
//
//   progress <percent>          step <text>          image <file> <version>
//   verdict <pass|fail> <result id> <result text>
#include <cstdint>
#include <string>

// The environment variable that hands the worker the report pipe's descriptor number.
inline constexpr const char* kStationReportFdVariable = "UAFW_STATION_REPORT_FD";

// The worker's side: writes the records while the flows run. Without the variable it does
// nothing.
class CStationReport {
public:
    CStationReport();
    ~CStationReport();
    CStationReport(const CStationReport&) = delete;
    CStationReport& operator=(const CStationReport&) = delete;

    bool Active() const { return m_fd >= 0; }
    // Starts passing the flows' progress and step messages on.
    void Attach();
    // Stops passing them on (the observer found at Attach is put back).
    void Detach();
    void Image(const std::string& file, const std::string& version);
    // The verdict with the result id and its text; `text`, when given, in the place of the id's
    // text (for example "No USB Audio" for a chip that left the bus).
    void Verdict(bool pass, std::int32_t resultId, const std::string& text = "");
    // The id of the last success message the flows posted (0 when none).
    std::int32_t LastSuccessId() const;

    // One message of the flows (called by the observer).
    void OnMessage(std::uint32_t message, std::uintptr_t wParam);

private:
    void Record(const std::string& line);

    int m_fd = -1;
    bool m_bAttached = false;
    std::int32_t m_nLastSuccess = 0;
    int m_nLastPercent = -1;
};

// What the supervisor learnt of one worker from its records.
struct StationWorkerReport {
    int percent = 0;
    std::string step;
    std::string imageFile;
    std::string imageVersion;
    bool verdictGiven = false;
    bool pass = false;
    std::int32_t resultId = 0;
    std::string resultText;
};

// The supervisor's side: takes the bytes of the pipe as they arrive, in pieces of any size.
class CStationReportReader {
public:
    // Takes the bytes; true when a progress or step record changed what the display shows.
    bool Feed(const char* data, std::size_t length);
    const StationWorkerReport& Report() const { return m_report; }

private:
    bool TakeLine(const std::string& line);

    std::string m_pending;
    StationWorkerReport m_report;
};

// A text as a report field: tabs, carriage returns and line feeds become spaces.
std::string StationReportField(const std::string& text);
