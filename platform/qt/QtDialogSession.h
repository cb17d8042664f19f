#pragma once
// Runs the main window on Qt 6 Widgets without showing Qt to its callers: the application object
// (created when none exists), the window view, the message boxes of the window, and the modal
// event loop.
#include <memory>
#include <string>

#include "platform/DialogView.h"

namespace uafw::qt {

// True when a window can be shown: a Qt platform is named (QT_QPA_PLATFORM) or an X or Wayland
// display is. Otherwise false with the reason.
bool WindowSystemAvailable(std::string& reason);

class QtZelkorView;

class QtDialogSession {
public:
    QtDialogSession();
    ~QtDialogSession();
    QtDialogSession(const QtDialogSession&) = delete;
    QtDialogSession& operator=(const QtDialogSession&) = delete;

    // The window's view, for the logic to draw through.
    IDialogView& View();
    // The Qt window itself (tests grab and drive it).
    QtZelkorView& Window();
    // Initialises the window through `input`, shows it and runs its event loop until the logic
    // ends it; the message boxes of the program are the window's while it runs (unless a test
    // installed its own). Returns the modal result.
    int Exec(IDialogInput& input);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace uafw::qt
