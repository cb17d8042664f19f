// SPDX-License-Identifier: MIT
// The command-line parser on arbitrary argument vectors (the input split at zero bytes, behind
// the program name). Result.txt goes into a scratch directory. Properties:
// - a refused command line never yields an action, exits with status 2 and leaves "fail" in
//   Result.txt; only "--help", "-h" and "--version" alone end without a run and with status 0;
// - an accepted one names a known action after "-f", a dump names its file, the version read
//   names none, a serial number goes with a write only, the device position is not negative,
//   and no file argument is an action keyword;
// - the same command line parses the same way again.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/cli/ParseArg.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool IsKeyword(const std::string& text) {
    const std::string t = Lower(text);
    return t == "-write" || t == "-verify" || t == "-erase" || t == "-version" || t == "-detect" ||
           t == "-dumpotp" || t == "-dumpspi";
}

// The scratch directory for Result.txt, removed when the process ends.
const std::string& ScratchDir() {
    static const std::string dir = [] {
        std::string d = uafw::fuzz::MakeScratchDir("cl");
        setenv("UAFW_RESULT_DIR", d.c_str(), 1);
        return d;
    }();
    return dir;
}

std::string ReadResult() {
    std::ifstream in(ScratchDir() + "/Result.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = ScratchDir();
    std::vector<std::string> args{"/opt/uafwtool/uafwtool"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < 12; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (args.size() < 12 && (size == 0 || data[size - 1] != 0))
        args.push_back(current);

    std::filesystem::remove(dir + "/Result.txt");
    CParseArg parser;
    parser.SetProgramDirectory(dir);
    const int result = parser.Parse_Arg_Normal(args);
    const char action = parser.ActionCode();
    UAFW_FUZZ_CHECK(result == 0 || result == 1);
    if (result == 0) {
        UAFW_FUZZ_CHECK(action == CParseArg::kActionNone);
        const bool informational =
            args.size() == 2 && (args[1] == "--help" || args[1] == "-h" || args[1] == "--version");
        if (informational) {
            UAFW_FUZZ_CHECK(parser.ExitStatus() == CParseArg::kExitPass);
        } else {
            UAFW_FUZZ_CHECK(parser.ExitStatus() == CParseArg::kExitRefused);
            // "-list" is read-only: even refused, it leaves Result.txt alone.
            const bool list = args.size() >= 2 && Lower(args[1]) == "-list";
            UAFW_FUZZ_CHECK(ReadResult() == (list ? "" : "fail"));
        }
    } else if (parser.History().kind != HistoryCommand::Kind::kNone) {
        // A question to the history: no chip action, no file.
        UAFW_FUZZ_CHECK(IsHistoryCommandWord(args[1]));
        UAFW_FUZZ_CHECK(action == CParseArg::kActionNone);
        UAFW_FUZZ_CHECK(parser.ExitStatus() == CParseArg::kExitFail);
    } else if (parser.ListChips()) {
        // "-list [-json]": the attached chips, read-only; no chip action, no file.
        UAFW_FUZZ_CHECK(Lower(args[1]) == "-list" && args.size() <= 3);
        UAFW_FUZZ_CHECK(action == CParseArg::kActionNone);
    } else {
        UAFW_FUZZ_CHECK(parser.ExitStatus() == CParseArg::kExitFail);
        UAFW_FUZZ_CHECK(args.size() >= 3 && Lower(args[1]) == "-f");
        UAFW_FUZZ_CHECK(action == CParseArg::kActionWrite || action == CParseArg::kActionVerify ||
                        action == CParseArg::kActionErase || action == CParseArg::kActionVersion ||
                        action == CParseArg::kActionDetect || action == CParseArg::kActionDumpOtp ||
                        action == CParseArg::kActionDumpSpi);
        if (action == CParseArg::kActionDumpOtp || action == CParseArg::kActionDumpSpi)
            UAFW_FUZZ_CHECK(!parser.FileArgument().empty());
        if (action == CParseArg::kActionVersion)
            UAFW_FUZZ_CHECK(parser.FileArgument().empty());
        if (!parser.SerialNumber().empty() || !parser.SerialNumberRange().Empty())
            UAFW_FUZZ_CHECK(action == CParseArg::kActionWrite);
        if (!parser.SerialNumberRange().Empty())
            UAFW_FUZZ_CHECK(parser.SerialNumberRange().start <= parser.SerialNumberRange().end);
        UAFW_FUZZ_CHECK(parser.FirstDevicePosition() >= 0);
        UAFW_FUZZ_CHECK(!IsKeyword(parser.FileArgument()));
        UAFW_FUZZ_CHECK(parser.ReadLength() == (action == CParseArg::kActionDumpSpi
                                                    ? CParseArg::kDumpSpiReadLength
                                                    : CParseArg::kDefaultReadLength));
    }

    CParseArg again;
    again.SetProgramDirectory(dir);
    UAFW_FUZZ_CHECK(again.Parse_Arg_Normal(args) == result);
    UAFW_FUZZ_CHECK(again.ActionCode() == action);
    UAFW_FUZZ_CHECK(again.FileArgument() == parser.FileArgument());
    UAFW_FUZZ_CHECK(again.FirstDevicePosition() == parser.FirstDevicePosition());
    UAFW_FUZZ_CHECK(again.SerialNumber() == parser.SerialNumber());
    UAFW_FUZZ_CHECK(again.History().kind == parser.History().kind);
    UAFW_FUZZ_CHECK(again.ExitStatus() == parser.ExitStatus());
    return 0;
}
