// SPDX-License-Identifier: MIT
// The progress line fits the terminal: the bar shrinks and the text is cut short of the last
// column, counting wide characters as two columns; a dumb terminal gets no redraws.
#include "app/cli/ConsoleProgress.h"

#include <gtest/gtest.h>

namespace {

struct Fit {
    int columns;
    const char* expected;
};

class ProgressLineWidth : public ::testing::TestWithParam<Fit> {};

TEST_P(ProgressLineWidth, StaysShortOfTheLastColumn) {
    const std::string line = CConsoleProgress::ComposeLine(40, "Download", GetParam().columns);
    EXPECT_EQ(line, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, ProgressLineWidth,
    ::testing::Values(Fit{80, "[############..................]  40% Download"},
                      Fit{30, "[####.......]  40% Download"}, Fit{20, " 40% Download"},
                      Fit{10, " 40% Down"}, Fit{1, ""}, Fit{0, ""}));

TEST(ProgressLineWidth, WideCharactersTakeTwoColumns) {
    // "燒錄" is four columns wide: three columns hold only the first character.
    EXPECT_EQ(CConsoleProgress::FitToColumns("燒錄", 3), "燒");
    EXPECT_EQ(CConsoleProgress::FitToColumns("燒錄", 4), "燒錄");
    EXPECT_EQ(CConsoleProgress::FitToColumns("abc", 2), "ab");
}

TEST(ProgressLineWidth, OnlyATerminalThatMovesItsCursorGetsRedraws) {
    EXPECT_TRUE(CConsoleProgress::CanRedraw("xterm-256color"));
    EXPECT_FALSE(CConsoleProgress::CanRedraw("dumb"));
    EXPECT_FALSE(CConsoleProgress::CanRedraw("unknown"));
    EXPECT_FALSE(CConsoleProgress::CanRedraw(""));
    EXPECT_FALSE(CConsoleProgress::CanRedraw(nullptr));
}

}  // namespace
