// SPDX-License-Identifier: MIT
// The real window on Qt 6 Widgets (offscreen platform) against a virtual chip in real time: the
// device in the list, Start to PASS with the flash flow's progress and step texts, the image in
// the chip, a chip pulled out during a download, screenshots of both verdicts, and how long the
// event loop ever waited while a download ran.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/window/ZelkorDlg.h"
#include "config/BuiltInImages.h"
#include "config/ICTypeIni.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "device/CurrentDevice.h"
#include "device/DeviceLibrary.h"
#include "flow/FlowFactory.h"
#include "platform/AppState.h"
#include "platform/MessageBox.h"
#include "platform/UiLink.h"
#include "platform/qt/QtDialogSession.h"
#include "platform/qt/QtZelkorView.h"
#include "sim/SimBackend.h"

namespace {

namespace fs = std::filesystem;

// Forwards to the Qt view and keeps the history of the status texts and progress positions.
class HistoryView final : public uafw::IDialogView {
public:
    // Wraps the view the dialog would otherwise drive directly, so every call still reaches the Qt
    // window while the test keeps a record.
    explicit HistoryView(uafw::IDialogView& view) : m_view(view) {}
    void SetTitle(const std::string& t) override { m_view.SetTitle(t); }
    void SetControlText(int id, const std::string& text) override {
        // Only status texts are recorded, and a text equal to the last one is skipped, so repeated
        // updates within a step leave one entry.
        if (id == uafw::ctl::kStatus && (m_status.empty() || m_status.back() != text))
            m_status.push_back(text);
        m_view.SetControlText(id, text);
    }
    std::string ControlText(int id) const override { return m_view.ControlText(id); }
    void ShowControl(int id, bool show) override { m_view.ShowControl(id, show); }
    void EnableControl(int id, bool enable) override { m_view.EnableControl(id, enable); }
    void SetReadOnly(int id, bool readOnly) override { m_view.SetReadOnly(id, readOnly); }
    uafw::DialogRect ControlRect(int id) const override { return m_view.ControlRect(id); }
    void SetControlRect(int id, const uafw::DialogRect& r) override {
        m_view.SetControlRect(id, r);
    }
    void ShrinkHeight(int pixels) override { m_view.ShrinkHeight(pixels); }
    void SetProgress(int position) override {
        // Every position is kept, repeats included, so the test can look for both an intermediate
        // value and 100.
        m_progress.push_back(position);
        m_view.SetProgress(position);
    }
    void SetVerdictFont(int h, int w) override { m_view.SetVerdictFont(h, w); }
    void SetVerdictBackground(uafw::VerdictBackground b) override {
        m_view.SetVerdictBackground(b);
    }
    void SetDeviceList(const std::vector<std::string>& items, int selected) override {
        m_view.SetDeviceList(items, selected);
    }
    int SelectedDeviceListItem() const override { return m_view.SelectedDeviceListItem(); }
    std::optional<std::string> RunInputBox(const std::string& title) override {
        return m_view.RunInputBox(title);
    }
    std::optional<std::string> RunFileDialog(const std::string& title) override {
        return m_view.RunFileDialog(title);
    }
    void EndDialog(int result) override { m_view.EndDialog(result); }
    void RequestPump(std::uint32_t delayMs) override { m_view.RequestPump(delayMs); }

    // Searches the whole history, so a step shown only briefly between event-loop turns still
    // counts.
    bool Saw(const std::string& status) const {
        return std::find(m_status.begin(), m_status.end(), status) != m_status.end();
    }

    std::vector<std::string> m_status;
    std::vector<int> m_progress;

private:
    uafw::IDialogView& m_view;
};

// Measures the longest time the event loop went without running a 5 ms timer.
class StallMeter {
public:
    // The timer ticks every 5 ms on the event loop, and each tick records the gap since the last
    // one, so a gap far above 5 ms means the loop was busy. For example, with Start at 0 ms and
    // ticks at 5, 10 and 310 ms, the longest gap is 300.
    StallMeter() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    // Resets the clock and both values together, so the first gap is measured from the start.
    void Start() {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    // Returns the longest gap seen, or 0 if the timer never fired.
    qint64 Stop() {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Records the boxes and answers them from a queue (else with the default button).
class SilentBoxes final : public uafw::IMessageBox {
public:
    uafw::MsgBoxResult Show(const std::string& text, const std::string&, uafw::MsgBoxButtons,
                            uafw::MsgBoxResult defaultResult) override {
        shown.push_back(text);
        // Without a queued answer the box takes the caller's default, so boxes no test expected do
        // not hold anything up.
        if (answers.empty())
            return defaultResult;
        // Answers are taken first in, first out.
        const uafw::MsgBoxResult answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<std::string> shown;
    std::vector<uafw::MsgBoxResult> answers;
};

// Pulls the chip out from inside the download: at the first progress report after the flow
// began the "Download" step, on the flow's own thread, so that the chip always leaves while the
// download writes it however slowly the machine runs.
class PullOutDuringDownload {
public:
    // State lives in function statics because the observer is a plain function pointer with no
    // object. The constructor clears both flags so a previous test's pull does not carry over.
    explicit PullOutDuringDownload(uafw::sim::VirtualChip& chip) {
        Chip() = &chip;
        Writing() = false;
        Pulled() = false;
        // Keeps the observer that was installed, so the destructor can put it back.
        m_previous = SetUiMessageObserver(&PullOutDuringDownload::Observe);
    }
    ~PullOutDuringDownload() {
        SetUiMessageObserver(m_previous);
        // Clearing the chip keeps a message that arrives after this object is gone from unplugging
        // anything.
        Chip() = nullptr;
    }
    static bool Done() { return Pulled().load(); }

private:
    // Called on the flow's own thread. The first message-and-parameter pair marks that writing
    // began. The next 0x413 message after that unplugs the chip, and the exchange lets only the
    // first such message do it.
    static void Observe(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
        if (message == 0x417 && wParam == 41721)
            Writing() = true;
        else if (message == 0x413 && Writing() && !Pulled().exchange(true) && Chip() != nullptr)
            Chip()->Unplug();
    }
    static uafw::sim::VirtualChip*& Chip() {
        static uafw::sim::VirtualChip* chip = nullptr;
        return chip;
    }
    // Atomic because the flow thread sets these flags while the test thread reads Pulled through
    // Done.
    static std::atomic<bool>& Writing() {
        static std::atomic<bool> writing{false};
        return writing;
    }
    static std::atomic<bool>& Pulled() {
        static std::atomic<bool> pulled{false};
        return pulled;
    }
    UiMessageObserver m_previous = nullptr;
};

std::string ReadBytes(const fs::path& p) {
    // Reads the whole file as bytes; a missing file gives an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class QtWindow : public ::testing::Test {
protected:
    // Each test gets a directory named after the process id and the test, cleared first.
    // UAFW_RESULT_DIR points the program's result file into it, and the tests read it back as
    // Result.txt.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("uafw_qt_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "chip");
        ::setenv("UAFW_RESULT_DIR", m_dir.c_str(), 1);
        // The dialog and flow code read these globals, so they are set before Open builds
        // anything. Message boxes go to m_boxes so none waits for a person.
        g_pSettings = &m_settings;
        g_nProjectType = kProjectFlash;
        g_nBusType = kBusUsb;
        g_ErrCode = 0;
        uafw::SetMessageBoxPort(&m_boxes);
    }

    void TearDown() override {
        // A dialog left mid-download is cancelled and given up to 20 s to end before its destroy
        // handler runs.
        if (m_dialog) {
            m_dialog->OnCancel();
            EXPECT_TRUE(QTest::qWaitFor([this] { return m_dialog->Ended(); }, 20000));
            m_dialog->OnDestroy();
        }
        // Teardown runs in reverse of Open: the dialog and its views go before the flow and the
        // device. The backend is detached as current before it is destroyed.
        g_pMainDlg = nullptr;
        m_dialog.reset();
        m_history.reset();
        m_session.reset();
        ReleaseFlowObject();
        CCurrentDevice::Instance().Close();
        DeviceLibraryShutdown(0);
        uafw::usb::SetCurrentUsbBackend(nullptr);
        m_backend.reset();
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
        g_pSettings = nullptr;
        uafw::SetMessageBoxPort(nullptr);
        ::unsetenv("UAFW_RESULT_DIR");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    void Open(const std::string& chipIni, const std::vector<std::string>& moreChips = {}) {
        m_settings.LoadFromText("[Vorlo Config]\nCheckVIDPID_INI=1\nSaveResultToFile=1\n");
        // The chip-type table is listed, selected and read, in that order, before the flow object
        // is created.
        g_pICTypeIni = new CICTypeIni();
        g_pICTypeIni->ListIniNames();
        g_pICTypeIni->SelectIni();
        g_pICTypeIni->ReadChipTypeInfo();
        CreateFlowObject();
        std::ofstream(m_dir / "chip" / "chip.ini") << chipIni;
        // Each extra chip gets its own directory (chip1, chip2, …), and all directories are joined
        // with ':' for FromStateDirs. With one extra chip the list later shows two devices.
        std::string dirs = (m_dir / "chip").string();
        for (std::size_t i = 0; i < moreChips.size(); ++i) {
            const fs::path more = m_dir / ("chip" + std::to_string(i + 1));
            fs::create_directories(more);
            std::ofstream(more / "chip.ini") << moreChips[i];
            dirs += ":" + more.string();
        }
        std::string error;
        m_backend = uafw::sim::SimBackend::FromStateDirs(dirs, error);
        ASSERT_TRUE(m_backend) << error;
        // The backend is made current before the device library starts.
        uafw::usb::SetCurrentUsbBackend(m_backend.get());
        ASSERT_TRUE(DeviceLibraryStartup(0));

        m_session = std::make_unique<uafw::qt::QtDialogSession>();
        // The dialog drives the history wrapper rather than the Qt view, so status texts and
        // progress get recorded.
        m_history = std::make_unique<HistoryView>(m_session->View());
        m_dialog = std::make_unique<CZelkorDlg>(*m_history);
        g_pMainDlg = m_dialog.get();
        // The window forwards its events to the dialog; then the dialog initialises and the window
        // appears.
        Window().SetInput(m_dialog.get());
        m_dialog->OnInitDialog();
        Window().show();
    }

    uafw::qt::QtZelkorView& Window() { return m_session->Window(); }
    template <typename W>
    W* Control(int id) {
        // Returns null when the control is not of type W, so a wrong type fails at its first use.
        return qobject_cast<W*>(Window().Control(id));
    }
    std::string Verdict() { return Control<QLabel>(uafw::ctl::kVerdict)->text().toStdString(); }
    std::string Status() { return Control<QLabel>(uafw::ctl::kStatus)->text().toStdString(); }

    void Screenshot(const char* name) {
        // UAFW_ARTIFACT_DIR comes from the build. The PNG is the window as drawn, and the printed
        // path lets a reader of the log find it.
        const fs::path dir = UAFW_ARTIFACT_DIR;
        fs::create_directories(dir);
        const fs::path file = dir / name;
        ASSERT_TRUE(Window().grab().save(QString::fromStdString(file.string()), "PNG"));
        std::printf("screenshot: %s\n", file.c_str());
    }

    fs::path m_dir;
    CIniFile m_settings;
    SilentBoxes m_boxes;
    std::unique_ptr<uafw::sim::SimBackend> m_backend;
    std::unique_ptr<uafw::qt::QtDialogSession> m_session;
    std::unique_ptr<HistoryView> m_history;
    std::unique_ptr<CZelkorDlg> m_dialog;
};

TEST_F(QtWindow, StartRunsADownloadToPassAndTheWindowKeepsAnswering) {
    Open("[chip]\nreenum_ms = 50\nerase_ms = 20\n");
    auto* list = Control<QComboBox>(uafw::ctl::kDeviceList);
    // The virtual chip reaches the list asynchronously, so the test waits up to 10 s for exactly
    // one entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 1; }, 10000));
    EXPECT_EQ(list->itemText(0).toStdString(), "VID_1209&PID_7050&REV_0100  port 1-1  SN 0001");
    auto* start = Control<QPushButton>(uafw::ctl::kStart);
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 10000));
    // Before any download the verdict is drawn neutral, not as a failure.
    EXPECT_EQ(Control<QLabel>(uafw::ctl::kVerdict)->palette().color(QPalette::Window),
              QColor(200, 200, 200));
    Screenshot("window-idle.png");
    // rfind at position 0 gives 0 only when the title starts with the text.
    EXPECT_EQ(Window().windowTitle().toStdString().rfind("USB Audio FW Update Tool ", 0), 0u);

    // Started just before the click, so it covers the whole download.
    StallMeter stalls;
    stalls.Start();
    QTest::mouseClick(start, Qt::LeftButton);
    // During the download the button is Stop.
    EXPECT_EQ(start->text().toStdString(), "Stop");
    // The verdict reads "N/A" until the download ends, and any other text ends the wait; the next
    // check then wants PASS.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Verdict() != "N/A"; }, 60000));
    const qint64 longest = stalls.Stop();
    EXPECT_EQ(Verdict(), "PASS");
    // The final status is read only once Start is enabled again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 20000));
    EXPECT_EQ(Status(), "Download Succeed");
    for (const char* step :
         {"Begin to Download", "Erasing", "Check empty", "Download", "Verify", "Reset to new code"})
        EXPECT_TRUE(m_history->Saw(step)) << step;
    const auto& progress = m_history->m_progress;
    // Progress must reach 100 and also show some value strictly between 0 and 100, not jump
    // straight to the end.
    EXPECT_NE(std::find(progress.begin(), progress.end(), 100), progress.end());
    EXPECT_TRUE(
        std::any_of(progress.begin(), progress.end(), [](int p) { return p > 0 && p < 100; }));
    // The result file holds exactly "pass", with no newline.
    EXPECT_EQ(ReadBytes(m_dir / "Result.txt"), "pass");
    // The chip holds the image the window downloaded.
    const std::vector<std::uint8_t>& image = g_pFlow->m_ImageRecord.m_image;
    const std::string flash = ReadBytes(m_dir / "chip" / "spi.bin");
    // Only the first 0x1000 bytes of the image are compared with the start of spi.bin, after
    // checking that both are at least that long.
    ASSERT_GE(image.size(), 0x1000u);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x1000,
                           reinterpret_cast<const std::uint8_t*>(flash.data())));
    // The verdict is drawn bold at 24 pixels on green.
    auto* verdict = Control<QLabel>(uafw::ctl::kVerdict);
    EXPECT_EQ(verdict->font().pixelSize(), 24);
    EXPECT_TRUE(verdict->font().bold());
    EXPECT_EQ(verdict->palette().color(QPalette::Window), QColor(0, 255, 0));
    Screenshot("window_pass.png");
    std::printf("longest event-loop stall during the download: %lld ms\n",
                static_cast<long long>(longest));
    RecordProperty("longest_stall_ms", static_cast<int>(longest));
    // A generous bound: the window never waits for the device work.
    EXPECT_LT(longest, 1000);
}

TEST_F(QtWindow, ChipPulledOutDuringADownloadEndsInFailWithNoUsbAudio) {
    // Every transfer takes a little while, so the download is still writing when the chip goes.
    Open("[chip]\nreenum_ms = 50\nerase_ms = 20\nlatency_us = 1500\n");
    auto* start = Control<QPushButton>(uafw::ctl::kStart);
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 20000));
    // Armed before the click, so it sees the flow's messages from the start.
    PullOutDuringDownload pull(m_backend->Chip(0));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Verdict() == "FAIL"; }, 60000));
    // Confirms the FAIL came after the chip was pulled, not from some earlier failure.
    EXPECT_TRUE(PullOutDuringDownload::Done());
    // The cause is named, whatever step failed after the chip left.
    const auto& status = m_history->m_status;
    EXPECT_TRUE(std::any_of(status.begin(), status.end(), [](const std::string& text) {
        // Any status starting with this text passes, whichever step it names.
        return text.rfind("No USB Audio: the device left during ", 0) == 0;
    })) << ::testing::PrintToString(status);
    Screenshot("window-device-left.png");
    // After that the status settles on "No USB Audio", while the verdict stays red FAIL and Start
    // is disabled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == "No USB Audio"; }, 20000));
    EXPECT_EQ(Verdict(), "FAIL");
    EXPECT_EQ(Control<QLabel>(uafw::ctl::kVerdict)->palette().color(QPalette::Window),
              QColor(255, 0, 0));
    EXPECT_FALSE(start->isEnabled());
    const std::string result = ReadBytes(m_dir / "Result.txt");
    // Only the last four characters are checked, so the file may hold text before "fail".
    EXPECT_EQ(result.substr(result.size() - 4), "fail") << result;
    Screenshot("window_fail.png");
    // Plugged in again, the chip comes back into the list.
    m_backend->Chip(0).Plug();
    auto* list = Control<QComboBox>(uafw::ctl::kDeviceList);
    // The removal and the arrival each refresh the list; wait until it settles with the chip.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return start->isEnabled() && list->count() == 1 && Status() != "No USB Audio"; },
        20000));
    EXPECT_EQ(list->itemText(0).toStdString(), "VID_1209&PID_7050&REV_0100  port 1-1  SN 0001");
}

TEST_F(QtWindow, APassStaysWhenTheChipIsPulledRightAfterIt) {
    Open("[chip]\nreenum_ms = 50\nerase_ms = 20\n");
    auto* start = Control<QPushButton>(uafw::ctl::kStart);
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 20000));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Verdict() == "PASS"; }, 60000));
    // Pulled only after PASS, so this checks that losing the device afterwards leaves both the
    // verdict and the result file alone.
    m_backend->Chip(0).Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == "No USB Audio"; }, 20000));
    EXPECT_EQ(Verdict(), "PASS");
    EXPECT_EQ(ReadBytes(m_dir / "Result.txt"), "pass");
    Screenshot("window-pass-kept.png");
}

// The states a technician meets, each drawn once for the documentation.
TEST_F(QtWindow, StopTwoChipsAndAnImageFileAsTheOperatorSeesThem) {
    // Every transfer takes a while: the search and the download can be seen.
    Open("[chip]\nreenum_ms = 50\nerase_ms = 200\nlatency_us = 3000\nserial = 0001\n",
         {"[chip]\nreenum_ms = 50\nerase_ms = 200\nlatency_us = 3000\nserial = 0002\n"});
    // Checked straight after Open, before the event loop has run, so the search text is still
    // shown.
    EXPECT_EQ(Status(), "Searching for the USB audio device…");
    Screenshot("window-searching.png");
    auto* list = Control<QComboBox>(uafw::ctl::kDeviceList);
    auto* start = Control<QPushButton>(uafw::ctl::kStart);
    // The chips differ only by serial, and the second sits on port 1-2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled() && list->count() == 2; }, 30000));
    EXPECT_EQ(list->itemText(1).toStdString(), "VID_1209&PID_7050&REV_0100  port 1-2  SN 0002");
    list->setCurrentIndex(1);
    // Qt emits activated only on user interaction, so the test emits it by hand after changing the
    // index.
    emit list->activated(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 30000));
    EXPECT_EQ(list->currentIndex(), 1);
    Screenshot("window-two-chips.png");

    // Stop: asked once, "Stopping…" at once, FAIL "Stopped by the operator" at the end.
    QTest::mouseClick(start, Qt::LeftButton);
    // Waiting for Erasing makes sure the flow is running when Stop is pressed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_history->Saw("Erasing"); }, 30000));
    EXPECT_EQ(start->text().toStdString(), "Stop");
    EXPECT_TRUE(start->isEnabled());
    Screenshot("window-stop.png");
    // Queues the Yes answer for the confirmation box that the second click raises.
    m_boxes.answers.push_back(uafw::MsgBoxResult::Yes);
    QTest::mouseClick(start, Qt::LeftButton);
    // Checked at once: the status changes before the flow has ended.
    EXPECT_EQ(Status(), "Stopping…");
    Screenshot("window-stopping.png");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Verdict() == "FAIL"; }, 60000));
    // The status stays "Stopped by the operator" after Start is enabled again and relabelled.
    EXPECT_EQ(Status(), "Stopped by the operator");
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 30000));
    EXPECT_EQ(Status(), "Stopped by the operator");
    EXPECT_EQ(start->text().toStdString(), "Start");
    Screenshot("window-stopped.png");

    // An image file: its name elided in the middle, its version and memory.
    const fs::path file = m_dir / "service" / "images" / "customer_release_2026_12.bin";
    fs::create_directories(file.parent_path());
    // Builds the first built-in image, so the file holds a well-formed image.
    const std::vector<std::uint8_t> image =
        uafw::BuildBuiltInImage(uafw::BuiltInImageTable().front());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    // Calls the same entry the window uses when a file is dropped on it.
    m_dialog->OnFileDropped(file.string());
    const std::string text = Control<QLineEdit>(uafw::ctl::kImageText)->text().toStdString();
    // The text names the image's memory, SPI flash here.
    EXPECT_NE(text.find("SPI flash"), std::string::npos) << text;
    // With a file chosen, the built-in image button is enabled so the operator can switch back.
    EXPECT_TRUE(Control<QPushButton>(uafw::ctl::kBuiltinImage)->isEnabled());
    Screenshot("window-image-file.png");
}

TEST_F(QtWindow, AChipBootingFromItsOtpIsRefusedTheBuiltInImage) {
    // memory = otp gives a chip for which the dialog has no built-in image, so Start must end in
    // FAIL with a status asking for an image file.
    Open("[chip]\nmemory = otp\nreenum_ms = 50\n");
    auto* start = Control<QPushButton>(uafw::ctl::kStart);
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 20000));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Verdict() == "FAIL"; }, 60000));
    EXPECT_EQ(Status(), "no built-in image for this chip's memory: choose an image file");
    Screenshot("window-no-builtin-image.png");
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
