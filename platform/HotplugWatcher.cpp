// SPDX-License-Identifier: MIT
#include "platform/HotplugWatcher.h"

#include <chrono>
#include <utility>

namespace uafw {

HotplugWatcher::~HotplugWatcher() {
    Stop();
}

bool HotplugWatcher::Start(usb::HotplugCallback callback, std::uint32_t pollMs) {
    // A second Start ends the earlier thread and subscription before replacing them.
    Stop();
    m_backend = usb::CurrentUsbBackend();
    if (m_backend == nullptr)
        return false;
    m_subscription = m_backend->SubscribeHotplug(std::move(callback));
    // A zero subscription means the backend offers no notifications; clearing m_backend keeps Stop
    // from unsubscribing it.
    if (m_subscription == 0) {
        m_backend = nullptr;
        return false;
    }
    if (pollMs != 0) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The Stop above left m_stop set, which would end the new thread at once, so it is
            // cleared here.
            m_stop = false;
        }
        m_thread = std::thread([this, pollMs] { Run(pollMs); });
    }
    return true;
}

void HotplugWatcher::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_backend != nullptr && m_subscription != 0)
        m_backend->UnsubscribeHotplug(m_subscription);
    m_backend = nullptr;
    m_subscription = 0;
}

void HotplugWatcher::Run(std::uint32_t pollMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        // The lock is dropped while polling, so Stop can set m_stop and notify without waiting for
        // the backend's callbacks to finish.
        lock.unlock();
        m_backend->PollEvents();
        lock.lock();
        m_wake.wait_for(lock, std::chrono::milliseconds(pollMs), [this] { return m_stop; });
    }
}

}  // namespace uafw
