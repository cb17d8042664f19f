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

CParseArg* g_pParseArg = nullptr;

namespace {

constexpr const char* kInvalidParameter = "Fail --- Invalid parameter!\r\n";

struct Keyword {
    const char* text;
    char action;
};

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

// How many arguments the options "-sn", "-port", "-all", "-watch" and "-json" add to the limit of
// the other arguments.
std::size_t OptionArgs(const std::vector<std::string>& args) {
    std::size_t extra = 0;
    for (const char* option : {"-sn", "-port"}) {
        if (HasOption(args, option))
            extra += 2;
    }
    for (const char* flag : {"-all", "-watch", "-json"}) {
        if (HasOption(args, flag))
            extra += 1;
    }
    return extra;
}

// A device position: decimal digits only, within the int32 range.
bool ParseDevicePosition(const std::string& text, std::int32_t& position) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    position = static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

}  // namespace

CParseArg::CParseArg() {
    g_pDeviceInfoSink = this;
}

CParseArg::~CParseArg() {
    if (g_pDeviceInfoSink == this)
        g_pDeviceInfoSink = nullptr;
}

std::string CParseArg::FullCommandLine(const std::vector<std::string>& args) {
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
    m_strProgramDir = uafw::ProgramDirectoryNoSlash();
    return Parse_Arg_Normal(args);
}

int CParseArg::Parse_Arg_Normal(const std::vector<std::string>& args) {
    LogScope scope("CParseArg::Parse_Arg_Normal");
    m_nExitStatus = kExitFail;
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
    m_bListChips = false;
    if (args.size() >= 2 && SameIgnoringCase(args[1], "-list")) {
        // "-list [-json]": the attached chips, read-only; no Result.txt of its own.
        m_bJson = args.size() == 3 && SameIgnoringCase(args[2], "-json");
        if (args.size() > 3 || (args.size() == 3 && !m_bJson)) {
            m_nExitStatus = kExitRefused;
            std::fprintf(stderr, "uafwtool: -list goes alone or with -json\n%s",
                         UsageText().c_str());
            return 0;
        }
        m_bListChips = true;
        return 1;
    }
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
    const bool rfwFile =
        KeywordAction(arg2) == kActionNone && LowerAscii(arg2).find(".rfw") != std::string::npos;
    if (!SameIgnoringCase(arg1, "-f") || (KeywordAction(arg2) == kActionNone && !rfwFile)) {
        scope.Line("%s", kInvalidParameter);
        return Refuse(SameIgnoringCase(arg1, "-f")
                          ? "unknown action '" + arg2 + "'"
                          : "the first argument must be -f, not '" + arg1 + "'");
    }

    m_strOption = arg2;
    m_strFile.clear();
    std::size_t next = 3;
    if (rfwFile) {
        // "-f <image.rfw>" writes that image.
        m_cAction = kActionWrite;
        m_strFile = arg2;
    } else {
        m_cAction = KeywordAction(arg2);
        // Every action but the version read may name a file in argument 3.
        if (m_cAction != kActionVersion && next < args.size() && !IsDeviceOption(args[next]) &&
            !IsStationOption(args[next]))
            m_strFile = args[next++];
    }
    if (KeywordAction(m_strFile) != kActionNone)
        return Refuse("'" + m_strFile + "' is an action, not a file");
    if ((m_cAction == kActionDumpOtp || m_cAction == kActionDumpSpi) && m_strFile.empty())
        return Refuse(m_strOption + " needs the name of the file to write");
    if (m_cAction == kActionDumpSpi)
        m_dwReadLength = kDumpSpiReadLength;

    m_nFirstDevPos = 0;
    m_strSerial.clear();
    m_strPort.clear();
    m_station = StationMode::kNone;
    m_bJson = false;
    bool positionGiven = false;
    bool serialGiven = false;
    while (next < args.size()) {
        const std::string& option = args[next];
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
        if (SameIgnoringCase(option, "-port") && m_strPort.empty()) {
            if (next + 1 >= args.size() || !IsPortPath(args[next + 1]))
                return Refuse("-port needs the port path of a chip, such as 1-2.3");
            m_strPort = args[next + 1];
        } else if (IsDeviceOption(option) && !positionGiven) {
            if (next + 1 >= args.size() || !ParseDevicePosition(args[next + 1], m_nFirstDevPos))
                return Refuse("-d needs a device position (0 or more)");
            positionGiven = true;
        } else if (SameIgnoringCase(option, "-sn") && !serialGiven) {
            if (m_cAction != kActionWrite)
                return Refuse("-sn goes with a write only");
            if (next + 1 >= args.size() || args[next + 1].empty())
                return Refuse("-sn needs the serial number to write");
            m_strSerial = args[next + 1];
            serialGiven = true;
        } else {
            return Refuse("unexpected argument '" + option + "'");
        }
        next += 2;
    }
    return CheckStationOptions(positionGiven);
}

int CParseArg::CheckStationOptions(bool positionGiven) {
    if (m_station == StationMode::kNone) {
        if (m_bJson)
            return Refuse("-json goes with -all or -watch");
        if (!m_strPort.empty() && positionGiven)
            return Refuse("-port names the chip; -d cannot go with it");
        return 1;
    }
    const char* mode = m_station == StationMode::kAll ? "-all" : "-watch";
    if (m_cAction != kActionWrite && m_cAction != kActionVerify && m_cAction != kActionErase)
        return Refuse(std::string(mode) + " goes with -write, -verify or -erase");
    if (!m_strPort.empty())
        return Refuse(std::string(mode) + " works on every port; -port cannot go with it");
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
        if (!number(part) || ++levels > kMaxPortLevels)
            return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

int CParseArg::Refuse(const std::string& reason) {
    m_cAction = kActionNone;
    m_nExitStatus = kExitRefused;
    std::fprintf(stderr, "uafwtool: %s\n%s", reason.c_str(), UsageText().c_str());
    // A script that reads Result.txt must not find the verdict of an earlier run.
    OpenResultFile();
    FinishResultFile("fail");
    return 0;
}

std::string CParseArg::UsageText() {
    return "Usage:\n"
           "  uafwtool -f -write [<image>] [-d <n>] [-sn <serial>]\n"
           "                                          write the image (without one: the built-in\n"
           "                                          image for the device) into the chip\n"
           "  uafwtool -f <image.rfw> [-d <n>]        the same\n"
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
           "                                          interrupted (Ctrl+C)\n"
           "  uafwtool -list [-json]                  list the attached chips with their ports\n"
           "                                          (read-only)\n"
           "  uafwtool                                open the window\n"
           "  uafwtool --help | --version\n"
           "  -d <n>  start the device search at list position n (0 = the first device)\n"
           "  -sn <serial>  the serial number a write patches into the image (\"SaveSN\")\n"
           "  -port <path>  only the chip on that port, e.g. 1-2.3 (bus 1, hub port 2, port 3);\n"
           "                goes with every action in the place of -d\n"
           "  -json  one JSON object per chip instead of the summary lines of -all, -watch\n"
           "         and -list\n"
           "  <image> - reads the image from standard input\n"
           "Exit status: 0 the action passed, 1 it failed (also when Result.txt or\n"
           "burn_result.txt cannot be written), 2 the command line was refused. With -all and\n"
           "-watch: 0 only when at least one chip was worked on and every one passed.\n"
           "Environment: UAFW_SIM=DIR[:DIR2] virtual chips instead of USB hardware;\n"
           "  UAFW_LOG=1 the operation log in Log.txt;\n"
           "  UAFW_RESULT_DIR=DIR Result.txt and Log.txt in DIR. Without it they go next to\n"
           "  the program, or to the current directory when the program is installed (in a\n"
           "  directory below /usr or one the user cannot write).\n";
}

void CParseArg::AttachParentConsole() {
    m_nConsoleOutput = 1;
}

void CParseArg::PrintMsg(const std::string& text) {
    if (m_nConsoleOutput > 0) {
        CConsoleProgress::ClearActiveLine();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    if (m_resultFile.IsOpen())
        m_resultFile.Write(text);
}

void CParseArg::PrintPrompt() {
    PrintMsg(m_strProgramDir + ">");
}

std::string CParseArg::ResultFilePath() const {
    return uafw::ResultDirectoryOf(m_strProgramDir) + kResultFileName;
}

bool CParseArg::OpenResultFile() {
    return m_resultFile.Open(ResultFilePath());
}

void CParseArg::WriteResult(const std::string& verdict) {
    m_resultFile.Write(verdict);
}

void CParseArg::CloseResultFile() {
    m_resultFile.Close();
}

bool CParseArg::FinishResultFile(const char* verdict) {
    WriteResult(verdict);
    CloseResultFile();
    if (m_resultFile.Error() == 0)
        return true;
    ReportUnwritableResultFile(ResultFilePath(), m_resultFile.Error());
    if (m_nExitStatus == kExitPass)
        m_nExitStatus = kExitFail;
    return false;
}

void CParseArg::SetDeviceInfo(std::int32_t port, std::int32_t hub) {
    m_nDevPort = port;
    m_nDevHub = hub;
}
