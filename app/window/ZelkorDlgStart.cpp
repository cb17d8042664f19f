// SPDX-License-Identifier: MIT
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
constexpr const char* kSameVersionText = "Same FW version!\nWrite anyway?";
constexpr const char* kOlderVersionText = "The updated FW version is older than the current one.";
constexpr const char* kWrongPasswordText = "密碼輸入錯誤.(請注意大小字母會有差異)";
constexpr const char* kPasswordCancelledText = "請輸入正確密碼才可進行二次烧录";
constexpr const char* kRestartQuestion = "Restart Windows System?";
constexpr const char* kChangeLibTypeText = "Change Download Lib Type";
// The result code of a verdict file that could not be written (a failure of its own: no message
// of the table names it).
constexpr std::int32_t kVerdictFileFailCode = 1;
// The result codes of a download the operator stopped and of one whose chip left the bus.
constexpr std::int32_t kStopCode = 41512;
constexpr std::int32_t kDeviceGoneCode = 41511;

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
        // During a download the button is Stop: asked once, the download is asked to stop.
        // Otherwise a second Start only asks the running request to stop.
        if (m_bDownloading)
            ConfirmStop();
        else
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
    const bool builtin = m_strImageFile.empty() &&
                         (m_strImageText.empty() ||
                          m_strImageText.find(kUpdateFwVersionPrefix) != std::string::npos);
    // A chosen image file is written by the flow of the memory it is for.
    if (!m_strImageFile.empty())
        g_nProjectType = m_nImageFileProjectType;
    if (!RecreateFlowForStart())
        return;

    if (builtin) {
        switch (CompareFirmwareVersions(m_imageVersion, m_deviceVersion)) {
            case VersionDecision::kDownload:
                break;
            case VersionDecision::kSame:
                // Reinstalling the same version is a normal service task: the operator decides.
                if (uafw::MessageBoxPort().Show(kSameVersionText, kWarningCaption,
                                                uafw::MsgBoxButtons::YesNo,
                                                uafw::MsgBoxResult::No) != uafw::MsgBoxResult::Yes)
                    return;
                break;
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
    m_nStepId = 0;
    m_strLeftDuring.clear();
    m_bStopping = false;
    m_bBuiltinDownload = builtin;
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
    if (std::string refusal; !m_history.Start(m_strImageText, refusal)) {
        ShowLocalFailure(refusal);
        return;
    }
    m_bDownloading = true;
    SetBusyState(0, 1);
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
    // No file name of an earlier download stays with the built-in image.
    record.m_strImageFile.clear();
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
    record.m_strImageFile = m_strImageFile.empty() ? m_strImageText : m_strImageFile;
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

bool CZelkorDlg::RecordVerdict(bool pass, const CDeviceSnapshot& device, std::string& unwritten) {
    // First every file is opened; only then is anything written, so that no file says pass
    // while another cannot say anything.
    CBurnResultFile burn;
    bool writable = true;
    if (m_nLogType != 0 && !burn.Open()) {
        writable = false;
        unwritten = BurnResultPath();
        uafw::ShowMessage(kCantOpenBurnResult);
    }
    const bool resultFileWanted = m_nResultFileSetting == 1 || m_nResultFileSetting == 2;
    if (resultFileWanted && m_resultFile.IsOpen() && m_resultFile.Error() != 0) {
        writable = false;
        unwritten = WindowResultFilePath();
    }
    const bool verdict = pass && writable;
    if (!verdict && pass)
        g_ErrCode = kVerdictFileFailCode;
    if (!verdict && !m_strLeftDuring.empty() && m_resultFile.IsOpen() && resultFileWanted)
        m_resultFile.Write(m_strLastFailure + "\n");
    bool final = verdict;
    if (burn.IsOpen()) {
        burn.AppendResult(verdict ? 1 : 0, device.manufacturer);
        if (!burn.Close() && verdict) {
            // The line could not be stored after all: Result.txt, still unwritten, says fail.
            final = false;
            unwritten = BurnResultPath();
            g_ErrCode = kVerdictFileFailCode;
        }
    }
    if (!FinishResultFile(final, device) && final) {
        unwritten = WindowResultFilePath();
        return false;
    }
    return final;
}

std::string CZelkorDlg::FailureCause(std::int32_t id) const {
    if (m_bStopping)
        return kStoppedText;
    if (!m_strLeftDuring.empty())
        return std::string(kNoUsbAudio) + ": the device left during " + m_strLeftDuring;
    const std::string text = ResultMessageText(id);
    return text.empty() ? m_strLastFailure : text;
}

void CZelkorDlg::OnDownloadSuccess(const CWindowMessage& message) {
    LogScope scope("CZelkorDlg::OnDownloadSuccess");
    static const CDeviceSnapshot kNoSnapshot;
    const CDeviceSnapshot& device = message.device ? *message.device : kNoSnapshot;
    // The download has ended, whatever the restart question below decides.
    m_bDownloading = false;
    SetVerdict(kVerdictPass);
    UpdateData(false);
    ShowProgress(0);
    m_nResultState = kResultPass;
    m_nLastVerdict = kResultPass;
    m_history.Finish(true, static_cast<std::int32_t>(message.wParam), device);
    m_view.SetControlText(uafw::ctl::kHistoryToday, m_history.TodayText());

    if (NeedsRestartQuestion(DeviceIdentityText()) &&
        uafw::MessageBoxPort().Show(kRestartQuestion, "Warning", uafw::MsgBoxButtons::YesNo,
                                    uafw::MsgBoxResult::No) == uafw::MsgBoxResult::Yes) {
        uafw::RestartPort().Restart();
        return;
    }

    // The verdict files are written before the worker is asked for anything, so that the result
    // code they record is this download's.
    g_ErrCode = 0;
    std::string unwritten;
    bool recorded = true;
    if (m_nLoopTest == 0) {
        recorded = RecordVerdict(true, device, unwritten);
    } else if (m_nLogType != 0 && !WriteBurnResult(1, device.manufacturer)) {
        // A loop test writes only burn_result.txt, one line per run.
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
            quitWorker = ReadSettingInt(0, "AutoRun") == 2;
        }
    }

    if (!recorded) {
        // A pass that could not be recorded is not a pass for the line.
        scope.Fail("cannot write %s\n", unwritten.c_str());
        ShowLocalFailure(Format("Can't write %s", unwritten.c_str()));
        g_ErrCode = kVerdictFileFailCode;
        quitWorker = false;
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
    const auto id = static_cast<std::int32_t>(message.wParam);
    NoteDeviceGoneAtFailure();
    SetVerdict(kVerdictFail);
    ShowProgress(0);
    m_nResultState = kResultFail;
    m_nLastVerdict = kResultFail;
    m_strLastFailure = FailureCause(id);
    // The result code the files record names the cause too.
    g_ErrCode = m_bStopping ? kStopCode : !m_strLeftDuring.empty() ? kDeviceGoneCode : id;
    if (m_bDownloading)
        m_strStatus = m_strLastFailure;
    UpdateData(false);
    m_history.Finish(false, g_ErrCode, device);
    m_view.SetControlText(uafw::ctl::kHistoryToday, m_history.TodayText());

    std::string unwritten;
    RecordVerdict(false, device, unwritten);
    if (!unwritten.empty())
        scope.Fail("cannot write %s\n", unwritten.c_str());
    SetStop(false);
    PostToWorker(kReqCloseDevice);
    PostToWorker(kReqRefresh, 1);
    SetBusyState(0, 0);
}

void CZelkorDlg::OnBuiltinImageRefused() {
    // The worker wrote nothing: the chip runs from a memory no built-in image is for.
    CWindowMessage failure{kMsgShowFailure, 0, 0, TakeSnapshot(), nullptr};
    m_strLastFailure = kNoBuiltinImageText;
    m_strLeftDuring.clear();
    m_bStopping = false;
    SetVerdict(kVerdictFail);
    ShowProgress(0);
    m_nResultState = kResultFail;
    m_nLastVerdict = kResultFail;
    m_strStatus = kNoBuiltinImageText;
    g_ErrCode = kVerdictFileFailCode;
    UpdateData(false);
    std::string unwritten;
    RecordVerdict(false, *failure.device, unwritten);
    SetStop(false);
    PostToWorker(kReqRefresh, 1);
    SetBusyState(0, 0);
}
