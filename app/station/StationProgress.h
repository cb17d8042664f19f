// SPDX-License-Identifier: MIT
#pragma once
// The progress block of the programming station on a terminal: one line per running chip (port,
// bar, percent, step text), redrawn in place as the workers report. It is drawn only when its
// stream is a terminal, so it never reaches captured or machine-readable output; text printed on
// the same terminal clears the block first and the block is drawn again below it.
#include <cstdio>
#include <map>
#include <string>

class CStationProgress {
public:
    explicit CStationProgress(std::FILE* out = stderr);
    ~CStationProgress();
    CStationProgress(const CStationProgress&) = delete;
    CStationProgress& operator=(const CStationProgress&) = delete;

    bool Active() const { return m_bActive; }
    void Set(const std::string& port, int percent, const std::string& step);
    void Remove(const std::string& port);
    // Draws the block anew.
    void Draw();
    // Takes the block off the terminal.
    void Clear();

private:
    struct Line {
        int percent = 0;
        std::string step;
    };

    std::FILE* m_out;
    bool m_bActive = false;
    int m_nDrawn = 0;
    std::map<std::string, Line> m_lines;
};
