// SPDX-License-Identifier: MIT
#pragma once
// USB runtime power management through sysfs: a USB device's node
// <root>/bus/usb/devices/<location path>/power/control reads "auto" while the kernel may suspend
// the idle device and "on" while it keeps it running. The root is /sys; tests give a directory
// of their own.
#include <string>

namespace uafw {

class IUsbRuntimePower {
public:
    enum class Access {
        kOk,
        kNoControl,  // the device has no such node (gone, not a real device, no runtime PM)
        kDenied,     // the process may not write it
        kFailed,     // any other failure
    };
    virtual ~IUsbRuntimePower() = default;
    // The control value of the device at `locationPath` (without the line end).
    virtual Access ReadControl(const std::string& locationPath, std::string& value) = 0;
    virtual Access WriteControl(const std::string& locationPath, const std::string& value) = 0;
};

class SysfsUsbRuntimePower final : public IUsbRuntimePower {
public:
    explicit SysfsUsbRuntimePower(std::string sysfsRoot = "/sys");
    Access ReadControl(const std::string& locationPath, std::string& value) override;
    Access WriteControl(const std::string& locationPath, const std::string& value) override;

    // The control file of `locationPath`; empty when the path is not a USB port path such as
    // "1-2.3" (anything else could name a file outside the device tree).
    std::string ControlPath(const std::string& locationPath) const;

private:
    std::string m_root;
};

}  // namespace uafw
