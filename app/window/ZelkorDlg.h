// SPDX-License-Identifier: MIT
#pragma once
// The main window's logic: its fields, the handlers of the window messages the flows post, the
// device list, the busy state, device arrival and removal, OK and Cancel, and (ZelkorDlgStart.cpp)
// the Start command with the verdict handling. It draws through the dialog port
// (platform/DialogView.h) and never touches a device itself: device work is posted to the
// download worker (CZynThread).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ResultFiles.h"
#include "app/wakeup/WakeUpThread.h"
#include "app/window/FirmwareVersionCheck.h"
#include "app/window/WindowHistory.h"
#include "app/window/WindowMessageQueue.h"
#include "app/window/ZynThread.h"
#include "flow/DeviceListView.h"
#include "platform/DialogView.h"
#include "platform/Event.h"
#include "platform/HotplugWatcher.h"
#include "platform/UiLink.h"

// Texts of the window.
inline constexpr const char* kWindowTitle = "USB Audio FW Update Tool";
inline constexpr const char* kNoUsbAudio = "No USB Audio";
inline constexpr const char* kVerdictPass = "PASS";
inline constexpr const char* kVerdictFail = "FAIL";
inline constexpr const char* kVerdictNone = "N/A";
inline constexpr const char* kSearchingText = "Searching for the USB audio device…";
inline constexpr const char* kStopQuestion = "Stop the download?";
inline constexpr const char* kStoppingText = "Stopping…";
inline constexpr const char* kStoppedText = "Stopped by the operator";
inline constexpr const char* kNoBuiltinImageText =
    "no built-in image for this chip's memory: choose an image file";
inline constexpr const char* kChooseImageText = "Choose image…";
inline constexpr const char* kUseBuiltinImageText = "Use built-in image";

// Result state: what the last download ended with.
enum ResultState : std::int32_t { kResultNone = 0, kResultPass = 1, kResultFail = 2 };

// How often the device notifications are collected while the window is open (real time).
inline constexpr std::uint32_t kHotplugPollMs = 100;
// A Start that finds the worker busy with a device request tries again after this time.
inline constexpr std::uint32_t kStartRetryMs = 20;
// The progress bar is drawn at most this often (its ends at once), so that painting it never
// holds up the event loop during a download.
inline constexpr std::uint32_t kProgressPeriodMs = 50;
// How many characters of an image file's path the image text shows.
inline constexpr std::size_t kImagePathChars = 32;

class CZelkorDlg final : public CMainWindowLink,
                         public IDeviceListView,
                         public IDownloadWindow,
                         public uafw::IDialogInput {
public:
    // `hotplugPollMs` 0 leaves collecting the device notifications to the caller (tests).
    explicit CZelkorDlg(uafw::IDialogView& view, std::uint32_t hotplugPollMs = kHotplugPollMs);
    ~CZelkorDlg() override;
    CZelkorDlg(const CZelkorDlg&) = delete;
    CZelkorDlg& operator=(const CZelkorDlg&) = delete;

    // ---- input from the view -----------------------------------------------------------------
    void OnInitDialog() override;
    void OnCommand(int controlId) override;
    void OnDeviceListSelected() override;
    void OnFileDropped(const std::string& path) override;
    void OnOK() override;
    void OnCancel() override;
    void OnPumpMessages() override;
    void OnDestroy() override;

    // ---- what the flows see (any thread) ------------------------------------------------------
    int PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    void SetDeviceInfo(std::int32_t port, std::int32_t hub) override;
    void SetVerdictText(const std::string& text) override;

    // ---- the device list as the device flow fills it (any thread) -----------------------------
    void ResetAutoRunEvent() override { m_autoRunEvent.Reset(); }
    void SetAutoRunEvent() override { m_autoRunEvent.Set(); }
    void ClearDeviceList() override;
    int AddDeviceListItem(const std::string& text) override;
    int AddDeviceListEntry(const std::string& identity, std::uint32_t port,
                           std::uint32_t hub) override;
    void SelectDeviceListItem(int position) override;
    std::string DeviceListItemText(int position) const override;
    std::string DeviceIdentityText() const override;
    void SetDeviceIdentityText(const std::string& text) override;
    void GetDeviceInfo(std::int32_t& port, std::int32_t& hub) const override;

    // ---- what the worker reads (any thread) ---------------------------------------------------
    std::int32_t LoopTest() const override { return m_nLoopTest; }
    std::int32_t LoopCountLeft() const override { return m_nLoopCount.load(); }
    bool BuiltinImageChosen() const override { return m_bBuiltinDownload.load(); }

    // ---- handlers (user-interface thread)
    // --------------------------------------------------------- The Start command (control 1003).
    void OnBnClickedButtonStart();
    // A device arrived or was removed.
    void OnDeviceChange(const CDeviceChange& change);
    // Takes the image file for the next downloads (the file dialog and a dropped file come here);
    // false with the reason in the status when it cannot be used.
    bool ChooseImageFile(const std::string& path);
    // Returns to the built-in image of the chip.
    void UseBuiltinImage();

    // ---- state, for the view's owner and for tests ------------------------------------------
    bool Held() const { return m_bHeld != 0; }
    bool Running() const { return m_bRunning != 0; }
    // True from a Start that posted a download until its verdict (or the end without one).
    bool Downloading() const { return m_bDownloading; }
    // The image file chosen for the downloads; empty for the built-in image.
    const std::string& ImageFile() const { return m_strImageFile; }
    bool DeviceReady() const { return m_bDeviceReady != 0; }
    std::int32_t ResultStateValue() const { return m_nResultState; }
    // The verdict of the last download (kResultNone before the first); unlike the result state
    // it is not cleared when the device goes.
    std::int32_t LastDownloadVerdict() const { return m_nLastVerdict; }
    bool AutoStartArmed() const { return m_bAutoStart != 0; }
    bool AutoRunEventSet() const { return m_autoRunEvent.IsSet(); }
    bool HasWorker() const { return m_pWorker != nullptr; }
    bool HasWakeUpThread() const { return m_pWakeUp != nullptr; }
    // True once the window asked the view to end.
    bool Ended() const { return m_bEnded; }
    const std::string& VerdictText() const { return m_strVerdict; }
    const std::string& StatusText() const { return m_strStatus; }
    // The worker, while the window has one (tests wait for it to go idle).
    const CZynThread* Worker() const { return m_pWorker.get(); }
    // True when no window message is waiting to be handled.
    bool NoMessagesWaiting() const { return m_queue.Empty(); }

private:
    // Window messages.
    void WindowProc(const CWindowMessage& message);
    void OnShowProgress(std::uintptr_t position);
    void OnShowStepText(std::uintptr_t id);
    void OnDeviceState(const CWindowMessage& message);
    void OnDownloadSuccess(const CWindowMessage& message);
    void OnDownloadFailure(const CWindowMessage& message);
    void OnCloseWindow();
    void OnBuiltinImageRefused();

    // Start command steps (ZelkorDlgStart.cpp).
    bool RecreateFlowForStart();
    bool PrepareBuiltinImage();
    bool PrepareFileImage();
    bool ReadLoopCount();
    bool AskPassword();
    bool OpenResultFile();
    // Writes the verdict into Result.txt by the result-file setting and closes it; false when
    // the file could not be written.
    bool FinishResultFile(bool pass, const CDeviceSnapshot& device);
    // Writes every verdict file the window keeps with one verdict: each is opened first, and when
    // one cannot be, all of them say fail. Returns the verdict written (false for fail);
    // `unwritten` names the file that could not be written.
    bool RecordVerdict(bool pass, const CDeviceSnapshot& device, std::string& unwritten);
    // Asks once whether the running download shall stop; on Yes it is asked to stop and the
    // status says so at once. True when the download is stopping.
    bool ConfirmStop();
    // The failure text of a failed download: the operator's stop or a chip that left during a
    // step name the cause, whatever the flow reported after it.
    std::string FailureCause(std::int32_t id) const;
    // A download that fails while its chip is no longer on its port failed because the chip
    // left, also when the failure came before the window heard of the removal.
    void NoteDeviceGoneAtFailure();
    // Shows a failed verdict that no flow reported (a verdict file that cannot be written, an
    // image that cannot be loaded): FAIL, the reason as status, the result code non-zero.
    void ShowLocalFailure(const std::string& reason);

    // Copies the fields into the controls (save = false) or the editable controls into the
    // fields (save = true).
    void UpdateData(bool save);
    // Stores the busy state and enables or disables the controls that depend on it.
    void SetBusyState(std::int32_t held, std::int32_t running);
    void SetVerdict(const std::string& text);
    // Draws the progress bar position: at most every kProgressPeriodMs and only on a change; the
    // ends (0 and 100) at once. A position held back is drawn when its time comes.
    void ShowProgress(int position);
    void FlushProgress();
    // Posts to the window's own queue, optionally after a delay (clock port).
    void PostSelf(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
                  std::uint32_t delayMs = 0);
    void PostToWorker(std::uint32_t message, std::uintptr_t wParam = 0);
    // Asks the worker to end and forgets it; its end closes the window.
    void QuitWorker();
    // Stops the audio wake-up thread when "RTD3" started one.
    void StopWakeUp();
    // What the flow object says about the device now (on the posting thread).
    std::shared_ptr<const CDeviceSnapshot> TakeSnapshot() const;
    void NoteListChanged();

    uafw::IDialogView& m_view;
    const std::uint32_t m_hotplugPollMs;
    CWindowMessageQueue m_queue;

    // Fields exchanged with the controls.
    std::string m_strImageText;
    // The image file the operator chose (empty: the built-in image), its project type, and the
    // built-in image's text as the last device take-up gave it.
    std::string m_strImageFile;
    std::int32_t m_nImageFileProjectType = 0;
    std::string m_strBuiltinImageText;
    // The operator returned to the built-in image ("Use built-in image").
    bool m_bBuiltinChosen = false;
    // The download posted by Start uses the built-in image (read by the worker).
    std::atomic<bool> m_bBuiltinDownload{true};
    std::string m_strVersion;
    std::string m_strVerdict = kVerdictNone;
    std::string m_strStatus = "Static";
    std::string m_strSerial = "Static";
    std::string m_strLeft = "Left : 0";
    std::atomic<std::int32_t> m_nLoopCount{1};
    std::int32_t m_nLoopTest = 0;

    std::int32_t m_bIdentityCheckPassed = 1;
    std::int32_t m_bDeviceReady = 0;
    std::int32_t m_bHeld = 0;
    std::int32_t m_bRunning = 0;
    std::int32_t m_bAutoStart = 0;
    std::int32_t m_nResultFileSetting = 0;
    std::int32_t m_nLogType = 0;
    std::int32_t m_nResultState = kResultNone;
    std::int32_t m_nLastVerdict = kResultNone;
    std::string m_strLastFailure;
    bool m_bEnded = false;
    bool m_bDestroyed = false;
    // A download is under way (Start posted it, no verdict yet); the operator asked it to stop.
    bool m_bDownloading = false;
    bool m_bStopping = false;
    // The step text id the flow last reported during the download (0 = none yet), and the step
    // during which the chosen device left the bus, when it left while not being reset.
    std::uintptr_t m_nStepId = 0;
    std::string m_strLeftDuring;

    // The progress bar: the position drawn, the one waiting, when it was last drawn.
    int m_nShownProgress = -1;
    int m_nWantedProgress = 0;
    std::uint64_t m_nProgressDrawnMs = 0;
    bool m_bProgressFlushPosted = false;

    // Saved across the re-creation of the flow object by the Start command.
    std::uint32_t m_hSavedDevice = 0;
    std::int32_t m_nSavedEntry = -1;
    std::int32_t m_nSavedOrdinal = -1;
    std::int32_t m_nSavedOtpUsedSize = 0;
    // The version parts of the built-in image and of the device, as the last device take-up
    // recorded them.
    VersionParts m_imageVersion{};
    VersionParts m_deviceVersion{};

    CResultFile m_resultFile;
    // The history record of the running download and this station's day.
    CWindowHistory m_history;
    uafw::Event m_autoRunEvent{uafw::Event::Mode::kManualReset};

    // One entry of the device list: the device's identity, the text the list shows (identity,
    // port path, serial number) and its port and hub.
    struct ListEntry {
        std::string identity;
        std::string shown;
        std::uint32_t port = 0;
        std::uint32_t hub = 0;
    };
    // The device list, the identity text and the device value pair, shared with the worker.
    mutable std::mutex m_listLock;
    std::vector<ListEntry> m_listItems;
    int m_nListSelected = -1;
    bool m_bListChangePosted = false;
    std::string m_strDeviceIdentity;
    std::int32_t m_nDevPort = 0;
    std::int32_t m_nDevHub = 0;
    std::optional<std::string> m_pendingVerdict;

    std::unique_ptr<CZynThread> m_pWorker;
    // The audio wake-up thread while "RTD3" is set.
    std::unique_ptr<CWakeUpThread> m_pWakeUp;
    // Workers asked to quit; they end on their own and are joined when the window goes.
    std::vector<std::unique_ptr<CZynThread>> m_retiredWorkers;

    // Hands device notifications to the window's queue while the window lives.
    struct NotificationSink {
        std::mutex lock;
        CZelkorDlg* window = nullptr;
    };
    std::shared_ptr<NotificationSink> m_pSink;
    uafw::HotplugWatcher m_hotplug;
};
