// SPDX-License-Identifier: MIT
#pragma once
// The command-line object: parses the command line of a production run, prints its messages on
// the console and records them in Result.txt, and receives the opened device's port and hub while
// no main window exists.
//
//   uafwtool -f -write [<file>] [-d <n>] [-sn <serial>]
//   uafwtool -f -verify|-detect|-erase [<file>] [-d <n>]
//   uafwtool -f -dumpotp|-dumpspi <file> [-d <n>]
//   uafwtool -f -version [-d <n>]
//   uafwtool -f <file.rfw> [-d <n>]                  (write <file.rfw>)
//   ... -port <path>                                (in the place of -d: the chip on that port)
//   uafwtool -f -write|-verify|-erase [<file>] -all|-watch [-json] [-sn <serial>]
//   ... -sn-range <prefix> <start> <end>           (a write: the next serial number of the range)
//   uafwtool -history|-yield|-history-sync [...]     (questions to the history, HistoryCommand.h)
//   uafwtool -list [-json]
//   uafwtool --help | -h | --version
//
// Any other form is refused before a device is touched: usage on standard error, "fail" in
// Result.txt, exit status 2.
#include <cstdint>
#include <string>
#include <vector>

#include "app/ResultFiles.h"
#include "app/cli/HeldImageFile.h"
#include "app/history/HistoryCommand.h"
#include "app/history/HistoryStore.h"
#include "platform/UiLink.h"

// The device state text of a run whose chip is no longer attached, as the window shows it.
inline constexpr const char* kNoUsbAudioText = "No USB Audio";

class CParseArg : public CDeviceInfoSink {
public:
    // Action codes.
    static constexpr char kActionNone = static_cast<char>(0xFF);
    static constexpr char kActionWrite = 'W';
    static constexpr char kActionVerify = 'V';
    static constexpr char kActionErase = 'E';
    static constexpr char kActionVersion = 'D';
    static constexpr char kActionDetect = 'C';
    static constexpr char kActionDumpOtp = 'Y';
    static constexpr char kActionDumpSpi = 'Z';

    // Exit statuses of a command-line run.
    static constexpr int kExitPass = 0;
    static constexpr int kExitFail = 1;
    static constexpr int kExitRefused = 2;

    // The programming station: one action on every accepted chip at once, or on every chip
    // as it is plugged in.
    enum class StationMode { kNone, kAll, kWatch };
    // Hub levels a port path may name below the root hub.
    static constexpr int kMaxPortLevels = 7;

    // Read lengths of a dump: the flow's initial one, and the one "-dumpspi" asks for.
    static constexpr std::uint32_t kDefaultReadLength = 0x40000;
    static constexpr std::uint32_t kDumpSpiReadLength = 0x10000;

    // Registers itself as the receiver of the device value pair.
    CParseArg();
    ~CParseArg() override;
    CParseArg(const CParseArg&) = delete;
    CParseArg& operator=(const CParseArg&) = delete;

    // Parses the argument vector (entry 0 is the program) and returns 1 when a run follows. Takes
    // "SaveResultToFile" and uses 1 in its place, records the program directory, and parses.
    int Parse_Arg(const std::vector<std::string>& args);
    // The parsing rules proper; the program directory must be set (Parse_Arg does it). Answers
    // "--help" and "--version" on standard output (0, exit status 0); refuses every other form
    // that is not a run (0, exit status 2).
    int Parse_Arg_Normal(const std::vector<std::string>& args);
    // The usage text of "--help" and of a refused command line.
    static std::string UsageText();
    // The process exit status of the run so far: 0 only once the action passed and its verdict
    // files were written, 1 for a run that failed, 2 for a refused command line.
    int ExitStatus() const { return m_nExitStatus; }

    // Turns the console output on; messages go to standard output as it is.
    void AttachParentConsole();
    // Prints the text on standard output when the console output is on, and records it in
    // Result.txt while that file is open. Long texts are printed and recorded whole.
    void PrintMsg(const std::string& text);
    // The program directory followed by ">".
    void PrintPrompt();
    // Creates or empties Result.txt in the program directory; other processes may open it too.
    bool OpenResultFile();
    // Writes a verdict word ("pass" or "fail") into Result.txt, without line end.
    void WriteResult(const std::string& verdict);
    void CloseResultFile();
    // Writes the verdict word and closes Result.txt. When the file could not be opened, written
    // or closed, says so on standard error with the path, the run fails, and false is returned.
    bool FinishResultFile(const char* verdict);

    void SetDeviceInfo(std::int32_t port, std::int32_t hub) override;

    // The device-open step: opens Result.txt, opens the device and finds the chip type that
    // accepts the image; 1 when the action can run. On failure Result.txt gets "fail".
    int GetICInfo();
    // Opens the device, loads the image of the write, verify and detect actions (or the
    // built-in image for the device) and selects the catalogue entry whose area accepts it.
    int LoadICTypeIni();
    // Runs the action, writes the verdict into Result.txt and, with "LogType", the result line
    // into burn_result.txt. Returns the verdict.
    int Excute_Arg();
    // Runs the action with its console texts; returns the verdict.
    int Excute_Arg_Normal();

    // The full command line: the arguments joined by single spaces.
    static std::string FullCommandLine(const std::vector<std::string>& args);

    char ActionCode() const { return m_cAction; }
    const std::string& FileArgument() const { return m_strFile; }
    // Whether the command line names an image or file, also an empty one ("" from a variable
    // that was not set), which is a file that cannot be read, never "no image".
    bool FileGiven() const { return m_bFileGiven; }
    const std::string& ActionOption() const { return m_strOption; }
    std::int32_t FirstDevicePosition() const { return m_nFirstDevPos; }
    // The serial number of "-sn", empty when none was given.
    const std::string& SerialNumber() const { return m_strSerial; }
    // The serial number the write patches in, when it comes from a range of the history.
    void SetSerialNumber(const std::string& serial) { m_strSerial = serial; }
    // The range of "-sn-range", empty when none was given.
    const SerialRange& SerialNumberRange() const { return m_serialRange; }
    // The history command ("-history", "-yield", "-history-sync"); kind kNone for a chip run.
    const HistoryCommand& History() const { return m_history; }
    std::uint32_t ReadLength() const { return m_dwReadLength; }
    // The port path of "-port", empty when none was given.
    const std::string& PortPath() const { return m_strPort; }
    StationMode Station() const { return m_station; }
    // "-list": the attached chips are listed, nothing else runs.
    bool ListChips() const { return m_bListChips; }
    // "-json": the station's lines are JSON objects.
    bool JsonLines() const { return m_bJson; }
    // Whether `text` is a port path "BUS-PORT[.PORT...]" (numbers 1..255).
    static bool IsPortPath(const std::string& text);
    // A port path in the system's own form, without leading zeros: "01-02.3" gives "1-2.3".
    static std::string NormalisedPortPath(const std::string& text);
    const std::string& ProgramDirectory() const { return m_strProgramDir; }
    void SetProgramDirectory(const std::string& dir) { m_strProgramDir = dir; }
    std::int32_t ConsoleOutput() const { return m_nConsoleOutput; }
    std::int32_t SaveResult() const { return m_nSaveResult; }
    std::int32_t DevicePort() const { return m_nDevPort; }
    std::int32_t DeviceHub() const { return m_nDevHub; }
    bool ResultFileOpen() const { return m_resultFile.IsOpen(); }
    // Whether the chip left the bus during the run (its failure is then "No USB Audio").
    bool ChipVanished() const { return m_bChipGone; }
    // Result.txt's path, in the result files' directory (platform/ResultLocation.h).
    std::string ResultFilePath() const;

private:
    // Refuses the command line: the reason and the usage on standard error, "fail" in Result.txt,
    // exit status 2. Returns 0.
    int Refuse(const std::string& reason);
    // The combinations of "-port", "-all", "-watch", "-json" and "-d" that make sense; 1, or
    // the refusal.
    int CheckStationOptions(bool positionGiven);
    // Whether every verdict file of the run can be written now (true outside Excute_Arg).
    bool VerdictFilesReady();
    // Whether the action takes an image (write, verify, erase, detect).
    bool TakesImage() const;
    // "Load File Data Fail!" for a named image that cannot be read.
    void ReportImageLoadFailure();
    // Notes the ports of the chips attached before the device is opened (within "-port").
    void NoteAttachedChips();
    // Whether the chip the run opened is no longer attached on its port.
    bool ChipGone() const;
    // After a failure: notes whether the chip left the bus and, when it did, says so
    // ("No USB Audio") in the console texts and Result.txt.
    void NameVanishedChip();
    // Selects the description of the open chip and finds the memory it boots from for an erase
    // that names no image; hands the erase to that memory's flow.
    void SelectBootMemoryForErase();
    // The text of the failure code the run left, on standard error.
    void PrintFailureReason() const;
    // Opens the device by identity list or by position, as the settings ask.
    bool OpenDevice();
    // Loads the file argument or, failing that, the built-in image for the device into the flow.
    // `fromFile` tells which one it was. False with 41530 when no usable image exists.
    bool LoadActionImage(bool& fromFile);
    // Selects the catalogue entry that identifies the open device's chip.
    bool SelectDescriptionOfChip();
    // Walks the catalogue for the entry whose configuration area accepts the flow's image.
    bool SelectChipTypeForImage();
    // The name the flow reads the image from: the held image's, else the file argument.
    std::string FlowImagePath() const {
        return m_heldImage.Held() ? m_heldImage.Path() : m_strFile;
    }
    // The flow operation of the action code; g_ErrCode is cleared first.
    int RunDeviceCommand();
    // The OTP usage report of the detect action, formatted into `report`.
    int OtpUsageReport(std::string& report);

    char m_cAction = kActionNone;
    std::string m_strFile;
    bool m_bFileGiven = false;
    std::string m_strOption;
    std::int32_t m_nFirstDevPos = 0;
    std::string m_strSerial;
    SerialRange m_serialRange;
    HistoryCommand m_history;
    std::string m_strPort;
    StationMode m_station = StationMode::kNone;
    bool m_bJson = false;
    bool m_bListChips = false;
    // The read length of a dump, handed to the flow object when the action runs.
    std::uint32_t m_dwReadLength = kDefaultReadLength;
    CResultFile m_resultFile;
    std::string m_strProgramDir;
    std::int32_t m_nConsoleOutput = 0;
    std::int32_t m_nDevPort = 0;
    std::int32_t m_nDevHub = 0;
    std::int32_t m_nSaveResult = 0;
    std::int32_t m_nLogType = 0;
    // The verdict files while Excute_Arg runs the action.
    CVerdictFiles* m_pVerdictFiles = nullptr;
    // The port of the chip the run opened (or of "-port"), and whether it left the bus.
    std::string m_strChipLocation;
    std::vector<std::string> m_seenLocations;
    bool m_bChipGone = false;
    // The image read from standard input, or the built-in image a verify compares with.
    CHeldImageFile m_heldImage;
    std::string m_strOtpReport;
    int m_nExitStatus = kExitFail;
};

// The process-wide command-line object, created at start-up.
extern CParseArg* g_pParseArg;
