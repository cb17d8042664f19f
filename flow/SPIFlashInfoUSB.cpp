// SPDX-License-Identifier: MIT
#include "flow/SPIFlashInfoUSB.h"

// The restart bit of the shared option word stays as set here after FFU_Erase.
int CSPIFlashInfo_USB::OpEraseWithRestart(int restart) {
    if (restart)
        g_dwDownloadOption |= kOptionRestart;
    else
        g_dwDownloadOption &= ~kOptionRestart;
    return FFU_Erase();
}
