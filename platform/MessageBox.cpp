// SPDX-License-Identifier: MIT
#include "platform/MessageBox.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace uafw {

namespace {

const char* ResultName(MsgBoxResult r) {
    switch (r) {
        case MsgBoxResult::Ok:
            return "OK";
        case MsgBoxResult::Cancel:
            return "Cancel";
        case MsgBoxResult::Yes:
            return "Yes";
        case MsgBoxResult::No:
            return "No";
    }
    // This is reached only for a value outside the enum, and the empty name then prints as
    // nothing.
    return "";
}

bool IsQuestion(MsgBoxButtons b) {
    // Every button set other than a lone OK asks the user to choose.
    return b != MsgBoxButtons::Ok;
}

ConsoleMessageBox g_consoleBox;
std::atomic<IMessageBox*> g_port{nullptr};

}  // namespace

MsgBoxResult ConsoleMessageBox::Show(const std::string& text, const std::string& caption,
                                     MsgBoxButtons buttons, MsgBoxResult defaultResult) {
    if (!caption.empty())
        std::printf("%s: ", caption.c_str());
    std::printf("%s\n", text.c_str());
    if (!IsQuestion(buttons)) {
        std::fflush(stdout);
        return MsgBoxResult::Ok;
    }
    const bool yesNo = buttons == MsgBoxButtons::YesNo || buttons == MsgBoxButtons::YesNoCancel;
    // Every set except YesNo offers cancel, so OkCancel prompts with "(o)k/(c)ancel".
    const bool cancel = buttons != MsgBoxButtons::YesNo;
    // Without a terminal nobody can answer, so the default button is taken and printed, for
    // example "-> Yes".
    if (!isatty(STDIN_FILENO)) {
        std::printf("-> %s\n", ResultName(defaultResult));
        std::fflush(stdout);
        return defaultResult;
    }
    for (;;) {
        std::printf("%s%s [default %s]? ", yesNo ? "(y)es/(n)o" : "(o)k", cancel ? "/(c)ancel" : "",
                    ResultName(defaultResult));
        std::fflush(stdout);
        std::string answer;
        // End of input, or a bare Enter, gives the default button.
        if (!std::getline(std::cin, answer))
            return defaultResult;
        if (answer.empty())
            return defaultResult;
        // ORing with 0x20 folds an uppercase ASCII letter to lowercase, so "Y" and "yes" both
        // answer Yes. An answer that fits none of the choices prompts again.
        const char c = static_cast<char>(answer[0] | 0x20);
        if (yesNo && c == 'y')
            return MsgBoxResult::Yes;
        if (yesNo && c == 'n')
            return MsgBoxResult::No;
        if (!yesNo && c == 'o')
            return MsgBoxResult::Ok;
        if (cancel && c == 'c')
            return MsgBoxResult::Cancel;
    }
}

IMessageBox& MessageBoxPort() {
    IMessageBox* p = g_port.load();
    // When no port is installed, the file-local console box answers.
    return p != nullptr ? *p : g_consoleBox;
}

void SetMessageBoxPort(IMessageBox* port) {
    g_port.store(port);
}

}  // namespace uafw
