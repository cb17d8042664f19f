// SPDX-License-Identifier: MIT
#pragma once
// Keeps the attached USB audio devices out of USB runtime suspend while the window is open: each
// device's power/control is set to "on", and the value it had before goes back when the window
// closes. A device that re-enumerates (after a chip reset) comes back with the system's own
// setting, so the wake-up thread calls KeepOn() again from time to time.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/UsbRuntimePower.h"

inline constexpr const char* kRuntimePowerOn = "on";

class CUsbPowerKeeper {
public:
    // The location paths of the devices to keep awake.
    using LocationSource = std::function<std::vector<std::string>()>;

    CUsbPowerKeeper(std::unique_ptr<uafw::IUsbRuntimePower> power, LocationSource locations);
    // The devices the current USB backend lists.
    static LocationSource CurrentBackendDevices();

    // Sets every listed device's control to "on", remembering the value it replaced. Where the
    // process may not write it, the log says so once.
    void KeepOn();
    // Gives every changed device its old value back, where the control still reads "on"
    // (someone else's later choice stays).
    void Restore();

    // Devices whose old value is waiting to go back.
    std::size_t Changed() const { return m_previous.size(); }

private:
    std::unique_ptr<uafw::IUsbRuntimePower> m_power;
    LocationSource m_locations;
    std::map<std::string, std::string> m_previous;  // location path -> value before "on"
    bool m_bDeniedLogged = false;
};
