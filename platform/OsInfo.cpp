// SPDX-License-Identifier: MIT
#include "platform/OsInfo.h"

#include <sys/utsname.h>

COsInfo* g_pOsInfo = nullptr;

namespace {

// The decimal number at `pos`, moving `pos` past it; 0 when no digit is there.
std::uint32_t ReadNumber(const std::string& text, std::size_t& pos) {
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[pos] - '0');
        // The 64-bit accumulator holds one more step beyond UINT32_MAX (at most UINT32_MAX * 10 +
        // 9), so a long digit run saturates at UINT32_MAX instead of wrapping.
        if (value > UINT32_MAX)
            value = UINT32_MAX;
        ++pos;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

void COsInfo::Fill() {
    // The fields are reset first, so a failing uname leaves the record at version 0.0 and not
    // 64-bit.
    m_dwMajorVersion = 0;
    m_dwMinorVersion = 0;
    m_b64BitSystem = 0;
    struct utsname names {};
    if (::uname(&names) != 0)
        return;
    ParseRelease(names.release, m_dwMajorVersion, m_dwMinorVersion);
    m_b64BitSystem = Is64BitMachine(names.machine) ? 1 : 0;
}

void COsInfo::ParseRelease(const std::string& release, std::uint32_t& major, std::uint32_t& minor) {
    std::size_t pos = 0;
    major = ReadNumber(release, pos);
    minor = 0;
    // Example: "6.1.0-18-amd64" gives major 6, stops at the '.', then minor 1; "6" or "6-rc1"
    // leaves minor 0, and a text starting with no digit gives 0.0.
    if (pos < release.size() && release[pos] == '.') {
        ++pos;
        minor = ReadNumber(release, pos);
    }
}

bool COsInfo::Is64BitMachine(const std::string& machine) {
    // This is a substring match, so "x86_64", "aarch64" and "ppc64le" all count; "s390x" holds no
    // "64" and is named on its own.
    return machine.find("64") != std::string::npos || machine == "s390x";
}
