// SPDX-License-Identifier: MIT
#include "app/station/StationReport.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "app/ResultMessages.h"
#include "platform/UiLink.h"

namespace {

// Message ids that OnMessage matches against. With the first id, wParam carries a percent. With
// the other two, wParam carries a result id.
constexpr std::uint32_t kMsgProgress = 0x413;
constexpr std::uint32_t kMsgSuccess = 0x416;
constexpr std::uint32_t kMsgStepText = 0x417;

// The report that receives the flows' messages, and the observer it took the place of.
CStationReport* g_pActiveReport = nullptr;
UiMessageObserver g_previousObserver = nullptr;

// Registered as the UI message observer by Attach. The active report sees each message first, then
// the message goes on to the observer that was installed before, so that observer still receives
// every message. Only the previous observer gets lParam.
void Observe(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (g_pActiveReport != nullptr)
        g_pActiveReport->OnMessage(message, wParam);
    if (g_previousObserver != nullptr)
        g_previousObserver(message, wParam, lParam);
}

// A new field starts after every tab, so "a\t\tb" gives "a", "", "b", and an empty line gives one
// empty field. The result is therefore never empty, and TakeLine can read f[0] without checking
// the size.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

}  // namespace

std::string StationReportField(const std::string& text) {
    std::string field = text;
    // Each character is replaced in place, so the length stays the same. The field can then never
    // split a record or shift the tab-separated columns.
    for (char& c : field) {
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    }
    return field;
}

// The variable must be a whole base-10 number from 0 to 65535 that names an open descriptor. "7"
// is accepted, while "", "7x", "-1" or a closed descriptor leave m_fd at -1. In that case Active()
// stays false and Record writes nothing.
CStationReport::CStationReport() {
    const char* value = std::getenv(kStationReportFdVariable);
    if (value == nullptr || *value == '\0')
        return;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    if (*end != '\0' || fd < 0 || fd > 65535 || ::fcntl(static_cast<int>(fd), F_GETFD) == -1)
        return;
    m_fd = static_cast<int>(fd);
    // The descriptor is the worker's own; the programs it might start do not get it. A
    // supervisor that is gone must not end the run halfway.
    ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
}

// The report is detached before the descriptor closes, so the global observer no longer points at
// this object once it is gone.
CStationReport::~CStationReport() {
    Detach();
    if (m_fd >= 0)
        ::close(m_fd);
}

// A second call does nothing, so the previous observer saved the first time is not overwritten.
// Without an open descriptor nothing is hooked at all.
void CStationReport::Attach() {
    if (m_fd < 0 || m_bAttached)
        return;
    g_pActiveReport = this;
    g_previousObserver = SetUiMessageObserver(&Observe);
    m_bAttached = true;
}

void CStationReport::Detach() {
    if (!m_bAttached)
        return;
    // The hook is only handed back if this report is still the active one. If another report took
    // its place, that report keeps the hook.
    if (g_pActiveReport == this) {
        SetUiMessageObserver(g_previousObserver);
        g_previousObserver = nullptr;
        g_pActiveReport = nullptr;
    }
    m_bAttached = false;
}

void CStationReport::OnMessage(std::uint32_t message, std::uintptr_t wParam) {
    if (message == kMsgProgress) {
        // wParam is read as signed, so a negative value clamps to 0 and 150 clamps to 100.
        // m_nLastPercent starts at -1, so even a first 0 is recorded, and a repeated percent
        // writes nothing.
        const auto value = static_cast<std::intptr_t>(wParam);
        const int percent = value < 0 ? 0 : (value > 100 ? 100 : static_cast<int>(value));
        if (percent != m_nLastPercent) {
            m_nLastPercent = percent;
            Record("progress\t" + std::to_string(percent));
        }
    } else if (message == kMsgStepText && wParam != 0) {
        Record("step\t" + StationReportField(ResultMessageText(static_cast<std::int32_t>(wParam))));
    } else if (message == kMsgSuccess && IsSuccessResultId(static_cast<std::int32_t>(wParam))) {
        // Each accepted success id replaces the previous one, so the last one posted wins.
        m_nLastSuccess = static_cast<std::int32_t>(wParam);
    }
}

std::int32_t CStationReport::LastSuccessId() const {
    return m_nLastSuccess;
}

void CStationReport::Image(const std::string& file, const std::string& version) {
    Record("image\t" + StationReportField(file) + "\t" + StationReportField(version));
}

void CStationReport::Verdict(bool pass, std::int32_t resultId, const std::string& text) {
    // An empty text falls back to the id's own text. For example, Verdict(false, 41530) writes
    // "verdict\tfail\t41530\t" followed by that id's flattened text.
    Record(std::string("verdict\t") + (pass ? "pass" : "fail") + "\t" + std::to_string(resultId) +
           "\t" + StationReportField(text.empty() ? ResultMessageText(resultId) : text));
}

void CStationReport::Record(const std::string& line) {
    if (m_fd < 0)
        return;
    const std::string text = line + "\n";
    std::size_t written = 0;
    // Partial writes are resumed from the byte where they stopped. With SIGPIPE ignored in the
    // constructor, a closed pipe shows up here as an error instead of ending the process.
    while (written < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The supervisor is gone; the run goes on as an ordinary one.
            ::close(m_fd);
            // With m_fd at -1, every later Record returns at once and Active() turns false.
            m_fd = -1;
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

bool CStationReportReader::Feed(const char* data, std::size_t length) {
    // An incomplete line stays in m_pending until its newline arrives. "progress\t4" followed by
    // "2\n" yields the single line "progress\t42".
    m_pending.append(data, length);
    bool changed = false;
    for (auto end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n')) {
        // TakeLine is called before the OR, so later lines are still parsed after one has already
        // set changed.
        changed = TakeLine(m_pending.substr(0, end)) || changed;
        m_pending.erase(0, end + 1);
    }
    return changed;
}

bool CStationReportReader::TakeLine(const std::string& line) {
    const std::vector<std::string> f = SplitTabs(line);
    // A record counts only with exactly its own number of fields. Unknown or malformed lines are
    // dropped silently.
    if (f[0] == "progress" && f.size() == 2) {
        // atoi turns non-numeric text into 0 before the clamp.
        const int percent = std::atoi(f[1].c_str());
        m_report.percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
        return true;
    }
    if (f[0] == "step" && f.size() == 2) {
        m_report.step = f[1];
        return true;
    }
    if (f[0] == "image" && f.size() == 3) {
        m_report.imageFile = f[1];
        m_report.imageVersion = f[2];
    } else if (f[0] == "verdict" && f.size() == 4) {
        m_report.verdictGiven = true;
        m_report.pass = f[1] == "pass";
        m_report.resultId = static_cast<std::int32_t>(std::strtol(f[2].c_str(), nullptr, 10));
        m_report.resultText = f[3];
    }
    // Image and verdict records update the report but return false, because the display change
    // that Feed reports comes from progress and step only.
    return false;
}
