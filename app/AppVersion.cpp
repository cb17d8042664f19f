// SPDX-License-Identifier: MIT
#include "app/AppVersion.h"

char g_szAppVersion[16] = {};
