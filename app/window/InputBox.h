// SPDX-License-Identifier: MIT
#pragma once
// The second-programming password box: a modal box with one edit control, OK and Cancel.
#include <string>

#include "platform/DialogView.h"

inline constexpr const char* kInputBoxTitle = "请輸入密碼才能進行二次燒錄";

class CInputBox {
public:
    explicit CInputBox(uafw::IDialogView& view) : m_view(view) {}
    // Shows the box; true for OK, with the text typed in m_strText.
    bool DoModal();

    // The text of the edit control; empty at the start.
    std::string m_strText;

private:
    uafw::IDialogView& m_view;
};
