// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/OperationLog.h"
#include "platform/ProgramPath.h"
#include "platform/TextCodec.h"

namespace {

namespace fs = std::filesystem;
using uafw::OperationLog;

// Checks OperationLog and LogScope by capturing every composed line through a ScopedLogObserver
// while a FakeClock fixes the tick count. The lines are compared with headers built the same way:
// the writing thread's kernel id in hex, a dash, the tick, the scope name and ":> ". Line adds
// that header, while Text and Fail do not, and Fail puts a fixed dash prefix instead. Further
// tests cover a final line feed becoming CR LF, the cut at 511 characters and category filtering.
// They also cover START/EXIT traces and UTF-16 little-endian file output switched on by
// Initialise's flag or UAFW_LOG.
constexpr std::uint64_t kTick = 123456;

// Formats gettid() in upper-case hex, as the header does. It must run on the thread that wrote the
// line.
std::string HexThreadId() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(::gettid()));
    return buf;
}

std::string Header(const std::string& name) {
    // For thread 1A2B and name A::B this gives "(1A2B-123456):A::B:> ".
    return "(" + HexThreadId() + "-" + std::to_string(kTick) + "):" + name + ":> ";
}

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads raw bytes so UTF-16 file content is compared unconverted.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects the composed lines under a fixed tick count; the log's state is reset around each test.
class OperationLogTest : public ::testing::Test {
protected:
    // Each test gets a fresh directory named from the process id and the test name, and Initialise
    // points the log there with file output off.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("uafw_log_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        OperationLog::Instance().Initialise(m_dir.string() + "/", false);
    }
    // Resets the shared log for the next test: Shutdown closes any file and categories go back to
    // all. Owner permissions are added back to the directory before it is removed.
    void TearDown() override {
        OperationLog::Instance().Shutdown();
        OperationLog::Instance().SetEnabledCategories(uafw::kLogAllCategories);
        std::error_code ec;
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }

    // Lines as UTF-8 (the tests write ASCII only unless they say so).
    std::vector<std::string> Lines() {
        // Copied under the lock because the observer can run on another thread, as in the
        // worker-thread test.
        std::lock_guard<std::mutex> guard(m_linesLock);
        return m_lines;
    }
    std::vector<std::u16string> RawLines() {
        std::lock_guard<std::mutex> guard(m_linesLock);
        return m_raw;
    }

    // m_clockGuard is declared after m_clock, so the fake clock exists before it is installed and
    // is uninstalled before it is destroyed.
    uafw::FakeClock m_clock{kTick};
    uafw::ScopedClock m_clockGuard{m_clock};
    std::mutex m_linesLock;
    std::vector<std::string> m_lines;
    std::vector<std::u16string> m_raw;
    // Each line is kept as UTF-16 for length checks and as UTF-8 for text comparisons.
    uafw::ScopedLogObserver m_observer{[this](const std::u16string& line) {
        std::lock_guard<std::mutex> guard(m_linesLock);
        m_raw.push_back(line);
        m_lines.push_back(uafw::Utf16ToUtf8(line));
    }};
    fs::path m_dir;
};

TEST_F(OperationLogTest, LineHasThreadIdTickNameAndText) {
    // The third argument is the category. The second, false here, leaves out the START/EXIT trace
    // that TracedStep switches on.
    LogScope scope("CDevFlow::DEV_OpenDevice", false, uafw::kLogDevice);
    scope.Line("open %d of %s", 5, "hub");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0], Header("CDevFlow::DEV_OpenDevice") + "open 5 of hub");
}

TEST_F(OperationLogTest, FinalLineFeedBecomesCrLf) {
    LogScope scope("CParseArg::LoadICTypeIni");
    scope.Line("Load File Data Fail!\n");
    scope.Line("two\nlines\n");
    scope.Line("inner\nonly");
    scope.Line("Fail --- Invalid parameter!\r\n");
    ASSERT_EQ(Lines().size(), 4u);
    EXPECT_EQ(Lines()[0], Header("CParseArg::LoadICTypeIni") + "Load File Data Fail!\r\n");
    // Only the final line feed is replaced.
    EXPECT_EQ(Lines()[1], Header("CParseArg::LoadICTypeIni") + "two\nlines\r\n");
    EXPECT_EQ(Lines()[2], Header("CParseArg::LoadICTypeIni") + "inner\nonly");
    // A text that ends in CR LF already keeps it; no second CR is added.
    EXPECT_EQ(Lines()[3], Header("CParseArg::LoadICTypeIni") + "Fail --- Invalid parameter!\r\n");
}

TEST_F(OperationLogTest, TickCountComesFromTheClockPort) {
    LogScope scope("A::B");
    scope.Line("x");
    // Advancing by 1500 moves the tick in the next header from 123456 to 124956.
    m_clock.Advance(1500);
    scope.Line("y");
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Lines()[1], "(" + HexThreadId() + "-" + std::to_string(kTick + 1500) + "):A::B:> y");
}

TEST_F(OperationLogTest, ThreadIdIsTheWritingThreadsKernelId) {
    std::string otherId;
    std::thread t([&] {
        otherId = HexThreadId();
        LogScope scope("Worker::Run");
        scope.Line("x");
    });
    t.join();
    ASSERT_EQ(Lines().size(), 1u);
    // The ids must differ, so the header really carries the writer's id and not the test thread's.
    EXPECT_NE(otherId, HexThreadId());
    EXPECT_EQ(Lines()[0], "(" + otherId + "-" + std::to_string(kTick) + "):Worker::Run:> x");
}

TEST_F(OperationLogTest, TextAndFailureHaveNoHeader) {
    LogScope scope("CParseArg::LoadICTypeIni");
    scope.Text("continued %d\n", 7);
    scope.Fail("Load File Data Fail!\n");
    scope.Fail("%s", "100%d done");
    ASSERT_EQ(Lines().size(), 3u);
    // Text follows the final-line-feed rule but adds no header.
    EXPECT_EQ(Lines()[0], "continued 7\r\n");
    // Fail puts a fixed run of dashes and ": " before the text, with no thread id, tick or name.
    EXPECT_EQ(Lines()[1], "----------------: Load File Data Fail!\r\n");
    // A '%' inside the formatted text is not formatted a second time.
    EXPECT_EQ(Lines()[2], "----------------: 100%d done");
}

// One cut scenario. textLenFromFull moves the text length away from the length that exactly fills
// 511 characters after the header, and the last two fields describe the composed line.
struct CutCase {
    const char* what;
    int textLenFromFull;  // text length relative to the length that fills 511 characters
    bool endsInLineFeed;
    std::size_t expectedLength;
    const char* expectedEnd;
};

class OperationLogCutTest : public OperationLogTest,
                            public ::testing::WithParamInterface<CutCase> {};

TEST_P(OperationLogCutTest, LineStaysInsideTheBuffer) {
    const CutCase& c = GetParam();
    const std::string name = "CMpFlow_OTP::MP_OTPWrite";
    // full is the text length that makes header plus text exactly 511 characters.
    const int full = 511 - static_cast<int>(Header(name).size());
    const int len = full + c.textLenFromFull;
    // When the case ends in a line feed, one 'a' fewer is written, so the text length is still
    // len.
    std::string text(static_cast<std::size_t>(len - (c.endsInLineFeed ? 1 : 0)), 'a');
    if (c.endsInLineFeed)
        text += '\n';
    LogScope scope(name.c_str(), false, uafw::kLogOtp);
    scope.Line("%s", text.c_str());
    ASSERT_EQ(Lines().size(), 1u);
    const std::string line = Lines()[0];
    EXPECT_EQ(line.size(), c.expectedLength);
    // rfind at position 0 checks that the line starts with the header.
    EXPECT_EQ(line.rfind(Header(name), 0), 0u);
    const std::string end = c.expectedEnd;
    ASSERT_GE(line.size(), end.size());
    EXPECT_EQ(line.substr(line.size() - end.size()), end);
}

// The line-feed cases show the rule at the limit. With one place to spare (-1), the LF grows into
// CR LF and fills 511. When the LF is already the 511th character it stays a bare LF, and when it
// falls beyond 511 it is cut away with the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, OperationLogCutTest,
    ::testing::Values(CutCase{"much longer text is cut", 600, false, 511, "aaa"},
                      CutCase{"exactly full", 0, false, 511, "aaa"},
                      CutCase{"line feed with room for CR LF", -1, true, 511, "a\r\n"},
                      CutCase{"line feed in the last place stays LF", 0, true, 511, "a\n"},
                      CutCase{"line feed cut away", 5, true, 511, "aaa"}),
    [](const auto& info) {
        // gtest allows only letters, digits and underscores in test names, so every other
        // character becomes '_'.
        std::string n = info.param.what;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST_F(OperationLogTest, CutNeverSplitsASurrogatePair) {
    const std::string name = "A::B";
    const std::size_t full = 511 - Header(name).size();
    // The emoji needs two UTF-16 characters but only one place is left.
    std::string text(full - 1, 'a');
    text += "\xF0\x9F\x98\x80";
    LogScope scope(name.c_str());
    scope.Line("%s", text.c_str());
    ASSERT_EQ(RawLines().size(), 1u);
    // 510, not 511: the single place left stays empty rather than taking half of the surrogate
    // pair.
    EXPECT_EQ(RawLines()[0].size(), 510u);
    EXPECT_EQ(RawLines()[0].back(), u'a');
}

TEST_F(OperationLogTest, LongScopeNameIsCutToo) {
    const std::string name(700, 'N');
    LogScope scope(name.c_str());
    scope.Line("text");
    ASSERT_EQ(RawLines().size(), 1u);
    // The 700-character name alone passes the limit, so the header itself is cut and the line is
    // still 511 characters.
    EXPECT_EQ(RawLines()[0].size(), 511u);
}

TEST_F(OperationLogTest, OnlyEnabledCategoriesAreWritten) {
    // SetUp's Initialise enabled everything, so kLogAllCategories is expected to equal 7.
    EXPECT_EQ(OperationLog::Instance().EnabledCategories(), 7u);
    OperationLog::Instance().SetEnabledCategories(uafw::kLogDevice);
    LogScope shell("CParseArg::Parse_Arg", false, uafw::kLogShell);
    LogScope device("CDevFlow::DEV_CloseDevice", false, uafw::kLogDevice);
    {
        // With its category disabled, even the START/EXIT trace of this scope is suppressed.
        LogScope otp("CMpFlow_OTP::MP_OTPWrite", true, uafw::kLogOtp);
        otp.Line("hidden");
        otp.Fail("hidden");
    }
    // Line, Text and Fail of a disabled category are all dropped.
    shell.Line("hidden");
    shell.Text("hidden");
    shell.Fail("hidden");
    device.Line("shown");
    device.Fail("shown");
    EXPECT_EQ(Lines(), (std::vector<std::string>{Header("CDevFlow::DEV_CloseDevice") + "shown",
                                                 "----------------: shown"}));
}

TEST_F(OperationLogTest, InitialiseEnablesAllCategories) {
    OperationLog::Instance().SetEnabledCategories(0);
    OperationLog::Instance().Initialise(m_dir.string() + "/", false);
    EXPECT_EQ(OperationLog::Instance().EnabledCategories(), uafw::kLogAllCategories);
}

// A traced step with several ways out.
int TracedStep(int path) {
    // With the trace on, the scope writes START when built and EXIT when left by any return. Paths
    // 0 and 1 return before and after the working line, paths 2 to 4 return 20 to 22 from inside
    // the loop, and path 5 falls through to 99.
    LogScope scope("CMpFlow_OTP::MP_OTPWrite", true, uafw::kLogOtp);
    if (path == 0)
        return 10;
    scope.Line("working\n");
    if (path == 1)
        return 11;
    for (int i = 0; i < 3; ++i) {
        if (i == path - 2)
            return 20 + i;
    }
    return 99;
}

TEST_F(OperationLogTest, ExitTraceClosesEveryReturnPath) {
    const std::string h = Header("CMpFlow_OTP::MP_OTPWrite");
    // Six paths reach every return in TracedStep. Only path 0 leaves before the working line, so
    // it alone gives two lines.
    for (int path = 0; path < 6; ++path) {
        SCOPED_TRACE(path);
        {
            // Cleared under the observer's lock so each path is checked on its own lines.
            std::lock_guard<std::mutex> guard(m_linesLock);
            m_lines.clear();
        }
        TracedStep(path);
        const auto lines = Lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), h + "START --->>>\r\n");
        EXPECT_EQ(lines.back(), h + "EXIT <<<---\r\n");
        EXPECT_EQ(lines.size(), path == 0 ? 2u : 3u);
    }
}

TEST_F(OperationLogTest, ScopeWithoutExitTraceWritesNothingByItself) {
    { LogScope scope("CParseArg::Parse_Arg"); }
    // Without the trace flag a scope writes only what it is asked to.
    EXPECT_TRUE(Lines().empty());
}

TEST_F(OperationLogTest, InitialiseMakesAReadOnlyLogWritableAndDoesNotOpenIt) {
    const fs::path log = m_dir / "Log.txt";
    { std::ofstream(log) << "old"; }
    // Owner write is taken away so Initialise must restore it. Group read is checked afterwards to
    // show that bits are added, not replaced.
    fs::permissions(log, fs::perms::owner_read | fs::perms::group_read);
    OperationLog::Instance().Initialise(m_dir.string() + "/", false);
    EXPECT_EQ(OperationLog::Instance().FilePath(), log.string());
    const auto perms = fs::status(log).permissions();
    EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
    EXPECT_NE(perms & fs::perms::group_read, fs::perms::none);
    // With file output off, the next line goes only to the observer and the old file content stays
    // as it was.
    EXPECT_FALSE(OperationLog::Instance().FileOutput());
    LogScope("A::B").Line("dropped\n");
    EXPECT_EQ(ReadBytes(log), "old");
}

TEST_F(OperationLogTest, FileOutputWritesUtf16WithoutByteOrderMark) {
    // true opens Log.txt; a line written after Shutdown is expected not to reach the file.
    OperationLog::Instance().Initialise(m_dir.string() + "/", true);
    ASSERT_TRUE(OperationLog::Instance().FileOutput());
    LogScope scope("A::B");
    scope.Line("M\xC3\xBCller\n");
    scope.Fail("x");
    OperationLog::Instance().Shutdown();
    EXPECT_FALSE(OperationLog::Instance().FileOutput());
    scope.Line("after shut-down");

    std::string expected;
    // Each UTF-16 unit is laid out low byte first, with no byte order mark in front, to match the
    // file.
    for (const char16_t c :
         uafw::Utf8ToUtf16(Header("A::B") + "M\xC3\xBCller\r\n" + "----------------: x")) {
        expected.push_back(static_cast<char>(c & 0xFF));
        expected.push_back(static_cast<char>(c >> 8));
    }
    const std::string bytes = ReadBytes(m_dir / "Log.txt");
    EXPECT_EQ(bytes, expected);
    // "ü" is one UTF-16 character, 0x00FC.
    EXPECT_NE(bytes.find(std::string("\xFC\x00", 2)), std::string::npos);
}

TEST_F(OperationLogTest, EnvironmentSwitchTurnsTheFileOn) {
    // Initialise with no arguments uses Log.txt next to the program. Whether it already existed is
    // noted, so only a file the test created is removed.
    const std::string programLog = uafw::ProgramDirectory() + "Log.txt";
    const bool existed = fs::exists(programLog);
    ::unsetenv("UAFW_LOG");
    OperationLog::Instance().Initialise();
    EXPECT_FALSE(OperationLog::Instance().FileOutput());
    EXPECT_EQ(OperationLog::Instance().FilePath(), programLog);
    ::setenv("UAFW_LOG", "0", 1);
    OperationLog::Instance().Initialise();
    EXPECT_FALSE(OperationLog::Instance().FileOutput());
    ::setenv("UAFW_LOG", "1", 1);
    OperationLog::Instance().Initialise();
    EXPECT_TRUE(OperationLog::Instance().FileOutput());
    OperationLog::Instance().Shutdown();
    ::unsetenv("UAFW_LOG");
    if (!existed)
        fs::remove(programLog);
}

}  // namespace
