// SPDX-License-Identifier: MIT
// The entry of the window module: the program loads this module only when it opens a window.
#include "platform/WindowSession.h"
#include "platform/qt/QtDialogSession.h"

extern "C" __attribute__((visibility("default"))) uafw::IWindowSession*
uafw_create_window_session() {
    return new uafw::qt::QtDialogSession();
}
