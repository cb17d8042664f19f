// SPDX-License-Identifier: MIT
#pragma once
// Helpers of the INI document's checks, shared by its tests and its fuzz target.
#include <string>
#include <string_view>

#include "config/IniFile.h"

namespace uafw::test {

// The name with the case of every ASCII letter turned over: a name a lookup must still find.
inline std::string FlipAsciiCase(std::string_view name) {
    std::string text(name);
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The whole of an INI document as one text, in the order a walker sees it (file notes, then each
// section with its notes and its entries), so that two documents compare in one expectation.
inline std::string DescribeDocument(const CIniFile& ini) {
    std::string text;
    for (const std::string& note : ini.FileNotes())
        text += ";" + note + "\n";
    for (int s = 0; s < ini.SectionCount(); ++s) {
        text += "[" + ini.SectionName(s) + "]\n";
        for (const std::string& note : ini.SectionNotes(s))
            text += ";" + note + "\n";
        for (int e = 0; e < ini.EntryCount(s); ++e) {
            const std::string_view name = ini.EntryName(s, e);
            text += std::string(name) + "=" + ini.GetString(s, name, "<missing>") + "\n";
        }
    }
    return text;
}

}  // namespace uafw::test
