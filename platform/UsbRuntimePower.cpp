// SPDX-License-Identifier: MIT
#include "platform/UsbRuntimePower.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace uafw {

namespace {

// A port path: bus number, '-', then port numbers separated by '.'.
bool IsPortPath(const std::string& path) {
    // This rejects a missing or leading '-', nothing after the '-', and paths over 64 characters;
    // since only digits, '-' and '.' pass, no '/' can reach the sysfs path.
    const std::size_t dash = path.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= path.size() || path.size() > 64)
        return false;
    for (std::size_t i = 0; i < dash; ++i) {
        if (path[i] < '0' || path[i] > '9')
            return false;
    }
    bool digitBefore = false;
    for (std::size_t i = dash + 1; i < path.size(); ++i) {
        const char c = path[i];
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if (c == '.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    // A trailing '.' leaves this false, so "1-2." is rejected.
    return digitBefore;
}

IUsbRuntimePower::Access AccessOf(int error) {
    // A missing file or device maps to kNoControl, a permission or read-only error maps to
    // kDenied, and any other errno maps to kFailed.
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
            return IUsbRuntimePower::Access::kNoControl;
        case EACCES:
        case EPERM:
        case EROFS:
            return IUsbRuntimePower::Access::kDenied;
        default:
            return IUsbRuntimePower::Access::kFailed;
    }
}

}  // namespace

// ControlPath appends "/bus/usb/devices/..." straight to this root.
SysfsUsbRuntimePower::SysfsUsbRuntimePower(std::string sysfsRoot) : m_root(std::move(sysfsRoot)) {}

std::string SysfsUsbRuntimePower::ControlPath(const std::string& locationPath) const {
    if (!IsPortPath(locationPath))
        return {};
    // Example: root "/sys" with "1-2.3" gives "/sys/bus/usb/devices/1-2.3/power/control".
    return m_root + "/bus/usb/devices/" + locationPath + "/power/control";
}

IUsbRuntimePower::Access SysfsUsbRuntimePower::ReadControl(const std::string& locationPath,
                                                           std::string& value) {
    value.clear();
    const std::string path = ControlPath(locationPath);
    // A malformed port path is reported like a device with no control file.
    if (path.empty())
        return Access::kNoControl;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return AccessOf(errno);
    char text[32];
    // One read of at most 32 bytes is made, so longer content is cut; errno is saved before close
    // can change it.
    const ssize_t got = read(fd, text, sizeof text);
    const int error = errno;
    close(fd);
    if (got < 0)
        return AccessOf(error);
    value.assign(text, static_cast<std::size_t>(got));
    // Trailing line feeds and spaces are trimmed: "auto\n" becomes "auto", and an empty read gives
    // an empty value with kOk.
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return Access::kOk;
}

IUsbRuntimePower::Access SysfsUsbRuntimePower::WriteControl(const std::string& locationPath,
                                                            const std::string& value) {
    const std::string path = ControlPath(locationPath);
    if (path.empty())
        return Access::kNoControl;
    // Never creates the file: a device without runtime power management has none.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return AccessOf(errno);
    // The value is written with a line feed appended, in a single write call.
    const std::string line = value + "\n";
    const ssize_t written = write(fd, line.data(), line.size());
    const int error = errno;
    const bool closed = close(fd) == 0;
    if (written < 0)
        return AccessOf(error);
    // A short write or a failed close reports kFailed, even though some bytes may already have
    // reached the file.
    return static_cast<std::size_t>(written) == line.size() && closed ? Access::kOk
                                                                      : Access::kFailed;
}

}  // namespace uafw
