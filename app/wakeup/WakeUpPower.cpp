// SPDX-License-Identifier: MIT
#include "app/wakeup/WakeUpPower.h"

#include <utility>

#include "platform/OperationLog.h"
#include "platform/usb/UsbBackend.h"

using Access = uafw::IUsbRuntimePower::Access;

CUsbPowerKeeper::CUsbPowerKeeper(std::unique_ptr<uafw::IUsbRuntimePower> power,
                                 LocationSource locations)
    : m_power(std::move(power)), m_locations(std::move(locations)) {}

// Each call of the returned source enumerates the backend current at that moment. With no backend
// it yields an empty list.
CUsbPowerKeeper::LocationSource CUsbPowerKeeper::CurrentBackendDevices() {
    return [] {
        std::vector<std::string> paths;
        uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
        if (backend == nullptr)
            return paths;
        for (const uafw::usb::UsbDeviceInfo& info : backend->Enumerate())
            paths.push_back(info.locationPath);
        return paths;
    };
}

void CUsbPowerKeeper::KeepOn() {
    if (!m_power || !m_locations)
        return;
    LogScope scope("CUsbPowerKeeper::KeepOn");
    for (const std::string& path : m_locations()) {
        std::string value;
        // Paths whose control cannot be read, or that already read kRuntimePowerOn, are left alone
        // and are not recorded.
        if (m_power->ReadControl(path, value) != Access::kOk || value == kRuntimePowerOn)
            continue;
        const Access written = m_power->WriteControl(path, kRuntimePowerOn);
        if (written == Access::kOk) {
            // A device seen again after re-enumerating keeps the value first replaced.
            m_previous.emplace(path, value);
            scope.Line("USB device %s: runtime power control \"%s\" -> \"on\"\n", path.c_str(),
                       value.c_str());
        } else if (written == Access::kDenied && !m_bDeniedLogged) {
            m_bDeniedLogged = true;
            scope.Line(
                "USB device %s: no permission to set its runtime power control to \"on\"; the "
                "device may suspend while idle (the udev rule of uafwtool sets it)\n",
                path.c_str());
        }
    }
}

void CUsbPowerKeeper::Restore() {
    if (!m_power)
        return;
    LogScope scope("CUsbPowerKeeper::Restore");
    for (const auto& [path, previous] : m_previous) {
        std::string value;
        // A control that no longer reads kRuntimePowerOn was changed by someone else, so it is
        // left as it is.
        if (m_power->ReadControl(path, value) != Access::kOk || value != kRuntimePowerOn)
            continue;
        if (m_power->WriteControl(path, previous) == Access::kOk)
            scope.Line("USB device %s: runtime power control back to \"%s\"\n", path.c_str(),
                       previous.c_str());
    }
    // The map empties even for paths that were skipped, so a second Restore writes nothing.
    m_previous.clear();
}
