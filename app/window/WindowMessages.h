// SPDX-License-Identifier: MIT
#pragma once
// The window messages of the main window and the thread messages of the download worker.
#include <cstdint>

// Window messages (WM_USER = 0x400).
inline constexpr std::uint32_t kWmClose = 0x0010;            // close as the close box does
inline constexpr std::uint32_t kWmCommand = 0x0111;          // a push button; wParam = control id
inline constexpr std::uint32_t kWmDeviceChange = 0x0219;     // device arrival or removal
inline constexpr std::uint32_t kMsgCloseWindow = 0x412;      // end the window (the worker has quit)
inline constexpr std::uint32_t kMsgShowProgress = 0x413;     // progress 0..100
inline constexpr std::uint32_t kMsgShowFailure = 0x414;      // failure id
inline constexpr std::uint32_t kMsgShowSuccess = 0x416;      // success id
inline constexpr std::uint32_t kMsgShowStepText = 0x417;     // status id, or 0 = refresh
inline constexpr std::uint32_t kMsgShowDeviceState = 0x418;  // 41906 or a failure id
// The window's own messages from the worker thread: the "Left" text of a loop test and the
// Start button disabled for a download. They only change what the window shows.
inline constexpr std::uint32_t kMsgSetLeftText = 0x4F1;  // wParam = the count left
inline constexpr std::uint32_t kMsgDisableStart = 0x4F2;
// The device list was rebuilt by the device flow.
inline constexpr std::uint32_t kMsgDeviceListChanged = 0x4F3;
// The worker refused the built-in image: the chip boots from a memory it is not for.
inline constexpr std::uint32_t kMsgBuiltinImageRefused = 0x4F5;
// A progress position held back is due to be drawn.
inline constexpr std::uint32_t kMsgFlushProgress = 0x4F6;

// Thread messages of the download worker.
inline constexpr std::uint32_t kReqDownload = 0x431;     // wParam = the main window
inline constexpr std::uint32_t kReqRefresh = 0x43C;      // wParam 1 = no automatic start
inline constexpr std::uint32_t kReqSelChanged = 0x43D;   // the operator chose another entry
inline constexpr std::uint32_t kReqCloseDevice = 0x441;  // close the open device
inline constexpr std::uint32_t kReqQuit = 0x0012;        // end the worker
// The window's own request: find the devices and choose the default one (start-up), so that the
// window is shown before any device is asked anything.
inline constexpr std::uint32_t kReqFindDefault = 0x4F7;

// Modal results.
inline constexpr int kIdCancel = 2;
