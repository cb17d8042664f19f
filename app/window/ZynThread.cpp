// SPDX-License-Identifier: MIT
#include "app/window/ZynThread.h"

#include "app/window/WindowMessages.h"
#include "flow/BootMemory.h"
#include "flow/FlowFactory.h"
#include "platform/AppState.h"
#include "platform/Clock.h"
#include "platform/OperationLog.h"
#include "platform/UiLink.h"

// m_pCloseWindow is used only by ExitInstance to post the close message. A download request
// carries its own window pointer in wParam.
CZynThread::CZynThread(IDownloadWindow* mainWindow) : m_pCloseWindow(mainWindow) {}

CZynThread::~CZynThread() {
    // The quit request goes in before Join so that the loop in Run can end. Otherwise Join would
    // wait on a loop that keeps waiting for messages.
    m_queue.PostQuit();
    Join();
}

bool CZynThread::CreateThread() {
    // A second call while the thread runs starts nothing and still returns true.
    if (m_thread.joinable())
        return true;
    // The lambda captures this, so the object has to outlive the thread. The destructor's Join
    // keeps that rule.
    m_thread = std::thread([this] { Run(); });
    return true;
}

bool CZynThread::PostThreadMessage(std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam) {
    // Quit is not counted in m_nOutstanding. Only requests that Run takes and dispatches are
    // counted.
    if (message == kReqQuit) {
        m_queue.PostQuit();
        return true;
    }
    // The count rises before the message is queued. The worker therefore cannot take the message,
    // handle it and count down first, so Busy never reads zero between posting and handling.
    ++m_nOutstanding;
    if (!m_queue.Post(message, wParam, lParam)) {
        // The queue refused the message (after quit), so the count taken above is given back.
        --m_nOutstanding;
        return false;
    }
    return true;
}

void CZynThread::Join() {
    // std::thread::join on its own thread throws resource_deadlock_would_occur. If the destructor
    // runs on the worker, the join is skipped.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void CZynThread::Run() {
    // If InitInstance fails, no message is handled, but ExitInstance and m_bEnded still run.
    if (InitInstance()) {
        uafw::ThreadMessage message;
        while (m_queue.Get(message)) {
            Dispatch(message);
            // The count drops only after Dispatch returns, so Busy stays true while the handler
            // runs. Messages that Dispatch ignores are counted down too.
            --m_nOutstanding;
        }
    }
    ExitInstance();
    // This is set last, so Ended() returning true means the close message has already been posted.
    m_bEnded = true;
}

bool CZynThread::InitInstance() {
    return true;
}

int CZynThread::ExitInstance() {
    if (m_pCloseWindow != nullptr)
        m_pCloseWindow->PostMessage(kMsgCloseWindow, 0, 0);
    // When the worker ends, a g_ErrCode that IsSuccessResultId accepts is reset to 0.
    if (IsSuccessResultId(g_ErrCode))
        g_ErrCode = 0;
    return 0;
}

void CZynThread::Dispatch(const uafw::ThreadMessage& message) {
    switch (message.message) {
        case kReqDownload:
            OnDownload(message.wParam);
            break;
        case kReqRefresh:
            OnRefreshDevice(message.wParam);
            break;
        case kReqSelChanged:
            OnSelChanged(message.wParam);
            break;
        case kReqCloseDevice:
            OnCloseDevice();
            break;
        case kReqFindDefault:
            OnFindDefaultDevice();
            break;
        // Any other message number is dropped.
        default:
            break;
    }
}

void CZynThread::OnDownload(std::uintptr_t wParam) {
    LogScope scope("CZynThread::OnDownload", false, uafw::kLogShell);
    if (g_pFlow == nullptr)
        return;
    // Reset settings are applied and the device is closed before the open. Each download therefore
    // works on a device opened just for it.
    g_pFlow->DEV_ApplyResetSettings();
    // wParam holds the requesting window, which may be null. Every later use of m_pMainWnd checks
    // for that.
    m_pMainWnd = reinterpret_cast<IDownloadWindow*>(wParam);
    g_pFlow->DEV_CloseDevice();
    if (!g_pFlow->Dev_OpenDeviceForMultiCamera()) {
        // The remembered device is not there any more: the window learns it at once and leaves
        // its running state, instead of waiting for the next device-list change.
        scope.Fail("Detect Device Fail!\n");
        if (m_pMainWnd != nullptr)
            PostUIMessage(kMsgShowDeviceState, 41511, 1);
        return;
    }
    // The boot-memory check needs the device opened above. On a mismatch the device is closed
    // again and kMsgDisableStart is never posted.
    if (m_pMainWnd != nullptr && m_pMainWnd->BuiltinImageChosen() &&
        !BuiltinImageFitsBootMemory()) {
        // A chip that runs from its OTP or EEPROM never gets the flash image: nothing is written.
        scope.Fail("the built-in image is not for the memory the chip boots from\n");
        g_pFlow->DEV_CloseDevice();
        m_pMainWnd->PostMessage(kMsgBuiltinImageRefused, 0, 0);
        return;
    }
    if (m_pMainWnd != nullptr)
        m_pMainWnd->PostMessage(kMsgDisableStart, 0, 0);
    const int result = g_pFlow->OpDownload();
    m_nLastDownloadResult = result;

    // With no window, or with loop test off, the download ends here.
    if (m_pMainWnd == nullptr || m_pMainWnd->LoopTest() == 0)
        return;
    const std::int32_t left = m_pMainWnd->LoopCountLeft();
    // Take left = 3 and result = 1: the worker sleeps kLoopTestPauseMs (1000 ms), holding back
    // queued requests, then posts command 1003. A failure with runs left posts nothing. With left
    // = 0 the two text messages are posted.
    if (result != 0 && left > 0) {
        uafw::Clock().SleepMs(kLoopTestPauseMs);
        m_pMainWnd->PostMessage(kWmCommand, 1003, 0);
    } else if (left == 0) {
        m_pMainWnd->PostMessage(kMsgSetLeftText, 0, 0);
        m_pMainWnd->PostMessage(kMsgShowStepText, 0, 0);
    }
}

void CZynThread::OnRefreshDevice(std::uintptr_t wParam) {
    if (g_pFlow != nullptr)
        g_pFlow->DEV_GetDeviceListForAllInOne(static_cast<std::intptr_t>(wParam));
}

void CZynThread::OnSelChanged(std::uintptr_t entry) {
    if (g_pFlow == nullptr)
        return;
    // The operator's entry is stored here, on the thread that uses the flow object.
    g_pFlow->m_nSelEntry = static_cast<std::int32_t>(entry);
    g_pFlow->DEV_GetDeviceListAfterReset();
}

bool CZynThread::BuiltinImageFitsBootMemory() {
    // The value starts as flash, so a boot memory outside the four cases is compared as a flash
    // chip.
    std::int32_t bootProject = kProjectFlash;
    switch (FindBootMemory(*g_pFlow)) {
        case BootMemory::kFlash:
            bootProject = kProjectFlash;
            break;
        case BootMemory::kEeprom8:
            bootProject = kProjectEeprom8;
            break;
        case BootMemory::kEeprom16:
            bootProject = kProjectEeprom16;
            break;
        case BootMemory::kOtp:
            bootProject = kProjectOtp;
            break;
    }
    // The built-in images are code images for the memory their configuration area names, which
    // the flow's preparation made the project type.
    return bootProject == g_nProjectType;
}

void CZynThread::OnFindDefaultDevice() {
    if (g_pFlow != nullptr)
        g_pFlow->DEV_GetDefaultDeviceForAllInOne();
}

void CZynThread::OnCloseDevice() {
    if (g_pFlow != nullptr)
        g_pFlow->DEV_CloseDevice();
}
