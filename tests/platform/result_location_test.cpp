// SPDX-License-Identifier: MIT
// Where the result files and the log go: UAFW_RESULT_DIR, else the current directory for a
// program in a system directory, else next to the program.
#include "platform/ResultLocation.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

struct Place {
    const char* program;
    const char* variable;  // UAFW_RESULT_DIR, or null
    const char* expected;  // "cwd", "program" or the variable's directory with '/'
};

class ResultPlace : public ::testing::TestWithParam<Place> {};

TEST_P(ResultPlace, FollowsTheRule) {
    const Place& p = GetParam();
    const std::string cwd = "/home/op/line";
    const std::string got = uafw::ResultDirectoryFor(p.program, p.variable, cwd);
    const std::string want = std::string(p.expected) == "cwd"       ? cwd + "/"
                             : std::string(p.expected) == "program" ? std::string(p.program)
                                                                    : std::string(p.expected);
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultPlace,
    ::testing::Values(
        // Installed: below a "usr" directory, also in a staged root, or not writable.
        Place{"/usr/bin/", nullptr, "cwd"}, Place{"/usr/local/bin/", nullptr, "cwd"},
        Place{"/tmp/stage/usr/bin/", nullptr, "cwd"},
        Place{"/no-such-dir/bin/", nullptr, "cwd"},  // a directory nobody can write
        // A copy in a folder of its own keeps its place.
        Place{"/tmp/", nullptr, "program"},
        // UAFW_RESULT_DIR wins everywhere; an empty one is no setting.
        Place{"/usr/bin/", "/srv/results", "/srv/results/"},
        Place{"/tmp/", "/srv/results/", "/srv/results/"}, Place{"/usr/bin/", "", "cwd"}));

TEST(ResultPlace, TheProgramDirectoryCountsAsSystemOnlyWhenItIs) {
    // A name that merely contains "usr" does not count.
    const fs::path dir = fs::temp_directory_path() / "uafw_result_place" / "usrlocal";
    fs::create_directories(dir);
    EXPECT_FALSE(uafw::IsSystemProgramDirectory(dir.string()));
    EXPECT_TRUE(uafw::IsSystemProgramDirectory((dir / "usr").string()));
    EXPECT_TRUE(uafw::IsSystemProgramDirectory("/usr/bin"));
    fs::remove_all(dir.parent_path());
}

}  // namespace
