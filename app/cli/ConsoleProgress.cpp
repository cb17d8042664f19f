// SPDX-License-Identifier: MIT
#include "app/cli/ConsoleProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/ResultMessages.h"
#include "platform/UiLink.h"

namespace {

// Only these two message ids are handled by OnMessage; all others are ignored.
constexpr std::uint32_t kMsgProgress = 0x413;
constexpr std::uint32_t kMsgStepText = 0x417;

// The progress line that receives the flows' messages; one at a time.
CConsoleProgress* g_pActive = nullptr;

// The observer is a plain function, so it forwards to the one active object through g_pActive; the
// third argument is unused.
void Observe(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    if (g_pActive != nullptr)
        g_pActive->OnMessage(message, wParam);
}

}  // namespace

// Detaching here keeps g_pActive and the UI observer from outliving this object.
CConsoleProgress::~CConsoleProgress() {
    Detach();
}

void CConsoleProgress::Attach(bool force) {
    // Already attached, or no output stream: nothing to do.
    if (m_bAttached || m_out == nullptr)
        return;
    // Output that is not a terminal gets no progress unless force is set.
    if (!force && !isatty(fileno(m_out)))
        return;
    // Plain mode is decided once, from TERM, when attaching.
    m_bPlain = !CanRedraw(std::getenv("TERM"));
    g_pActive = this;
    SetUiMessageObserver(&Observe);
    m_bAttached = true;
}

void CConsoleProgress::Detach() {
    if (!m_bAttached)
        return;
    // The observer is removed only while this object is still the active one. Clearing the line
    // and the attached flag happen either way.
    if (g_pActive == this) {
        SetUiMessageObserver(nullptr);
        g_pActive = nullptr;
    }
    Clear();
    m_bAttached = false;
}

// Static: it clears the line drawn by whichever object is active, if any.
void CConsoleProgress::ClearActiveLine() {
    if (g_pActive != nullptr)
        g_pActive->Clear();
}

void CConsoleProgress::Clear() {
    // In plain mode, or when nothing has been drawn, there is no line to erase.
    if (!m_bDrawn || m_bPlain)
        return;
    // A carriage return and erase-to-end-of-line remove the drawn progress line.
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
    m_bDrawn = false;
}

void CConsoleProgress::OnMessage(std::uint32_t message, std::uintptr_t wParam) {
    if (message == kMsgProgress) {
        // The value is read as signed and clamped: 150 becomes 100, and -3 (or a huge unsigned
        // value) becomes 0.
        const auto percent = static_cast<std::intptr_t>(wParam);
        m_nPercent = percent < 0 ? 0 : (percent > 100 ? 100 : static_cast<int>(percent));
        Draw();
    } else if (message == kMsgStepText && wParam != 0) {
        const std::string step = ResultMessageText(static_cast<std::int32_t>(wParam));
        const bool changed = step != m_strStep;
        m_strStep = step;
        // Redrawing mode shows every step at once. Plain mode prints a line only when the text
        // changes and is not empty, so a repeated id prints once.
        if (!m_bPlain) {
            Draw();
        } else if (changed && !step.empty()) {
            // One plain line per step: no control codes for a terminal that cannot use them.
            std::fprintf(m_out, "%s\n", step.c_str());
            std::fflush(m_out);
        }
    }
}

// TERM unset, empty, "dumb" or "unknown" all mean plain output.
bool CConsoleProgress::CanRedraw(const char* term) {
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0 &&
           std::strcmp(term, "unknown") != 0;
}

namespace {

// Columns of one code point: two for the wide East Asian ranges, else one.
int CodePointColumns(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
    return wide ? 2 : 1;
}

}  // namespace

std::string CConsoleProgress::FitToColumns(const std::string& text, int columns) {
    int used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The byte length comes from the lead byte. Stray continuation bytes and invalid leads
        // count as one byte.
        std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 1;
        // A sequence cut off at the end of the text is shortened to the bytes that are there.
        if (i + length > text.size())
            length = text.size() - i;
        char32_t c = lead;
        if (length > 1) {
            // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
            // 0x07 for four.
            c = lead & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k)
                c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        const int width = CodePointColumns(c);
        // Stops before a character that would overflow, so the cut falls between characters and
        // never inside one.
        if (used + width > columns)
            break;
        used += width;
        i += length;
    }
    return text.substr(0, i);
}

std::string CConsoleProgress::ComposeLine(int percent, const std::string& step, int columns) {
    // The last column stays free: a character there makes some terminals wrap at once.
    const int room = std::max(columns - 1, 0);
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    // "[bar] 100% step": the bar takes at most 30 columns and what the rest leaves of it.
    constexpr int kBarWidth = 30;
    // The bar gets what is left after the brackets, the number, a space and ten columns for the
    // step, capped at 30. 80 columns give 30, 40 columns give 21, and 22 columns give 3, which
    // shows no bar.
    const int barWidth = std::min(kBarWidth, room - 2 - 5 - 1 - 10);
    std::string line;
    if (barWidth >= 5) {
        // Rounds down: 50% of a 21-wide bar is 10 '#' and 11 '.'.
        const int filled = percent * barWidth / 100;
        line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(barWidth - filled), '.') + "] ";
    }
    line += number;
    if (!step.empty())
        line += " " + step;
    return FitToColumns(line, room);
}

int CConsoleProgress::Columns() const {
    winsize size{};
    // The width comes from the terminal itself, else from COLUMNS when that is positive, else 80.
    if (m_out != nullptr && ::ioctl(fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
        const int n = std::atoi(columns);
        if (n > 0)
            return n;
    }
    return 80;
}

void CConsoleProgress::Draw() {
    if (m_bPlain)
        return;
    // The width is asked at every redraw, so a terminal resized meanwhile gets lines that fit.
    const std::string line = ComposeLine(m_nPercent, m_strStep, Columns());
    // The line is overwritten in place, so only one progress line is ever on screen.
    std::fprintf(m_out, "\r\033[K%s", line.c_str());
    std::fflush(m_out);
    // Records that a line is on screen, which Clear checks before erasing it.
    m_bDrawn = true;
}
