// SPDX-License-Identifier: MIT
#include "app/cli/ParseArg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "config/Settings.h"
#include "platform/OperationLog.h"
#include "platform/ProgramPath.h"
#include "platform/TextCodec.h"
#include "platform/UiLink.h"
#include "tests/app/app_test_support.h"

namespace {

using apptest::ReadBytes;
using apptest::TempDir;
using apptest::WriteBytes;

// The counter matches this text at the end of a logged line, so whatever the log puts before it
// does not prevent a match.
constexpr const char* kInvalid = "Fail --- Invalid parameter!\r\n";

// One row of the syntax table: the expected return of Parse_Arg_Normal and the parser's state
// after it, including whether exactly one invalid-parameter line was logged.
struct ParseCase {
    const char* what;
    std::vector<std::string> args;  // after the program name
    int result;
    char action;
    const char* file;
    const char* option;
    // 0 when the command line has no "-d".
    int position;
    std::uint32_t readLength;
    bool invalidLogged;
};

constexpr char kNone = CParseArg::kActionNone;
constexpr std::uint32_t kDefLen = CParseArg::kDefaultReadLength;

// Counts the "Fail --- Invalid parameter!" lines the parser logs.
class InvalidParameterCounter {
public:
    // The lock pairs with the one taken in the observer callback, so the count read here includes
    // every line the callback has already counted.
    int Count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    int m_count = 0;
    // Declared after m_lock and m_count, so it is constructed after them and destroyed before
    // them; the callback can never reach a destroyed mutex or counter.
    uafw::ScopedLogObserver m_observer{[this](const std::u16string& line) {
        const std::string text = uafw::Utf16ToUtf8(line);
        // The size check comes first because text.size() minus the pattern length would wrap
        // around as an unsigned value for a shorter line.
        if (text.size() >= std::string(kInvalid).size() &&
            text.compare(text.size() - std::string(kInvalid).size(), std::string::npos, kInvalid) ==
                0) {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_count;
        }
    }};
};

class ParseArgForms : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseArgForms, ParsesTheCommandLine) {
    const ParseCase& c = GetParam();
    TempDir dir;
    const std::string resultPath = dir.File("Result.txt");
    // "old" is written beforehand so that any write to Result.txt during parsing would show as a
    // changed content.
    WriteBytes(resultPath, "old");

    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    std::vector<std::string> argv{"/opt/tool/uafwtool"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Created just before parsing, so it counts only the lines this Parse_Arg_Normal call logs.
    InvalidParameterCounter invalid;

    EXPECT_EQ(parser.Parse_Arg_Normal(argv), c.result);
    EXPECT_EQ(parser.ActionCode(), c.action);
    EXPECT_EQ(parser.FileArgument(), c.file);
    EXPECT_EQ(parser.ActionOption(), c.option);
    EXPECT_EQ(parser.FirstDevicePosition(), c.position);
    EXPECT_EQ(parser.ReadLength(), c.readLength);
    EXPECT_EQ(invalid.Count(), c.invalidLogged ? 1 : 0);
    // Only a command line without "-f" writes Result.txt at parse time.
    EXPECT_EQ(ReadBytes(resultPath), "old");
    // A successful parse leaves Result.txt closed; opening it is the separate OpenResultFile step.
    EXPECT_FALSE(parser.ResultFileOpen());
}

// A file ending in ".rfw" in the action place means a write, and the option is then the file name
// itself. Keywords match in any case, and the option keeps the case as given. "-dumpspi" sets
// kDumpSpiReadLength where every other form keeps the default. Five arguments after the program
// name is the longest accepted form.
INSTANTIATE_TEST_SUITE_P(
    SyntaxTable, ParseArgForms,
    ::testing::Values(
        ParseCase{"write keyword",
                  {"-f", "-write", "fw.bin"},
                  1,
                  'W',
                  "fw.bin",
                  "-write",
                  0,
                  kDefLen,
                  false},
        ParseCase{
            "rfw file alone", {"-f", "fw.rfw"}, 1, 'W', "fw.rfw", "fw.rfw", 0, kDefLen, false},
        ParseCase{"upper case keywords",
                  {"-F", "-WRITE", "fw.bin"},
                  1,
                  'W',
                  "fw.bin",
                  "-WRITE",
                  0,
                  kDefLen,
                  false},
        ParseCase{
            "verify", {"-f", "-verify", "fw.bin"}, 1, 'V', "fw.bin", "-verify", 0, kDefLen, false},
        ParseCase{"erase", {"-f", "-erase"}, 1, 'E', "", "-erase", 0, kDefLen, false},
        ParseCase{
            "version mixed case", {"-f", "-VerSion"}, 1, 'D', "", "-VerSion", 0, kDefLen, false},
        ParseCase{
            "detect", {"-f", "-detect", "fw.bin"}, 1, 'C', "fw.bin", "-detect", 0, kDefLen, false},
        ParseCase{"dump otp",
                  {"-f", "-dumpotp", "otp.bin"},
                  1,
                  'Y',
                  "otp.bin",
                  "-dumpotp",
                  0,
                  kDefLen,
                  false},
        ParseCase{"dump spi sets the read length",
                  {"-f", "-dumpspi", "spi.bin"},
                  1,
                  'Z',
                  "spi.bin",
                  "-dumpspi",
                  0,
                  CParseArg::kDumpSpiReadLength,
                  false},
        ParseCase{"write without file", {"-f", "-write"}, 1, 'W', "", "-write", 0, kDefLen, false},
        ParseCase{"device position after the file",
                  {"-f", "-write", "fw.bin", "-d", "3"},
                  1,
                  'W',
                  "fw.bin",
                  "-write",
                  3,
                  kDefLen,
                  false},
        ParseCase{"device keyword ignores case",
                  {"-f", "-write", "fw.bin", "-D", "12"},
                  1,
                  'W',
                  "fw.bin",
                  "-write",
                  12,
                  kDefLen,
                  false},
        ParseCase{"erase with device position",
                  {"-f", "-erase", "-d", "2"},
                  1,
                  'E',
                  "",
                  "-erase",
                  2,
                  kDefLen,
                  false},
        ParseCase{"version with device position",
                  {"-f", "-version", "-d", "4"},
                  1,
                  'D',
                  "",
                  "-version",
                  4,
                  kDefLen,
                  false},
        ParseCase{"file form with device position",
                  {"-f", "fw.rfw", "-d", "1"},
                  1,
                  'W',
                  "fw.rfw",
                  "fw.rfw",
                  1,
                  kDefLen,
                  false},
        ParseCase{"erase with a fourth argument then device",
                  {"-f", "-erase", "x", "-d", "6"},
                  1,
                  'E',
                  "x",
                  "-erase",
                  6,
                  kDefLen,
                  false},
        ParseCase{"five arguments are the most",
                  {"-f", "-write", "fw.bin", "-d", "2"},
                  1,
                  'W',
                  "fw.bin",
                  "-write",
                  2,
                  kDefLen,
                  false}),
    apptest::NameFromWhat());

// One command line that must be refused, and whether that refusal logs the invalid-parameter line.
struct RefusedCase {
    const char* what;
    std::vector<std::string> args;  // after the program name
    bool invalidLogged;
};

class ParseArgRefusals : public ::testing::TestWithParam<RefusedCase> {};

// Every form that is not a run is refused before any device access: no action, exit status 2,
// and "fail" in Result.txt in place of whatever verdict an earlier run left there.
TEST_P(ParseArgRefusals, RefusesWithFailInResultTxt) {
    const RefusedCase& c = GetParam();
    TempDir dir;
    // "pass" stands for a verdict an earlier run left; a refusal has to replace it with "fail".
    WriteBytes(dir.File("Result.txt"), "pass");
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    std::vector<std::string> argv{"/opt/tool/uafwtool"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    InvalidParameterCounter invalid;

    EXPECT_EQ(parser.Parse_Arg_Normal(argv), 0);
    EXPECT_EQ(parser.ActionCode(), kNone);
    EXPECT_EQ(parser.ExitStatus(), CParseArg::kExitRefused);
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")), "fail");
    // The refusal writes "fail" and closes the file again within the parse.
    EXPECT_FALSE(parser.ResultFileOpen());
    EXPECT_EQ(invalid.Count(), c.invalidLogged ? 1 : 0);
}

// Only some refusals log the invalid-parameter line, as the last field shows case by case. In
// "dash f only in a path", the "-f" inside "x-files" does not count as the "-f" argument. An
// ".rfw" file form takes no keyword after it, "-version" takes no file, a dump needs one, and six
// arguments are one too many.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseArgRefusals,
    ::testing::Values(
        RefusedCase{"no dash f", {"-x", "-write", "fw.bin"}, false},
        RefusedCase{"dash f only in a path", {"-write", "/data/x-files/a.bin"}, true},
        RefusedCase{"misspelt keyword", {"-f", "-verfy", "fw.bin"}, true},
        RefusedCase{"double dash keyword", {"-f", "--verify", "fw.bin"}, true},
        RefusedCase{"keyword before dash f", {"-verify", "-f", "fw.bin"}, true},
        RefusedCase{"file without rfw in the action place", {"-f", "fw.bin"}, true},
        RefusedCase{"keyword after an rfw file", {"-f", "fw.rfw", "-verify"}, false},
        RefusedCase{"keyword in the file place", {"-f", "-write", "-verify", "fw.bin"}, false},
        RefusedCase{"version with a file", {"-f", "-version", "fw.bin"}, false},
        RefusedCase{"dump without a file", {"-f", "-dumpotp"}, false},
        RefusedCase{"device keyword without number", {"-f", "-write", "fw.bin", "-d"}, false},
        RefusedCase{"device position not a number", {"-f", "-erase", "-d", "-1"}, false},
        RefusedCase{"other text in the device place", {"-f", "-write", "fw.bin", "-x", "5"}, false},
        RefusedCase{"too few arguments", {"-f"}, true},
        RefusedCase{"too many arguments", {"-f", "-write", "fw.bin", "-d", "2", "extra"}, true}),
    apptest::NameFromWhat());

TEST(ParseArg, SerialNumberGoesWithAWriteAfterTheOtherArguments) {
    TempDir dir;
    // SaveSN=1 is needed for "-sn" to be accepted; the test below shows SaveSN=0 refusing it.
    apptest::ScopedSettings settings("[Vorlo Config]\r\nSaveSN=1\r\n");
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    // "-sn" may come before or after "-d", and "-SN" is accepted in upper case.
    for (const std::vector<std::string>& tail : {std::vector<std::string>{"-sn", "SN-0042"},
                                                 {"-d", "2", "-sn", "SN-0042"},
                                                 {"-SN", "SN-0042", "-d", "2"}}) {
        std::vector<std::string> argv{"/opt/tool/uafwtool", "-f", "-write", "fw.bin"};
        argv.insert(argv.end(), tail.begin(), tail.end());
        EXPECT_EQ(parser.Parse_Arg_Normal(argv), 1) << tail.size();
        EXPECT_EQ(parser.ActionCode(), 'W');
        EXPECT_EQ(parser.FileArgument(), "fw.bin");
        EXPECT_EQ(parser.SerialNumber(), "SN-0042");
        // Only the four-element tails carry "-d 2"; the two-element tail leaves the position at 0.
        EXPECT_EQ(parser.FirstDevicePosition(), tail.size() == 4 ? 2 : 0);
    }
    // A later parse without "-sn" clears the serial number of the previous call.
    EXPECT_EQ(parser.Parse_Arg_Normal({"/opt/tool/uafwtool", "-f", "-write", "fw.bin"}), 1);
    EXPECT_EQ(parser.SerialNumber(), "");
    // Without an image the serial number follows the action: the built-in image gets it.
    EXPECT_EQ(parser.Parse_Arg_Normal({"/opt/tool/uafwtool", "-f", "-write", "-sn", "ABC123"}), 1);
    EXPECT_EQ(parser.FileArgument(), "");
    EXPECT_FALSE(parser.FileGiven());
    EXPECT_EQ(parser.SerialNumber(), "ABC123");
    // Refused: no value, an empty value, "-sn" with a verify, two "-sn", a keyword or "-port"
    // where the value belongs, a value with a non-ASCII byte, and a value with a tab.
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"-f", "-write", "fw.bin", "-sn"},
          {"-f", "-write", "fw.bin", "-sn", ""},
          {"-f", "-verify", "fw.bin", "-sn", "SN-1"},
          {"-f", "-write", "fw.bin", "-sn", "A", "-sn", "B"},
          {"-f", "-write", "fw.bin", "-sn", "-verify"},
          {"-f", "-write", "-sn", "-port", "1-2"},
          {"-f", "-write", "fw.bin", "-sn", "S\xC3\x9C"},
          {"-f", "-write", "fw.bin", "-sn", "A\tB"}}) {
        std::vector<std::string> argv{"/opt/tool/uafwtool"};
        argv.insert(argv.end(), refused.begin(), refused.end());
        EXPECT_EQ(parser.Parse_Arg_Normal(argv), 0) << refused.size();
        EXPECT_EQ(parser.ExitStatus(), CParseArg::kExitRefused);
    }
}

// A build that does not save serial numbers refuses "-sn" instead of ignoring it.
TEST(ParseArg, SerialNumberWithoutSaveSnIsRefused) {
    TempDir dir;
    apptest::ScopedSettings settings("[Vorlo Config]\r\nSaveSN=0\r\n");
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    // The same line without "-sn" is accepted just below, so the refusal comes from "-sn" alone.
    EXPECT_EQ(parser.Parse_Arg_Normal({"uafwtool", "-f", "-write", "fw.bin", "-sn", "ABC123"}), 0);
    EXPECT_EQ(parser.ExitStatus(), CParseArg::kExitRefused);
    EXPECT_EQ(parser.Parse_Arg_Normal({"uafwtool", "-f", "-write", "fw.bin"}), 1);
}

// An empty argument in the file place is a named file (one that cannot be read), not "no image".
TEST(ParseArg, EmptyFileArgumentIsANamedFile) {
    TempDir dir;
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    for (const char* action : {"-write", "-verify", "-erase", "-detect"}) {
        // FileGiven tells an empty file argument apart from no file argument, though FileArgument
        // is "" in both.
        EXPECT_EQ(parser.Parse_Arg_Normal({"uafwtool", "-f", action, ""}), 1) << action;
        EXPECT_TRUE(parser.FileGiven()) << action;
        EXPECT_EQ(parser.FileArgument(), "");
        EXPECT_EQ(parser.Parse_Arg_Normal({"uafwtool", "-f", action}), 1) << action;
        EXPECT_FALSE(parser.FileGiven()) << action;
    }
}

TEST(ParseArg, PortPathsTakeTheSystemsForm) {
    struct Case {
        const char* given;
        const char* port;
    };
    // Leading zeros are dropped from the bus and each port number, so "001-2.03.4" becomes
    // "1-2.3.4".
    for (const Case& c : {Case{"1-2", "1-2"}, Case{"1-02", "1-2"}, Case{"001-2.03.4", "1-2.3.4"},
                          Case{"3-010", "3-10"}}) {
        EXPECT_TRUE(CParseArg::IsPortPath(c.given)) << c.given;
        EXPECT_EQ(CParseArg::NormalisedPortPath(c.given), c.port);
    }
    // Refused: zero as a bus or port number, an empty part, trailing text, four digits ("1-0002")
    // and a port above 255.
    for (const char* bad : {"1-0", "0-1", "1-2.", "1-", "-2", "1-2x", "1-0002", "1-256"})
        EXPECT_FALSE(CParseArg::IsPortPath(bad)) << bad;
}

TEST(ParseArg, HelpAndVersionAreAnsweredWithoutARun) {
    TempDir dir;
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    for (const char* ask : {"--help", "-h", "--version"}) {
        // Help and version end the parse with 0 but exit status kExitPass, not a refusal.
        EXPECT_EQ(parser.Parse_Arg_Normal({"/opt/tool/uafwtool", ask}), 0);
        EXPECT_EQ(parser.ExitStatus(), CParseArg::kExitPass);
    }
    // Neither question creates Result.txt.
    EXPECT_FALSE(apptest::fs::exists(dir.File("Result.txt")));
}

// A non-empty UAFW_RESULT_DIR takes precedence; an empty one falls back to the program directory,
// and a program in "/usr/bin" writes into the current directory.
TEST(ParseArg, ResultDirectoryFromTheEnvironment) {
    CParseArg parser;
    const std::string tool = std::filesystem::temp_directory_path().string();
    parser.SetProgramDirectory(tool);
    ::setenv("UAFW_RESULT_DIR", "/var/lib/line", 1);
    EXPECT_EQ(parser.ResultFilePath(), "/var/lib/line/Result.txt");
    ::setenv("UAFW_RESULT_DIR", "", 1);
    EXPECT_EQ(parser.ResultFilePath(), tool + "/Result.txt");
    // An installed program writes into the current directory instead.
    parser.SetProgramDirectory("/usr/bin");
    EXPECT_EQ(parser.ResultFilePath(),
              (std::filesystem::current_path() / "Result.txt").string());
    ::unsetenv("UAFW_RESULT_DIR");
}

TEST(ParseArg, ParseArgUsesSaveResultOneAndTheProgramDirectory) {
    CIniFile settings;
    // Settings ask for 2, yet SaveResult() is 1 after Parse_Arg.
    settings.LoadFromText("[Vorlo Config]\r\nSaveResultToFile=2");
    CIniFile* previous = g_pSettings;
    g_pSettings = &settings;
    CParseArg parser;
    EXPECT_EQ(parser.Parse_Arg({"uafwtool", "-f", "-erase"}), 1);
    // Swapped and restored by hand, with nothing in between that can leave the test early.
    g_pSettings = previous;
    EXPECT_EQ(parser.SaveResult(), 1);
    EXPECT_EQ(parser.ProgramDirectory(), uafw::ProgramDirectoryNoSlash());
    EXPECT_NE(parser.ProgramDirectory().back(), '/');
    // ProgramDirectory() carries a trailing slash, ProgramDirectoryNoSlash() does not.
    EXPECT_EQ(parser.ResultFilePath(), uafw::ProgramDirectory() + "Result.txt");
}

// ---- console and Result.txt -----------------------------------------------------------------

TEST(ParseArgOutput, NothingIsPrintedBeforeTheConsoleStep) {
    CParseArg parser;
    EXPECT_EQ(parser.ConsoleOutput(), 0);
    ::testing::internal::CaptureStdout();
    // Before AttachParentConsole, messages are dropped, not held back: the capture after attaching
    // holds only the later message.
    parser.PrintMsg("hidden\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    parser.AttachParentConsole();
    EXPECT_EQ(parser.ConsoleOutput(), 1);
    ::testing::internal::CaptureStdout();
    parser.PrintMsg("Begin to Erase!\r\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Begin to Erase!\r\n");
}

TEST(ParseArgOutput, SuccessfulWriteLeavesTheMessagesAndPassInResultTxt) {
    TempDir dir;
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    parser.AttachParentConsole();
    ::testing::internal::CaptureStdout();
    // Printed before OpenResultFile, so it reaches the console but not Result.txt.
    parser.PrintMsg("\n");  // before the device-open step: console only
    ASSERT_TRUE(parser.OpenResultFile());
    parser.PrintMsg("Begin to Write fw!\r\n");
    parser.PrintMsg("Write fw pass!\r\n");
    // The prompt is the program directory followed by ">" with no line end.
    parser.PrintPrompt();
    // The verdict goes into Result.txt only; the captured console output ends at the prompt.
    parser.WriteResult("pass");
    parser.CloseResultFile();
    const std::string prompt = dir.Path().string() + ">";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nBegin to Write fw!\r\nWrite fw pass!\r\n" + prompt);
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")),
              "Begin to Write fw!\r\nWrite fw pass!\r\n" + prompt + "pass");
}

TEST(ParseArgOutput, ResultTxtKeepsCrLfLineEndsAndSingleBytes) {
    TempDir dir;
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    ASSERT_TRUE(parser.OpenResultFile());
    // A bare "\n" is written to the file as "\r\n", and the verdict gets no line end.
    parser.PrintMsg("Cannot find Tavenic USB Audio!\n");
    parser.PrintMsg("Get IC Info Fail\n");
    parser.WriteResult("fail");
    parser.CloseResultFile();
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")),
              "Cannot find Tavenic USB Audio!\r\nGet IC Info Fail\r\nfail");
}

TEST(ParseArgOutput, LongMessageIsPrintedAndRecordedWhole) {
    TempDir dir;
    CParseArg parser;
    // Three 100-character components make the directory over 300 bytes long.
    parser.SetProgramDirectory(dir.Path().string() + "/" + std::string(100, 'a') + "/" +
                               std::string(100, 'b') + "/" + std::string(100, 'c'));
    // The directory must exist before OpenResultFile, as the missing-directory test shows.
    apptest::fs::create_directories(parser.ProgramDirectory());
    parser.AttachParentConsole();
    ASSERT_TRUE(parser.OpenResultFile());
    ::testing::internal::CaptureStdout();
    parser.PrintPrompt();
    const std::string out = ::testing::internal::GetCapturedStdout();
    parser.CloseResultFile();
    EXPECT_EQ(out, parser.ProgramDirectory() + ">");
    // Over 259 bytes, so both the printed and the recorded prompt are checked whole beyond that
    // length.
    EXPECT_GT(out.size(), 259u);
    EXPECT_EQ(ReadBytes(parser.ResultFilePath()), out);
}

TEST(ParseArgOutput, OpeningResultTxtEmptiesIt) {
    TempDir dir;
    WriteBytes(dir.File("Result.txt"), "a much longer previous verdict");
    CParseArg parser;
    parser.SetProgramDirectory(dir.Path().string());
    ASSERT_TRUE(parser.OpenResultFile());
    // Opening truncates whatever verdict was there.
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")), "");
    parser.WriteResult("fail");
    // Another process can read the file while the run holds it open.
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")), "fail");
    parser.CloseResultFile();
}

// A verdict that cannot be recorded is a failure of the run, never a silent skip.
TEST(ParseArgOutput, ResultTxtInAMissingDirectoryFailsTheRun) {
    CParseArg parser;
    ::setenv("UAFW_RESULT_DIR", "/nonexistent/uafw/dir", 1);
    EXPECT_FALSE(parser.OpenResultFile());
    // With no file open, PrintMsg still runs without error.
    parser.PrintMsg("text");
    EXPECT_FALSE(parser.FinishResultFile("pass"));
    ::unsetenv("UAFW_RESULT_DIR");
    EXPECT_FALSE(parser.ResultFileOpen());
    // The failure to record a verdict is kept as kExitFail even after the variable is gone.
    EXPECT_EQ(parser.ExitStatus(), CParseArg::kExitFail);
}

// ---- device value pair ----------------------------------------------------------------------

TEST(ParseArgDeviceInfo, ReceivesThePairWhileNoMainWindowExists) {
    // The pair only goes to the parser while no main window exists.
    ASSERT_EQ(g_pMainDlg, nullptr);
    {
        CParseArg parser;
        // The parser registers itself as the sink on construction and unregisters on destruction,
        // as the check after the block shows.
        EXPECT_EQ(g_pDeviceInfoSink, &parser);
        SetUIDeviceInfo(3, 7);
        EXPECT_EQ(parser.DevicePort(), 3);
        EXPECT_EQ(parser.DeviceHub(), 7);
    }
    EXPECT_EQ(g_pDeviceInfoSink, nullptr);
    // With no sink registered, the call has no receiver.
    SetUIDeviceInfo(1, 1);  // nobody receives it, nothing breaks
}

}  // namespace
