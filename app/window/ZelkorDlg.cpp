#include "app/window/ZelkorDlg.h"

#include <cstdio>
#include <utility>

#include "app/AppVersion.h"
#include "app/ResultMessages.h"
#include "app/UsbBackendChoice.h"
#include "app/window/WindowMessages.h"
#include "config/ICTypeIni.h"
#include "config/Settings.h"
#include "device/DeviceApi.h"
#include "flow/DevFlow.h"
#include "flow/FlowFactory.h"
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

// The device's USB serial-number text, found by its port and hub.
std::string SerialNumberAt(std::uint32_t port, std::uint32_t hub) {
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    if (backend == nullptr)
        return {};
    for (const uafw::usb::UsbDeviceInfo& info : backend->Enumerate()) {
        if (info.parentPort == port && info.parentNodeId == hub) {
            uafw::usb::UsbOsIdentity identity;
            if (backend->OsIdentity(info.nodeId, identity))
                return identity.serial;
        }
    }
    return {};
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
    if (g_pFlow != nullptr)
        g_pFlow->DEV_GetDefaultDeviceForAllInOne();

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
    m_view.SetControlText(uafw::ctl::kFwVersionLabel, "Fw Version");
    m_view.ShowControl(uafw::ctl::kGetVersion, false);
    const uafw::DialogRect button = m_view.ControlRect(uafw::ctl::kGetVersion);
    const int left = button.x + kVersionLeftInset;
    const int right = button.x + button.width + kVersionRightExtra;
    m_view.SetControlRect(uafw::ctl::kVersion,
                          uafw::DialogRect{left, button.y, right - left, button.height});
    // With "SaveSN" the operator types the serial number that is patched into the image.
    m_view.SetReadOnly(uafw::ctl::kSerial, ReadSettingInt(0, "SaveSN") == 0);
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
            m_view.EnableControl(uafw::ctl::kStart, false);
            break;
        case kMsgDeviceListChanged: {
            std::vector<std::string> items;
            int selected = -1;
            {
                std::lock_guard<std::mutex> guard(m_listLock);
                items = m_listItems;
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
    m_view.SetProgress(static_cast<int>(position));
}

void CZelkorDlg::OnShowStepText(std::uintptr_t id) {
    if (id != 0)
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
        // A failed download keeps its FAIL when the device is gone afterwards (pulled out during
        // the download): the operator must see that the chip was not programmed. The next Start
        // clears it.
        if (m_nLastVerdict != kResultFail)
            SetVerdict(kVerdictNone);
        m_strSerial.clear();
        m_bDeviceReady = 0;
    }
    m_strImageText = device.imageText;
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
    const bool identityOk = m_bIdentityCheckPassed != 0 || !IdentityCheckSet();
    const bool enable = running == 0 && m_bDeviceReady != 0 && identityOk;
    for (int id :
         {uafw::ctl::kStart, uafw::ctl::kGetVersion, uafw::ctl::kChipNote, uafw::ctl::kVersion})
        m_view.EnableControl(id, enable);
    m_view.SetProgress(0);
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
    m_view.SetVerdictBackground(m_strVerdict == kVerdictPass ? uafw::VerdictBackground::Green
                                                             : uafw::VerdictBackground::Red);
    m_view.SetControlText(uafw::ctl::kStatus, m_strStatus);
    m_view.SetControlText(uafw::ctl::kSerial, m_strSerial);
    m_view.SetControlText(uafw::ctl::kLeft, m_strLeft);
    m_view.SetControlText(uafw::ctl::kLoopCount, std::to_string(m_nLoopCount.load()));
}

// ---- commands ----------------------------------------------------------------------------------

void CZelkorDlg::OnCommand(int controlId) {
    if (controlId == uafw::ctl::kStart)
        OnBnClickedButtonStart();
}

void CZelkorDlg::OnDeviceListSelected() {
    const int selected = m_view.SelectedDeviceListItem();
    if (selected < 0)
        return;
    m_nResultState = kResultNone;
    std::string text;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_nListSelected = selected;
        if (selected < static_cast<int>(m_listItems.size()))
            text = m_listItems[static_cast<std::size_t>(selected)];
        m_strDeviceIdentity = text;
    }
    // The worker stores the entry in the flow object on its own thread.
    PostToWorker(kReqSelChanged, static_cast<std::uintptr_t>(selected));
    SetBusyState(0, 1);
}

void CZelkorDlg::OnOK() {
    QuitWorker();
    StopWakeUp();
}

void CZelkorDlg::OnCancel() {
    QuitWorker();
    StopWakeUp();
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
        // The device of the running download left: a reset waiting for it stops waiting.
        DA_SignalReconnect();
        return;
    }
    if (m_bRunning == 0) {
        m_nResultState = kResultNone;
        PostToWorker(kReqRefresh, 0);
    }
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
        m_listItems.push_back(text);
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
    return m_listItems[static_cast<std::size_t>(position)];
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
