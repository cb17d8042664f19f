// SPDX-License-Identifier: MIT
#include "app/VorloApp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/cli/ParseArg.h"
#include "config/ICTypeIni.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "platform/AppState.h"
#include "platform/OsInfo.h"
#include "platform/Resources.h"
#include "platform/UiLink.h"

namespace {

// ---- run-mode decision ----------------------------------------------------------------------

struct ModeCase {
    // Arguments that follow the program name; the test puts "uafwtool" in front of them before
    // asking IsCommandLineRun.
    std::vector<std::string> args;
    bool commandLine;
};

class RunMode : public ::testing::TestWithParam<ModeCase> {};

// Going by the cases, only an empty list or a lone /forcerestart, in any letter case, keeps the
// dialog; a second argument, a longer word or a missing slash makes it a command-line run.
TEST_P(RunMode, DialogOnlyWithoutArgumentsOrForceRestart) {
    std::vector<std::string> argv{"uafwtool"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(CVorloApp::IsCommandLineRun(argv), GetParam().commandLine);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunMode,
                         ::testing::Values(ModeCase{{}, false}, ModeCase{{"/forcerestart"}, false},
                                           ModeCase{{"/FORCERESTART"}, false},
                                           ModeCase{{"/ForceRestart"}, false},
                                           ModeCase{{"-x"}, true}, ModeCase{{"-f", "-erase"}, true},
                                           ModeCase{{"/forcerestart", "-f"}, true},
                                           ModeCase{{"/forcerestartx"}, true},
                                           ModeCase{{"forcerestart"}, true}));

// ---- settings store -------------------------------------------------------------------------

class SettingsStore : public ::testing::Test {
protected:
    // Points the global settings pointer at this fixture's own in-memory CIniFile, so
    // ReadSettingInt and WriteSettingInt work on it; TearDown restores the previous pointer so
    // later tests see the global store as it was.
    void SetUp() override {
        m_previous = g_pSettings;
        g_pSettings = &m_settings;
    }
    void TearDown() override { g_pSettings = m_previous; }
    CIniFile m_settings;
    CIniFile* m_previous = nullptr;
};

TEST_F(SettingsStore, BuiltInTextGivesItsKeysAndLeavesTheRestToTheReaders) {
    const std::string text(uafw::ResourceText("ICINI", 3032));
    ASSERT_FALSE(text.empty());
    // rfind with a start position of 0 can only match at the very beginning, so this works as a
    // starts-with check that yields 0.
    EXPECT_EQ(text.rfind("[Vorlo Config]\r\nCheckVIDPID_INI=1\r\nAutoRun=0\r\nCompanyName=\"", 0),
              0u);
    EXPECT_NE(text.back(), '\n');
    ASSERT_TRUE(m_settings.LoadFromText(text));
    // ReadSettingInt takes the default first and the key second; the defaults 0 and 7 differ from
    // the stored 1 and 0, so a pass proves the text was read.
    EXPECT_EQ(ReadSettingInt(0, "CheckVIDPID_INI"), 1);
    EXPECT_EQ(ReadSettingInt(7, "AutoRun"), 0);
    // Every other setting comes from its reader's default: the text must not hold it.
    for (const char* key : {"Wait Time", "EraseTimeOut", "ResetToCache", "Normal Reset",
                            "Debug Log", "LogType", "OTP Password", "SaveResultToFile"})
        EXPECT_EQ(m_settings.GetString("Vorlo Config", key, "<absent>"), "<absent>") << key;
}

struct IntCase {
    const char* value;
    std::int32_t expected;
};

class SettingsIntegers : public SettingsStore, public ::testing::WithParamInterface<IntCase> {};

// From the cases: 0x or 0X reads hex, a leading 0 reads octal, and digits stop at the first
// invalid one ("12ab" gives 12, "019" gives octal 01 = 1). No digits gives 0, not the default
// 5000, and "4294967295" wraps to -1 in the 32-bit result.
TEST_P(SettingsIntegers, ConvertWithAutomaticBase) {
    ASSERT_TRUE(
        m_settings.LoadFromText(std::string("[Vorlo Config]\r\nWait Time=") + GetParam().value));
    EXPECT_EQ(ReadSettingInt(5000, "Wait Time"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsIntegers,
                         ::testing::Values(IntCase{"0x10", 16}, IntCase{"0X1f", 31},
                                           IntCase{"010", 8}, IntCase{"12ab", 12},
                                           IntCase{"abc", 0}, IntCase{"", 0},
                                           IntCase{"4294967295", -1}, IntCase{"019", 1}));

// The value is kept as decimal text in the fixture's in-memory store; this test reads nothing back
// from a file.
TEST_F(SettingsStore, WrittenIntegersStayInMemory) {
    WriteSettingInt(42, "PortNo");
    EXPECT_EQ(ReadSettingInt(0, "PortNo"), 42);
    EXPECT_EQ(m_settings.GetString("Vorlo Config", "PortNo", ""), "42");
}

// ---- posting to the window ------------------------------------------------------------------

class FakeWindow : public CMainWindowLink {
public:
    // Records each message with its wParam and ignores lParam; returning 1 lets the window test
    // check that PostUIMessage passes the window's result back.
    int PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) override {
        posted.emplace_back(message, wParam);
        return 1;
    }
    // Keeps both values so the window test can check that SetUIDeviceInfo forwards port and hub in
    // that order.
    void SetDeviceInfo(std::int32_t port, std::int32_t hub) override {
        this->port = port;
        this->hub = hub;
    }
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> posted;
    std::int32_t port = 0;
    std::int32_t hub = 0;
};

struct PostCase {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::int32_t before;
    std::int32_t after;
};

class PostUIMessageCode : public ::testing::TestWithParam<PostCase> {
protected:
    // Every case writes the global g_ErrCode, so it is reset to 0 for the tests that follow.
    void TearDown() override { g_ErrCode = 0; }
};

// From the cases: 0x413, 0x414 and 0x418 store wParam as the code; 0x416 clears the code for the
// listed success ids such as 41755 but stores others such as 41752; 0x412 leaves the code as it
// was.
TEST_P(PostUIMessageCode, RecordsTheIdUnlessSuccessOr0x412) {
    const PostCase& c = GetParam();
    g_ErrCode = c.before;
    // With no window the call returns 0 and posts nothing, yet the code is still updated.
    EXPECT_EQ(PostUIMessage(c.message, c.wParam, 0), 0);  // no window: nothing posted
    EXPECT_EQ(g_ErrCode, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostUIMessageCode,
    ::testing::Values(PostCase{0x414, 41706, 0, 41706}, PostCase{0x414, 41512, 41706, 41512},
                      PostCase{0x416, 41751, 41706, 0}, PostCase{0x416, 41755, 41706, 0},
                      PostCase{0x416, 41851, 1, 0}, PostCase{0x416, 41854, 1, 0},
                      PostCase{0x416, 41910, 1, 0}, PostCase{0x416, 41913, 1, 0},
                      PostCase{0x416, 41931, 1, 0},
                      // Not a success id: the device-state report keeps the code non-zero.
                      PostCase{0x418, 41906, 0, 41906}, PostCase{0x416, 41752, 0, 41752},
                      // 0x412 never touches the code.
                      PostCase{0x412, 41755, 41706, 41706}, PostCase{0x412, 0, 41706, 41706},
                      PostCase{0x413, 100, 0, 100}));

TEST(PostUIMessageWindow, PostsToTheWindowWhenOneExists) {
    FakeWindow window;
    g_pMainDlg = &window;
    EXPECT_EQ(PostUIMessage(0x416, 41755, 0), 1);
    EXPECT_EQ(PostUIMessage(0x412, 7, 0), 1);
    SetUIDeviceInfo(2, 5);
    // Cleared before any ASSERT, so an early return cannot leave the global pointing at this local
    // window once it is destroyed.
    g_pMainDlg = nullptr;
    ASSERT_EQ(window.posted.size(), 2u);
    EXPECT_EQ(window.posted[0].first, 0x416u);
    EXPECT_EQ(window.posted[1].second, 7u);
    EXPECT_EQ(window.port, 2);
    EXPECT_EQ(window.hub, 5);
    // 0x416 with 41755 clears the code and 0x412 leaves it alone, so it ends at 0.
    EXPECT_EQ(g_ErrCode, 0);
}

// ---- start-up and shut-down ----------------------------------------------------------------

TEST(StartUp, DialogRunCreatesAndReleasesTheProcessObjects) {
    g_ErrCode = 0;
    CVorloApp app;
    // Without a display the window cannot open; the process objects live and go all the same.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        ::unsetenv(variable);
    ::testing::internal::CaptureStderr();
    // InitInstance returns false when the window cannot open, but the checks below show the
    // settings, IC-type ini, OS info and parser globals are already created by then.
    EXPECT_FALSE(app.InitInstance({"uafwtool"}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "uafwtool: cannot open the window: no display: neither DISPLAY nor "
              "WAYLAND_DISPLAY is set\n");
    EXPECT_EQ(app.DefaultSettingsText(), std::string(uafw::ResourceText("ICINI", 3032)));
    ASSERT_NE(g_pSettings, nullptr);
    EXPECT_EQ(ReadSettingInt(0, "CheckVIDPID_INI"), 1);
    EXPECT_STREQ(g_szAppVersion, "3.0.24");
    EXPECT_EQ(g_bCmdLineMode, 0);
    ASSERT_NE(g_pICTypeIni, nullptr);
    EXPECT_GT(g_pICTypeIni->IniNameCount(), 0);
    ASSERT_NE(g_pOsInfo, nullptr);
    EXPECT_GT(g_pOsInfo->m_dwMajorVersion, 0u);
    ASSERT_NE(g_pParseArg, nullptr);
    // The parser object doubles as the device-info sink, so both globals hold the same pointer.
    EXPECT_EQ(g_pDeviceInfoSink, g_pParseArg);

    // ExitInstance releases each process object and sets every one of these global pointers back
    // to null.
    EXPECT_EQ(app.ExitInstance(), 1);
    EXPECT_EQ(g_pSettings, nullptr);
    EXPECT_EQ(g_pICTypeIni, nullptr);
    EXPECT_EQ(g_pOsInfo, nullptr);
    EXPECT_EQ(g_pParseArg, nullptr);
    EXPECT_EQ(g_pDeviceInfoSink, nullptr);
    g_ErrCode = 0;
}

struct ExitCase {
    std::int32_t lastCode;
    int status;
};

class ExitStatus : public ::testing::TestWithParam<ExitCase> {};

// ExitInstance maps g_ErrCode to 0 when it is 0 and to 1 for any other value, negative ones
// included, and writes that status back into g_ErrCode.
TEST_P(ExitStatus, FollowsTheLastResultCode) {
    g_ErrCode = GetParam().lastCode;
    CVorloApp app;
    EXPECT_EQ(app.ExitInstance(), GetParam().status);
    EXPECT_EQ(g_ErrCode, GetParam().status);
    g_ErrCode = 0;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitStatus,
                         ::testing::Values(ExitCase{0, 0}, ExitCase{41706, 1}, ExitCase{41906, 1},
                                           ExitCase{-1, 1}, ExitCase{1, 1}));

}  // namespace
