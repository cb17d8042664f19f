// SPDX-License-Identifier: MIT
#include "app/station/StationProgress.h"

#include <unistd.h>

CStationProgress::CStationProgress(std::FILE* out)
    : m_out(out), m_bActive(out != nullptr && ::isatty(::fileno(out))) {}

CStationProgress::~CStationProgress() {
    Clear();
}

void CStationProgress::Set(const std::string& port, int percent, const std::string& step) {
    // Percent is clamped to 0..100: -5 becomes 0 and 130 becomes 100.
    m_lines[port] = Line{percent < 0 ? 0 : (percent > 100 ? 100 : percent), step};
}

void CStationProgress::Remove(const std::string& port) {
    m_lines.erase(port);
}

void CStationProgress::Clear() {
    if (!m_bActive || m_nDrawn == 0)
        return;
    // Moves the cursor up over the m_nDrawn lines last drawn, returns to column 0 and erases to
    // the end of the screen.
    std::fprintf(m_out, "\033[%dA\r\033[J", m_nDrawn);
    std::fflush(m_out);
    m_nDrawn = 0;
}

void CStationProgress::Draw() {
    if (!m_bActive)
        return;
    Clear();
    constexpr int kBarWidth = 20;
    for (const auto& [port, line] : m_lines) {
        // At 45 percent, 45*20/100 = 9 '#' and 11 '.'.
        const int filled = line.percent * kBarWidth / 100;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
        // A line that wrapped would throw the redraw off by a line: the step text is cut.
        const std::string step = line.step.substr(0, 40);
        std::fprintf(m_out, "\r\033[K%-10s [%s] %3d%% %s\n", port.c_str(), bar.c_str(),
                     line.percent, step.c_str());
    }
    std::fflush(m_out);
    // The next Clear moves up exactly this many lines.
    m_nDrawn = static_cast<int>(m_lines.size());
}
