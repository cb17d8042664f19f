// SPDX-License-Identifier: MIT
#include "app/window/InputBox.h"

bool CInputBox::DoModal() {
    // A result without text returns false and leaves m_strText as it was. Only a returned text
    // replaces it.
    const std::optional<std::string> text = m_view.RunInputBox(kInputBoxTitle);
    if (!text)
        return false;
    m_strText = *text;
    return true;
}
