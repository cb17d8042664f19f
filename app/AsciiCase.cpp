// SPDX-License-Identifier: MIT
#include "app/AsciiCase.h"

// Each byte outside 'A' to 'Z' is copied unchanged, so UTF-8 bytes and other non-ASCII text keep
// their values.
std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool SameIgnoringCase(std::string_view text, std::string_view lower) {
    // Sizes are compared first to skip the copy; `lower` itself is not lowered, so a capital in it
    // never matches.
    return text.size() == lower.size() && LowerAscii(text) == lower;
}
