// SPDX-License-Identifier: MIT
#pragma once
// The main window's logic without a toolkit: a view that records what the window shows, message
// boxes and a restart port that record and answer as told, the settings, the chip catalogue, the
// flow object and virtual chips in virtual time, and a pump that plays the user-interface thread.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/window/ZelkorDlg.h"
#include "config/ICTypeIni.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "device/CurrentDevice.h"
#include "device/DeviceLibrary.h"
#include "flow/DeviceListView.h"
#include "flow/FlowFactory.h"
#include "flow/MpFlow.h"
#include "platform/AppState.h"
#include "platform/Clock.h"
#include "platform/DialogView.h"
#include "platform/MessageBox.h"
#include "platform/RestartPort.h"
#include "platform/UiLink.h"
#include "sim/SimBackend.h"

namespace wintest {

namespace fs = std::filesystem;

// Records every call of the window; answers the input box from a queue.
class RecordingView final : public uafw::IDialogView {
public:
    void SetTitle(const std::string& title) override { m_title = title; }
    // A status entry is added when the status control's text changes, or on its first setting even
    // if that is empty, because m_texts[id] reads as an empty string before any text is set.
    // Repeated identical texts are not recorded again, and m_onStatus fires only for a new entry.
    void SetControlText(int id, const std::string& text) override {
        const bool newStatus =
            id == uafw::ctl::kStatus && (m_texts[id] != text || m_statusHistory.empty());
        m_texts[id] = text;
        if (newStatus) {
            m_statusHistory.push_back(text);
            if (m_onStatus)
                m_onStatus(text);
        }
    }
    // Uses find, so reading an unset control gives an empty string without adding an entry.
    std::string ControlText(int id) const override {
        auto it = m_texts.find(id);
        return it == m_texts.end() ? std::string() : it->second;
    }
    void ShowControl(int id, bool show) override { m_shown[id] = show; }
    void EnableControl(int id, bool enable) override { m_enabled[id] = enable; }
    void SetReadOnly(int id, bool readOnly) override { m_readOnly[id] = readOnly; }
    // An unset control gives a default-constructed rectangle.
    uafw::DialogRect ControlRect(int id) const override {
        auto it = m_rects.find(id);
        return it == m_rects.end() ? uafw::DialogRect{} : it->second;
    }
    void SetControlRect(int id, const uafw::DialogRect& rect) override { m_rects[id] = rect; }
    // Shrinks add up over calls.
    void ShrinkHeight(int pixels) override { m_shrunk += pixels; }
    // Every position is kept in call order, so a test can check the whole progress sequence.
    void SetProgress(int position) override { m_progress.push_back(position); }
    void SetVerdictFont(int height, int weight) override {
        m_fontHeight = height;
        m_fontWeight = weight;
    }
    void SetVerdictBackground(uafw::VerdictBackground background) override {
        m_background = background;
    }
    void SetDeviceList(const std::vector<std::string>& items, int selected) override {
        m_list = items;
        m_selected = selected;
    }
    int SelectedDeviceListItem() const override { return m_selected; }
    // Records the title and answers from the queue in order. With the queue empty it answers
    // nullopt, the same as a queued nullopt.
    std::optional<std::string> RunInputBox(const std::string& title) override {
        m_inputTitles.push_back(title);
        if (m_inputAnswers.empty())
            return std::nullopt;
        std::optional<std::string> answer = m_inputAnswers.front();
        m_inputAnswers.pop_front();
        return answer;
    }
    // Works like RunInputBox, with its own titles and answers.
    std::optional<std::string> RunFileDialog(const std::string& title) override {
        m_fileDialogTitles.push_back(title);
        if (m_fileAnswers.empty())
            return std::nullopt;
        std::optional<std::string> answer = m_fileAnswers.front();
        m_fileAnswers.pop_front();
        return answer;
    }
    // Every result is kept, so a test sees how often the window tried to end.
    void EndDialog(int result) override { m_endResults.push_back(result); }
    // Called on the posting thread; a test may hold a thread here (the gate).
    void RequestPump(std::uint32_t) override {
        std::unique_lock<std::mutex> lock(m_gateLock);
        if (m_gateArmed && std::this_thread::get_id() != m_uiThread) {
            m_gateArmed = false;
            m_gateHolding = true;
            m_gateChanged.notify_all();
            m_gateChanged.wait(lock, [this] { return !m_gateHolding; });
        }
    }

    // The next post from another thread than the test's waits until ReleaseGate.
    void ArmGate() {
        std::lock_guard<std::mutex> guard(m_gateLock);
        m_uiThread = std::this_thread::get_id();
        m_gateArmed = true;
    }
    bool GateHolding() {
        std::lock_guard<std::mutex> guard(m_gateLock);
        return m_gateHolding;
    }
    // Clears both flags, so an armed gate that never caught a post is dropped as well.
    void ReleaseGate() {
        std::lock_guard<std::mutex> guard(m_gateLock);
        m_gateHolding = false;
        m_gateArmed = false;
        m_gateChanged.notify_all();
    }

    // Since repeated identical statuses are not recorded, this counts how many times the status
    // changed to text.
    int CountStatus(const std::string& text) const {
        int n = 0;
        for (const std::string& s : m_statusHistory)
            n += s == text ? 1 : 0;
        return n;
    }

    std::string m_title;
    std::map<int, std::string> m_texts;
    std::map<int, bool> m_shown;
    std::map<int, bool> m_enabled;
    std::map<int, bool> m_readOnly;
    std::map<int, uafw::DialogRect> m_rects;
    int m_shrunk = 0;
    std::vector<int> m_progress;
    int m_fontHeight = 0;
    int m_fontWeight = 0;
    std::optional<uafw::VerdictBackground> m_background;
    std::vector<std::string> m_list;
    int m_selected = -1;
    std::deque<std::optional<std::string>> m_inputAnswers;
    std::vector<std::string> m_inputTitles;
    std::deque<std::optional<std::string>> m_fileAnswers;
    std::vector<std::string> m_fileDialogTitles;
    std::vector<int> m_endResults;
    std::vector<std::string> m_statusHistory;
    // Called on the user-interface thread when the status text changes.
    std::function<void(const std::string&)> m_onStatus;

private:
    // m_gateLock guards the three gate fields below; a held poster waits on m_gateChanged until
    // the release.
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    bool m_gateArmed = false;
    bool m_gateHolding = false;
    std::thread::id m_uiThread;
};

struct ShownBox {
    std::string text;
    std::string caption;
};

class RecordingMessageBox final : public uafw::IMessageBox {
public:
    // Each box is recorded under the lock, since boxes may be shown from threads other than the
    // test's. The answer comes from the queue, or is defaultResult when the queue is empty; the
    // buttons are ignored.
    uafw::MsgBoxResult Show(const std::string& text, const std::string& caption,
                            uafw::MsgBoxButtons, uafw::MsgBoxResult defaultResult) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shown.push_back({text, caption});
        if (m_answers.empty())
            return defaultResult;
        const uafw::MsgBoxResult answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    std::vector<ShownBox> Shown() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_shown;
    }
    // Answers are used in the order the boxes are shown.
    void Answer(uafw::MsgBoxResult answer) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers.push_back(answer);
    }

private:
    std::mutex m_lock;
    std::vector<ShownBox> m_shown;
    std::deque<uafw::MsgBoxResult> m_answers;
};

class FakeRestart final : public uafw::IRestartPort {
public:
    // Counts the requests and always reports success.
    bool Restart() override {
        ++m_requests;
        return true;
    }
    int m_requests = 0;
};

// The virtual clock, recording which thread asked for which sleep.
class RecordingClock final : public uafw::IClock {
public:
    std::uint64_t NowMs() override { return m_clock.NowMs(); }
    // The thread and length are recorded under this class's lock before the fake clock advances,
    // so CountSleeps can tell one thread's sleeps from another's.
    void SleepMs(std::uint32_t ms) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_sleeps.emplace_back(std::this_thread::get_id(), ms);
        }
        m_clock.SleepMs(ms);
    }
    // Counts sleeps of ms made by the given thread only.
    int CountSleeps(std::thread::id thread, std::uint32_t ms) {
        std::lock_guard<std::mutex> guard(m_lock);
        int n = 0;
        for (const auto& [t, m] : m_sleeps)
            n += t == thread && m == ms ? 1 : 0;
        return n;
    }
    // Counts sleeps of ms from any thread.
    int CountSleeps(std::uint32_t ms) {
        std::lock_guard<std::mutex> guard(m_lock);
        int n = 0;
        for (const auto& [t, m] : m_sleeps)
            n += m == ms ? 1 : 0;
        return n;
    }
    // Moves virtual time without recording a sleep, so the pump's advances never show up in
    // CountSleeps.
    void Advance(std::uint32_t ms) { m_clock.SleepMs(ms); }

private:
    uafw::FakeClock m_clock{1000};
    std::mutex m_lock;
    std::vector<std::pair<std::thread::id, std::uint32_t>> m_sleeps;
};

// Holds the flow that posts a chosen step text (before the window gets it) until released: a test
// acts while the download is inside that step. One gate at a time.
class StepGate {
public:
    // All state is in function-local statics because Observe is installed as a plain function with
    // no object, hence one gate at a time. The constructor resets that state under the lock and
    // installs Observe, keeping the observer it replaces.
    explicit StepGate(std::uintptr_t stepId) {
        std::lock_guard<std::mutex> guard(Lock());
        Step() = stepId;
        Holding() = false;
        Released() = false;
        m_previous = SetUiMessageObserver(&StepGate::Observe);
    }
    // Releases first, so a flow thread still held in Observe is let go, then puts the previous
    // observer back.
    ~StepGate() {
        Release();
        SetUiMessageObserver(m_previous);
    }
    bool IsHolding() {
        std::lock_guard<std::mutex> guard(Lock());
        return Holding();
    }
    void Release() {
        std::lock_guard<std::mutex> guard(Lock());
        Released() = true;
        Changed().notify_all();
    }

private:
    // Only message 0x417 whose wParam equals the chosen step is held, and only until the release.
    // The wait gives up the lock, so IsHolding and Release can run while the posting thread is
    // held.
    static void Observe(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
        std::unique_lock<std::mutex> lock(Lock());
        if (message != 0x417 || wParam != Step() || Released())
            return;
        Holding() = true;
        Changed().wait(lock, [] { return Released(); });
        Holding() = false;
    }
    // Created on first use and shared by every gate.
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::condition_variable& Changed() {
        static std::condition_variable changed;
        return changed;
    }
    static std::uintptr_t& Step() {
        static std::uintptr_t step = 0;
        return step;
    }
    static bool& Holding() {
        static bool holding = false;
        return holding;
    }
    static bool& Released() {
        static bool released = false;
        return released;
    }
    UiMessageObserver m_previous = nullptr;
};

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
inline std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A chip whose flash is erased (it runs its ROM loader, so its version is the placeholder and
// any built-in image may be downloaded), quick to re-enumerate.
inline const char* kBlankChip = "[chip]\nreenum_ms = 20\nerase_ms = 5\n";

class WindowFixture : public ::testing::Test {
protected:
    // The directory name carries the process id and the test name, and is cleared first so nothing
    // from an earlier run remains. The current settings and catalogue pointers are saved for
    // TearDown. The catalogue stays null until Settings builds one, and the result directory
    // variable points into the test directory.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("uafw_window_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_savedSettings = g_pSettings;
        m_savedCatalogue = g_pICTypeIni;
        g_pICTypeIni = nullptr;
        g_pSettings = &m_settings;
        g_nProjectType = kProjectFlash;
        g_nBusType = kBusUsb;
        g_ErrCode = 0;
        uafw::SetMessageBoxPort(&m_boxes);
        uafw::SetRestartPort(&m_restart);
        ::setenv("UAFW_RESULT_DIR", m_dir.c_str(), 1);
    }

    // If a window was opened, it is cancelled and pumped for up to 20 s until it has ended, then
    // OnDestroy runs. The window goes before the flow object and the device library. The backend
    // is unset before it is destroyed, so no pointer to it is left installed.
    void TearDown() override {
        if (m_dlg) {
            m_dlg->OnCancel();
            PumpUntil([this] { return m_dlg->Ended(); }, 20000);
            m_dlg->OnDestroy();
        }
        g_pMainDlg = nullptr;
        m_dlg.reset();
        ReleaseFlowObject();
        CCurrentDevice::Instance().Close();
        DeviceLibraryShutdown(0);
        uafw::usb::SetCurrentUsbBackend(nullptr);
        m_backend.reset();
        // Deletes the catalogue that Settings made with new; without Settings it is null and the
        // delete does nothing.
        delete g_pICTypeIni;
        g_pICTypeIni = m_savedCatalogue;
        g_pSettings = m_savedSettings;
        g_ErrCode = 0;
        uafw::SetMessageBoxPort(nullptr);
        uafw::SetRestartPort(nullptr);
        ::unsetenv("UAFW_RESULT_DIR");
        std::error_code ec;
        // The error_code overload keeps a failing removal from throwing in TearDown.
        fs::remove_all(m_dir, ec);
    }

    // The settings text, then the catalogue and the flow object as the program creates them.
    void Settings(const std::string& keys) {
        m_settings.LoadFromText("[Vorlo Config]\n" + keys);
        g_pICTypeIni = new CICTypeIni();
        g_pICTypeIni->ListIniNames();
        g_pICTypeIni->SelectIni();
        g_pICTypeIni->ReadChipTypeInfo();
        CreateFlowObject();
    }

    // One virtual chip per chip.ini text.
    void Chips(const std::vector<std::string>& inis) {
        std::string joined;
        for (std::size_t i = 0; i < inis.size(); ++i) {
            const fs::path state = m_dir / ("chip" + std::to_string(i));
            fs::create_directories(state);
            std::ofstream(state / "chip.ini") << inis[i];
            joined += (joined.empty() ? "" : ":") + state.string();
        }
        std::string error;
        m_backend = uafw::sim::SimBackend::FromStateDirs(joined, error);
        ASSERT_TRUE(m_backend) << error;
        uafw::usb::SetCurrentUsbBackend(m_backend.get());
        ASSERT_TRUE(DeviceLibraryStartup(0));
    }

    // g_pMainDlg is set before OnInitDialog, so anything reaching the window through the global
    // during initialisation finds it.
    void OpenWindow() {
        m_dlg = std::make_unique<CZelkorDlg>(m_view, 0);
        g_pMainDlg = m_dlg.get();
        m_dlg->OnInitDialog();
    }

    // Plays the user-interface thread until `done` holds or `limitMs` of real time passed. A
    // window that waits only for delayed messages gets its virtual time moved on.
    bool PumpUntil(const std::function<bool()>& done, int limitMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < end) {
            m_dlg->OnPumpMessages();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (m_dlg->NoMessagesWaiting())
                continue;
            m_clock.Advance(1);
        }
        return false;
    }

    // Pumps until the worker has nothing left to do and no message waits.
    bool Settle() {
        return PumpUntil([this] {
            const CZynThread* worker = m_dlg->Worker();
            return (worker == nullptr || !worker->Busy()) && m_dlg->NoMessagesWaiting();
        });
    }

    // Uses the same chip<i> layout as Chips.
    fs::path ChipFile(std::size_t chip, const char* name) const {
        return m_dir / ("chip" + std::to_string(chip)) / name;
    }

    // m_clock is declared before m_useClock, which is built from it.
    RecordingClock m_clock;
    uafw::ScopedClock m_useClock{m_clock};
    CIniFile m_settings;
    RecordingView m_view;
    RecordingMessageBox m_boxes;
    FakeRestart m_restart;
    std::unique_ptr<uafw::sim::SimBackend> m_backend;
    // Declared after m_view, which it is given, so it is destroyed first; TearDown resets it even
    // earlier.
    std::unique_ptr<CZelkorDlg> m_dlg;
    fs::path m_dir;

private:
    // Both are restored in TearDown.
    CIniFile* m_savedSettings = nullptr;
    CICTypeIni* m_savedCatalogue = nullptr;
};

}  // namespace wintest
