// SPDX-License-Identifier: MIT
#include "app/window/ZelkorDlg.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/AppVersion.h"
#include "app/ResultMessages.h"
#include "app/UsbBackendChoice.h"
#include "app/window/ImageFileCheck.h"
#include "app/window/WindowMessages.h"
#include "config/ICTypeIni.h"
#include "config/Settings.h"
#include "device/DeviceApi.h"
#include "flow/DevFlow.h"
#include "flow/FlowFactory.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/OperationLog.h"
#include "platform/usb/UsbBackend.h"

namespace {

constexpr std::int32_t kCheckDeviceInfoOk = 41906;
// Internal: the delayed end of the window after the close message.
constexpr std::uint32_t kMsgEndDialog = 0x4F4;
// The version control takes control 1004's place: 8 pixels right of its left edge, 200 pixels
// beyond its right edge.
constexpr int kVersionLeftInset = 8;
constexpr int kVersionRightExtra = 200;
constexpr int kStatusMoveUp = 35;
constexpr int kWindowShrink = 40;
constexpr std::uint32_t kCloseDelayMs = 128;
constexpr std::uint32_t kArrivalRetryMs = 100;
constexpr int kVerdictFontHeight = 24;
constexpr int kVerdictFontWeight = 700;

std::string Format(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof(text), format, args...);
    return text;
}

bool ChipCodeShowsNote(std::uint8_t code) {
    return code == 10 || code == 15;
}

bool IdentityCheckSet() {
    return ReadSettingInt(0, "CheckVIDPID_INI") != 0 || ReadSettingInt(0, "CheckVIDPID_BIN") != 0;
}

// Where a device sits: its port path and its USB serial-number text, found by its port and hub.
struct DevicePlace {
    std::string location;
    std::string serial;
};

DevicePlace DevicePlaceAt(std::uint32_t port, std::uint32_t hub) {
    DevicePlace place;
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    if (backend == nullptr)
        return place;
    for (const uafw::usb::UsbDeviceInfo& info : backend->Enumerate()) {
        if (info.parentPort == port && info.parentNodeId == hub) {
            place.location = info.locationPath;
            uafw::usb::UsbOsIdentity identity;
            if (backend->OsIdentity(info.nodeId, identity))
                place.serial = identity.serial;
            break;
        }
    }
    return place;
}

std::string SerialNumberAt(std::uint32_t port, std::uint32_t hub) {
    return DevicePlaceAt(port, hub).serial;
}

// The step texts during which a download resets the chip on purpose: it leaves the bus and comes
// back, so its departure then is no unplug. Before the first step text the download resets the
// chip into its ROM loader.
bool StepResetsTheChip(std::uintptr_t step) {
    return step == 0 || step == 41718 || step == 41724;
}

}  // namespace

CZelkorDlg::CZelkorDlg(uafw::IDialogView& view, std::uint32_t hotplugPollMs)
    : m_view(view), m_hotplugPollMs(hotplugPollMs), m_pSink(std::make_shared<NotificationSink>()) {
    m_pSink->window = this;
}

CZelkorDlg::~CZelkorDlg() {
    OnDestroy();
}

// ---- initialisation --------------------------------------------------------------------------

void CZelkorDlg::OnInitDialog() {
    LogScope scope("CZelkorDlg::OnInitDialog");
    m_view.SetTitle(std::string(kWindowTitle) + " " + g_szAppVersion +
                    CUsbBackendChoice::TitleSuffix());
    m_view.SetVerdictFont(kVerdictFontHeight, kVerdictFontWeight);
    m_view.ShowControl(uafw::ctl::kChipNote, false);

    m_nLoopTest = ReadSettingInt(0, "Loop Test");
    if (m_nLoopTest != 0) {
        for (int id : {uafw::ctl::kLoopCount, uafw::ctl::kTotal, uafw::ctl::kLeft})
            m_view.ShowControl(id, true);
    }

    // Device arrival and removal reach the window as queued messages, whichever thread collects
    // them.
    std::weak_ptr<NotificationSink> sink = m_pSink;
    m_hotplug.Start(
        [sink](uafw::usb::HotplugEvent event, const uafw::usb::UsbDeviceInfo& info) {
            auto alive = sink.lock();
            if (!alive)
                return;
            std::lock_guard<std::mutex> guard(alive->lock);
            if (alive->window == nullptr)
                return;
            auto change = std::make_shared<CDeviceChange>();
            change->arrived = event == uafw::usb::HotplugEvent::Arrived;
            change->nodeId = info.nodeId;
            change->location = info.locationPath;
            change->port = info.parentPort;
            change->hub = info.parentNodeId;
            CWindowMessage message{kWmDeviceChange, 0, 0, nullptr, change};
            alive->window->m_queue.Post(std::move(message));
            alive->window->m_view.RequestPump(0);
        },
        m_hotplugPollMs);

    m_nLogType = ReadSettingInt(0, "LogType");
    if (!m_pWorker) {
        m_pWorker = std::make_unique<CZynThread>(this);
        m_pWorker->CreateThread();
    }

    if (ReadSettingInt(0, "RTD3") != 0 && !m_pWakeUp) {
        m_pWakeUp = CWakeUpThread::ForWindow();
        if (m_pWakeUp && !m_pWakeUp->CreateThread())
            m_pWakeUp.reset();
    }

    SetBusyState(0, 0);

    m_autoRunEvent.Reset();
    g_pDeviceListView = this;
    // The devices are looked for on the worker, so that the window is shown at once however
    // slowly a device answers; the device-state message it posts follows this initialisation.
    m_strStatus = kSearchingText;
    PostToWorker(kReqFindDefault);

    m_bAutoStart = ReadSettingInt(0, "AutoRun");
    m_nResultFileSetting = ReadSettingInt(0, "SaveResultToFile");

    m_view.SetControlText(uafw::ctl::kAudioIcLabel, "Audio IC:");
    m_view.ShowControl(uafw::ctl::kFwVersionLabel, false);
    m_view.ShowControl(uafw::ctl::kHiddenEdit, false);
    for (int id : {uafw::ctl::kStatusLabel, uafw::ctl::kStatus}) {
        uafw::DialogRect rect = m_view.ControlRect(id);
        rect.y -= kStatusMoveUp;
        m_view.SetControlRect(id, rect);
    }
    m_view.ShrinkHeight(kWindowShrink);
    // This station's day from the history: on the status row, right-aligned in its last part.
    uafw::DialogRect today = m_view.ControlRect(uafw::ctl::kStatus);
    today.x += today.width - today.width * 2 / 5;
    today.width = today.width * 2 / 5;
    m_view.SetControlRect(uafw::ctl::kHistoryToday, today);
    m_view.SetControlText(uafw::ctl::kHistoryToday, m_history.TodayText());
    m_view.SetControlText(uafw::ctl::kFwVersionLabel, "Fw Version");
    m_view.ShowControl(uafw::ctl::kGetVersion, false);
    const uafw::DialogRect button = m_view.ControlRect(uafw::ctl::kGetVersion);
    const int left = button.x + kVersionLeftInset;
    const int right = button.x + button.width + kVersionRightExtra;
    m_view.SetControlRect(uafw::ctl::kVersion,
                          uafw::DialogRect{left, button.y, right - left, button.height});
    // With "SaveSN" the operator types the serial number that is patched into the image.
    m_view.SetReadOnly(uafw::ctl::kSerial, ReadSettingInt(0, "SaveSN") == 0);
    // An image file instead of the built-in image.
    m_view.SetControlText(uafw::ctl::kBrowser, kChooseImageText);
    m_view.ShowControl(uafw::ctl::kBrowser, true);
    m_view.SetControlText(uafw::ctl::kBuiltinImage, kUseBuiltinImageText);
    m_view.ShowControl(uafw::ctl::kBuiltinImage, true);
    m_view.EnableControl(uafw::ctl::kBuiltinImage, false);
    UpdateData(false);
}

// ---- messages --------------------------------------------------------------------------------

int CZelkorDlg::PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    CWindowMessage posted{message, wParam, lParam, nullptr, nullptr};
    if (message == kMsgShowDeviceState || message == kMsgShowSuccess || message == kMsgShowFailure)
        posted.device = TakeSnapshot();
    m_queue.Post(std::move(posted));
    m_view.RequestPump(0);
    return 1;
}

void CZelkorDlg::PostSelf(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                          std::uint32_t delayMs) {
    CWindowMessage posted{message, wParam, lParam, nullptr, nullptr};
    if (delayMs == 0) {
        m_queue.Post(std::move(posted));
        m_view.RequestPump(0);
    } else {
        m_queue.PostDelayed(std::move(posted), delayMs);
        m_view.RequestPump(delayMs);
    }
}

std::shared_ptr<const CDeviceSnapshot> CZelkorDlg::TakeSnapshot() const {
    auto snapshot = std::make_shared<CDeviceSnapshot>();
    if (g_pFlow == nullptr)
        return snapshot;
    const CFlowConfigLayer& flow = *g_pFlow;
    snapshot->fwVersion = flow.m_strFwVersion;
    snapshot->connection = flow.m_strConnection;
    snapshot->manufacturer = flow.m_strDevManufacturer;
    if (ReadSettingInt(0, "SN Address") != 0)
        snapshot->serial = SerialNumberAt(flow.m_dwPort, flow.m_dwHub);
    snapshot->imageText = flow.m_ImageRecord.m_strImageFile.empty()
                              ? flow.m_strUpdateFwVersion
                              : flow.m_ImageRecord.m_strImageFile;
    snapshot->builtinText = flow.m_strUpdateFwVersion;
    snapshot->listCheck = flow.m_nListCheck;
    snapshot->vid = flow.m_wVid;
    snapshot->pid = flow.m_wPid;
    snapshot->rev = flow.m_wRev;
    snapshot->chipCode = CMpFlow::CatalogueChipCode();
    snapshot->imageVersion = flow.m_imageVersion.parts;
    snapshot->deviceVersion = flow.m_deviceVersion.parts;
    snapshot->otpUsedSize = flow.m_iOtpUsedSize;
    return snapshot;
}

void CZelkorDlg::OnPumpMessages() {
    while (std::optional<CWindowMessage> message = m_queue.Take())
        WindowProc(*message);
    if (std::optional<std::uint32_t> due = m_queue.NextDueIn())
        m_view.RequestPump(*due);
}

void CZelkorDlg::WindowProc(const CWindowMessage& message) {
    if (m_bDestroyed)
        return;
    switch (message.message) {
        case kMsgCloseWindow:
            OnCloseWindow();
            break;
        case kMsgEndDialog:
            m_bEnded = true;
            m_view.EndDialog(kIdCancel);
            break;
        case kMsgShowProgress:
            OnShowProgress(message.wParam);
            break;
        case kMsgShowFailure:
            OnDownloadFailure(message);
            break;
        case kMsgShowSuccess:
            OnDownloadSuccess(message);
            break;
        case kMsgShowStepText:
            OnShowStepText(message.wParam);
            break;
        case kMsgShowDeviceState:
            OnDeviceState(message);
            break;
        case kWmCommand:
            OnCommand(static_cast<int>(message.wParam));
            break;
        case kWmClose:
            OnCancel();
            break;
        case kWmDeviceChange:
            if (message.change)
                OnDeviceChange(*message.change);
            break;
        case kMsgSetLeftText:
            m_strLeft = Format("Left : %d", static_cast<int>(message.wParam));
            break;
        case kMsgDisableStart:
            // The download runs on the chip: the Start button is its Stop button now.
            SetBusyState(m_bHeld, m_bRunning);
            break;
        case kMsgBuiltinImageRefused:
            OnBuiltinImageRefused();
            break;
        case kMsgFlushProgress:
            m_bProgressFlushPosted = false;
            FlushProgress();
            break;
        case kMsgDeviceListChanged: {
            std::vector<std::string> items;
            int selected = -1;
            {
                std::lock_guard<std::mutex> guard(m_listLock);
                for (const ListEntry& entry : m_listItems)
                    items.push_back(entry.shown);
                selected = m_nListSelected;
                m_bListChangePosted = false;
            }
            m_view.SetDeviceList(items, selected);
            break;
        }
        default:
            // Other user messages (for example 0x41F after a device was opened) do nothing.
            break;
    }
}

void CZelkorDlg::OnCloseWindow() {
    // The window ends 128 ms after the worker's close message.
    PostSelf(kMsgEndDialog, 0, 0, kCloseDelayMs);
}

void CZelkorDlg::OnShowProgress(std::uintptr_t position) {
    ShowProgress(static_cast<int>(std::min<std::uintptr_t>(position, 100)));
}

void CZelkorDlg::ShowProgress(int position) {
    m_nWantedProgress = position;
    FlushProgress();
}

void CZelkorDlg::FlushProgress() {
    if (m_nWantedProgress == m_nShownProgress)
        return;
    const std::uint64_t now = uafw::Clock().NowMs();
    const bool end = m_nWantedProgress == 0 || m_nWantedProgress == 100;
    const std::uint64_t due = m_nProgressDrawnMs + kProgressPeriodMs;
    if (!end && m_nShownProgress >= 0 && now < due) {
        if (!m_bProgressFlushPosted) {
            m_bProgressFlushPosted = true;
            PostSelf(kMsgFlushProgress, 0, 0, static_cast<std::uint32_t>(due - now));
        }
        return;
    }
    m_nShownProgress = m_nWantedProgress;
    m_nProgressDrawnMs = now;
    m_view.SetProgress(m_nShownProgress);
}

void CZelkorDlg::OnShowStepText(std::uintptr_t id) {
    if (id != 0 && m_bDownloading)
        m_nStepId = id;
    // Once the operator asked the download to stop, the status says so until it has.
    if (id != 0 && !m_bStopping)
        m_strStatus = ResultMessageText(static_cast<std::int32_t>(id));
    {
        // A verdict text a flow wrote directly (the serial-number countdown).
        std::lock_guard<std::mutex> guard(m_listLock);
        if (m_pendingVerdict) {
            m_strVerdict = *m_pendingVerdict;
            m_pendingVerdict.reset();
        }
    }
    UpdateData(false);
}

void CZelkorDlg::SetVerdictText(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_listLock);
    m_pendingVerdict = text;
}

void CZelkorDlg::OnDeviceState(const CWindowMessage& message) {
    static const CDeviceSnapshot kNoSnapshot;
    const CDeviceSnapshot& device = message.device ? *message.device : kNoSnapshot;
    m_bIdentityCheckPassed = 1;
    if (static_cast<std::int32_t>(message.wParam) == kCheckDeviceInfoOk) {
        m_strVersion = ReadSettingInt(0, "BCDType") != 0 ? Format("Current FW: 0x%04x", device.rev)
                                                         : "Current FW: " + device.fwVersion;
        m_strStatus = device.connection;
        if (m_nResultState == kResultPass)
            m_strStatus = "Download Succeed";
        else if (m_nResultState == kResultFail)
            m_strStatus = m_strLastFailure;
        m_view.ShowControl(uafw::ctl::kChipNote, ChipCodeShowsNote(device.chipCode));
        m_strSerial = ReadSettingInt(0, "SN Address") != 0 ? device.serial : device.manufacturer;
        m_bDeviceReady = 1;
        m_imageVersion = device.imageVersion;
        m_deviceVersion = device.deviceVersion;
    } else {
        m_strVersion = "Current FW: N/A";
        m_view.SetControlText(uafw::ctl::kChipNote, "N/A");
        m_view.ShowControl(uafw::ctl::kChipNote, false);
        m_strStatus = kNoUsbAudio;
        // A verdict stays until the next Start when the device is gone afterwards: a FAIL (pulled
        // out during the download) so that the operator sees the chip was not programmed, a PASS
        // (pulled right after it) so that the window agrees with the result files.
        if (m_nLastVerdict == kResultNone)
            SetVerdict(kVerdictNone);
        m_strSerial.clear();
        m_bDeviceReady = 0;
    }
    m_strBuiltinImageText = device.builtinText;
    // An image file the operator chose stays the image until "Use built-in image", which makes
    // the built-in image the one shown whatever file name the flow object still carries.
    if (m_strImageFile.empty())
        m_strImageText = m_bBuiltinChosen ? device.builtinText : device.imageText;
    // A download that ends without a verdict (the device could not be opened again) ends here.
    m_bDownloading = false;
    m_bStopping = false;
    if (m_bDeviceReady != 0) {
        m_view.SetControlText(uafw::ctl::kHiddenEdit, "");
        m_bIdentityCheckPassed = device.listCheck;
        if (m_bIdentityCheckPassed != 0 && IdentityCheckSet() && m_bAutoStart != 0 &&
            message.lParam == 0) {
            PostSelf(kWmCommand, uafw::ctl::kStart, 0,
                     static_cast<std::uint32_t>(ReadSettingInt(0, "AutoRunDelay")));
            m_bAutoStart = 0;
        }
    }
    SetBusyState(0, 0);
    UpdateData(false);
    PostSelf(kMsgShowProgress, 0, 0);
}

// ---- busy state and controls ---------------------------------------------------------------

void CZelkorDlg::SetBusyState(std::int32_t held, std::int32_t running) {
    m_bHeld = held;
    m_bRunning = running;
    if (running == 0) {
        m_bDownloading = false;
        m_bStopping = false;
    }
    const bool identityOk = m_bIdentityCheckPassed != 0 || !IdentityCheckSet();
    const bool enable = running == 0 && m_bDeviceReady != 0 && identityOk;
    for (int id : {uafw::ctl::kGetVersion, uafw::ctl::kChipNote, uafw::ctl::kVersion})
        m_view.EnableControl(id, enable);
    // While a download runs, the Start button is its Stop button (until the operator used it).
    const bool stoppable = running != 0 && m_bDownloading && !m_bStopping;
    m_view.SetControlText(uafw::ctl::kStart, m_bDownloading ? "Stop" : "Start");
    m_view.EnableControl(uafw::ctl::kStart, enable || stoppable);
    m_view.EnableControl(uafw::ctl::kBrowser, running == 0);
    m_view.EnableControl(uafw::ctl::kBuiltinImage, running == 0 && !m_strImageFile.empty());
    ShowProgress(0);
}

void CZelkorDlg::SetVerdict(const std::string& text) {
    m_strVerdict = text;
}

void CZelkorDlg::UpdateData(bool save) {
    if (save) {
        m_strSerial = m_view.ControlText(uafw::ctl::kSerial);
        return;
    }
    m_view.SetControlText(uafw::ctl::kImageText, m_strImageText);
    m_view.SetControlText(uafw::ctl::kVersion, m_strVersion);
    m_view.SetControlText(uafw::ctl::kVerdict, m_strVerdict);
    // Green for a pass, red for a failure; no verdict yet is neutral, not a failure.
    m_view.SetVerdictBackground(m_strVerdict == kVerdictPass   ? uafw::VerdictBackground::Green
                                : m_strVerdict == kVerdictFail ? uafw::VerdictBackground::Red
                                                               : uafw::VerdictBackground::Neutral);
    m_view.SetControlText(uafw::ctl::kStatus, m_strStatus);
    m_view.SetControlText(uafw::ctl::kSerial, m_strSerial);
    m_view.SetControlText(uafw::ctl::kLeft, m_strLeft);
    m_view.SetControlText(uafw::ctl::kLoopCount, std::to_string(m_nLoopCount.load()));
}

// ---- commands ----------------------------------------------------------------------------------

void CZelkorDlg::OnCommand(int controlId) {
    switch (controlId) {
        case uafw::ctl::kStart:
            OnBnClickedButtonStart();
            break;
        case uafw::ctl::kBrowser:
            if (m_bRunning == 0) {
                if (std::optional<std::string> path = m_view.RunFileDialog(kChooseImageText))
                    ChooseImageFile(*path);
            }
            break;
        case uafw::ctl::kBuiltinImage:
            UseBuiltinImage();
            break;
        default:
            break;
    }
}

void CZelkorDlg::OnFileDropped(const std::string& path) {
    if (m_bRunning == 0)
        ChooseImageFile(path);
}

bool CZelkorDlg::ChooseImageFile(const std::string& path) {
    if (m_bRunning != 0 || path.empty())
        return false;
    std::int32_t configAddress = 0;
    if (g_pICTypeIni != nullptr)
        g_pICTypeIni->GetVendorValue("ConfigAddress", configAddress);
    const CImageFileFacts facts =
        InspectImageFile(path, static_cast<std::uint32_t>(std::max(configAddress, 0)));
    const std::string name = ElideMiddle(path, kImagePathChars);
    if (!facts.usable) {
        // The image in use stays; the status says why the file cannot be.
        m_strStatus = facts.reason + " " + name;
        UpdateData(false);
        return false;
    }
    m_strImageFile = path;
    m_bBuiltinChosen = false;
    m_nImageFileProjectType = facts.projectType;
    m_strImageText =
        name + "  " + (facts.version.empty() ? "" : "FW " + facts.version + "  ") + facts.memory;
    // The status line has room for what the image text may have to cut.
    m_strStatus = "Image file " + std::filesystem::path(path).filename().string() +
                  (facts.version.empty() ? "" : ", FW " + facts.version) + ", " + facts.memory;
    SetBusyState(m_bHeld, m_bRunning);
    UpdateData(false);
    return true;
}

void CZelkorDlg::UseBuiltinImage() {
    if (m_bRunning != 0)
        return;
    m_strImageFile.clear();
    m_bBuiltinChosen = true;
    m_strImageText = m_strBuiltinImageText;
    SetBusyState(m_bHeld, m_bRunning);
    UpdateData(false);
}

void CZelkorDlg::OnDeviceListSelected() {
    const int selected = m_view.SelectedDeviceListItem();
    if (selected < 0)
        return;
    m_nResultState = kResultNone;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_nListSelected = selected;
        if (selected < static_cast<int>(m_listItems.size())) {
            // The chip is taken up by its port: two chips of one identity are two entries.
            const ListEntry& entry = m_listItems[static_cast<std::size_t>(selected)];
            m_strDeviceIdentity = entry.identity;
            m_nDevPort = static_cast<std::int32_t>(entry.port);
            m_nDevHub = static_cast<std::int32_t>(entry.hub);
        } else {
            m_strDeviceIdentity.clear();
        }
    }
    // The worker stores the entry in the flow object on its own thread.
    PostToWorker(kReqSelChanged, static_cast<std::uintptr_t>(selected));
    SetBusyState(0, 1);
}

void CZelkorDlg::OnOK() {
    OnCancel();
}

void CZelkorDlg::OnCancel() {
    // Closing during a download asks as Stop does; No keeps the window and the download.
    if (m_bDownloading && !ConfirmStop())
        return;
    QuitWorker();
    StopWakeUp();
}

bool CZelkorDlg::ConfirmStop() {
    if (m_bStopping)
        return true;
    const uafw::MsgBoxResult answer = uafw::MessageBoxPort().Show(
        kStopQuestion, "Stop", uafw::MsgBoxButtons::YesNo, uafw::MsgBoxResult::No);
    // The download may have ended while the question was open.
    if (answer != uafw::MsgBoxResult::Yes || !m_bDownloading)
        return answer == uafw::MsgBoxResult::Yes;
    m_bStopping = true;
    SetStop(true);
    m_strStatus = kStoppingText;
    SetBusyState(m_bHeld, m_bRunning);
    UpdateData(false);
    return true;
}

void CZelkorDlg::StopWakeUp() {
    if (ReadSettingInt(0, "RTD3") != 0 && m_pWakeUp)
        m_pWakeUp->Stop();
    m_pWakeUp.reset();
}

void CZelkorDlg::QuitWorker() {
    if (m_pWorker) {
        SetStop(true);
        m_pWorker->PostThreadMessage(kReqQuit, 0, 0);
        m_retiredWorkers.push_back(std::move(m_pWorker));
    } else if (!m_bEnded) {
        PostSelf(kMsgCloseWindow);
    }
}

void CZelkorDlg::PostToWorker(std::uint32_t message, std::uintptr_t wParam) {
    if (m_pWorker)
        m_pWorker->PostThreadMessage(message, wParam, 0);
}

// ---- device arrival and removal ---------------------------------------------------------------

void CZelkorDlg::OnDeviceChange(const CDeviceChange& change) {
    if (change.arrived) {
        if (m_bRunning != 0 || m_bHeld != 0)
            return;
        if (m_pWorker && m_pWorker->Busy()) {
            // The worker still has a device open for an earlier request: look again shortly, so
            // that the new device is listed once the worker is done.
            CWindowMessage again{kWmDeviceChange, 0, 0, nullptr,
                                 std::make_shared<CDeviceChange>(change)};
            m_queue.PostDelayed(std::move(again), kArrivalRetryMs);
            m_view.RequestPump(kArrivalRetryMs);
            return;
        }
        m_strStatus = "Device Opened";
        UpdateData(false);
        PostToWorker(kReqRefresh, 0);
        return;
    }
    std::int32_t port = 0;
    std::int32_t hub = 0;
    GetDeviceInfo(port, hub);
    const bool chosen = static_cast<std::uint32_t>(port) == change.port &&
                        static_cast<std::uint32_t>(hub) == change.hub;
    if (chosen && (m_bRunning != 0 || m_bHeld != 0)) {
        // The device of the running download left. Outside the steps that reset it, it was
        // pulled out: whatever fails after this, that is the cause.
        if (m_bDownloading && !StepResetsTheChip(m_nStepId) && m_strLeftDuring.empty())
            m_strLeftDuring = ResultMessageText(static_cast<std::int32_t>(m_nStepId));
        // A reset waiting for it stops waiting.
        DA_SignalReconnect();
        return;
    }
    if (m_bRunning == 0) {
        m_nResultState = kResultNone;
        PostToWorker(kReqRefresh, 0);
    }
}

void CZelkorDlg::NoteDeviceGoneAtFailure() {
    if (!m_bDownloading || !m_strLeftDuring.empty() || StepResetsTheChip(m_nStepId))
        return;
    std::int32_t port = 0;
    std::int32_t hub = 0;
    GetDeviceInfo(port, hub);
    if (DevicePlaceAt(static_cast<std::uint32_t>(port), static_cast<std::uint32_t>(hub))
            .location.empty())
        m_strLeftDuring = ResultMessageText(static_cast<std::int32_t>(m_nStepId));
}

// ---- the device list (any thread) ------------------------------------------------------------

void CZelkorDlg::NoteListChanged() {
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        post = !m_bListChangePosted;
        m_bListChangePosted = true;
    }
    if (post)
        PostSelf(kMsgDeviceListChanged);
}

void CZelkorDlg::ClearDeviceList() {
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_listItems.clear();
        m_nListSelected = -1;
    }
    NoteListChanged();
}

int CZelkorDlg::AddDeviceListItem(const std::string& text) {
    int position = 0;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_listItems.push_back(ListEntry{text, text, 0, 0});
        position = static_cast<int>(m_listItems.size()) - 1;
    }
    NoteListChanged();
    return position;
}

int CZelkorDlg::AddDeviceListEntry(const std::string& identity, std::uint32_t port,
                                   std::uint32_t hub) {
    // Two chips of one model show which physical chip each is: its port path and serial number.
    const DevicePlace place = DevicePlaceAt(port, hub);
    std::string shown = identity;
    if (!place.location.empty())
        shown += "  port " + place.location;
    if (!place.serial.empty())
        shown += "  SN " + place.serial;
    int position = 0;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_listItems.push_back(ListEntry{identity, shown, port, hub});
        position = static_cast<int>(m_listItems.size()) - 1;
    }
    NoteListChanged();
    return position;
}

void CZelkorDlg::SelectDeviceListItem(int position) {
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_nListSelected =
            position >= 0 && position < static_cast<int>(m_listItems.size()) ? position : -1;
    }
    NoteListChanged();
}

std::string CZelkorDlg::DeviceListItemText(int position) const {
    std::lock_guard<std::mutex> guard(m_listLock);
    if (position < 0 || position >= static_cast<int>(m_listItems.size()))
        return {};
    return m_listItems[static_cast<std::size_t>(position)].identity;
}

std::string CZelkorDlg::DeviceIdentityText() const {
    std::lock_guard<std::mutex> guard(m_listLock);
    return m_strDeviceIdentity;
}

void CZelkorDlg::SetDeviceIdentityText(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_listLock);
    m_strDeviceIdentity = text;
}

void CZelkorDlg::SetDeviceInfo(std::int32_t port, std::int32_t hub) {
    std::lock_guard<std::mutex> guard(m_listLock);
    m_nDevPort = port;
    m_nDevHub = hub;
}

void CZelkorDlg::GetDeviceInfo(std::int32_t& port, std::int32_t& hub) const {
    std::lock_guard<std::mutex> guard(m_listLock);
    port = m_nDevPort;
    hub = m_nDevHub;
}

// ---- destruction -------------------------------------------------------------------------------

void CZelkorDlg::OnDestroy() {
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    {
        std::lock_guard<std::mutex> guard(m_pSink->lock);
        m_pSink->window = nullptr;
    }
    m_hotplug.Stop();
    if (m_pWakeUp)
        m_pWakeUp->Stop();
    m_pWakeUp.reset();
    // A worker still there (the window was not closed through OK or Cancel) is stopped first.
    if (m_pWorker) {
        SetStop(true);
        m_pWorker->PostThreadMessage(kReqQuit, 0, 0);
        m_retiredWorkers.push_back(std::move(m_pWorker));
    }
    for (auto& worker : m_retiredWorkers)
        worker->Join();
    m_retiredWorkers.clear();
    if (g_pFlow != nullptr)
        g_pFlow->DEV_CloseDevice();
    if (g_pDeviceListView == this)
        g_pDeviceListView = nullptr;
    m_resultFile.Close();
}
