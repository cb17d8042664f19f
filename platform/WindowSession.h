// SPDX-License-Identifier: MIT
#pragma once
// The window session port: the toolkit that draws the main window lives in a module of its own
// ("uafw-window.so", the Qt view) that is loaded only when a window opens, so that a command-line
// run never loads the toolkit and starts fast and small.
//
// The module is looked for next to the program (a build tree) and in ../lib/uafwtool below it
// (an installed program). It exports one function, kWindowModuleEntry, that makes a session.
#include <memory>
#include <string>

#include "platform/DialogView.h"
#include "platform/MessageBox.h"

namespace uafw {

class IWindowSession {
public:
    virtual ~IWindowSession() = default;
    // The window's view, for the logic to draw through.
    virtual IDialogView& View() = 0;
    // Message boxes shown as dialogs over the window.
    virtual IMessageBox& MessageBoxes() = 0;
    // Initialises the window through `input`, shows it and runs its event loop until the logic
    // ends it. Returns the modal result.
    virtual int Exec(IDialogInput& input) = 0;
};

// The module's entry: `IWindowSession* uafw_create_window_session()` (owned by the caller).
inline constexpr char kWindowModuleEntry[] = "uafw_create_window_session";
inline constexpr char kWindowModuleName[] = "uafw-window.so";
// What a user without the module is told to do: the window comes in a package of its own.
inline constexpr char kWindowPackageHint[] =
    "install the package uafwtool-gui (sudo apt install uafwtool-gui)";

// True when a window can be shown: a Qt platform is named (QT_QPA_PLATFORM) or an X or Wayland
// display is. Otherwise false with the reason.
bool WindowSystemAvailable(std::string& reason);

// Loads the window module and makes a session; null with the reason when there is no display or
// the module cannot be loaded (when it is not there at all, the reason names the package that
// brings it).
std::unique_ptr<IWindowSession> OpenWindowSession(std::string& reason);

// Runs the session's window; while it runs, the program's message boxes are the window's
// (unless boxes other than the console's are installed, as tests do).
int RunWindowSession(IWindowSession& session, IDialogInput& input);

}  // namespace uafw
