// SPDX-License-Identifier: MIT
#include "device/DeviceOpenRefusal.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex& RefusalLock() {
    static std::mutex lock;
    return lock;
}

std::optional<DeviceOpenRefusal>& Refusal() {
    static std::optional<DeviceOpenRefusal> refusal;
    return refusal;
}

}  // namespace

bool IsOpenRefusal(std::uint32_t error) {
    return error == uafw::usb::kErrAccessDenied || error == uafw::usb::kErrNotReady;
}

// Errors other than a refusal are ignored. A newer refusal replaces the older one, so only the
// latest is kept.
void RecordOpenRefusal(const uafw::usb::UsbDeviceInfo& device, std::uint32_t error) {
    if (!IsOpenRefusal(error))
        return;
    std::lock_guard<std::mutex> guard(RefusalLock());
    Refusal() = DeviceOpenRefusal{device.locationPath, device.vendorId, device.productId, error};
}

void ClearOpenRefusal() {
    std::lock_guard<std::mutex> guard(RefusalLock());
    Refusal().reset();
}

// Returns a copy taken under the lock, so a later record or clear does not change the caller's
// value.
std::optional<DeviceOpenRefusal> LastOpenRefusal() {
    std::lock_guard<std::mutex> guard(RefusalLock());
    return Refusal();
}

std::string OpenRefusalReason(std::uint32_t error) {
    // Every code other than access-denied reads "busy", including codes that IsOpenRefusal
    // rejects.
    return error == uafw::usb::kErrAccessDenied ? "permission denied" : "busy";
}

std::string OpenRefusalText(const DeviceOpenRefusal& refusal) {
    char ids[16];
    // Each ID prints as four hex digits, so "%04x:%04x" needs 9 characters plus the terminator,
    // which fits in 16.
    std::snprintf(ids, sizeof ids, "%04x:%04x", refusal.vendorId, refusal.productId);
    std::string text = "cannot open the USB audio device at port " + refusal.location + " (" + ids +
                       "): " + OpenRefusalReason(refusal.error);
    if (refusal.error == uafw::usb::kErrAccessDenied)
        text += " \xE2\x80\x94 install the udev rule (docs/hardware.md) or run as root";
    else
        text += " \xE2\x80\x94 another program holds it; close that program and try again";
    return text;
}
