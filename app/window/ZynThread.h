// SPDX-License-Identifier: MIT
#pragma once
// The download worker: the one thread that does the device work of the window. The window posts
// requests (download, refresh the device, list choice, close the device, quit); the worker takes
// them one at a time in arrival order and runs the device flow and the programming flows on
// g_pFlow, which report back only through posted window messages.
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/MessageQueue.h"

// What the worker sees of the window that asked for a download.
class IDownloadWindow {
public:
    virtual ~IDownloadWindow() = default;
    // Queues a window message; non-zero when it was queued.
    virtual int PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // The "Loop Test" setting as the window read it.
    virtual std::int32_t LoopTest() const = 0;
    // The loop-test runs still to come.
    virtual std::int32_t LoopCountLeft() const = 0;
    // True when the download uses the built-in image (the worker then checks that the image is
    // for the memory the chip boots from).
    virtual bool BuiltinImageChosen() const { return false; }
};

// Time between a successful loop-test download and the start of the next one.
inline constexpr std::uint32_t kLoopTestPauseMs = 1000;

class CZynThread {
public:
    // `mainWindow` receives the close message when the worker ends.
    explicit CZynThread(IDownloadWindow* mainWindow);
    // Waits for the thread to end (after a quit request).
    ~CZynThread();
    CZynThread(const CZynThread&) = delete;
    CZynThread& operator=(const CZynThread&) = delete;

    // Starts the thread; its message loop runs until the quit request.
    bool CreateThread();
    // Queues a request; false once the quit has been posted.
    bool PostThreadMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    // Waits until the thread has ended.
    void Join();
    // True while a request is being handled or waits to be.
    bool Busy() const { return m_nOutstanding.load() != 0; }
    // True once the thread has ended its message loop and posted the close message.
    bool Ended() const { return m_bEnded.load(); }
    // Result of the last download (non-zero = success).
    int LastDownloadResult() const { return m_nLastDownloadResult.load(); }

private:
    void Run();
    bool InitInstance();
    int ExitInstance();
    void Dispatch(const uafw::ThreadMessage& message);

    void OnDownload(std::uintptr_t wParam);
    void OnRefreshDevice(std::uintptr_t wParam);
    void OnSelChanged(std::uintptr_t entry);
    void OnCloseDevice();
    void OnFindDefaultDevice();
    // False when the chip boots from another memory than the built-in image is for.
    bool BuiltinImageFitsBootMemory();

    IDownloadWindow* m_pCloseWindow;
    // The window that asked for the current download.
    IDownloadWindow* m_pMainWnd = nullptr;
    std::atomic<int> m_nLastDownloadResult{0};
    std::atomic<int> m_nOutstanding{0};
    std::atomic<bool> m_bEnded{false};
    uafw::MessageQueue m_queue;
    std::thread m_thread;
};
