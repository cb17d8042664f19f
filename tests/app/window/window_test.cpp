// SPDX-License-Identifier: MIT
// The main window's logic driven headless: scripted window messages and commands, a recording
// view, virtual chips in virtual time.
#include <algorithm>

#include "app/AppVersion.h"
#include "app/window/FirmwareVersionCheck.h"
#include "app/window/InputBox.h"
#include "app/window/RestartList.h"
#include "app/window/WindowMessages.h"
#include "window_fixture.h"

namespace {

using namespace wintest;

// wParam the tests post with kMsgShowDeviceState to report a device as found without a chip being
// read.
constexpr std::uintptr_t kDeviceFound = 41906;

// Reads the whole file through ReadBytes and copies its characters into bytes, so flash dumps can
// be compared as byte vectors.
std::vector<std::uint8_t> Bytes(const fs::path& p) {
    const std::string s = ReadBytes(p);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The chip holds the downloaded image: the code area equals the flow's image.
void ExpectFlashHoldsImage(const fs::path& spi) {
    // The comparison reads the image from g_pFlow, so it must exist before anything else is
    // checked.
    ASSERT_NE(g_pFlow, nullptr);
    const std::vector<std::uint8_t>& image = g_pFlow->m_ImageRecord.m_image;
    // Only the first 0x1000 bytes are compared, so the image must be at least that long and the
    // dump at least as long as the image.
    ASSERT_GE(image.size(), 0x1000u);
    const std::vector<std::uint8_t> flash = Bytes(spi);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_EQ(flash[0], 0x02);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x1000, flash.begin()));
}

// ---- the version comparison --------------------------------------------------------------------

struct VersionCase {
    // One row of the comparison table: the image's and the device's version parts and the decision
    // expected for them.
    VersionParts image;
    VersionParts device;
    VersionDecision expected;
};

// Lets gtest name a failing row by its two versions instead of printing the struct's raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.image) << " vs " << ::testing::PrintToString(c.device);
}

class VersionComparison : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionComparison, AnyGreaterPartCountsAndPlaceholderAlwaysDownloads) {
    EXPECT_EQ(CompareFirmwareVersions(GetParam().image, GetParam().device), GetParam().expected);
}

// In the first two rows each side has one part greater than the other's (first part 1 < 2, last
// part 9 > 1, then the reverse) and both give kDownload; kSame and kOlder come only when no image
// part is greater, and the placeholder device version gives kDownload even for an all-zero image.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionComparison,
    ::testing::Values(
        VersionCase{{1, 0, 0, 0, 0, 9}, {2, 0, 0, 0, 0, 1}, VersionDecision::kDownload},
        VersionCase{{2, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 9}, VersionDecision::kDownload},
        VersionCase{{3, 1, 2, 4, 5, 6}, {3, 1, 2, 4, 5, 6}, VersionDecision::kSame},
        VersionCase{{3, 1, 2, 4, 5, 5}, {3, 1, 2, 4, 5, 6}, VersionDecision::kOlder},
        VersionCase{{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}, VersionDecision::kOlder},
        VersionCase{{0, 0, 0, 0, 0, 0}, kPlaceholderVersion, VersionDecision::kDownload},
        VersionCase{{1, 0, 0x10, 1, 1, 1}, kPlaceholderVersion, VersionDecision::kDownload}));

// The name keeps the four hex digits after VID_ and after PID_ as written and drops the REV part:
// VID_ABCD&PID_12EF gives FFU_ABCD_12EF.
TEST(BuiltinImage, NameFromTheIdentity) {
    EXPECT_EQ(BuiltinImageName("VID_1209&PID_7050&REV_0100"), "FFU_1209_7050");
    EXPECT_EQ(BuiltinImageName("VID_ABCD&PID_12EF&REV_0001"), "FFU_ABCD_12EF");
}

// Each entry is "VID_" plus 4 digits, "&PID_" plus 4 digits, 4 + 4 + 5 + 4 = 17 characters, and
// occurs once; an identity containing an entry is asked about, the same identity lowercased is
// not, so matching is case-sensitive, and an unlisted identity is not asked about.
TEST(RestartQuestion, FortyFiveEntriesOfOurOwnFormMatchedAsPlainSubstrings) {
    ASSERT_EQ(RestartList().size(), 45u);
    for (std::string_view entry : RestartList()) {
        ASSERT_EQ(entry.size(), 17u);
        EXPECT_EQ(entry.substr(0, 4), "VID_");
        EXPECT_EQ(entry.substr(8, 5), "&PID_");
        EXPECT_EQ(std::count(RestartList().begin(), RestartList().end(), entry), 1);
    }
    const std::string first(RestartList().front());
    EXPECT_TRUE(NeedsRestartQuestion(first + "&REV_0100"));
    std::string lower = first;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_FALSE(NeedsRestartQuestion(lower + "&REV_0100"));
    EXPECT_FALSE(NeedsRestartQuestion("VID_1209&PID_7050&REV_0100"));
}

// ---- initialisation
// ------------------------------------------------------------------------------

using Window = WindowFixture;

// "Loop Test=1" is what is expected to show the loop count and its two counters once the window is
// open.
TEST_F(Window, InitialisationLaysOutTheTemplateAndShowsTheDevice) {
    Settings("CheckVIDPID_INI=1\nLoop Test=1\n");
    Chips({kBlankChip});
    // These two rects are the template positions the layout starts from; the checks below read
    // where the window has put them.
    m_view.m_rects[uafw::ctl::kGetVersion] = {6, 91, 86, 23};
    m_view.m_rects[uafw::ctl::kStatus] = {62, 182, 432, 13};
    // The title is built from g_szAppVersion, so the version is written before OpenWindow.
    std::snprintf(g_szAppVersion, sizeof g_szAppVersion, "%s", "3.0.24");
    OpenWindow();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.m_title, "USB Audio FW Update Tool 3.0.24");
    EXPECT_EQ(m_view.m_fontHeight, 24);
    EXPECT_EQ(m_view.m_fontWeight, 700);
    EXPECT_FALSE(m_view.m_shown[uafw::ctl::kGetVersion]);
    EXPECT_FALSE(m_view.m_shown[uafw::ctl::kChipNote]);
    for (int id : {uafw::ctl::kLoopCount, uafw::ctl::kTotal, uafw::ctl::kLeft})
        EXPECT_TRUE(m_view.m_shown[id]) << id;
    // The version text takes over the row of the hidden GetVersion button: same y 91 and height
    // 23, starting at x 14 and wider.
    EXPECT_EQ(m_view.m_rects[uafw::ctl::kVersion], (uafw::DialogRect{14, 91, 278, 23}));
    // The status control moves up from y 182 to 147 while the view records the window shrunk by
    // 40.
    EXPECT_EQ(m_view.m_rects[uafw::ctl::kStatus], (uafw::DialogRect{62, 147, 432, 13}));
    EXPECT_EQ(m_view.m_shrunk, 40);
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kAudioIcLabel), "Audio IC:");
    // The device is found, listed with its port and serial number, and chosen; the window is
    // idle with Start enabled, and "N/A" is drawn neutral, not as a failure.
    EXPECT_EQ(m_view.m_list,
              std::vector<std::string>{"VID_1209&PID_7050&REV_0100  port 1-1  SN 0001"});
    EXPECT_EQ(m_view.m_selected, 0);
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "USB Audio Connected");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kVerdict), "N/A");
    EXPECT_EQ(m_view.m_background, uafw::VerdictBackground::Neutral);
    // The image buttons are there: a file, and back to the built-in image once a file is chosen.
    EXPECT_TRUE(m_view.m_shown[uafw::ctl::kBrowser]);
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kBrowser), "Choose image…");
    EXPECT_TRUE(m_view.m_shown[uafw::ctl::kBuiltinImage]);
    EXPECT_FALSE(m_view.m_enabled[uafw::ctl::kBuiltinImage]);
    EXPECT_NE(m_view.ControlText(uafw::ctl::kImageText).find("Update FW version:"),
              std::string::npos);
    EXPECT_TRUE(m_view.m_enabled[uafw::ctl::kStart]);
    EXPECT_TRUE(m_dlg->DeviceReady());
}

TEST_F(Window, NoDeviceShowsNoUsbAudioAndKeepsStartDisabled) {
    Settings("CheckVIDPID_INI=1\n");
    // attached = 0 starts the chip unplugged, so the window opens with no device.
    Chips({"[chip]\nattached = 0\nreenum_ms = 20\n"});
    OpenWindow();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "No USB Audio");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kVersion), "Current FW: N/A");
    EXPECT_FALSE(m_view.m_enabled[uafw::ctl::kStart]);
    // Plugging the chip in makes it appear in the list.
    m_backend->Chip(0).Plug();
    m_backend->PollEvents();
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->DeviceReady(); }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.m_list,
              std::vector<std::string>{"VID_1209&PID_7050&REV_0100  port 1-1  SN 0001"});
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "USB Audio Connected");
    EXPECT_TRUE(m_view.m_enabled[uafw::ctl::kStart]);
}

// ---- Start and verdicts against the chip
// ---------------------------------------------------------

TEST_F(Window, StartDownloadsTheBuiltInImageToPass) {
    // SaveResultToFile=1 writes the bare verdict word to Result.txt, read back from m_dir below.
    Settings("CheckVIDPID_INI=1\nSaveResultToFile=1\n");
    Chips({kBlankChip});
    OpenWindow();
    ASSERT_TRUE(Settle());
    // The image's version text is captured before the download, since after it the device's
    // current version must equal this text with its "Update FW version:" prefix cut off and
    // "Current FW: " put in front.
    const std::string imageVersion = g_pFlow->m_strUpdateFwVersion;
    ASSERT_EQ(imageVersion.rfind("Update FW version:", 0), 0u);
    m_dlg->OnCommand(uafw::ctl::kStart);
    // Running is already true right after OnCommand, before any message is pumped.
    EXPECT_TRUE(m_dlg->Running());
    // While the download runs, Start is its Stop button.
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStart), "Stop");
    EXPECT_TRUE(m_view.m_enabled[uafw::ctl::kStart]);
    EXPECT_FALSE(m_view.m_enabled[uafw::ctl::kBrowser]);
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() != "N/A"; }));
    EXPECT_EQ(m_dlg->VerdictText(), "PASS");
    EXPECT_EQ(m_view.m_background, uafw::VerdictBackground::Green);
    ASSERT_TRUE(Settle());
    // Each step's status appears exactly once in one run, and the recorded progress must reach 100
    // at some point.
    for (const char* step : {"Begin to Download", "Erasing", "Download", "Verify"})
        EXPECT_EQ(m_view.CountStatus(step), 1) << step;
    EXPECT_NE(std::find(m_view.m_progress.begin(), m_view.m_progress.end(), 100),
              m_view.m_progress.end());
    EXPECT_EQ(ReadBytes(m_dir / "Result.txt"), "pass");
    ExpectFlashHoldsImage(ChipFile(0, "spi.bin"));
    // The device is found again running its new code, the image's version; the window is idle.
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kVersion),
              "Current FW: " + imageVersion.substr(std::string("Update FW version:").size()));
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStart), "Start");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "Download Succeed");
    EXPECT_FALSE(m_dlg->Running());
    EXPECT_TRUE(m_view.m_enabled[uafw::ctl::kStart]);
    EXPECT_EQ(m_dlg->ResultStateValue(), kResultPass);
}

TEST_F(Window, AutoRunStartsOnceAndLaterArrivalsDoNotStartAgain) {
    // AutoRun=1 starts a download by itself once the device is found, with no OnCommand from the
    // test.
    Settings("CheckVIDPID_INI=1\nAutoRun=1\n");
    Chips({kBlankChip});
    OpenWindow();
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() == "PASS"; }));
    ASSERT_TRUE(Settle());
    // After the automatic start the window is disarmed and the auto-run event set, which is why
    // the unplug and replug below only list the chip and "Begin to Download" stays at one.
    EXPECT_FALSE(m_dlg->AutoStartArmed());
    EXPECT_TRUE(m_dlg->AutoRunEventSet());
    // The chip leaves and comes back: it is listed again, nothing starts.
    m_backend->Chip(0).Unplug();
    m_backend->PollEvents();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "No USB Audio");
    m_backend->Chip(0).Plug();
    m_backend->PollEvents();
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->DeviceReady(); }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.CountStatus("Begin to Download"), 1);
    EXPECT_FALSE(m_dlg->Running());
}

TEST_F(Window, DeviceStateWithLParamOneNeverStartsAutomatically) {
    // The chip stays unplugged, so only the messages posted by hand report a device.
    Settings("CheckVIDPID_INI=1\nAutoRun=1\n");
    Chips({"[chip]\nattached = 0\n"});
    OpenWindow();
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(m_dlg->AutoStartArmed());
    g_pFlow->m_imageVersion.parts = {2, 0, 0, 0, 0, 0};
    // Three device-found messages with lParam 1 must leave the window armed and start nothing.
    for (int i = 0; i < 3; ++i) {
        m_dlg->PostMessage(kMsgShowDeviceState, kDeviceFound, 1);
        ASSERT_TRUE(Settle());
    }
    EXPECT_TRUE(m_dlg->AutoStartArmed());
    EXPECT_EQ(m_view.CountStatus("Begin to Download"), 0);
    // With lParam 0 the armed window starts once.
    m_dlg->PostMessage(kMsgShowDeviceState, kDeviceFound, 0);
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(m_dlg->AutoStartArmed());
    EXPECT_EQ(m_view.CountStatus("Begin to Download"), 1);
}

// One Start scenario: the versions put into the flow, whether a download begins, and the text of
// the single warning box expected, or null for no box.
struct StartCase {
    const char* name;
    VersionParts image;
    VersionParts device;
    bool downloads;
    const char* box;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartVersions : public WindowFixture, public ::testing::WithParamInterface<StartCase> {};

// The chip stays unplugged and the versions are written straight into g_pFlow, then a device-found
// message with lParam 1 is posted, which the earlier test shows does not start anything by itself.
TEST_P(StartVersions, TheBuiltInImageIsComparedWithTheDevice) {
    const StartCase& c = GetParam();
    Settings("CheckVIDPID_INI=1\n");
    Chips({"[chip]\nattached = 0\n"});
    OpenWindow();
    ASSERT_TRUE(Settle());
    g_pFlow->m_imageVersion.parts = c.image;
    g_pFlow->m_deviceVersion.parts = c.device;
    g_pFlow->m_strUpdateFwVersion = "Update FW version:1.000.0000-0000.0000";
    m_dlg->PostMessage(kMsgShowDeviceState, kDeviceFound, 1);
    ASSERT_TRUE(Settle());
    // Ok is queued before Start, so any warning box shown is answered with it.
    m_boxes.Answer(uafw::MsgBoxResult::Ok);
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.CountStatus("Begin to Download"), c.downloads ? 1 : 0);
    const auto shown = m_boxes.Shown();
    if (c.box == nullptr) {
        EXPECT_TRUE(shown.empty());
        EXPECT_FALSE(m_dlg->Ended());
        return;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.box);
    EXPECT_EQ(shown[0].caption, "Warning!!");
    // Only the older-version text contains "older"; for it the window must end within the longer
    // pump limit (20000 against 300) and lose its worker, while for the same-version box it must
    // still be open with its worker.
    const bool closes = std::string(c.box).find("older") != std::string::npos;
    // The older-version warning closes the program: the worker quits, its end closes the window.
    EXPECT_EQ(PumpUntil([this] { return m_dlg->Ended(); }, closes ? 20000 : 300), closes);
    EXPECT_EQ(m_dlg->HasWorker(), !closes);
}

// Each row's name becomes the test name; the same-version row expects no download even though its
// box is answered Ok.
INSTANTIATE_TEST_SUITE_P(
    Table, StartVersions,
    ::testing::Values(
        StartCase{"newer_last_part", {1, 0, 0, 0, 0, 9}, {2, 0, 0, 0, 0, 1}, true, nullptr},
        StartCase{"same",
                  {3, 1, 2, 4, 5, 6},
                  {3, 1, 2, 4, 5, 6},
                  false,
                  "Same FW version!\nWrite anyway?"},
        StartCase{"older",
                  {3, 1, 2, 4, 5, 5},
                  {3, 1, 2, 4, 5, 6},
                  false,
                  "The updated FW version is older than the current one."},
        StartCase{"placeholder", {0, 0, 0, 0, 0, 0}, kPlaceholderVersion, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// With a file path set on the flow no version box appears, and a file that does not exist fails
// the Start before "Begin to Download" is reported.
TEST_F(Window, AFileImageIsNeverVersionCheckedAndAnUnreadableOneFails) {
    Settings("CheckVIDPID_INI=1\n");
    Chips({"[chip]\nattached = 0\n"});
    OpenWindow();
    ASSERT_TRUE(Settle());
    g_pFlow->m_ImageRecord.m_strImageFile = (m_dir / "missing.bin").string();
    m_dlg->PostMessage(kMsgShowDeviceState, kDeviceFound, 1);
    ASSERT_TRUE(Settle());
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(m_boxes.Shown().empty());
    EXPECT_EQ(m_dlg->VerdictText(), "FAIL");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "Load File Data Fail!");
    EXPECT_EQ(m_view.CountStatus("Begin to Download"), 0);
    EXPECT_FALSE(m_dlg->Running());
}

// One password scenario: the OTP used size put into the flow, the answer typed into the input box
// (nullopt answers it as cancelled), whether the box is asked, and the refusal text expected, if
// any.
struct PasswordCase {
    const char* name;
    std::int32_t otpUsed;
    std::optional<std::string> typed;
    bool asked;
    const char* refusal;
};

void PrintTo(const PasswordCase& c, std::ostream* os) {
    *os << c.name;
}

class Password : public WindowFixture, public ::testing::WithParamInterface<PasswordCase> {};

// The configured password is "Secret"; the box is asked with an OTP used size of 100 and not with
// 0, and the typed text must match exactly, so "secret" is refused.
TEST_P(Password, AskedOnlyWhenTheOtpHoldsCodeAndComparedExactly) {
    const PasswordCase& c = GetParam();
    Settings("CheckVIDPID_INI=1\nOTP Password=Secret\nSaveResultToFile=1\n");
    Chips({"[chip]\nattached = 0\n"});
    OpenWindow();
    ASSERT_TRUE(Settle());
    g_pFlow->m_imageVersion.parts = {2, 0, 0, 0, 0, 0};
    g_pFlow->m_iOtpUsedSize = c.otpUsed;
    m_dlg->PostMessage(kMsgShowDeviceState, kDeviceFound, 1);
    ASSERT_TRUE(Settle());
    // One answer is queued for the single Start below.
    m_view.m_inputAnswers.push_back(c.typed);
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.m_inputTitles.size(), c.asked ? 1u : 0u);
    if (c.asked) {
        EXPECT_EQ(m_view.m_inputTitles[0], kInputBoxTitle);
    }
    const auto shown = m_boxes.Shown();
    if (c.refusal != nullptr) {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.refusal);
        EXPECT_FALSE(m_dlg->Running());
        // No download request reached the worker: the window is idle, no verdict came.
        EXPECT_EQ(m_dlg->VerdictText(), "N/A");
        EXPECT_EQ(m_dlg->ResultStateValue(), kResultNone);
    } else {
        EXPECT_TRUE(shown.empty());
        // The download went to the worker, which found no device and said so.
        EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "No USB Audio");
    }
}

// The refusal texts are compared verbatim with the text of the box the window shows.
INSTANTIATE_TEST_SUITE_P(
    Table, Password,
    ::testing::Values(PasswordCase{"right", 100, std::string("Secret"), true, nullptr},
                      PasswordCase{"case_differs", 100, std::string("secret"), true,
                                   "密碼輸入錯誤.(請注意大小字母會有差異)"},
                      PasswordCase{"cancelled", 100, std::nullopt, true,
                                   "請輸入正確密碼才可進行二次烧录"},
                      PasswordCase{"otp_empty", 0, std::string("wrong"), false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, StopAsksOnceSaysStoppingAndEndsInFailStoppedByTheOperator) {
    // SaveResultToFile=1 and LogType=1 make the run write Result.txt and burn_result.txt, both
    // read back from m_dir at the end.
    Settings("CheckVIDPID_INI=1\nSaveResultToFile=1\nLogType=1\n");
    Chips({kBlankChip});
    const fs::path cwd = fs::current_path();
    // The working directory is switched to m_dir so files written relative to it land where the
    // test reads them; it is restored only after the last Settle.
    fs::current_path(m_dir);
    OpenWindow();
    ASSERT_TRUE(Settle());
    // Hold the flow as it begins to erase (write protection is off then).
    StepGate erasing(41719);
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([&] { return erasing.IsHolding(); }));
    ASSERT_TRUE(m_dlg->Running()) << ::testing::PrintToString(m_view.m_statusHistory);
    // While held, the 0x1C bits of the chip's flash status read zero; the last check expects them
    // nonzero again after the stop.
    EXPECT_EQ(m_backend->Chip(0).FlashStatus() & 0x1C, 0);
    // No keeps the download going.
    m_boxes.Answer(uafw::MsgBoxResult::No);
    // The first Stop press is answered No: no stop is requested and the download goes on.
    m_dlg->OnCommand(uafw::ctl::kStart);
    EXPECT_FALSE(m_dlg->StopRequested());
    // Yes asks it to stop; the status says so at once and the button cannot ask again.
    m_boxes.Answer(uafw::MsgBoxResult::Yes);
    m_dlg->OnCommand(uafw::ctl::kStart);
    EXPECT_TRUE(m_dlg->StopRequested());
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "Stopping…");
    EXPECT_FALSE(m_view.m_enabled[uafw::ctl::kStart]);
    const auto shown = m_boxes.Shown();
    // Both presses showed a box; the second is checked for the stop question.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, "Stop the download?");
    // The held flow can end only after Release, and it ends in FAIL with the operator's status.
    erasing.Release();
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() == "FAIL"; }));
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "Stopped by the operator");
    ASSERT_TRUE(Settle());
    fs::current_path(cwd);
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "Stopped by the operator");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStart), "Start");
    // The stop request is cleared once the download has ended, ready for the next Start.
    EXPECT_FALSE(m_dlg->StopRequested());
    EXPECT_EQ(m_view.CountStatus("Begin to Download"), 1);
    EXPECT_FALSE(m_dlg->Running());
    EXPECT_EQ(ReadBytes(m_dir / "Result.txt"), "fail");
    // burn_result.txt records the fail with 41512, the same error code the close-during-download
    // test expects in g_ErrCode after a stop.
    EXPECT_NE(ReadBytes(m_dir / "burn_result.txt").find("Fail,    41512:"), std::string::npos);
    // The flow stopped with the chip's flash write-protected again.
    EXPECT_NE(m_backend->Chip(0).FlashStatus() & 0x1C, 0) << int(m_backend->Chip(0).FlashStatus());
}

TEST_F(Window, LoopTestOfThreeWaitsOneSecondBetweenRuns) {
    Settings("CheckVIDPID_INI=1\nLoop Test=1\n");
    Chips({kBlankChip});
    OpenWindow();
    ASSERT_TRUE(Settle());
    // The loop count is typed before Start; Left shows 2 at once, so the first run is counted as
    // it starts, 3 − 1 = 2, reaching 0 after the third.
    m_view.m_texts[uafw::ctl::kLoopCount] = "3";
    m_dlg->OnCommand(uafw::ctl::kStart);
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kLeft), "Left : 2");
    // The loop is over only when the third run has begun, nothing runs and the device has been
    // found again after the last run.
    ASSERT_TRUE(PumpUntil([this] {
        return m_view.CountStatus("Begin to Download") == 3 && !m_dlg->Running() &&
               m_dlg->DeviceReady();
    }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_dlg->VerdictText(), "PASS");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kLeft), "Left : 0");
    // The count field itself is set to "0" when the loop ends.
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kLoopCount), "0");
    // Two pauses of one second through the clock port: after the first and the second run.
    EXPECT_EQ(m_clock.CountSleeps(kLoopTestPauseMs), 2);
    ExpectFlashHoldsImage(ChipFile(0, "spi.bin"));
    // With the count used up, Start starts nothing.
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.CountStatus("Begin to Download"), 3);
}

TEST_F(Window, LoopTestStopsAtTheFirstFailure) {
    Settings("CheckVIDPID_INI=1\nLoop Test=1\n");
    Chips({kBlankChip});
    OpenWindow();
    ASSERT_TRUE(Settle());
    m_view.m_texts[uafw::ctl::kLoopCount] = "3";
    // The second run is held at its first report and its chip pulled out.
    m_view.m_onStatus = [this](const std::string& text) {
        if (text == "Begin to Download" && m_view.CountStatus(text) == 2)
            m_view.ArmGate();
    };
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_view.GateHolding(); }));
    EXPECT_EQ(m_dlg->VerdictText(), "N/A");
    // Pulling the chip while the second run is held makes it fail on release; no third run
    // follows, and only the pause after the first run is counted.
    m_backend->Chip(0).Unplug();
    m_view.ReleaseGate();
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() == "FAIL"; }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.CountStatus("Begin to Download"), 2);
    EXPECT_EQ(m_clock.CountSleeps(kLoopTestPauseMs), 1);
}

TEST_F(Window, UnpluggedDuringADownloadEndsInFailWithNoUsbAudio) {
    Settings("CheckVIDPID_INI=1\nSaveResultToFile=2\n");
    // rev = 0x0abc lets the result line show the revision in lower-case hex; reenum_ms and
    // erase_ms are chip settings of the simulated chip.
    Chips({"[chip]\nreenum_ms = 20\nerase_ms = 5\nrev = 0x0abc\n"});
    OpenWindow();
    ASSERT_TRUE(Settle());
    // Arming the gate before Start holds the download at the view's gate.
    m_view.ArmGate();
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_view.GateHolding(); }));
    m_backend->Chip(0).Unplug();
    // PollEvents delivers the removal while the run is held, so on release it runs against a
    // missing chip.
    m_backend->PollEvents();
    m_view.ReleaseGate();
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() == "FAIL"; }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_dlg->VerdictText(), "FAIL");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kVerdict), "FAIL");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "No USB Audio");
    EXPECT_FALSE(m_dlg->Running());
    EXPECT_NE(g_ErrCode, 0);
    // SaveResultToFile=2 writes one full line with VID, PID and revision instead of the bare
    // verdict, ended by CR LF.
    EXPECT_EQ(ReadBytes(m_dir / "Result.txt"),
              "TestResult = fail, VID is 0x1209, PID is 0x7050, Rev is 0x0abc\r\n");
}

TEST_F(Window, SaveResultToFileTwoWritesTheLowerCaseHexLineOnPass) {
    // LogType=1 also writes burn_result.txt, so the working directory is switched to m_dir as in
    // the stop test.
    Settings("CheckVIDPID_INI=1\nSaveResultToFile=2\nLogType=1\n");
    Chips({"[chip]\nreenum_ms = 20\nerase_ms = 5\nrev = 0x0abc\nmanufacturer = Tavenic\n"});
    const fs::path cwd = fs::current_path();
    fs::current_path(m_dir);
    OpenWindow();
    ASSERT_TRUE(Settle());
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() == "PASS"; }));
    ASSERT_TRUE(Settle());
    fs::current_path(cwd);
    EXPECT_EQ(ReadBytes(m_dir / "Result.txt"),
              "After Download,TestResult = pass, VID is 0x1209, PID is 0x7050, Rev is 0x0abc\r\n");
    const std::string burn = ReadBytes(m_dir / "burn_result.txt");
    // burn_result.txt holds the chip's configured manufacturer and "Pass" with error code 0,
    // against 41512 for a stopped run.
    EXPECT_NE(burn.find("Tavenic,"), std::string::npos) << burn;
    EXPECT_NE(burn.find("Pass,    0:\r\n"), std::string::npos) << burn;
}

TEST_F(Window, AResultFileThatCannotBeCreatedRefusesTheStart) {
    Settings("CheckVIDPID_INI=1\nSaveResultToFile=1\n");
    Chips({kBlankChip});
    ::setenv("UAFW_RESULT_DIR", (m_dir / "no" / "such" / "dir").c_str(), 1);
    OpenWindow();
    ASSERT_TRUE(Settle());
    // The flash is dumped before Start so the refused run can be shown to leave it byte-for-byte
    // unchanged.
    const std::vector<std::uint8_t> before = Bytes(ChipFile(0, "spi.bin"));
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_dlg->VerdictText(), "FAIL");
    EXPECT_NE(m_view.ControlText(uafw::ctl::kStatus).find("Result.txt"), std::string::npos);
    EXPECT_EQ(m_view.CountStatus("Erasing"), 0);
    EXPECT_EQ(Bytes(ChipFile(0, "spi.bin")), before);
    EXPECT_NE(g_ErrCode, 0);
}

TEST_F(Window, AutoRunTwoEndsTheProgramAfterTheFirstPass) {
    // AutoRun=2 starts by itself on arrival and, after the pass, ends the window with kIdCancel as
    // its only end result.
    Settings("CheckVIDPID_INI=1\nAutoRun=2\n");
    Chips({kBlankChip});
    OpenWindow();
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->Ended(); }));
    EXPECT_EQ(m_dlg->VerdictText(), "PASS");
    EXPECT_EQ(m_view.m_endResults, std::vector<int>{kIdCancel});
    ExpectFlashHoldsImage(ChipFile(0, "spi.bin"));
}

TEST_F(Window, RestartQuestionForListedModels) {
    // Two rounds on a new window each, answering the restart box Yes and then No; the chips are
    // created only in the first round, since m_backend outlives the window.
    for (const auto answer : {uafw::MsgBoxResult::Yes, uafw::MsgBoxResult::No}) {
        Settings("SaveResultToFile=1\n");
        if (!m_backend)
            Chips({"[chip]\nattached = 0\n"});
        OpenWindow();
        ASSERT_TRUE(Settle());
        // A listed entry followed by a revision is set as the identity so the restart question
        // applies.
        m_dlg->SetDeviceIdentityText(std::string(RestartList()[7]) + "&REV_0100");
        m_boxes.Answer(answer);
        m_dlg->PostMessage(kMsgShowSuccess, 41755, 0);
        // Pumping once handles the posted success message, so the box has been shown before the
        // checks.
        m_dlg->OnPumpMessages();
        const auto shown = m_boxes.Shown();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().text, "Restart Windows System?");
        EXPECT_EQ(shown.back().caption, "Warning");
        // Yes restarts (once, in the first round); No goes on.
        EXPECT_EQ(m_restart.m_requests, 1);
        // (The worker's refresh that follows a No may already have shown the missing device.)
        EXPECT_EQ(m_dlg->LastDownloadVerdict(), kResultPass);
        m_dlg->OnCancel();
        ASSERT_TRUE(PumpUntil([this] { return m_dlg->Ended(); }));
        m_dlg->OnDestroy();
        // The global pointers are cleared and g_pICTypeIni freed so nothing from the destroyed
        // window reaches the next round.
        g_pMainDlg = nullptr;
        m_dlg.reset();
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
    }
}

TEST_F(Window, ClosingDuringADownloadLetsTheDownloadEndFirst) {
    Settings("CheckVIDPID_INI=1\n");
    Chips({kBlankChip});
    OpenWindow();
    ASSERT_TRUE(Settle());
    m_view.ArmGate();
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_view.GateHolding(); }));
    // Closing asks as Stop does: No keeps the window and the download.
    m_boxes.Answer(uafw::MsgBoxResult::No);
    m_dlg->OnCancel();
    EXPECT_TRUE(m_dlg->HasWorker());
    EXPECT_FALSE(m_dlg->StopRequested());
    m_boxes.Answer(uafw::MsgBoxResult::Yes);
    // Yes requests the stop and lets go of the worker at once, but the window must not end while
    // the held download is still running.
    m_dlg->OnCancel();
    EXPECT_EQ(m_boxes.Shown().size(), 2u);
    EXPECT_FALSE(m_dlg->HasWorker());
    EXPECT_TRUE(m_dlg->StopRequested());
    // The window stays until the worker has ended its download.
    m_dlg->OnPumpMessages();
    EXPECT_FALSE(m_dlg->Ended());
    m_view.ReleaseGate();
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->Ended(); }));
    EXPECT_EQ(m_dlg->VerdictText(), "FAIL");
    // The closed download ends in FAIL with 41512, the code written for the operator's stop.
    EXPECT_EQ(g_ErrCode, 41512);
}

TEST_F(Window, SaveSnPatchesTheSerialNumberTypedIntoTheWindow) {
    // SaveSN=1 makes the serial field editable, and the typed serial is written into the chip
    // during the download.
    Settings("CheckVIDPID_INI=1\nSaveSN=1\n");
    Chips({kBlankChip});
    OpenWindow();
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(m_view.m_readOnly[uafw::ctl::kSerial]);
    m_view.m_texts[uafw::ctl::kSerial] = "SN-4711";
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() == "PASS"; }));
    ASSERT_TRUE(Settle());
    const std::string flash = ReadBytes(ChipFile(0, "spi.bin"));
    // The serial as 16-bit little-endian characters, each followed by a zero byte, 7 × 2 = 14
    // bytes; the digits are written as hex escapes so "\0" is not read together with them as one
    // octal escape, and the length is given because of the embedded zeros.
    const std::string wide("S\0N\0-\0\x34\0\x37\0\x31\0\x31\0", 14);
    // Either the 8-bit or the 16-bit form of the serial in the flash dump counts.
    EXPECT_TRUE(flash.find("SN-4711") != std::string::npos ||
                flash.find(wide) != std::string::npos);
}

TEST_F(Window, SerialNumberFieldShowsTheManufacturerOrWithSnAddressTheSerialNumber) {
    // Without "SN Address" the serial field shows the chip's manufacturer, with it the chip's
    // serial number; each round opens and tears down its own window as in the restart test.
    for (const bool snAddress : {false, true}) {
        Settings(snAddress ? "CheckVIDPID_INI=1\nSN Address=1\n" : "CheckVIDPID_INI=1\n");
        // The chips are created in the first round only, since m_backend survives the manual
        // teardown.
        if (!m_backend)
            Chips({"[chip]\nreenum_ms = 20\nmanufacturer = Tavenic\nserial = QX-0815\n"});
        OpenWindow();
        ASSERT_TRUE(Settle());
        EXPECT_EQ(m_view.ControlText(uafw::ctl::kSerial), snAddress ? "QX-0815" : "Tavenic");
        m_dlg->OnCancel();
        ASSERT_TRUE(PumpUntil([this] { return m_dlg->Ended(); }));
        m_dlg->OnDestroy();
        g_pMainDlg = nullptr;
        m_dlg.reset();
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
    }
}

TEST_F(Window, RTD3RunsTheWakeUpThreadWhileTheWindowIsOpen) {
    // RTD3=1 asks for the wake-up thread while the window is open.
    Settings("CheckVIDPID_INI=1\nRTD3=1\n");
    Chips({"[chip]\nattached = 0\n"});
    OpenWindow();
    ASSERT_TRUE(Settle());
    // A build without ALSA has no wake-up thread to run.
    EXPECT_EQ(m_dlg->HasWakeUpThread(), CWakeUpThread::AudioCaptureBuilt());
    m_dlg->OnCancel();
    // OnCancel stops the wake-up thread at once, before the window has ended.
    EXPECT_FALSE(m_dlg->HasWakeUpThread());
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->Ended(); }));
}

TEST_F(Window, SelectingAListEntryTakesThatDeviceUp) {
    Settings("CheckVIDPID_INI=1\n");
    // The second chip, of type KSC7040, is listed with PID 7040, so choosing it shows in the
    // identity text.
    Chips({kBlankChip, "[chip]\nreenum_ms = 20\ntype = KSC7040\n"});
    OpenWindow();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(m_view.m_list.size(), 2u);
    EXPECT_EQ(m_view.m_selected, 0);
    m_view.m_selected = 1;
    // Selecting an entry starts taking that device up at once: the window runs and Start is
    // disabled until it settles.
    m_dlg->OnDeviceListSelected();
    EXPECT_TRUE(m_dlg->Running());
    EXPECT_FALSE(m_view.m_enabled[uafw::ctl::kStart]);
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(m_dlg->Running());
    EXPECT_EQ(m_dlg->DeviceIdentityText(), "VID_1209&PID_7040&REV_0100");
    EXPECT_EQ(m_view.m_list[1].rfind("VID_1209&PID_7040&REV_0100  port ", 0), 0u);
    // The flow's selected entry follows the list's selection, index 1.
    EXPECT_EQ(g_pFlow->m_nSelEntry, 1);
    EXPECT_TRUE(m_view.m_enabled[uafw::ctl::kStart]);
}

}  // namespace
