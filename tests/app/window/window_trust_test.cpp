// SPDX-License-Identifier: MIT
// What a service technician must be able to trust in the window: the chosen one of two identical
// chips is the one written, a verdict stays and agrees with the files, an unplug is named as the
// cause, the window is there before any device answers, a restart-list chip can be chosen, an
// image file is written, a built-in image never reaches a chip booting from another memory, and
// the progress bar is drawn at most every 50 ms.
#include <algorithm>

#include "app/window/ImageFileCheck.h"
#include "app/window/RestartList.h"
#include "app/window/WindowMessages.h"
#include "config/BuiltInImages.h"
#include "flow/IdentityLists.h"
#include "window_fixture.h"

namespace {

using namespace wintest;
using Trust = WindowFixture;

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool AllErased(const std::string& memory) {
    return memory.find_first_not_of('\xFF') == std::string::npos;
}

// A built-in image with other version bytes: an image file the operator might choose.
std::vector<std::uint8_t> ImageFileBytes(std::uint8_t lastVersionByte) {
    const uafw::BuiltInImageEntry& entry = uafw::BuiltInImageTable().front();
    std::vector<std::uint8_t> image = uafw::BuildBuiltInImage(entry);
    const std::size_t at = image.size() < 0x10000 ? 0x11B : 0x100C;
    const std::uint8_t version[8] = {0x27, 0x01, 0, 0, 0, 0, 0, lastVersionByte};
    if (image.size() >= at + 8)
        std::copy(std::begin(version), std::end(version), image.begin() + static_cast<long>(at));
    return image;
}

TEST_F(Trust, TheSecondOfTwoIdenticalChipsIsTheOneWritten) {
    Settings("CheckVIDPID_INI=1\nSaveResultToFile=1\n");
    Chips({kBlankChip, kBlankChip});
    OpenWindow();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(m_view.m_list.size(), 2u);
    // Each entry says which physical chip it is.
    EXPECT_NE(m_view.m_list[0], m_view.m_list[1]);
    EXPECT_NE(m_view.m_list[0].find("port 1-1"), std::string::npos) << m_view.m_list[0];
    EXPECT_NE(m_view.m_list[1].find("port 1-2"), std::string::npos) << m_view.m_list[1];
    m_view.m_selected = 1;
    m_dlg->OnDeviceListSelected();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.m_selected, 1);
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() != "N/A"; }));
    EXPECT_EQ(m_dlg->VerdictText(), "PASS");
    ASSERT_TRUE(Settle());
    // The second chip holds the image, the first is untouched; after its resets the second chip
    // is still the chosen one.
    EXPECT_TRUE(AllErased(ReadBytes(ChipFile(0, "spi.bin"))));
    const std::string second = ReadBytes(ChipFile(1, "spi.bin"));
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(static_cast<std::uint8_t>(second[0]), 0x02);
    EXPECT_EQ(m_view.m_selected, 1);
    EXPECT_NE(m_view.m_list[1].find("port 1-2"), std::string::npos);
}

TEST_F(Trust, APassStaysUntilTheNextStartWhenTheChipIsPulledRightAfterIt) {
    Settings("CheckVIDPID_INI=1\nSaveResultToFile=1\n");
    Chips({kBlankChip});
    OpenWindow();
    ASSERT_TRUE(Settle());
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() == "PASS"; }));
    // Pulled before the window has refreshed the device.
    m_backend->Chip(0).Unplug();
    m_backend->PollEvents();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "No USB Audio");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kVerdict), "PASS");
    EXPECT_EQ(m_view.m_background, uafw::VerdictBackground::Green);
    EXPECT_EQ(ReadBytes(m_dir / "Result.txt"), "pass");
    // Plugged in again, the verdict is still the last download's.
    m_backend->Chip(0).Plug();
    m_backend->PollEvents();
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->DeviceReady(); }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kVerdict), "PASS");
}

TEST_F(Trust, ABurnResultThatCannotBeWrittenMakesEveryFileSayFail) {
    Settings("CheckVIDPID_INI=1\nSaveResultToFile=1\nLogType=1\n");
    Chips({kBlankChip});
    const fs::path cwd = fs::current_path();
    fs::current_path(m_dir);
    // A directory where burn_result.txt must be.
    fs::create_directories(m_dir / "burn_result.txt");
    OpenWindow();
    ASSERT_TRUE(Settle());
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->LastDownloadVerdict() != kResultNone; }));
    ASSERT_TRUE(Settle());
    fs::current_path(cwd);
    EXPECT_EQ(m_dlg->VerdictText(), "FAIL");
    EXPECT_EQ(ReadBytes(m_dir / "Result.txt"), "fail");
    EXPECT_NE(m_view.ControlText(uafw::ctl::kStatus).find("burn_result.txt"), std::string::npos);
    const auto shown = m_boxes.Shown();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const ShownBox& box) {
        return box.text == "Can't Open burn_result.txt";
    }));
    EXPECT_NE(g_ErrCode, 0);
}

TEST_F(Trust, AChipPulledOutDuringErasingIsNamedAsTheCause) {
    Settings("CheckVIDPID_INI=1\nSaveResultToFile=1\nLogType=1\n");
    Chips({kBlankChip});
    const fs::path cwd = fs::current_path();
    fs::current_path(m_dir);
    OpenWindow();
    ASSERT_TRUE(Settle());
    {
        // The flow is held as it finishes the erase; the window has shown "Erasing".
        StepGate checkEmpty(41720);
        m_dlg->OnCommand(uafw::ctl::kStart);
        ASSERT_TRUE(PumpUntil([&] { return checkEmpty.IsHolding(); }));
        ASSERT_TRUE(
            PumpUntil([this] { return m_view.ControlText(uafw::ctl::kStatus) == "Erasing"; }));
        m_backend->Chip(0).Unplug();
        m_backend->PollEvents();
        ASSERT_TRUE(PumpUntil([this] { return m_dlg->NoMessagesWaiting(); }));
    }
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() == "FAIL"; }));
    const std::string cause = "No USB Audio: the device left during Erasing";
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), cause);
    ASSERT_TRUE(Settle());
    fs::current_path(cwd);
    EXPECT_EQ(ReadBytes(m_dir / "Result.txt"), cause + "\r\nfail");
    EXPECT_NE(ReadBytes(m_dir / "burn_result.txt").find("Fail,    41511:"), std::string::npos);
    // Plugged in again, the chip is listed and the status still names the cause.
    m_backend->Chip(0).Plug();
    m_backend->PollEvents();
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->DeviceReady(); }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_dlg->VerdictText(), "FAIL");
}

TEST_F(Trust, TheWindowIsInitialisedBeforeAnyDeviceIsAsked) {
    Settings("CheckVIDPID_INI=1\n");
    Chips({kBlankChip});
    // The worker is held at its first message: the device search runs there, not in the
    // initialisation, which has ended by then.
    m_view.ArmGate();
    OpenWindow();
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "Searching for the USB audio device…");
    EXPECT_TRUE(m_view.m_list.empty());
    EXPECT_FALSE(m_view.m_enabled[uafw::ctl::kStart]);
    EXPECT_EQ(m_view.m_background, uafw::VerdictBackground::Neutral);
    ASSERT_TRUE(PumpUntil([this] { return m_view.GateHolding(); }));
    m_view.ReleaseGate();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(m_dlg->DeviceReady());
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "USB Audio Connected");
    EXPECT_TRUE(m_view.m_enabled[uafw::ctl::kStart]);
}

TEST(RestartList, EveryIdentityIsAcceptedByTheBuiltInIdentityList) {
    for (std::string_view entry : RestartList()) {
        const std::string identity = std::string(entry) + "&REV_0100";
        EXPECT_TRUE(uafw::IdentityInBuiltinList(uafw::BuiltinIdListText(), identity)) << identity;
    }
}

TEST_F(Trust, ARestartListChipIsListedAndItsPassAsksToRestart) {
    Settings("CheckVIDPID_INI=1\n");
    Chips({"[chip]\nreenum_ms = 20\nerase_ms = 5\npid = 0x7C31\n"});
    OpenWindow();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(m_view.m_list.size(), 1u);
    EXPECT_EQ(m_view.m_list[0].rfind("VID_1209&PID_7C31&REV_", 0), 0u);
    ASSERT_TRUE(m_view.m_enabled[uafw::ctl::kStart]);
    m_boxes.Answer(uafw::MsgBoxResult::Yes);
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_restart.m_requests > 0; }));
    EXPECT_EQ(m_dlg->VerdictText(), "PASS");
    const auto shown = m_boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Restart Windows System?");
}

TEST_F(Trust, AnImageFileChosenInTheDialogOrDroppedIsWritten) {
    Settings("CheckVIDPID_INI=1\n");
    Chips({kBlankChip});
    const fs::path chosen = m_dir / "images" / "service_release_with_a_long_name_2.bin";
    const fs::path dropped = m_dir / "images" / "dropped.bin";
    fs::create_directories(chosen.parent_path());
    WriteFile(chosen, ImageFileBytes(0x12));
    WriteFile(dropped, ImageFileBytes(0x34));
    WriteFile(m_dir / "images" / "garbage.bin", std::vector<std::uint8_t>(4096, 0x5A));
    OpenWindow();
    ASSERT_TRUE(Settle());
    const std::string builtinText = m_view.ControlText(uafw::ctl::kImageText);

    // The file dialog: the image text shows the name elided in the middle, version and memory.
    m_view.m_fileAnswers.push_back(chosen.string());
    m_dlg->OnCommand(uafw::ctl::kBrowser);
    EXPECT_EQ(m_view.m_fileDialogTitles, std::vector<std::string>{"Choose image…"});
    const std::string text = m_view.ControlText(uafw::ctl::kImageText);
    EXPECT_NE(text.find("…"), std::string::npos) << text;
    EXPECT_NE(text.find("long_name_2.bin"), std::string::npos) << text;
    EXPECT_NE(text.find("FW 2.701.0000-0000.0012"), std::string::npos) << text;
    EXPECT_NE(text.find("SPI flash"), std::string::npos) << text;
    EXPECT_TRUE(m_view.m_enabled[uafw::ctl::kBuiltinImage]);
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() != "N/A"; }));
    EXPECT_EQ(m_dlg->VerdictText(), "PASS");
    ASSERT_TRUE(Settle());
    std::string flash = ReadBytes(ChipFile(0, "spi.bin"));
    std::string file = ReadBytes(chosen);
    ASSERT_GE(flash.size(), file.size());
    EXPECT_EQ(flash.substr(0, 0x1000), file.substr(0, 0x1000));
    // The chip now runs the file's version, and the file stays chosen.
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kVersion), "Current FW: 2.701.0000-0000.0012");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kImageText), text);

    // A file that is no image is refused with the reason; the chosen image stays.
    EXPECT_FALSE(m_dlg->ChooseImageFile((m_dir / "images" / "garbage.bin").string()));
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus).rfind("Parse FW File Fail!", 0), 0u);
    EXPECT_EQ(m_dlg->ImageFile(), chosen.string());

    // A dropped file does the same as the dialog.
    m_dlg->OnFileDropped(dropped.string());
    EXPECT_EQ(m_dlg->ImageFile(), dropped.string());
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() != "N/A"; }));
    EXPECT_EQ(m_dlg->VerdictText(), "PASS");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kVersion), "Current FW: 2.701.0000-0000.0034");

    // "Use built-in image" returns to the built-in image.
    m_dlg->OnCommand(uafw::ctl::kBuiltinImage);
    EXPECT_TRUE(m_dlg->ImageFile().empty());
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kImageText).rfind("Update FW version:", 0), 0u);
    EXPECT_FALSE(m_view.m_enabled[uafw::ctl::kBuiltinImage]);
    static_cast<void>(builtinText);
}

TEST_F(Trust, AnImageFileTooLargeForTheFlashIsRefusedBeforeTheChipIsTouched) {
    Settings("CheckVIDPID_INI=1\nSaveResultToFile=1\n");
    Chips({"[chip]\nreenum_ms = 20\nerase_ms = 5\nflash_size = 0x40000\n"});
    std::vector<std::uint8_t> huge = ImageFileBytes(0x56);
    huge.resize(0x80000, 0xFF);
    const fs::path file = m_dir / "huge.bin";
    WriteFile(file, huge);
    OpenWindow();
    ASSERT_TRUE(Settle());
    // (No memory file yet means nothing was written: a write would create it.)
    const std::string before = ReadBytes(ChipFile(0, "spi.bin"));
    ASSERT_TRUE(m_dlg->ChooseImageFile(file.string()));
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() != "N/A"; }));
    EXPECT_EQ(m_dlg->VerdictText(), "FAIL");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus), "Code Exceed Max Length!");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.CountStatus("Erasing"), 0);
    EXPECT_EQ(ReadBytes(ChipFile(0, "spi.bin")), before);
    EXPECT_EQ(ReadBytes(m_dir / "Result.txt"), "fail");
}

TEST_F(Trust, AChipBootingFromItsOtpNeverGetsTheBuiltInFlashImage) {
    Settings("CheckVIDPID_INI=1\nSaveResultToFile=1\n");
    Chips({"[chip]\nmemory = otp\nreenum_ms = 20\n"});
    OpenWindow();
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(m_view.m_enabled[uafw::ctl::kStart]);
    const std::string otp = ReadBytes(ChipFile(0, "otp.bin"));
    const std::string flash = ReadBytes(ChipFile(0, "spi.bin"));
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() != "N/A"; }));
    EXPECT_EQ(m_dlg->VerdictText(), "FAIL");
    EXPECT_EQ(m_view.ControlText(uafw::ctl::kStatus),
              "no built-in image for this chip's memory: choose an image file");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(ReadBytes(m_dir / "Result.txt"), "fail");
    EXPECT_EQ(ReadBytes(ChipFile(0, "otp.bin")), otp);
    EXPECT_EQ(ReadBytes(ChipFile(0, "spi.bin")), flash);
    EXPECT_EQ(m_view.CountStatus("Erasing"), 0);
}

TEST_F(Trust, TheProgressBarIsDrawnAtMostEveryFiftyMillisecondsAndOnlyOnAChange) {
    Settings("CheckVIDPID_INI=1\n");
    Chips({"[chip]\nattached = 0\n"});
    OpenWindow();
    ASSERT_TRUE(Settle());
    m_clock.Advance(kProgressPeriodMs);
    m_view.m_progress.clear();
    // A burst of positions within one period: the first is drawn, the rest wait.
    for (std::uintptr_t position = 1; position <= 60; ++position) {
        m_dlg->PostMessage(kMsgShowProgress, position, 0);
        m_dlg->PostMessage(kMsgShowProgress, position, 0);
    }
    m_dlg->OnPumpMessages();
    EXPECT_EQ(m_view.m_progress, std::vector<int>{1});
    m_clock.Advance(kProgressPeriodMs - 1);
    m_dlg->OnPumpMessages();
    EXPECT_EQ(m_view.m_progress, std::vector<int>{1});
    // When the period is over, the latest position is drawn, once.
    m_clock.Advance(1);
    m_dlg->OnPumpMessages();
    EXPECT_EQ(m_view.m_progress, (std::vector<int>{1, 60}));
    m_clock.Advance(kProgressPeriodMs);
    m_dlg->PostMessage(kMsgShowProgress, 60, 0);
    m_dlg->OnPumpMessages();
    EXPECT_EQ(m_view.m_progress, (std::vector<int>{1, 60}));
    // The end of the bar is drawn at once.
    m_dlg->PostMessage(kMsgShowProgress, 100, 0);
    m_dlg->OnPumpMessages();
    EXPECT_EQ(m_view.m_progress, (std::vector<int>{1, 60, 100}));
}

TEST(ImageText, ThePathIsElidedInItsMiddle) {
    EXPECT_EQ(ElideMiddle("/short/fw.bin", 48), "/short/fw.bin");
    const std::string elided = ElideMiddle("/home/service/images/customer/release/fw_2.bin", 20);
    EXPECT_EQ(elided, "/home/ser…e/fw_2.bin");
}

}  // namespace
