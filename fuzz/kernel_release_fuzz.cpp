// SPDX-License-Identifier: MIT
// The kernel-release text ("6.1.0-18-amd64") and the machine name the program reads from the
// running system, on arbitrary text. Properties:
// - the major number is the value of the leading digits (0 without any, UINT32_MAX past it);
// - the minor number is the value of the digits behind a '.' that follows them, else 0;
// - a release written from two numbers with any suffix that does not start with a digit reads
//   back as those numbers;
// - what follows a '-' never changes the result (the distribution's part of the release);
// - known machine names of 64-bit and 32-bit systems are told apart.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/OsInfo.h"

namespace {

// The decimal value of the digits of `text` from `pos`, saturated, and the place behind them.
std::uint32_t DigitsAt(const std::string& text, std::size_t& pos) {
    std::uint64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        if (value > UINT32_MAX)
            value = UINT32_MAX;
    }
    return static_cast<std::uint32_t>(value);
}

void Parse(const std::string& text, std::uint32_t& major, std::uint32_t& minor) {
    major = 0xDEADBEEF;
    minor = 0xDEADBEEF;
    COsInfo::ParseRelease(text, major, minor);
}

void CheckMachineNames() {
    for (const char* name : {"x86_64", "aarch64", "ppc64le", "ppc64", "s390x", "riscv64", "mips64",
                             "loongarch64", "sparc64", "alpha64"})
        UAFW_FUZZ_CHECK(COsInfo::Is64BitMachine(name));
    for (const char* name :
         {"i386", "i686", "armv7l", "armv6l", "s390", "riscv32", "mips", "ppc", "m68k", ""})
        UAFW_FUZZ_CHECK(!COsInfo::Is64BitMachine(name));
    // The running system names a release with a major number.
    COsInfo running;
    running.Fill();
    UAFW_FUZZ_CHECK(running.m_dwMajorVersion > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool machinesChecked = (CheckMachineNames(), true);
    (void)machinesChecked;
    uafw::fuzz::InputReader in(data, size);
    const std::uint32_t a = in.Byte() | in.Byte() << 8 | in.Byte() << 16;
    const std::uint32_t b = in.Byte() | in.Byte() << 8;
    const std::string text = in.Text(in.Remaining());

    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    Parse(text, major, minor);
    std::size_t pos = 0;
    UAFW_FUZZ_CHECK(major == DigitsAt(text, pos));
    std::uint32_t expectedMinor = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        expectedMinor = DigitsAt(text, pos);
    }
    UAFW_FUZZ_CHECK(minor == expectedMinor);

    // The distribution's part behind a '-' does not count.
    std::uint32_t major2 = 0;
    std::uint32_t minor2 = 0;
    Parse(text + "-" + text, major2, minor2);
    UAFW_FUZZ_CHECK(major2 == major && minor2 == minor);

    // Two numbers and a suffix that does not go on with a digit.
    const std::string suffix = !text.empty() && text[0] >= '0' && text[0] <= '9' ? "" : text;
    Parse(std::to_string(a) + "." + std::to_string(b) + suffix, major2, minor2);
    UAFW_FUZZ_CHECK(major2 == a && minor2 == b);
    Parse(std::to_string(a) + suffix, major2, minor2);
    UAFW_FUZZ_CHECK(major2 == a);
    if (suffix.empty() || suffix[0] != '.')
        UAFW_FUZZ_CHECK(minor2 == 0);

    // A machine name with "64" in it is a 64-bit one.
    UAFW_FUZZ_CHECK(COsInfo::Is64BitMachine(text + "64" + text));
    (void)COsInfo::Is64BitMachine(text);
    return 0;
}
