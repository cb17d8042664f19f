// SPDX-License-Identifier: MIT
#pragma once
// Device arrival and removal for the window: subscribes to the USB backend's hot-plug
// notifications and lets a thread of its own collect them, so that backends that deliver only
// when asked (the virtual chips, libusb) report while the window's event loop runs. The callback
// runs on whichever thread collects the notifications; it must only hand the event on.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/usb/UsbBackend.h"

namespace uafw {

class HotplugWatcher {
public:
    HotplugWatcher() = default;
    ~HotplugWatcher();
    HotplugWatcher(const HotplugWatcher&) = delete;
    HotplugWatcher& operator=(const HotplugWatcher&) = delete;

    // Subscribes to the current backend; with `pollMs` non-zero a thread asks the backend for
    // its notifications every `pollMs` milliseconds of real time (the polling is the platform's
    // own plumbing, not a wait of the program). False when there is no backend or it offers no
    // notifications.
    bool Start(usb::HotplugCallback callback, std::uint32_t pollMs);
    // Unsubscribes and ends the thread; no callback runs after it returns.
    void Stop();

private:
    void Run(std::uint32_t pollMs);

    usb::IUsbBackend* m_backend = nullptr;
    int m_subscription = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

}  // namespace uafw
