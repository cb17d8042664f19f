// SPDX-License-Identifier: MIT
#pragma once
// The program version the main window shows ("3.0.24"), at most 15 characters. Set once at
// start-up from the program's version resource.
extern char g_szAppVersion[16];
