// SPDX-License-Identifier: MIT
#pragma once
// The last device that the system refused to open during a device search: no permission on its
// device node, or another program holds it. A search that then finds no usable device says what
// happened to that one instead of blaming the device's identity.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/usb/UsbBackend.h"

struct DeviceOpenRefusal {
    std::string location;  // port path, e.g. "1-2"
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint32_t error = 0;  // kErrAccessDenied or kErrNotReady (busy)
};

// Notes an open of `device` that failed with `error`; only a refusal (no access, busy) is kept.
void RecordOpenRefusal(const uafw::usb::UsbDeviceInfo& device, std::uint32_t error);
// Forgets the refusal noted before; a device search calls it when it starts.
void ClearOpenRefusal();
std::optional<DeviceOpenRefusal> LastOpenRefusal();

// Whether a seam error code is a refusal in the sense above.
bool IsOpenRefusal(std::uint32_t error);

// "cannot open the USB audio device at port 1-2 (1209:7050): permission denied — install the
// udev rule (docs/hardware.md) or run as root"; for a busy device "...: busy — another program
// holds it; close that program and try again".
std::string OpenRefusalText(const DeviceOpenRefusal& refusal);
// The reason part alone ("permission denied", "busy"), for lists.
std::string OpenRefusalReason(std::uint32_t error);
