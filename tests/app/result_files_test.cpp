// SPDX-License-Identifier: MIT
#include "app/ResultFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/AppState.h"
#include "platform/MessageBox.h"
#include "tests/app/app_test_support.h"

namespace {

using apptest::ReadBytes;
using apptest::ScopedCurrentDir;
using apptest::TempDir;
using apptest::WriteBytes;

// The two lines a new burn_result.txt starts with, as line tools expect them to the character.
const std::string kHeaderLines =
    "Update date       Update Time       Serial number              Result   ErrCode\r\n"
    "================  ================  =========================  =======  =======\r\n";

std::tm FixedTime() {
    // The time is 2026-12-01 09:05:07. tm_year counts from 1900 and tm_mon counts from 0, so 11 is
    // December. This matches kWhen below.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 1;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    return t;
}

// Records the message boxes instead of showing them.
class RecordingBox : public uafw::IMessageBox {
public:
    // For its lifetime the object is the message box port, and destruction clears the port. Show
    // records the text and returns the default result, so the code under test continues as if the
    // default had been chosen.
    RecordingBox() { uafw::SetMessageBoxPort(this); }
    ~RecordingBox() override { uafw::SetMessageBoxPort(nullptr); }
    uafw::MsgBoxResult Show(const std::string& text, const std::string&, uafw::MsgBoxButtons,
                            uafw::MsgBoxResult defaultResult) override {
        texts.push_back(text);
        return defaultResult;
    }
    std::vector<std::string> texts;
};

class ErrCodeGuard {
public:
    // Saves the global g_ErrCode and restores it at scope exit, so a test that sets it does not
    // affect later tests.
    ErrCodeGuard() : m_saved(g_ErrCode) {}
    ~ErrCodeGuard() { g_ErrCode = m_saved; }

private:
    std::int32_t m_saved;
};

// The lines of a CR LF text; a last line without CR LF is marked.
std::vector<std::string> SplitCrLf(const std::string& text) {
    // A final CR LF adds no empty line. A trailing piece without one gets a marker, so a missing
    // terminator shows up in the comparison: "a\r\nb" gives {"a", "b<no CR LF>"}.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// "YYYY-MM-DD,       HH:MM:SS,         " at the start of the line.
bool IsDateTimeColumns(const std::string& line) {
    // The pattern is 36 characters. A d matches any digit and every other character must match
    // exactly, so the clock-dependent date and time can be checked without their values.
    const std::string pattern = "dddd-dd-dd,       dd:dd:dd,         ";
    if (line.size() < pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (pattern[i] == 'd' ? !digit : line[i] != pattern[i])
            return false;
    }
    return true;
}

// ---- the data line --------------------------------------------------------------------------

struct LineCase {
    // what names the case, verdict is 1 for Pass and 0 for Fail, and code is the error code
    // written at the end of the line.
    const char* what;
    std::string text;
    int verdict;
    std::int32_t code;
    std::string expected;
};

class BurnResultLineLayout : public ::testing::TestWithParam<LineCase> {};

TEST_P(BurnResultLineLayout, MatchesTheColumns) {
    const LineCase& c = GetParam();
    EXPECT_EQ(ComposeBurnResultLine(FixedTime(), c.verdict, c.text, c.code), c.expected);
}

// The 36 characters are the date plus comma padded to 18, then the time plus comma padded to 18.
const std::string kWhen = "2026-12-01,       09:05:07,         ";

INSTANTIATE_TEST_SUITE_P(
    Cases, BurnResultLineLayout,
    ::testing::Values(
        // 26 characters and the comma fill columns 37 to 63 exactly.
        LineCase{"text of 26", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, 0,
                 kWhen + "ABCDEFGHIJKLMNOPQRSTUVWXYZ," + "Pass,    " + "0:"},
        // A longer text is not cut and pushes the rest to the right.
        LineCase{"text of 30", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 0, 41706,
                 kWhen + "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123," + "Fail,    " + "41706:"},
        LineCase{"short text", "Tavenic", 1, 0,
                 kWhen + "Tavenic," + std::string(19, ' ') + "Pass,    0:"},
        LineCase{"empty text", "", 0, 41511,
                 kWhen + "," + std::string(26, ' ') + "Fail,    41511:"},
        LineCase{"negative code", "X", 0, -5, kWhen + "X," + std::string(25, ' ') + "Fail,    -5:"},
        // "ü" is one character (byte 0xFC); "€" has no single byte and becomes '?'.
        LineCase{"characters beyond ASCII", "M\xC3\xBCller \xE2\x82\xAC", 1, 0,
                 kWhen + "M\xFCller ?," + std::string(18, ' ') + "Pass,    0:"}),
    apptest::NameFromWhat());

TEST(BurnResultLine, ColumnsStartWhereTheHeaderSaysForTheLongestPaddedText) {
    // With a 26-character text, each field starts under its header word: time at 18, serial at 36,
    // result at 63 and code at 72.
    const std::string line = ComposeBurnResultLine(FixedTime(), 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0);
    const std::string header = kBurnResultHeader;
    EXPECT_EQ(line.find("09:05:07"), header.find("Update Time"));
    EXPECT_EQ(line.find("ABCDEF"), header.find("Serial number"));
    EXPECT_EQ(line.find("Pass,"), header.find("Result"));
    EXPECT_EQ(line.find("0:"), header.find("ErrCode"));
}

// ---- burn_result.txt ------------------------------------------------------------------------

TEST(BurnResultFile, NewFileGetsTheHeaderOnceAndOneLinePerRun) {
    TempDir dir;
    // WriteBurnResult writes burn_result.txt in the current directory and reads the code from
    // g_ErrCode. The two calls must leave the header once, then one CR LF line each, and show no
    // message box.
    ScopedCurrentDir cwd(dir.Path());
    ErrCodeGuard code;
    RecordingBox box;

    g_ErrCode = 0;
    ASSERT_TRUE(WriteBurnResult(1, "Tavenic"));
    g_ErrCode = 41706;
    ASSERT_TRUE(WriteBurnResult(0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"));

    const std::string bytes = ReadBytes(dir.File("burn_result.txt"));
    ASSERT_EQ(bytes.rfind(kHeaderLines, 0), 0u);
    const std::vector<std::string> lines = SplitCrLf(bytes.substr(kHeaderLines.size()));
    ASSERT_EQ(lines.size(), 2u) << bytes;
    EXPECT_TRUE(IsDateTimeColumns(lines[0])) << lines[0];
    EXPECT_TRUE(IsDateTimeColumns(lines[1])) << lines[1];
    // substr(36) skips the date and time columns, which were checked above only by their pattern.
    EXPECT_EQ(lines[0].substr(36), "Tavenic," + std::string(19, ' ') + "Pass,    0:");
    EXPECT_EQ(lines[1].substr(36), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123,Fail,    41706:");
    EXPECT_TRUE(box.texts.empty());
}

TEST(BurnResultFile, ExistingFileIsAppendedWithoutHeader) {
    TempDir dir;
    WriteBytes(dir.File("burn_result.txt"), "kept line\r\n");
    ErrCodeGuard code;
    g_ErrCode = 0;
    // The class is used directly here, so no current directory is needed. An existing file only
    // gets lines appended. The size is 11 kept bytes, 36 for date and time, 27 for the text
    // column, 9 for the result, 2 for "0:" and 2 for CR LF.
    CBurnResultFile file;
    ASSERT_TRUE(file.Open(dir.File("burn_result.txt")));
    ASSERT_TRUE(file.AppendResult(1, "Tavenic"));
    file.Close();
    const std::string bytes = ReadBytes(dir.File("burn_result.txt"));
    ASSERT_EQ(bytes.rfind("kept line\r\n", 0), 0u);
    EXPECT_EQ(bytes.find("Update date"), std::string::npos);
    EXPECT_EQ(bytes.size(), 11u + 36 + 27 + 9 + 2 + 2);
}

TEST(BurnResultFile, DirectoryOfThatNameIsReportedAndSkipped) {
    // When a directory has that name, the write fails with exactly one box and leaves the
    // directory in place and empty.
    TempDir dir;
    ScopedCurrentDir cwd(dir.Path());
    apptest::fs::create_directory(dir.Path() / "burn_result.txt");
    RecordingBox box;
    EXPECT_FALSE(WriteBurnResult(1, "Tavenic"));
    EXPECT_EQ(box.texts, std::vector<std::string>{"Can't Open burn_result.txt"});
    EXPECT_TRUE(apptest::fs::is_directory(dir.Path() / "burn_result.txt"));
    EXPECT_TRUE(apptest::fs::is_empty(dir.Path() / "burn_result.txt"));
}

TEST(BurnResultFile, AppendWithoutOpenFileWritesNothing) {
    // Without Open, IsOpen is false and AppendResult returns false.
    CBurnResultFile file;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.AppendResult(1, "x"));
}

// ---- Result.txt -----------------------------------------------------------------------------

struct ResultTextCase {
    const char* what;
    std::vector<std::string> writes;
    std::string expected;
};

class ResultTxtContent : public ::testing::TestWithParam<ResultTextCase> {};

TEST_P(ResultTxtContent, IsSingleByteTextWithCrLf) {
    // Each Write turns a lone LF into CR LF, keeps an existing CR LF, and converts UTF-8 to single
    // bytes. The CR at the end of one write and the LF at the start of the next are not doubled.
    const ResultTextCase& c = GetParam();
    TempDir dir;
    CResultFile file;
    ASSERT_TRUE(file.Open(dir.File("Result.txt")));
    for (const std::string& w : c.writes)
        EXPECT_TRUE(file.Write(w));
    file.Close();
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultTxtContent,
    ::testing::Values(ResultTextCase{"verdict only", {"pass"}, "pass"},
                      ResultTextCase{"crlf texts unchanged",
                                     {"Begin to Erase!\r\n", "Erase pass!\r\n", "pass"},
                                     "Begin to Erase!\r\nErase pass!\r\npass"},
                      ResultTextCase{"line feed becomes crlf",
                                     {"Get IC Info Fail\n", "a\nb\n", "fail"},
                                     "Get IC Info Fail\r\na\r\nb\r\nfail"},
                      ResultTextCase{"cr and lf in separate texts", {"x\r", "\ny"}, "x\r\ny"},
                      ResultTextCase{"beyond ascii", {"M\xC3\xBCller \xE2\x82\xAC"}, "M\xFCller ?"},
                      ResultTextCase{"nothing written", {}, ""}),
    apptest::NameFromWhat());

TEST(ResultTxtFile, OpenTruncatesAndWriteAfterCloseFails) {
    // Open empties the existing file at once. A Write after Close returns false and adds nothing.
    TempDir dir;
    WriteBytes(dir.File("Result.txt"), "old verdict");
    CResultFile file;
    ASSERT_TRUE(file.Open(dir.File("Result.txt")));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")), "");
    file.Close();
    EXPECT_FALSE(file.Write("late"));
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")), "");
}

// ---- one verdict in every file ------------------------------------------------------------

namespace verdict_files {

// Result.txt is replaced whole: the temporary file it is written into never stays behind.
bool NoTemporaryFiles(const apptest::fs::path& dir) {
    // Scans for names that start with ".Result.txt.", the prefix of the temporary files.
    for (const auto& entry : apptest::fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(".Result.txt.", 0) == 0)
            return false;
    }
    return true;
}

TEST(VerdictFiles, PassReachesEveryFile) {
    // Prepare and then Commit(verdict, text, code) send one verdict to both files. A pass appends
    // "pass" after the earlier texts, writes a Pass line under the header, and leaves Unwritten
    // empty.
    TempDir dir;
    CResultFile result;
    ASSERT_TRUE(result.Open(dir.File("Result.txt")));
    result.Write("Write fw pass!\n");
    CVerdictFiles files(&result, dir.File("burn_result.txt"));
    EXPECT_TRUE(files.Prepare());
    EXPECT_TRUE(files.Commit(true, "Tavenic", 0));
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")), "Write fw pass!\r\npass");
    const std::string burn = ReadBytes(dir.File("burn_result.txt"));
    EXPECT_EQ(burn.rfind(kHeaderLines, 0), 0u);
    EXPECT_NE(burn.find("Tavenic,                   Pass,    0:\r\n"), std::string::npos) << burn;
    EXPECT_TRUE(files.Unwritten().empty());
    EXPECT_TRUE(NoTemporaryFiles(dir.Path()));
}

// A burn_result.txt that cannot take the line makes the run fail in Result.txt too.
TEST(VerdictFiles, UnwritableBurnResultMakesResultTxtFail) {
    // Prepare fails, and Commit fails even for a pass, writing "fail" to Result.txt. The error
    // goes to stderr rather than a box, and Unwritten lists the path.
    TempDir dir;
    apptest::fs::create_directory(dir.Path() / "burn_result.txt");
    RecordingBox box;
    CResultFile result;
    ASSERT_TRUE(result.Open(dir.File("Result.txt")));
    CVerdictFiles files(&result, dir.File("burn_result.txt"));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(files.Prepare());
    EXPECT_FALSE(files.Commit(true, "Tavenic", 0));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")), "fail");
    EXPECT_NE(err.find("cannot write " + dir.File("burn_result.txt")), std::string::npos) << err;
    EXPECT_EQ(files.Unwritten(), std::vector<std::string>{dir.File("burn_result.txt")});
    EXPECT_TRUE(box.texts.empty());
}

// A Result.txt that cannot be written leaves a fail line with the code of an unwritten file.
TEST(VerdictFiles, UnwritableResultTxtLeavesAFailLine) {
    // Result.txt is placed in a directory that does not exist. The burn line then records Fail
    // with code 1, although 0 was passed, and no Pass line appears.
    TempDir dir;
    CResultFile result;
    EXPECT_FALSE(result.Open(dir.File("missing/Result.txt")));
    CVerdictFiles files(&result, dir.File("burn_result.txt"));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(files.Prepare());
    EXPECT_FALSE(files.Commit(true, "Tavenic", 0));
    ::testing::internal::GetCapturedStderr();
    const std::string burn = ReadBytes(dir.File("burn_result.txt"));
    EXPECT_NE(burn.find("Fail,    1:\r\n"), std::string::npos) << burn;
    EXPECT_EQ(burn.find("Pass,"), std::string::npos) << burn;
}

// A failed action keeps its own result code in the line.
TEST(VerdictFiles, FailedActionKeepsItsCode) {
    // Commit with false returns false, writes "fail", and keeps 41706 in the line.
    TempDir dir;
    CResultFile result;
    ASSERT_TRUE(result.Open(dir.File("Result.txt")));
    CVerdictFiles files(&result, dir.File("burn_result.txt"));
    EXPECT_TRUE(files.Prepare());
    EXPECT_FALSE(files.Commit(false, "Tavenic", 41706));
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")), "fail");
    EXPECT_NE(ReadBytes(dir.File("burn_result.txt")).find("Fail,    41706:\r\n"),
              std::string::npos);
}

// The verdict word can be replaced; texts written later go before it.
TEST(ResultTxtFile, VerdictWordIsReplacedWhole) {
    // PublishVerdict keeps the verdict word last. A later Write goes before it, a second
    // PublishVerdict replaces the word, and no temporary file remains.
    TempDir dir;
    CResultFile file;
    ASSERT_TRUE(file.Open(dir.File("Result.txt")));
    EXPECT_TRUE(file.PublishVerdict("pass"));
    EXPECT_TRUE(file.Write("1-2 pass\n"));
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")), "1-2 pass\r\npass");
    EXPECT_TRUE(file.PublishVerdict("fail"));
    EXPECT_EQ(ReadBytes(dir.File("Result.txt")), "1-2 pass\r\nfail");
    EXPECT_TRUE(NoTemporaryFiles(dir.Path()));
}

}  // namespace verdict_files

}  // namespace
