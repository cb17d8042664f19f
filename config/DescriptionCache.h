// SPDX-License-Identifier: MIT
#pragma once
// The built-in chip descriptions ("ICINI" texts) parsed once per run. The device flow and the
// command line search the description that fits a chip by loading one description after another
// into fresh catalogues, again for every search; each text is parsed the first time it is loaded
// and every later load shares that document (copies of an INI document share their contents until
// one of them changes). A text whose parse stops at a line it cannot take is not kept, so every
// load of it reads and reports it again, as without the cache. A later load of an id is compared
// with the text the kept document holds as its characters, so the cache keeps no copy of its own.
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>

#include "config/IniFile.h"

class CDescriptionCache {
public:
    // The one cache of the process.
    static CDescriptionCache& Instance();

    // Makes the document hold the description parsed from the resource text (the document must be
    // empty, as after the selecting operation's Clear); the result is what LoadFromText gives.
    bool Load(std::int32_t id, std::string_view text, CIniFile& document);

    // How often the text of the resource has been parsed in this process.
    int ParseCount(std::int32_t id) const;

private:
    struct Parsed {
        CIniFile document;  // answers with the text it was parsed from (SourceText)
        int parses = 0;
        bool kept = false;
    };

    mutable std::mutex m_mutex;
    std::map<std::int32_t, Parsed> m_parsed;
};
