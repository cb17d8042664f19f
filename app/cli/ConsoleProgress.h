// SPDX-License-Identifier: MIT
#pragma once
// The progress line of a command-line run on a terminal: the current step text and percent, drawn
// on standard error from the flows' progress and step messages. It never reaches standard output
// or Result.txt, which line tooling reads.
//
// The line is redrawn in place and cut to the terminal's width as it is at each redraw (so a
// resized terminal is followed): a line that wrapped could not be taken back by a carriage
// return. A terminal that cannot move its cursor (TERM unset, "dumb" or "unknown") gets a plain
// line per step instead, without control codes.
#include <cstdint>
#include <cstdio>
#include <string>

class CConsoleProgress {
public:
    // Draws on `out` (standard error unless a test passes its own stream).
    explicit CConsoleProgress(std::FILE* out = stderr) : m_out(out) {}
    ~CConsoleProgress();
    CConsoleProgress(const CConsoleProgress&) = delete;
    CConsoleProgress& operator=(const CConsoleProgress&) = delete;

    // Starts observing the flows' messages when `out` is a terminal (or always when `force`).
    void Attach(bool force = false);
    // Stops observing and clears the line.
    void Detach();

    // Clears the line of the attached progress display (before console text is printed on the
    // same terminal); the next progress message draws it again.
    static void ClearActiveLine();

    // One message of the flows: 0x413 progress, 0x417 step text.
    void OnMessage(std::uint32_t message, std::uintptr_t wParam);

    // Whether a terminal of this TERM value can redraw a line in place.
    static bool CanRedraw(const char* term);
    // The leading part of the UTF-8 text that fits in `columns` terminal columns (wide East Asian
    // characters take two).
    static std::string FitToColumns(const std::string& text, int columns);
    // The redrawn line for a terminal `columns` wide: the bar shrinks, then the text is cut, so
    // that the line stays short of the last column.
    static std::string ComposeLine(int percent, const std::string& step, int columns);

private:
    void Draw();
    void Clear();
    // The width of the terminal behind the stream, or of COLUMNS, else 80.
    int Columns() const;

    std::FILE* m_out;
    bool m_bAttached = false;
    bool m_bDrawn = false;
    bool m_bPlain = false;
    std::string m_strStep;
    int m_nPercent = 0;
};
