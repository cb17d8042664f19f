// SPDX-License-Identifier: MIT
#include "platform/AppState.h"

// Defines shared process state: dialog mode, flash project and USB bus by default.
std::int32_t g_bCmdLineMode = 0;
std::int32_t g_nIniType = 0;
std::atomic<std::int32_t> g_nProjectType{kProjectFlash};
std::atomic<std::int32_t> g_nBusType{kBusUsb};
