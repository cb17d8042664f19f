// SPDX-License-Identifier: MIT
// The port paths a user gives with "-port" and the ones the program makes and sorts, on
// arbitrary text. Input: one byte of hub levels, a bus byte and seven port bytes (a path the
// program itself would write), then up to three texts separated by zero bytes. Properties:
// - a path "-port" takes is digits, one '-' behind the bus and '.' between ports, with bus and
//   ports 1..255 and at most seven ports; the command line with it is accepted and its port
//   path names the same numbers; a text that is no port path refuses the command line;
// - every path the program writes for a bus and ports 1..255 is taken by "-port" and names the
//   same numbers;
// - the order of port paths is a strict weak order (irreflexive, asymmetric, transitive), orders
//   port paths by their numbers and puts them before anything else;
// - the runtime-power control file of a path lies in the device tree, for port paths only.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/ParseArg.h"
#include "fuzz/FuzzSupport.h"
#include "platform/UsbRuntimePower.h"
#include "platform/usb/UsbTopology.h"

namespace {

// The numbers of "B-p.q..." where every number is one or more digits; nothing otherwise.
std::optional<std::vector<unsigned long>> Numbers(const std::string& text) {
    std::vector<unsigned long> numbers;
    unsigned long value = 0;
    bool digits = false;
    bool dashSeen = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        if (c >= '0' && c <= '9') {
            // Values past any port number saturate, so that they still compare.
            value = std::min(value * 10 + static_cast<unsigned long>(c - '0'), 999999UL);
            digits = true;
            continue;
        }
        const bool separator =
            i == text.size() || (c == '-' && !dashSeen) || (c == '.' && dashSeen);
        if (!separator || !digits)
            return std::nullopt;
        numbers.push_back(value);
        value = 0;
        digits = false;
        if (c == '-')
            dashSeen = true;
    }
    if (!dashSeen)
        return std::nullopt;
    return numbers;
}

// The result directory for the refusals' Result.txt.
const std::string& ResultDir() {
    static const std::string dir = [] {
        std::string d = uafw::fuzz::MakeScratchDir("port");
        setenv("UAFW_RESULT_DIR", d.c_str(), 1);
        return d;
    }();
    return dir;
}

// "-f -write -port TEXT": accepted with the port path, or refused.
void CheckCommandLine(const std::string& text) {
    CParseArg parser;
    parser.SetProgramDirectory(ResultDir());
    const int result = parser.Parse_Arg_Normal({"uafwtool", "-f", "-write", "-port", text});
    const bool taken = CParseArg::IsPortPath(text);
    if (!taken) {
        UAFW_FUZZ_CHECK(result == 0);
        UAFW_FUZZ_CHECK(parser.ExitStatus() == CParseArg::kExitRefused);
        return;
    }
    UAFW_FUZZ_CHECK(result == 1);
    UAFW_FUZZ_CHECK(parser.ActionCode() == CParseArg::kActionWrite);
    UAFW_FUZZ_CHECK(parser.FileArgument().empty());
    const auto given = Numbers(text);
    const auto kept = Numbers(parser.PortPath());
    UAFW_FUZZ_CHECK(given && kept && *given == *kept);
    // What "-port" takes is a port path of the USB tree.
    UAFW_FUZZ_CHECK(given->size() >= 2 &&
                    given->size() <= 1 + static_cast<std::size_t>(CParseArg::kMaxPortLevels));
    for (const unsigned long n : *given)
        UAFW_FUZZ_CHECK(n >= 1 && n <= 255);
    UAFW_FUZZ_CHECK(std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '.';
    }));
}

void CheckOrder(const std::string& a, const std::string& b, const std::string& c) {
    using uafw::usb::LocationPathBefore;
    UAFW_FUZZ_CHECK(!LocationPathBefore(a, a));
    const bool ab = LocationPathBefore(a, b);
    const bool ba = LocationPathBefore(b, a);
    UAFW_FUZZ_CHECK(!(ab && ba));
    if (ab && LocationPathBefore(b, c))
        UAFW_FUZZ_CHECK(LocationPathBefore(a, c));
    // Equivalence (neither before the other) is transitive too.
    if (!ab && !ba && !LocationPathBefore(b, c) && !LocationPathBefore(c, b))
        UAFW_FUZZ_CHECK(!LocationPathBefore(a, c) && !LocationPathBefore(c, a));
    const auto x = Numbers(a);
    const auto y = Numbers(b);
    const bool xPort = x && x->size() >= 2 &&
                       std::all_of(x->begin(), x->end(), [](auto n) { return n <= 0xFFFF; });
    const bool yPort = y && y->size() >= 2 &&
                       std::all_of(y->begin(), y->end(), [](auto n) { return n <= 0xFFFF; });
    if (xPort && !yPort)
        UAFW_FUZZ_CHECK(ab);
    if (xPort && yPort)
        UAFW_FUZZ_CHECK(ab == (*x < *y));
}

void CheckControlPath(const std::string& text) {
    const uafw::SysfsUsbRuntimePower power("/sys");
    const std::string path = power.ControlPath(text);
    if (path.empty())
        return;
    UAFW_FUZZ_CHECK(path == "/sys/bus/usb/devices/" + text + "/power/control");
    const auto numbers = Numbers(text);
    UAFW_FUZZ_CHECK(numbers && numbers->size() >= 2);
    UAFW_FUZZ_CHECK(text.find('/') == std::string::npos && text.find("..") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ResultDir();
    uafw::fuzz::InputReader in(data, size);

    // A path the program writes: bus and ports from the input, 1..7 levels.
    const std::size_t levels = 1 + in.Byte() % CParseArg::kMaxPortLevels;
    const std::uint8_t bus = in.Byte();
    std::vector<std::uint8_t> ports;
    for (int i = 0; i < CParseArg::kMaxPortLevels; ++i) {
        const std::uint8_t p = in.Byte();
        if (ports.size() < levels)
            ports.push_back(p);
    }
    const std::string written = uafw::usb::FormatLocationPath(bus, ports);
    if (bus != 0 && std::find(ports.begin(), ports.end(), 0) == ports.end()) {
        UAFW_FUZZ_CHECK(CParseArg::IsPortPath(written));
        std::vector<unsigned long> expected{bus};
        expected.insert(expected.end(), ports.begin(), ports.end());
        UAFW_FUZZ_CHECK(Numbers(written) == expected);
    }
    UAFW_FUZZ_CHECK(uafw::usb::FormatLocationPath(bus, {}) == "usb" + std::to_string(bus));

    std::vector<std::string> texts;
    std::string current;
    for (const std::uint8_t byte : in.Rest()) {
        if (byte == 0 && texts.size() < 2) {
            texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(byte);
        }
    }
    texts.push_back(current);
    while (texts.size() < 3)
        texts.push_back(written);

    for (const std::string& text : texts) {
        CheckCommandLine(text);
        CheckControlPath(text);
    }
    CheckCommandLine(written);
    CheckOrder(texts[0], texts[1], texts[2]);
    CheckOrder(written, texts[0], texts[1]);
    CheckOrder(texts[2], written, "usb1");
    return 0;
}
