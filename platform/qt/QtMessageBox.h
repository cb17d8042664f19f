// SPDX-License-Identifier: MIT
#pragma once
// Message boxes of the window: Qt message boxes over the main window. A box asked for on another
// thread (a flow on the worker) is shown by the user-interface thread, and the asking thread waits
// for the answer.
#include <QtWidgets/QWidget>

#include "platform/MessageBox.h"

namespace uafw::qt {

class QtMessageBox final : public IMessageBox {
public:
    explicit QtMessageBox(QWidget* owner) : m_owner(owner) {}
    MsgBoxResult Show(const std::string& text, const std::string& caption, MsgBoxButtons buttons,
                      MsgBoxResult defaultResult) override;

private:
    MsgBoxResult ShowHere(const std::string& text, const std::string& caption,
                          MsgBoxButtons buttons, MsgBoxResult defaultResult);
    QWidget* m_owner;
};

}  // namespace uafw::qt
