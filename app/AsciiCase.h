// SPDX-License-Identifier: MIT
#pragma once
// Command-line words compare ignoring the case of ASCII letters only.
#include <string>
#include <string_view>

// The text with ASCII letters A-Z lowered; every other byte as it is.
std::string LowerAscii(std::string_view text);
// True when `text` equals `lower` (given in lower case) ignoring the case of ASCII letters.
bool SameIgnoringCase(std::string_view text, std::string_view lower);
