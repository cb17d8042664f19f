// The main window's Start command and the handling of the two verdict messages.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/ResultMessages.h"
#include "app/window/FirmwareVersionCheck.h"
#include "app/window/InputBox.h"
#include "app/window/RestartList.h"
#include "app/window/WindowMessages.h"
#include "app/window/ZelkorDlg.h"
#include "config/FirmwareImage.h"
#include "config/ICTypeIni.h"
#include "config/Settings.h"
#include "device/DriverChannel.h"
#include "flow/DevFlow.h"
#include "flow/FlowFactory.h"
#include "platform/AppState.h"
#include "platform/MessageBox.h"
#include "platform/OperationLog.h"
#include "platform/RestartPort.h"
#include "platform/ResultLocation.h"

namespace {

constexpr const char* kWarningCaption = "Warning!!";
constexpr const char* kSameVersionText = "Same FW version!";
constexpr const char* kOlderVersionText = "The updated FW version is older than the current one.";
constexpr const char* kWrongPasswordText = "密碼輸入錯誤.(請注意大小字母會有差異)";
constexpr const char* kPasswordCancelledText = "請輸入正確密碼才可進行二次烧录";
constexpr const char* kRestartQuestion = "Restart Windows System?";
constexpr const char* kChangeLibTypeText = "Change Download Lib Type";
// The result code of a verdict file that could not be written (a failure of its own: no message
// of the table names it).
constexpr std::int32_t kVerdictFileFailCode = 1;

std::string Format(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof(text), format, args...);
    return text;
}

// Result.txt of the window, in the result files' directory (platform/ResultLocation.h).
std::string WindowResultFilePath() {
    return uafw::ResultDirectory() + kResultFileName;
}

std::string ResultLine(bool pass, const CDeviceSnapshot& device) {
    return Format(pass ? "After Download,TestResult = pass, VID is 0x%04x, PID is 0x%04x, Rev is "
                         "0x%04x\n"
                       : "TestResult = fail, VID is 0x%04x, PID is 0x%04x, Rev is 0x%04x\n",
                  device.vid, device.pid, device.rev);
}

// Reads a whole decimal number; nothing for any other text.
std::optional<std::int32_t> ParseCount(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || value < 0 || value > 0x7FFFFFFF)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

// ---- Start
// ----------------------------------------------------------------------------------------

void CZelkorDlg::OnBnClickedButtonStart() {
    LogScope scope("CZelkorDlg::OnBnClickedButtonStart");
    if (m_bRunning != 0) {
        // A second Start asks the running download to stop; nothing else happens.
        SetStop(true);
        return;
    }
    if (m_pWorker && m_pWorker->Busy()) {
        // The worker is still busy with a device request on the flow object, which the Start
        // command re-creates: try again shortly instead of replacing it under the worker.
        PostSelf(kWmCommand, uafw::ctl::kStart, 0, kStartRetryMs);
        return;
    }
    if (!m_pWorker || g_pFlow == nullptr)
        return;
    if (!RecreateFlowForStart())
        return;

    const bool builtin =
        m_strImageText.empty() || m_strImageText.find(kUpdateFwVersionPrefix) != std::string::npos;
    if (builtin) {
        switch (CompareFirmwareVersions(m_imageVersion, m_deviceVersion)) {
            case VersionDecision::kDownload:
                break;
            case VersionDecision::kSame:
                uafw::ShowMessage(kSameVersionText, kWarningCaption);
                return;
            case VersionDecision::kOlder:
                if (uafw::MessageBoxPort().Show(kOlderVersionText, kWarningCaption,
                                                uafw::MsgBoxButtons::Ok,
                                                uafw::MsgBoxResult::Ok) == uafw::MsgBoxResult::Ok)
                    PostSelf(kWmClose);
                return;
        }
        if (!PrepareBuiltinImage())
            return;
    } else if (!PrepareFileImage()) {
        return;
    }

    if (!ReadLoopCount())
        return;
    if (ReadSettingInt(0, "SaveSN") != 0)
        g_pFlow->m_strSerialNumber = m_strSerial;

    SetVerdict(kVerdictNone);
    m_nLastVerdict = kResultNone;
    m_strStatus = "Begin to Download";
    if (ReadSettingInt(0, "Debug Log") == 0 && CDriverChannel::Instance().LibType() == 1) {
        m_strStatus = kChangeLibTypeText;
        scope.Fail("%s\n", kChangeLibTypeText);
    }
    SetBusyState(0, 1);
    UpdateData(false);
    SetStop(false);

    if (m_nResultFileSetting != 0 && !OpenResultFile())
        return;
    if (!AskPassword())
        return;
    PostToWorker(kReqDownload,
                 reinterpret_cast<std::uintptr_t>(static_cast<IDownloadWindow*>(this)));
}

bool CZelkorDlg::RecreateFlowForStart() {
    m_hSavedDevice = g_pFlow->m_hDevice;
    m_nSavedEntry = g_pFlow->m_nSelEntry;
    m_nSavedOrdinal = g_pFlow->m_nSelOrdinal;
    m_nSavedOtpUsedSize = g_pFlow->m_iOtpUsedSize;
    const std::int32_t listCheck = g_pFlow->m_nListCheck;
    const FirmwareVersionParts imageVersion = g_pFlow->m_imageVersion;
    const std::string updateVersion = g_pFlow->m_strUpdateFwVersion;
    const FirmwareVersionParts deviceVersion = g_pFlow->m_deviceVersion;
    if (RecreateFlowObject(g_nProjectType, g_nBusType) == nullptr)
        return false;
    std::int32_t port = 0;
    std::int32_t hub = 0;
    GetDeviceInfo(port, hub);
    g_pFlow->m_dwPort = static_cast<std::uint32_t>(port);
    g_pFlow->m_dwHub = static_cast<std::uint32_t>(hub);
    g_pFlow->m_nSelEntry = m_nSavedEntry;
    // The download opens the device again from the chosen position in the device list.
    g_pFlow->m_nSelOrdinal = m_nSavedOrdinal;
    g_pFlow->m_hDevice = m_hSavedDevice;
    g_pFlow->m_iOtpUsedSize = m_nSavedOtpUsedSize;
    g_pFlow->m_nListCheck = listCheck;
    g_pFlow->m_imageVersion = imageVersion;
    g_pFlow->m_strUpdateFwVersion = updateVersion;
    g_pFlow->m_deviceVersion = deviceVersion;
    return true;
}

bool CZelkorDlg::PrepareBuiltinImage() {
    CImageRecord& record = g_pFlow->m_ImageRecord;
    std::int32_t id = 0;
    if (g_pICTypeIni != nullptr &&
        g_pICTypeIni->FirmwareIdByName(BuiltinImageName(DeviceIdentityText()), id))
        LoadImageResource(record, id);
    else
        LoadDefaultImage(record);
    record.m_image = std::move(record.m_secondary);
    record.m_secondary.clear();
    if (!record.m_image.empty())
        g_pFlow->OpPrepare(record.m_image);
    return true;
}

bool CZelkorDlg::PrepareFileImage() {
    CImageRecord& record = g_pFlow->m_ImageRecord;
    record.m_strImageFile = m_strImageText;
    if (!LoadImageFile(record) || record.m_image.empty()) {
        // A named image that cannot be read is never replaced by another one.
        m_strLastFailure = ResultMessageText(kLoadFileFailCode);
        ShowLocalFailure(m_strLastFailure);
        g_ErrCode = kLoadFileFailCode;
        return false;
    }
    g_pFlow->OpPrepare(record.m_image);
    m_strSerial = m_view.ControlText(uafw::ctl::kSerial);
    g_pFlow->m_strDevManufacturer = m_strSerial;
    return true;
}

bool CZelkorDlg::ReadLoopCount() {
    UpdateData(true);
    const std::optional<std::int32_t> count = ParseCount(m_view.ControlText(uafw::ctl::kLoopCount));
    if (!count) {
        uafw::ShowMessage("Please enter an integer.");
        return false;
    }
    m_nLoopCount = *count;
    if (*count == 0)
        return false;
    if (m_nLoopTest != 0) {
        m_nLoopCount = *count - 1;
        m_strLeft = Format("Left : %d", *count - 1);
    }
    return true;
}

bool CZelkorDlg::OpenResultFile() {
    const std::string path = WindowResultFilePath();
    if (m_resultFile.Open(path))
        return true;
    // The verdict could not be recorded, so the download does not start.
    ShowLocalFailure(
        Format("Can't Open %s: %s", path.c_str(), std::strerror(m_resultFile.Error())));
    return false;
}

bool CZelkorDlg::AskPassword() {
    const std::string password = ReadSettingText("OTP Password", "");
    if (password.empty() || m_nSavedOtpUsedSize <= 0)
        return true;
    CInputBox box(m_view);
    const bool ok = box.DoModal();
    if (ok && box.m_strText == password)
        return true;
    uafw::ShowMessage(ok ? kWrongPasswordText : kPasswordCancelledText);
    // No verdict follows, so the Result.txt created for this start is not left open.
    m_resultFile.Close();
    SetBusyState(0, 0);
    return false;
}

void CZelkorDlg::ShowLocalFailure(const std::string& reason) {
    SetVerdict(kVerdictFail);
    m_strStatus = reason;
    m_nResultState = kResultFail;
    m_nLastVerdict = kResultFail;
    m_strLastFailure = reason;
    if (g_ErrCode == 0)
        g_ErrCode = kVerdictFileFailCode;
    m_resultFile.Close();
    SetBusyState(0, 0);
    UpdateData(false);
}

// ---- verdicts
// ------------------------------------------------------------------------------------

bool CZelkorDlg::FinishResultFile(bool pass, const CDeviceSnapshot& device) {
    if (!m_resultFile.IsOpen())
        return true;
    if (m_nResultFileSetting == 1)
        m_resultFile.Write(pass ? "pass" : "fail");
    else if (m_nResultFileSetting == 2)
        m_resultFile.Write(ResultLine(pass, device));
    else
        return true;
    m_resultFile.Close();
    return m_resultFile.Error() == 0;
}

void CZelkorDlg::OnDownloadSuccess(const CWindowMessage& message) {
    LogScope scope("CZelkorDlg::OnDownloadSuccess");
    static const CDeviceSnapshot kNoSnapshot;
    const CDeviceSnapshot& device = message.device ? *message.device : kNoSnapshot;
    SetVerdict(kVerdictPass);
    UpdateData(false);
    m_view.SetProgress(0);
    m_nResultState = kResultPass;
    m_nLastVerdict = kResultPass;

    if (NeedsRestartQuestion(DeviceIdentityText()) &&
        uafw::MessageBoxPort().Show(kRestartQuestion, "Warning", uafw::MsgBoxButtons::YesNo,
                                    uafw::MsgBoxResult::No) == uafw::MsgBoxResult::Yes) {
        uafw::RestartPort().Restart();
        return;
    }

    bool recorded = true;
    std::string unwritten;
    if (m_nLogType != 0 && !WriteBurnResult(1, device.manufacturer)) {
        recorded = false;
        unwritten = BurnResultPath();
    }

    bool quitWorker = false;
    if (m_pWorker) {
        if (m_nLoopTest != 0 && m_nLoopCount.load() == 0) {
            m_bDeviceReady = 0;
            PostToWorker(kReqCloseDevice);
            PostToWorker(kReqRefresh, 0);
        } else if (m_nLoopTest == 0) {
            m_bDeviceReady = 0;
            PostToWorker(kReqCloseDevice);
            PostToWorker(kReqRefresh, 1);
            if (!FinishResultFile(true, device)) {
                recorded = false;
                unwritten = WindowResultFilePath();
            }
            quitWorker = ReadSettingInt(0, "AutoRun") == 2;
        }
    }

    if (!recorded) {
        // A pass that could not be recorded is not a pass for the line.
        scope.Fail("cannot write %s\n", unwritten.c_str());
        ShowLocalFailure(Format("Can't write %s", unwritten.c_str()));
        g_ErrCode = kVerdictFileFailCode;
    }
    if (quitWorker) {
        // One download and the program ends: the worker handles the requests before the quit,
        // then its end closes the window.
        m_pWorker->PostThreadMessage(kReqQuit, 0, 0);
        m_retiredWorkers.push_back(std::move(m_pWorker));
    }
    SetBusyState(0, 0);
    SetStop(false);
}

void CZelkorDlg::OnDownloadFailure(const CWindowMessage& message) {
    LogScope scope("CZelkorDlg::OnDownloadFailure");
    static const CDeviceSnapshot kNoSnapshot;
    const CDeviceSnapshot& device = message.device ? *message.device : kNoSnapshot;
    SetVerdict(kVerdictFail);
    m_view.SetProgress(0);
    UpdateData(false);
    m_nResultState = kResultFail;
    m_nLastVerdict = kResultFail;
    const std::string text = ResultMessageText(static_cast<std::int32_t>(message.wParam));
    if (!text.empty())
        m_strLastFailure = text;

    if (m_nLogType != 0)
        WriteBurnResult(0, device.manufacturer);
    SetStop(false);
    PostToWorker(kReqCloseDevice);
    PostToWorker(kReqRefresh, 1);
    if (!FinishResultFile(false, device))
        scope.Fail("cannot write %s\n", WindowResultFilePath().c_str());
    SetBusyState(0, 0);
}
