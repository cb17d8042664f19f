// SPDX-License-Identifier: MIT
#pragma once
// The application object: process start-up with the settings store and the process-wide objects,
// the run-mode decision, and shut-down with the exit status.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppVersion.h"
#include "app/DebugCapture.h"
#include "app/UsbBackendChoice.h"
#include "platform/OperationLog.h"

class CStationReport;

// Holds the built-in default settings text.
class CConfigIni {
public:
    const std::string& DefaultSettingsText() const { return m_strDefaultSettings; }

protected:
    std::string m_strDefaultSettings;
};

class CVorloApp : public CConfigIni {
public:
    // Start-up and the one run that follows, given the argument vector (entry 0 is the program).
    // Always false: the program runs no message loop of its own.
    bool InitInstance(const std::vector<std::string>& args);
    // Shut-down; returns the exit status. A command-line run gives its own (0 pass, 1 fail,
    // 2 refused command line); the window gives 1 when the last result code is non-zero, else 0.
    int ExitInstance();

    // True when the arguments after the program name ask for the command-line mode: they are not
    // empty and not "/forcerestart" (ignoring case).
    static bool IsCommandLineRun(const std::vector<std::string>& args);

private:
    void LoadSettings();
    void StartDebugCapture();
    void StopDebugCapture();
    void CreateProcessObjects();
    // Installs the USB backend and starts the device library with "Lib Type"; false with a
    // message on standard error when the backend named by UAFW_SIM cannot be loaded.
    bool StartDeviceLibrary();
    void StopDeviceLibrary();
    void RunCommandLine(const std::vector<std::string>& args);
    // A run refused because one of its verdict files cannot be written: "fail" in each one that
    // can be.
    void RecordRefusedRun();
    // Tells the programming station the image and the verdict of this worker's run.
    void ReportToStation(CStationReport& report, bool pass);
    void RunDialog();

    // The debug-output capture while "Debug Log" is set, and the operation log's observer it
    // took the place of (its failure texts go to the capture).
    std::unique_ptr<DebugCapture> m_pDebugCapture;
    uafw::OperationLog::LineObserver m_previousLogObserver;
    bool m_bLogObserverSet = false;
    CUsbBackendChoice m_usbBackend;
    bool m_bDeviceLibraryStarted = false;
    // The exit status of the command-line run, when one ran.
    std::optional<int> m_nCommandLineExit;
};
