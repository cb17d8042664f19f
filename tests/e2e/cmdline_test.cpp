// SPDX-License-Identifier: MIT
// The command line without a device: parsing, refusals, help, run modes, Result.txt and the
// exit status.
#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::WriteBytes;

using CommandLine = uafw_e2e::ToolRun;

// A command line the tool cannot take is refused with the usage on standard error, exit status
// 2 and "fail" in Result.txt, so that a verdict of an earlier run never survives.
TEST_F(CommandLine, RefusedCommandLinesExitTwoAndLeaveFail) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-x"},
                                               {"-f"},
                                               {"-f", "-write", "fw.bin", "-d", "2", "extra"},
                                               {"-f", "-dumpspi"},
                                               {"-f", "-write", "fw.bin", "-d"},
                                               {"-f", "-write", "fw.bin", "-d", "two"},
                                               {"-f", "-write", "fw.bin", "-x", "5"}}) {
        WriteBytes(ResultTxt(), "pass");
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("uafwtool: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Usage:\n"), std::string::npos) << r.err;
        EXPECT_EQ(ReadBytes(ResultTxt()), "fail");
    }
    EXPECT_FALSE(fs::exists(m_dir / "work" / "Result.txt"));
}

TEST_F(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
    for (const char* help : {"--help", "-h"}) {
        const RunResult r = Run({help});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage:\n", 0), 0u) << r.out;
        for (const char* form : {"-write", "-verify", "-erase", "-version", "-detect", "-dumpotp",
                                 "-dumpspi", "Exit status", "UAFW_SIM", "UAFW_RESULT_DIR"})
            EXPECT_NE(r.out.find(form), std::string::npos) << form;
        EXPECT_EQ(r.err, "");
    }
    const RunResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("uafwtool ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.find_first_of("0123456789"), 9u) << version.out;
    EXPECT_FALSE(fs::exists(ResultTxt()));
}

// Without arguments or with "/forcerestart" the tool opens its window; where no display is named
// it says so and fails instead of aborting inside the window system.
TEST_F(CommandLine, NoArgumentsOrForceRestartOpenTheDialogMode) {
    const std::map<std::string, std::string> noDisplay = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    for (const auto& args :
         std::vector<std::vector<std::string>>{{}, {"/forcerestart"}, {"/FORCERESTART"}}) {
        const RunResult r = RunWith(args, noDisplay);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "uafwtool: cannot open the window: no display: neither DISPLAY nor "
                  "WAYLAND_DISPLAY is set\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(ResultTxt()));
    }
}

TEST_F(CommandLine, ReadOnlyConfigIniBecomesWritableAndHasNoEffect) {
    const fs::path config = m_dir / "config.ini";
    // If it were read, "CheckVIDPID_INI" and the log would change nothing visible here, but a
    // "Debug Log" or a broken text would: the run must behave exactly as without the file.
    const std::string content = "[Vorlo Config]\r\nDebug Log=1\r\nLogType=1\r\n\x01broken\r\n";
    WriteBytes(config, content);
    fs::permissions(config, fs::perms::owner_read | fs::perms::group_read);
    const RunResult r = Run({"-x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadBytes(ResultTxt()), "fail");
    const auto perms = fs::status(config).permissions();
    EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
    EXPECT_NE(perms & fs::perms::group_read, fs::perms::none);
    EXPECT_EQ(ReadBytes(config), content);
    EXPECT_FALSE(fs::exists(m_dir / "DebugLog.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "work" / "burn_result.txt"));
}

TEST_F(CommandLine, LogFileOnlyWithTheSwitch) {
    Run({"-f", "fw.bin"});
    EXPECT_FALSE(fs::exists(m_dir / "Log.txt"));
    Run({"-f", "fw.bin"}, true);
    const std::string bytes = ReadBytes(m_dir / "Log.txt");
    std::string expected;
    for (const char c : std::string(":> Fail --- Invalid parameter!\r\n")) {
        expected.push_back(c);
        expected.push_back('\0');
    }
    // UTF-16 little-endian without byte-order mark, starting with the line header "(".
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("(\0", 2));
    EXPECT_NE(bytes.find(expected), std::string::npos);
}

}  // namespace
