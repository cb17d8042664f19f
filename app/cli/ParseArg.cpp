// SPDX-License-Identifier: MIT
#include "app/cli/ParseArg.h"

#include <cstdio>
#include <cstdlib>

#include "app/AsciiCase.h"
#include "app/cli/ConsoleProgress.h"
#include "config/Settings.h"
#include "platform/OperationLog.h"
#include "platform/ProgramPath.h"
#include "platform/ResultLocation.h"
#include "platform/Version.h"

// Parses a production run's command line into the action code, file argument, device position,
// serial number or range, port path, station mode and JSON flag that the run reads back through
// the accessors, and carries the run's console and Result.txt output. Parse_Arg must run first: it
// records the program directory that Result.txt's path is built from, then Parse_Arg_Normal checks
// the arguments. Every refusal goes through Refuse, which prints the reason and the usage on
// standard error, publishes "fail" in Result.txt and sets exit status 2. Each object also
// registers itself as the receiver of the opened device's port and hub.
CParseArg* g_pParseArg = nullptr;

namespace {

// Written into the log scope just before the refusals for a wrong argument count or a wrong first
// argument or action.
constexpr const char* kInvalidParameter = "Fail --- Invalid parameter!\r\n";

struct Keyword {
    const char* text;
    char action;
};

// Keywords are stored lower case, because KeywordAction lowers the text before comparing: "-WRITE"
// gives 'W'.
constexpr Keyword kKeywords[] = {
    {"-erase", CParseArg::kActionErase},     {"-write", CParseArg::kActionWrite},
    {"-verify", CParseArg::kActionVerify},   {"-version", CParseArg::kActionVersion},
    {"-detect", CParseArg::kActionDetect},   {"-dumpotp", CParseArg::kActionDumpOtp},
    {"-dumpspi", CParseArg::kActionDumpSpi},
};

// The action code of a keyword (ignoring case), or kActionNone.
char KeywordAction(const std::string& text) {
    const std::string lower = LowerAscii(text);
    for (const Keyword& k : kKeywords) {
        if (lower == k.text)
            return k.action;
    }
    return CParseArg::kActionNone;
}

bool IsDeviceOption(const std::string& text) {
    return SameIgnoringCase(text, "-d");
}

// Whether `option` stands among the arguments behind the action.
bool HasOption(const std::vector<std::string>& args, const char* option) {
    // Index 3 skips the program, "-f" and the action or image. For {"uafwtool", "-f", "-write",
    // "-sn", "X"}, "-sn" is found at index 3. The whole argument is compared, so "-sn-range" never
    // counts as "-sn".
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (SameIgnoringCase(args[i], option))
            return true;
    }
    return false;
}

// The options of the programming station; none of them can stand in the place of a file.
bool IsStationOption(const std::string& text) {
    return SameIgnoringCase(text, "-port") || SameIgnoringCase(text, "-all") ||
           SameIgnoringCase(text, "-watch") || SameIgnoringCase(text, "-json");
}

bool IsSerialOption(const std::string& text) {
    return SameIgnoringCase(text, "-sn");
}

// Whether the text is one of the command line's own words (an action or an option).
bool IsCommandWord(const std::string& text) {
    // Lets the serial check refuse "-sn -verify" or "-sn -d", where the serial's place holds one
    // of the tool's own words.
    return KeywordAction(text) != CParseArg::kActionNone || IsDeviceOption(text) ||
           IsStationOption(text) || IsSerialOption(text) || SameIgnoringCase(text, "-f");
}

// Serial numbers go into USB string descriptors and the image as single bytes: printable ASCII
// only, so that no byte is written raw or turned into '?'.
bool IsPrintableAscii(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only 0x20 (space) to 0x7E pass: a tab (0x09) or any byte of a multi-byte UTF-8 character
        // (0x80 and up) refuses the whole serial.
        if (byte < 0x20 || byte > 0x7E)
            return false;
    }
    return true;
}

// How many arguments the options "-sn", "-port", "-all", "-watch" and "-json" add to the limit of
// the other arguments.
std::size_t OptionArgs(const std::vector<std::string>& args) {
    // The base limit of 6 covers the program, "-f", the action, a file, "-d" and its number. For
    // example, "uafwtool -f -write a.bin -d 0 -sn X -port 1-2" has 10 arguments, and 6 + 2 + 2
    // allows exactly that. "-sn-range" adds 4 for itself and its three values. Each option counts
    // once, however often it appears.
    std::size_t extra = 0;
    for (const char* option : {"-sn", "-port"}) {
        if (HasOption(args, option))
            extra += 2;
    }
    if (HasOption(args, "-sn-range"))
        extra += 4;
    for (const char* flag : {"-all", "-watch", "-json"}) {
        if (HasOption(args, flag))
            extra += 1;
    }
    return extra;
}

// A device position: decimal digits only, within the int32 range.
bool ParseDevicePosition(const std::string& text, std::int32_t& position) {
    // At most 9 digits keeps the value at or below 999999999, inside int32, so the cast is exact.
    // No sign is accepted, so no position is negative. For example, "0012" gives 12.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    position = static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

}  // namespace

CParseArg::CParseArg() {
    // From now on SetDeviceInfo of this object receives the port and hub of the opened device.
    g_pDeviceInfoSink = this;
}

CParseArg::~CParseArg() {
    // Cleared only when this object is still the registered one, so destroying an older object
    // does not unhook a newer one.
    if (g_pDeviceInfoSink == this)
        g_pDeviceInfoSink = nullptr;
}

std::string CParseArg::FullCommandLine(const std::vector<std::string>& args) {
    // Used by Parse_Arg_Normal for a case-free search of "-f" anywhere in the whole line.
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0)
            line += ' ';
        line += args[i];
    }
    return line;
}

int CParseArg::Parse_Arg(const std::vector<std::string>& args) {
    LogScope scope("CParseArg::Parse_Arg");
    m_nSaveResult = ReadSettingInt(0, "SaveResultToFile");
    // A command-line run always records its verdict.
    m_nSaveResult = 1;
    // Must come before Parse_Arg_Normal: a refusal opens Result.txt, whose path ResultFilePath
    // builds from this directory.
    m_strProgramDir = uafw::ProgramDirectoryNoSlash();
    return Parse_Arg_Normal(args);
}

int CParseArg::Parse_Arg_Normal(const std::vector<std::string>& args) {
    LogScope scope("CParseArg::Parse_Arg_Normal");
    // Starts as a failure. Only help and version set a pass here, and Refuse sets 2.
    m_nExitStatus = kExitFail;
    // Help is answered only when it is the sole argument. "uafwtool -h -x" goes on to the later
    // checks.
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
        std::fputs(UsageText().c_str(), stdout);
        m_nExitStatus = kExitPass;
        return 0;
    }
    if (args.size() == 2 && args[1] == "--version") {
        std::printf("uafwtool %s\n", uafw::FileVersionText());
        m_nExitStatus = kExitPass;
        return 0;
    }
    // Reset on every parse. A history command returns 1 with m_history filled and no other field
    // of a chip run set.
    m_history = HistoryCommand{};
    if (args.size() >= 2 && IsHistoryCommandWord(args[1])) {
        std::string error;
        if (!ParseHistoryCommand(args, m_history, error))
            return Refuse(error);
        return 1;
    }
    m_bListChips = false;
    if (args.size() >= 2 && SameIgnoringCase(args[1], "-list")) {
        // "-list [-json]": the attached chips, read-only; no Result.txt of its own.
        m_bJson = args.size() == 3 && SameIgnoringCase(args[2], "-json");
        // "-list" alone or "-list -json" (3 arguments) passes. Anything longer or different is
        // refused here directly, not through Refuse, so Result.txt is not touched.
        if (args.size() > 3 || (args.size() == 3 && !m_bJson)) {
            m_nExitStatus = kExitRefused;
            std::fprintf(stderr, "uafwtool: -list goes alone or with -json\n%s",
                         UsageText().c_str());
            return 0;
        }
        m_bListChips = true;
        return 1;
    }
    // A coarse first test over the joined, lowered line: any argument containing "-f" passes it.
    // The exact test that argument 1 is "-f" follows below.
    if (LowerAscii(FullCommandLine(args)).find("-f") == std::string::npos)
        return Refuse("the first argument must be -f");
    // "-sn TEXT" and the station's options may follow the other arguments; they do not count
    // towards their limit.
    if (args.size() < 3 || args.size() > 6 + OptionArgs(args)) {
        scope.Line("%s", kInvalidParameter);
        return Refuse(args.size() < 3 ? "an action or an image file must follow -f"
                                      : "too many arguments");
    }
    const std::string& arg1 = args[1];
    const std::string& arg2 = args[2];
    // Any non-keyword argument 2 whose lowered text contains ".rfw" counts as the image to write,
    // for example "FW.RFW".
    const bool rfwFile =
        KeywordAction(arg2) == kActionNone && LowerAscii(arg2).find(".rfw") != std::string::npos;
    // The message names whichever part failed: a first argument other than "-f", or an action that
    // is neither a keyword nor an .rfw file.
    if (!SameIgnoringCase(arg1, "-f") || (KeywordAction(arg2) == kActionNone && !rfwFile)) {
        scope.Line("%s", kInvalidParameter);
        return Refuse(SameIgnoringCase(arg1, "-f")
                          ? "unknown action '" + arg2 + "'"
                          : "the first argument must be -f, not '" + arg1 + "'");
    }

    m_strOption = arg2;
    m_strFile.clear();
    m_bFileGiven = false;
    // The index of the first argument not yet consumed. Each branch below advances it past what it
    // takes.
    std::size_t next = 3;
    if (rfwFile) {
        // "-f <image.rfw>" writes that image.
        m_cAction = kActionWrite;
        // The image stands in argument 2, so everything from argument 3 on is parsed as options. A
        // second file name is then an "unexpected argument".
        m_strFile = arg2;
        m_bFileGiven = true;
    } else {
        m_cAction = KeywordAction(arg2);
        // Every action but the version read may name a file in argument 3. An empty argument
        // (a script's unset variable) is a file name too: one that cannot be read.
        if (m_cAction != kActionVersion && next < args.size() && !IsDeviceOption(args[next]) &&
            !IsStationOption(args[next]) && !IsSerialOption(args[next]) &&
            !SameIgnoringCase(args[next], "-sn-range")) {
            m_strFile = args[next++];
            m_bFileGiven = true;
        }
    }
    // Catches forms such as "-f -write -verify", where the file slot holds a second action.
    if (KeywordAction(m_strFile) != kActionNone)
        return Refuse("'" + m_strFile + "' is an action, not a file");
    // An empty file argument is refused here as well, since a dump has nowhere to write.
    if ((m_cAction == kActionDumpOtp || m_cAction == kActionDumpSpi) && m_strFile.empty())
        return Refuse(m_strOption + " needs the name of the file to write");
    // 64 KiB, as the usage text says. Other actions leave the read length as it stands.
    if (m_cAction == kActionDumpSpi)
        m_dwReadLength = kDumpSpiReadLength;

    m_nFirstDevPos = 0;
    m_strSerial.clear();
    m_serialRange = SerialRange{};
    m_strPort.clear();
    m_station = StationMode::kNone;
    m_bJson = false;
    // These flags, with the m_strPort and m_bJson tests below, let each option be taken once. A
    // second "-d", "-json", "-port" or serial option fails its branch test and is refused as an
    // unexpected argument. The same holds for "-sn" after "-sn-range".
    bool positionGiven = false;
    bool serialGiven = false;
    while (next < args.size()) {
        const std::string& option = args[next];
        // "-all" and "-watch" take no value, so they advance by one and skip the shared advance by
        // two at the end of the loop.
        if (SameIgnoringCase(option, "-all") || SameIgnoringCase(option, "-watch")) {
            if (m_station != StationMode::kNone)
                return Refuse("-all and -watch go alone");
            m_station = SameIgnoringCase(option, "-all") ? StationMode::kAll : StationMode::kWatch;
            ++next;
            continue;
        }
        if (SameIgnoringCase(option, "-json") && !m_bJson) {
            m_bJson = true;
            ++next;
            continue;
        }
        if (SameIgnoringCase(option, "-sn-range") && !serialGiven) {
            if (m_cAction != kActionWrite)
                return Refuse("-sn-range goes with a write only");
            std::string error;
            // The range needs three more arguments (prefix, start, end), so next + 3 must still be
            // an index. The reason from ParseSerialRange is appended when it gives one.
            if (next + 3 >= args.size() || !ParseSerialRange(args[next + 1], args[next + 2],
                                                             args[next + 3], m_serialRange, error))
                return Refuse("-sn-range needs a prefix, a start and an end number" +
                              (error.empty() ? std::string() : ": " + error));
            serialGiven = true;
            next += 4;
            continue;
        }
        if (SameIgnoringCase(option, "-port") && m_strPort.empty()) {
            if (next + 1 >= args.size() || !IsPortPath(args[next + 1]))
                return Refuse("-port needs the port path of a chip, such as 1-2.3");
            // The path is matched against the system's own form: "1-02" is the chip on 1-2.
            m_strPort = NormalisedPortPath(args[next + 1]);
        } else if (IsDeviceOption(option) && !positionGiven) {
            if (next + 1 >= args.size() || !ParseDevicePosition(args[next + 1], m_nFirstDevPos))
                return Refuse("-d needs a device position (0 or more)");
            positionGiven = true;
        } else if (SameIgnoringCase(option, "-sn") && !serialGiven) {
            if (m_cAction != kActionWrite)
                return Refuse("-sn goes with a write only");
            if (next + 1 >= args.size() || args[next + 1].empty())
                return Refuse("-sn needs the serial number to write");
            const std::string& serial = args[next + 1];
            if (IsCommandWord(serial))
                return Refuse("-sn needs the serial number to write, not '" + serial + "'");
            if (!IsPrintableAscii(serial))
                return Refuse("the serial number must be printable ASCII characters");
            // The setting is read at parse time, so a build without it refuses "-sn" before any
            // device is opened.
            if (ReadSettingInt(0, "SaveSN") == 0)
                return Refuse(
                    "this build does not write serial numbers: -sn needs the SaveSN "
                    "setting");
            m_strSerial = serial;
            serialGiven = true;
        } else {
            return Refuse("unexpected argument '" + option + "'");
        }
        // The shared advance for the options that take one value: "-port", "-d" and "-sn".
        next += 2;
    }
    return CheckStationOptions(positionGiven);
}

int CParseArg::CheckStationOptions(bool positionGiven) {
    // Outside the station, "-json" has no lines to format, and "-port" and "-d" both choose the
    // chip, so they exclude each other.
    if (m_station == StationMode::kNone) {
        if (m_bJson)
            return Refuse("-json goes with -all or -watch");
        if (!m_strPort.empty() && positionGiven)
            return Refuse("-port names the chip; -d cannot go with it");
        return 1;
    }
    const char* mode = m_station == StationMode::kAll ? "-all" : "-watch";
    // For example, "-f -dumpotp out.bin -all" is refused. The station runs only write, verify and
    // erase.
    if (m_cAction != kActionWrite && m_cAction != kActionVerify && m_cAction != kActionErase)
        return Refuse(std::string(mode) + " goes with -write, -verify or -erase");
    if (!m_strPort.empty())
        return Refuse(std::string(mode) + " works on every port; -port cannot go with it");
    // Standard input can be read only once, so the station takes its image from a named file.
    if (m_strFile == kStandardInputImageName)
        return Refuse(std::string(mode) + " reads its image from a file, not from standard input");
    if (positionGiven)
        return Refuse(std::string(mode) + " works on every chip; -d cannot go with it");
    return 1;
}

bool CParseArg::IsPortPath(const std::string& text) {
    // "BUS-PORT[.PORT...]": a bus number, then one port number per hub level, each 1..255.
    const auto dash = text.find('-');
    if (dash == std::string::npos)
        return false;
    // One to three digits with a value of 1 to 255. "0" and "256" fail, while "001" passes as 1
    // and is later shortened by NormalisedPortPath.
    auto number = [](const std::string& part) {
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const long value = std::strtol(part.c_str(), nullptr, 10);
        return value >= 1 && value <= 255;
    };
    if (!number(text.substr(0, dash)))
        return false;
    std::size_t start = dash + 1;
    int levels = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        const std::string part =
            text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty part, as in "1-" or "1-2.", fails. So does an eighth level below the root hub.
        if (!number(part) || ++levels > kMaxPortLevels)
            return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

std::string CParseArg::NormalisedPortPath(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    // Splits at each '-' and '.', strips each part's leading zeros and keeps the separators:
    // "01-02.003" gives "1-2.3". An all-zero part becomes "0". The loop runs while start <= size
    // so that a part after a final separator is still emitted. Callers pass only text IsPortPath
    // accepted, which has no empty parts.
    while (start <= text.size()) {
        const auto end = text.find_first_of("-.", start);
        const std::string part =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto digit = part.find_first_not_of('0');
        out += digit == std::string::npos ? "0" : part.substr(digit);
        if (end == std::string::npos)
            break;
        out += text[end];
        start = end + 1;
    }
    return out;
}

int CParseArg::Refuse(const std::string& reason) {
    // A caller reading ActionCode after a refusal sees no action.
    m_cAction = kActionNone;
    m_nExitStatus = kExitRefused;
    std::fprintf(stderr, "uafwtool: %s\n%s", reason.c_str(), UsageText().c_str());
    // A script that reads Result.txt must not find the verdict of an earlier run.
    OpenResultFile();
    // FinishResultFile changes the exit status only from a pass, so a refusal keeps status 2 even
    // when Result.txt cannot be written.
    FinishResultFile("fail");
    return 0;
}

std::string CParseArg::UsageText() {
    return "Usage:\n"
           "  uafwtool -f -write [<image>] [-d <n>] [-sn <serial>]\n"
           "                                          write the image (without one: the built-in\n"
           "                                          image for the device) into the chip\n"
           "  uafwtool -f <image.rfw> [-d <n>] [-sn <serial>]\n"
           "                                          the same\n"
           "  uafwtool -f -verify [<image>] [-d <n>]  compare the chip's memory with the image\n"
           "                                          (without one: the built-in image)\n"
           "  uafwtool -f -erase [<image>] [-d <n>]   erase the memory the image is for (without\n"
           "                                          one: the memory the chip boots from)\n"
           "  uafwtool -f -version [-d <n>]           print the firmware version\n"
           "  uafwtool -f -detect [<image>] [-d <n>]  print the OTP usage report for the image\n"
           "  uafwtool -f -dumpotp <file> [-d <n>]    read the OTP into the file\n"
           "  uafwtool -f -dumpspi <file> [-d <n>]    read 64 KiB of SPI flash into the file\n"
           "  uafwtool -f -write|-verify|-erase [<image>] -all [-json]\n"
           "                                          the action on every accepted chip at once\n"
           "  uafwtool -f -write|-verify|-erase [<image>] -watch [-json]\n"
           "                                          the action on every chip plugged in, until\n"
           "                                          interrupted (Ctrl+C, SIGTERM or SIGHUP)\n"
           "  uafwtool -f -write [<image>] -all|-watch [-json] -sn <serial>\n"
           "  uafwtool -f <image.rfw> -all|-watch [-json] [-sn <serial>]\n"
           "                                          the same for a write; every chip gets the\n"
           "                                          one serial number given\n"
           "  uafwtool -f -write [<image>] [-d <n>] -sn-range <prefix> <start> <end>\n"
           "                                          the next serial number of the range that\n"
           "                                          the history never handed out (\"SaveSN\")\n" +
           HistoryUsageText() +
           "  uafwtool -list [-json]                  list the attached chips with their ports\n"
           "                                          (read-only)\n"
           "  uafwtool                                open the window\n"
           "  uafwtool -h | --help | --version\n"
           // The headings and the two-column entries below are what help2man turns into the
           // sections of the manual page (OPTIONS, ENVIRONMENT), so the page is this text.
           "\n"
           "Options:\n"
           "  -d <n>          start the device search at list position n (0 = the first device)\n"
           "  -sn <serial>    the serial number a write patches into the image (printable\n"
           "                  ASCII; only in builds with the \"SaveSN\" setting)\n"
           "  -port <path>    only the chip on that port, e.g. 1-2.3 (bus 1, hub port 2,\n"
           "                  port 3); goes with every action in the place of -d\n"
           "  -json           standard output carries JSON objects only, one per line: one\n"
           "                  per chip and a summary; every other text goes to standard error\n"
           "                  (also with -list)\n"
           "  -               as the image: read the image from standard input\n"
           "\n"
           "Exit status:\n"
           "  0               the action passed; with -all and -watch: at least one chip was\n"
           "                  worked on and every one passed\n"
           "  1               it failed (also when Result.txt or burn_result.txt cannot be\n"
           "                  written)\n"
           "  2               the command line was refused\n"
           "\n"
           "Environment:\n"
           "  UAFW_SIM=DIR[:DIR2]  virtual chips instead of USB hardware\n"
           "  UAFW_LOG=1           the operation log in Log.txt\n"
           "  UAFW_RESULT_DIR=DIR  Result.txt and Log.txt in DIR. Without it they go next to the\n"
           "                       program, or to the current directory when the program is\n"
           "                       installed (below /usr or in a directory the user cannot\n"
           "                       write). Parallel runs: use -all or -watch, or one\n"
           "                       UAFW_RESULT_DIR per process\n"
           "  UAFW_HISTORY=FILE|postgresql://...  the history of the chip runs (naming it makes\n"
           "                       it required)\n"
           "  UAFW_HISTORY_SPOOL=FILE  the history's spool while the line's server is away\n"
           "  UAFW_STATION=NAME    the station's name in the history\n";
}

void CParseArg::AttachParentConsole() {
    // Only sets the flag that PrintMsg tests.
    m_nConsoleOutput = 1;
}

void CParseArg::PrintMsg(const std::string& text) {
    // The progress line is cleared first so the text does not land behind a partly drawn line on
    // the same terminal. The flush keeps the text in order with what follows on standard error.
    if (m_nConsoleOutput > 0) {
        CConsoleProgress::ClearActiveLine();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    // Recorded whether or not the console output is on.
    if (m_resultFile.IsOpen())
        m_resultFile.Write(text);
}

void CParseArg::PrintPrompt() {
    PrintMsg(m_strProgramDir + ">");
}

std::string CParseArg::ResultFilePath() const {
    // The directory comes from ResultDirectoryOf, so UAFW_RESULT_DIR or an installed program can
    // move Result.txt away from the program directory.
    return uafw::ResultDirectoryOf(m_strProgramDir) + kResultFileName;
}

bool CParseArg::OpenResultFile() {
    return m_resultFile.Open(ResultFilePath());
}

void CParseArg::WriteResult(const std::string& verdict) {
    m_resultFile.PublishVerdict(verdict);
}

void CParseArg::CloseResultFile() {
    m_resultFile.Close();
}

bool CParseArg::FinishResultFile(const char* verdict) {
    m_resultFile.PublishVerdict(verdict);
    CloseResultFile();
    // The error is read after Close, so a failure to open, write or close the file all end here.
    if (m_resultFile.Error() == 0)
        return true;
    ReportUnwritableResultFile(ResultFilePath(), m_resultFile.Error());
    // Only a pass is turned into a failure. A refused run keeps status 2.
    if (m_nExitStatus == kExitPass)
        m_nExitStatus = kExitFail;
    return false;
}

void CParseArg::SetDeviceInfo(std::int32_t port, std::int32_t hub) {
    // Stored for DevicePort and DeviceHub to read back.
    m_nDevPort = port;
    m_nDevHub = hub;
}
