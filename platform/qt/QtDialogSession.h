// SPDX-License-Identifier: MIT
#pragma once
// Runs the main window on Qt 6 Widgets without showing Qt to its callers: the application object
// (created when none exists), the window view, the message boxes of the window, and the modal
// event loop.
#include <memory>

#include "platform/WindowSession.h"

namespace uafw::qt {

class QtZelkorView;

class QtDialogSession final : public IWindowSession {
public:
    QtDialogSession();
    ~QtDialogSession() override;
    QtDialogSession(const QtDialogSession&) = delete;
    QtDialogSession& operator=(const QtDialogSession&) = delete;

    // The window's view, for the logic to draw through.
    IDialogView& View() override;
    // Message boxes shown as dialogs over the window.
    IMessageBox& MessageBoxes() override;
    // The Qt window itself (tests grab and drive it).
    QtZelkorView& Window();
    // Initialises the window through `input`, shows it and runs its event loop until the logic
    // ends it. Returns the modal result.
    int Exec(IDialogInput& input) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace uafw::qt
