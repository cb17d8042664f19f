// SPDX-License-Identifier: MIT
// The whole command-line grammar of the usage text, through the program's own start-up. The
// first input byte chooses how the rest becomes an argument vector:
// - a documented form: one of the usage lines (write with or without an image, serial number and
//   device position or port; the .rfw shorthand, alone or on the station; verify, erase and
//   detect; the dumps; the version read; the station with -all or -watch and -json; --help, -h,
//   --version) with names, numbers, ports and serial numbers (printable ASCII) taken from the
//   input, parsed with the "SaveSN" setting that "-sn" needs;
// - a token soup: up to ten words out of the grammar's own (in any letter case), port paths,
//   numbers and free text.
// Properties:
// - every documented form is accepted with the action, file, device position, port, serial
//   number and station mode it names; --help, -h and --version alone answer without a run;
// - a command line the parser refuses, run by the program's start-up against a virtual chip,
//   exits with status 2, leaves "fail" in Result.txt and sends not one transfer to the chip;
//   --help and --version touch no chip either.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/VorloApp.h"
#include "app/cli/ParseArg.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "device/DeviceLocks.h"
#include "device/DriverChannel.h"
#include "device/ExtUnit.h"
#include "fuzz/FuzzSupport.h"
#include "platform/NamedMutex.h"

namespace {

namespace fs = std::filesystem;

// A virtual chip for the program to find, Result.txt and the chip's transfer tally in a scratch
// directory; made once per process and removed at its end.
struct Bench {
    std::string dir;
    std::string chipDir;
    std::string tally;
    CIniFile settings;

    Bench() {
        settings.LoadFromText("[Vorlo Config]\nSaveSN=1\n");
        SetDeviceLockScope("uafwfuzzcg" + std::to_string(getpid()) + "_");
        dir = uafw::fuzz::MakeScratchDir("grammar");
        chipDir = uafw::fuzz::MakeScratchDir("grammar");
        tally = dir + "/tally.txt";
        // The virtual chip of an empty chip.ini: a KSC7050 running the built-in image.
        std::ofstream(chipDir + "/chip.ini") << "";
        setenv("UAFW_RESULT_DIR", dir.c_str(), 1);
        setenv("UAFW_SIM", chipDir.c_str(), 1);
        setenv("UAFW_SIM_TALLY", tally.c_str(), 1);
        unsetenv("UAFW_LOG");
    }
    ~Bench() {
        for (const char* name : {kCommandLockName, kUacSyncMutexName, kRefCountMutexName})
            uafw::NamedMutex::Remove(DeviceLockName(name));
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove_all(chipDir, ec);
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text from the input without zero bytes (argument vectors cannot hold them).
std::string Word(uafw::fuzz::InputReader& in, std::size_t most) {
    std::string text = in.Text(in.Byte() % (most + 1));
    for (char& c : text) {
        if (c == '\0')
            c = '_';
    }
    return text;
}

// A file name of the usage text: not empty, not an option.
std::string FileName(uafw::fuzz::InputReader& in) {
    std::string name = Word(in, 12);
    if (name.empty() || name[0] == '-')
        name = "f" + name;
    return name;
}

std::string PortPath(uafw::fuzz::InputReader& in) {
    std::string path = std::to_string(1 + in.Byte() % 255) + "-";
    const int levels = 1 + in.Byte() % CParseArg::kMaxPortLevels;
    for (int i = 0; i < levels; ++i)
        path += (i != 0 ? "." : "") + std::to_string(1 + in.Byte() % 255);
    return path;
}

// What a documented form names.
struct Expected {
    char action = CParseArg::kActionNone;
    std::string file;
    std::int32_t position = 0;
    std::string port;
    std::string serial;
    CParseArg::StationMode station = CParseArg::StationMode::kNone;
    bool json = false;
    bool informational = false;
};

std::vector<std::string> DocumentedForm(uafw::fuzz::InputReader& in, Expected& e) {
    std::vector<std::string> args{"uafwtool"};
    auto place = [&] {
        switch (in.Byte() % 3) {
            case 1:
                e.position = static_cast<std::int32_t>((in.Le16() << 8 | in.Byte()) %
                                                       (in.Bit() ? 10 : 1000000000));
                args.insert(args.end(), {"-d", std::to_string(e.position)});
                break;
            case 2:
                e.port = PortPath(in);
                args.insert(args.end(), {"-port", e.port});
                break;
            default:
                break;
        }
    };
    // A serial number: printable ASCII, never one of the command line's words.
    auto serial = [&] {
        if (in.Bit()) {
            e.serial = "SN";
            for (const std::uint8_t b : in.Bytes(in.Byte() % 17))
                e.serial += static_cast<char>(0x20 + b % 0x5F);
            args.insert(args.end(), {"-sn", e.serial});
        }
    };
    auto image = [&] {
        if (in.Bit()) {
            e.file = FileName(in);
            args.push_back(e.file);
        }
    };
    switch (in.Byte() % 7) {
        case 0:  // -f -write [<image>] [-d <n>] [-sn <serial>]
            e.action = CParseArg::kActionWrite;
            args.insert(args.end(), {"-f", "-write"});
            image();
            place();
            serial();
            break;
        case 1:  // -f <image.rfw> [-d <n>] [-sn <serial>], or -all|-watch [-json] [-sn <serial>]
            e.action = CParseArg::kActionWrite;
            e.file = FileName(in) + ".rfw";
            args.insert(args.end(), {"-f", e.file});
            if (in.Bit()) {
                e.station =
                    in.Bit() ? CParseArg::StationMode::kAll : CParseArg::StationMode::kWatch;
                args.push_back(e.station == CParseArg::StationMode::kAll ? "-all" : "-watch");
                if (in.Bit()) {
                    e.json = true;
                    args.push_back("-json");
                }
            } else {
                place();
            }
            serial();
            break;
        case 2: {  // -f -verify|-erase|-detect [<image>] [-d <n>]
            const std::uint8_t which = in.Byte() % 3;
            e.action = which == 0   ? CParseArg::kActionVerify
                       : which == 1 ? CParseArg::kActionErase
                                    : CParseArg::kActionDetect;
            args.insert(args.end(), {"-f", which == 0   ? "-verify"
                                           : which == 1 ? "-erase"
                                                        : "-detect"});
            image();
            place();
            break;
        }
        case 3: {  // -f -dumpotp|-dumpspi <file> [-d <n>]
            const bool otp = in.Bit();
            e.action = otp ? CParseArg::kActionDumpOtp : CParseArg::kActionDumpSpi;
            e.file = FileName(in);
            args.insert(args.end(), {"-f", otp ? "-dumpotp" : "-dumpspi", e.file});
            place();
            break;
        }
        case 4:  // -f -version [-d <n>]
            e.action = CParseArg::kActionVersion;
            args.insert(args.end(), {"-f", "-version"});
            place();
            break;
        case 5: {  // -f -write|-verify|-erase [<image>] -all|-watch [-json] [-sn <serial>]
            const std::uint8_t which = in.Byte() % 3;
            e.action = which == 0   ? CParseArg::kActionWrite
                       : which == 1 ? CParseArg::kActionVerify
                                    : CParseArg::kActionErase;
            args.insert(args.end(), {"-f", which == 0   ? "-write"
                                           : which == 1 ? "-verify"
                                                        : "-erase"});
            image();
            e.station = in.Bit() ? CParseArg::StationMode::kAll : CParseArg::StationMode::kWatch;
            args.push_back(e.station == CParseArg::StationMode::kAll ? "-all" : "-watch");
            if (in.Bit()) {
                e.json = true;
                args.push_back("-json");
            }
            if (which == 0)
                serial();
            break;
        }
        default: {  // --help | -h | --version
            const std::uint8_t which = in.Byte() % 3;
            args.push_back(which == 0 ? "--help" : which == 1 ? "-h" : "--version");
            e.informational = true;
            break;
        }
    }
    return args;
}

std::vector<std::string> TokenSoup(uafw::fuzz::InputReader& in) {
    static const char* const kWords[] = {
        "-f",       "-write", "-verify",   "-erase",    "-version", "-detect",       "-dumpotp",
        "-dumpspi", "-d",     "-sn",       "-port",     "-all",     "-watch",        "-json",
        "--help",   "-h",     "--version", "image.bin", "fw.RFW",   "/forcerestart", "0",
        "12",       "1-2.3",  "1-02",      "0-1",       "",
    };
    constexpr std::size_t kCount = std::size(kWords);
    std::vector<std::string> args{"uafwtool"};
    const std::size_t words = 1 + in.Byte() % 10;
    for (std::size_t i = 0; i < words && in.Remaining() > 0; ++i) {
        const std::uint8_t pick = in.Byte();
        std::string word;
        if (pick % (kCount + 3) < kCount)
            word = kWords[pick % (kCount + 3)];
        else if (pick % (kCount + 3) == kCount)
            word = PortPath(in);
        else
            word = Word(in, 12);
        // Any letter case.
        if (pick & 0x80) {
            for (char& c : word) {
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            }
        }
        args.push_back(word);
    }
    return args;
}

// Runs the program's start-up on `args` with the virtual chip: its exit status; `touched` tells
// whether a transfer reached the chip.
int RunProgram(Bench& bench, const std::vector<std::string>& args, bool& touched) {
    fs::remove(bench.tally);
    CVorloApp app;
    app.InitInstance(args);
    const int status = app.ExitInstance();
    // One line per chip, each "port=P total=N ..."; none when the chip was never loaded.
    std::ifstream tally(bench.tally);
    std::string line;
    touched = false;
    while (std::getline(tally, line))
        touched = touched || line.find(" total=0 ") == std::string::npos;
    return status;
}

}  // namespace

// The tally does see a run that works on the chip: the version read.
void CheckTheTallySeesARun(Bench& bench) {
    bool touched = false;
    RunProgram(bench, {"uafwtool", "-f", "-version"}, touched);
    UAFW_FUZZ_CHECK(touched);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bench& bench = TheBench();
    static const bool tallyChecked = (CheckTheTallySeesARun(bench), true);
    (void)tallyChecked;
    uafw::fuzz::InputReader in(data, size);
    Expected expected;
    const bool documented = (in.Byte() & 1) == 0;
    const std::vector<std::string> args = documented ? DocumentedForm(in, expected) : TokenSoup(in);

    fs::remove(bench.dir + "/Result.txt");
    CParseArg parser;
    parser.SetProgramDirectory(bench.dir);
    // The documented "-sn" is for builds that write serial numbers ("SaveSN").
    g_pSettings = &bench.settings;
    const int parsed = parser.Parse_Arg_Normal(args);
    // The program's start-up makes its own settings store.
    g_pSettings = nullptr;

    if (documented && expected.informational) {
        UAFW_FUZZ_CHECK(parsed == 0 && parser.ExitStatus() == CParseArg::kExitPass);
    } else if (documented) {
        if (parsed != 1) {
            std::string line;
            for (const std::string& a : args)
                line += " '" + a + "'";
            std::fprintf(stderr, "documented form refused:%s\n", line.c_str());
        }
        UAFW_FUZZ_CHECK(parsed == 1);
        UAFW_FUZZ_CHECK(parser.ActionCode() == expected.action);
        UAFW_FUZZ_CHECK(parser.FileArgument() == expected.file);
        UAFW_FUZZ_CHECK(parser.FirstDevicePosition() == expected.position);
        UAFW_FUZZ_CHECK(parser.SerialNumber() == expected.serial);
        UAFW_FUZZ_CHECK(parser.Station() == expected.station);
        UAFW_FUZZ_CHECK(parser.JsonLines() == expected.json);
        UAFW_FUZZ_CHECK(parser.PortPath() == expected.port);
    }

    // What the program does with a command line that runs nothing.
    if (parsed == 0 && CVorloApp::IsCommandLineRun(args)) {
        const int parsedStatus = parser.ExitStatus();
        fs::remove(bench.dir + "/Result.txt");
        bool touched = true;
        const int status = RunProgram(bench, args, touched);
        UAFW_FUZZ_CHECK(status == parsedStatus);
        UAFW_FUZZ_CHECK(!touched);
        if (parsedStatus == CParseArg::kExitRefused)
            UAFW_FUZZ_CHECK(ReadText(bench.dir + "/Result.txt") == "fail");
    }
    return 0;
}
