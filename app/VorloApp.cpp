// SPDX-License-Identifier: MIT
#include "app/VorloApp.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/AsciiCase.h"
#include "app/ResultLocation.h"
#include "app/cli/CommandLineHistory.h"
#include "app/cli/ConsoleProgress.h"
#include "app/cli/ParseArg.h"
#include "app/station/ChipList.h"
#include "app/station/Station.h"
#include "app/station/StationReport.h"
#include "app/window/ZelkorDlg.h"
#include "config/ICTypeIni.h"
#include "config/Settings.h"
#include "device/DeviceDiscovery.h"
#include "device/DeviceLibrary.h"
#include "flow/ConsoleOutput.h"
#include "flow/DevFlow.h"
#include "flow/FlowFactory.h"
#include "platform/AppState.h"
#include "platform/DebugOutput.h"
#include "platform/FileAttributes.h"
#include "platform/OperationLog.h"
#include "platform/OsInfo.h"
#include "platform/ProgramPath.h"
#include "platform/Resources.h"
#include "platform/TextCodec.h"
#include "platform/Version.h"
#include "platform/WindowSession.h"

namespace {

// Result id of a run that found no device: "Cannot find Tavenic USB Audio!".
constexpr std::int32_t kNoDeviceResult = 41511;
// How long start-up waits for the debug capture to listen, so that no early text is lost.
constexpr std::uint32_t kDebugCaptureStartWaitMs = 2000;

std::string JoinArgs(const std::vector<std::string>& args, std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < args.size(); ++i) {
        if (i != first)
            text += ' ';
        text += args[i];
    }
    return text;
}

}  // namespace

void CVorloApp::RecordRefusedRun() {
    // Every verdict file that can be written says fail, so that no earlier pass survives in it.
    CResultFile result;
    if (result.Open(g_pParseArg->ResultFilePath()))
        result.PublishVerdict("fail");
    result.Close();
    if (ReadSettingInt(0, "LogType") != 0) {
        CBurnResultFile burn;
        if (burn.Open())
            burn.AppendResult(0, "", kUnwrittenVerdictFileCode);
        burn.Close();
    }
}

bool CVorloApp::IsCommandLineRun(const std::vector<std::string>& args) {
    const std::string rest = JoinArgs(args, 1);
    return !rest.empty() && !SameIgnoringCase(rest, "/forcerestart");
}

bool CVorloApp::InitInstance(const std::vector<std::string>& args) {
    LoadSettings();
    StartDebugCapture();
    uafw::OperationLog::Instance().Initialise();

    const std::string version = uafw::ShortVersionText(uafw::FileVersionText());
    std::snprintf(g_szAppVersion, sizeof g_szAppVersion, "%s", version.c_str());

    g_nIniType = ReadSettingInt(0, "Ini Type");
    CreateProcessObjects();
    if (!StartDeviceLibrary()) {
        // A virtual chip state that cannot be loaded must not silently become real hardware.
        g_ErrCode = kNoDeviceResult;
        if (IsCommandLineRun(args)) {
            if (g_pParseArg->Parse_Arg(args) == 1) {
                g_pParseArg->OpenResultFile();
                g_pParseArg->FinishResultFile("fail");
            }
            m_nCommandLineExit = g_pParseArg->ExitStatus();
        }
        return false;
    }

    if (IsCommandLineRun(args)) {
        RunCommandLine(args);
    } else {
        RunDialog();
    }
    return false;
}

void CVorloApp::LoadSettings() {
    if (g_pSettings == nullptr)
        g_pSettings = new CIniFile();
    // config.ini is never read; it only must not stay read-only for its owner.
    uafw::ClearReadOnly(uafw::ProgramDirectory() + "config.ini");
    m_strDefaultSettings = std::string(uafw::ResourceText("ICINI", 3032));
    g_pSettings->LoadFromText(m_strDefaultSettings);
}

void CVorloApp::StartDebugCapture() {
    if (ReadSettingInt(0, "Debug Log") == 0)
        return;
    m_pDebugCapture = std::make_unique<DebugCapture>();
    if (!m_pDebugCapture->Start())
        return;
    // A failure's reasons belong in DebugLog.txt too: every failure text of the operation log is
    // sent on the debug-output channel, once the capture listens.
    m_pDebugCapture->WaitUntilTracing(kDebugCaptureStartWaitMs);
    m_previousLogObserver =
        uafw::OperationLog::Instance().SetLineObserver([](const std::u16string& line) {
            static const std::u16string separator = uafw::Utf8ToUtf16(uafw::kLogFailSeparator);
            if (line.find(separator) != std::u16string::npos)
                uafw::OutputDebugString(uafw::Utf16ToUtf8(line));
        });
    m_bLogObserverSet = true;
}

void CVorloApp::StopDebugCapture() {
    if (m_bLogObserverSet) {
        uafw::OperationLog::Instance().SetLineObserver(std::move(m_previousLogObserver));
        m_bLogObserverSet = false;
    }
    if (ReadSettingInt(0, "Debug Log") == 0 || !m_pDebugCapture)
        return;
    m_pDebugCapture->Stop();
    m_pDebugCapture.reset();
}

void CVorloApp::CreateProcessObjects() {
    if (g_pICTypeIni == nullptr) {
        g_pICTypeIni = new CICTypeIni();
        g_pICTypeIni->ListIniNames();
        g_pICTypeIni->SelectIni();
        g_pICTypeIni->ReadChipTypeInfo();
    }
    if (g_pOsInfo == nullptr) {
        g_pOsInfo = new COsInfo();
        g_pOsInfo->Fill();
    }
    if (g_pParseArg == nullptr)
        g_pParseArg = new CParseArg();
    if (g_pFlow == nullptr)
        CreateFlowObject();
}

bool CVorloApp::StartDeviceLibrary() {
    std::string error;
    if (!m_usbBackend.Install(error)) {
        std::fprintf(stderr, "uafwtool: %s\n", error.c_str());
        return false;
    }
    if (m_usbBackend.IsSimulated())
        std::fprintf(stderr, "%s\n", CUsbBackendChoice::VirtualChipsNotice().c_str());
    m_bDeviceLibraryStarted = DeviceLibraryStartup(ReadSettingInt(0, "Lib Type"));
    return true;
}

void CVorloApp::StopDeviceLibrary() {
    if (m_bDeviceLibraryStarted)
        DeviceLibraryShutdown(ReadSettingInt(0, "Lib Type"));
    m_bDeviceLibraryStarted = false;
    m_usbBackend.Release();
}

void CVorloApp::RunCommandLine(const std::vector<std::string>& args) {
    const int parsed = g_pParseArg->Parse_Arg(args);
    m_nCommandLineExit = g_pParseArg->ExitStatus();
    if (parsed != 1)
        return;
    if (g_pParseArg->History().kind != HistoryCommand::Kind::kNone) {
        m_nCommandLineExit = RunHistoryCommand(g_pParseArg->History());
        return;
    }
    g_bCmdLineMode = 1;
    if (g_pParseArg->ListChips()) {
        m_nCommandLineExit = CChipList().Run(g_pParseArg->JsonLines());
        return;
    }
    // No device is touched by a run whose verdict could not be recorded.
    std::string unwritable;
    if (!CResultLocation::CheckWritable(CResultLocation::RunFiles(g_pParseArg->ResultFilePath()),
                                        unwritable)) {
        std::fprintf(stderr, "uafwtool: %s\n", unwritable.c_str());
        RecordRefusedRun();
        m_nCommandLineExit = CParseArg::kExitFail;
        return;
    }
    // "-port": every device search of the run, also the one after each reset, sees that port only.
    SetPortFilter(g_pParseArg->PortPath());
    if (g_pParseArg->Station() != CParseArg::StationMode::kNone) {
        CStation station(*g_pParseArg, args);
        m_nCommandLineExit = station.Run();
        return;
    }
    g_pParseArg->AttachParentConsole();
    g_pParseArg->PrintMsg("\n");
    // The device flow's console texts ("Cannot find ...") reach the console through the
    // command-line object, like every other message of the run.
    uafw::SetConsolePrinter([](const std::string& text) {
        if (g_pParseArg != nullptr)
            g_pParseArg->PrintMsg(text);
    });
    CConsoleProgress progress;
    progress.Attach();
    // A worker of the programming station also tells its supervisor how it goes.
    CStationReport report;
    report.Attach();
    // Every run leaves a history record: unfinished before the chip is touched, then its verdict.
    CCommandLineHistory history;
    if (history.Start(*g_pParseArg) && g_pParseArg->GetICInfo()) {
        history.DeviceKnown(*g_pParseArg);
        g_pParseArg->Excute_Arg();
    }
    report.Detach();
    progress.Detach();
    m_nCommandLineExit = g_pParseArg->ExitStatus();
    history.Finish(*g_pParseArg);
    if (report.Active())
        ReportToStation(report, *m_nCommandLineExit == CParseArg::kExitPass);
    if (g_pFlow != nullptr)
        g_pFlow->DEV_CloseDevice();
    uafw::SetConsolePrinter(nullptr);
}

void CVorloApp::ReportToStation(CStationReport& report, bool pass) {
    std::string version;
    const bool imageAction =
        g_pParseArg->ActionCode() != CParseArg::kActionErase || g_pParseArg->FileGiven();
    if (g_pFlow != nullptr && imageAction) {
        g_pFlow->RecordImageVersion();
        version = g_pFlow->m_strUpdateFwVersion;
        const std::string prefix = kUpdateFwVersionPrefix;
        if (version.rfind(prefix, 0) == 0)
            version.erase(0, prefix.size());
    }
    report.Image(g_pParseArg->FileArgument(), version);
    report.Verdict(pass, pass ? report.LastSuccessId() : static_cast<std::int32_t>(g_ErrCode),
                   !pass && g_pParseArg->ChipVanished() ? kNoUsbAudioText : "");
}

void CVorloApp::RunDialog() {
    g_bCmdLineMode = 0;
    std::string reason;
    const std::unique_ptr<uafw::IWindowSession> session = uafw::OpenWindowSession(reason);
    if (!session) {
        std::fprintf(stderr, "uafwtool: cannot open the window: %s\n", reason.c_str());
        g_ErrCode = 1;
        return;
    }
    CZelkorDlg dialog(session->View());
    g_pMainDlg = &dialog;
    uafw::RunWindowSession(*session, dialog);
    g_pMainDlg = nullptr;
    // The exit status follows the last download's verdict when one was shown: a line that runs
    // the window with "AutoRun" 2 reads 0 only after a pass, and never after a fail.
    if (dialog.LastDownloadVerdict() == kResultPass)
        g_ErrCode = 0;
    else if (dialog.LastDownloadVerdict() == kResultFail && g_ErrCode == 0)
        g_ErrCode = 1;
}

int CVorloApp::ExitInstance() {
    ReleaseFlowObject();
    delete g_pOsInfo;
    g_pOsInfo = nullptr;
    delete g_pICTypeIni;
    g_pICTypeIni = nullptr;
    delete g_pParseArg;
    g_pParseArg = nullptr;

    StopDeviceLibrary();
    StopDebugCapture();
    uafw::OperationLog::Instance().Shutdown();

    delete g_pSettings;
    g_pSettings = nullptr;

    g_ErrCode = g_ErrCode != 0 ? 1 : 0;
    // A command-line run's status is its verdict: a line tool reads 0 only for a pass.
    return m_nCommandLineExit.value_or(g_ErrCode);
}
