// SPDX-License-Identifier: MIT
#include "platform/usb/UsbBackend.h"

#include <atomic>

#include "platform/Clock.h"

namespace uafw::usb {

namespace {
// Holds the installed backend without owning it; it is atomic so that it can be read and set from
// any thread.
std::atomic<IUsbBackend*> g_backend{nullptr};
}

// This default sleeps the whole time and never returns early.
void IUsbBackend::WaitForEvents(std::uint32_t timeoutMs) {
    PollEvents();
    Clock().SleepMs(timeoutMs);
    PollEvents();
}

IUsbBackend* CurrentUsbBackend() {
    return g_backend.load();
}

void SetCurrentUsbBackend(IUsbBackend* backend) {
    g_backend.store(backend);
}

}  // namespace uafw::usb
