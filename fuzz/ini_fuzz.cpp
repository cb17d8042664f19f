// SPDX-License-Identifier: MIT
// The INI reader on arbitrary text. Properties:
// - lookups are stable: every entry the document lists is found again by its name, in any ASCII
//   case, with the value it holds, and its integer reading is ParseInt of that value;
// - entry names are unique within a section;
// - the document written out as INI text and read back gives the same sections and entries;
// - integers written with PutInt read back as the same number, also as 0x hexadecimal;
// - a text read whole is the text the document answers with until it changes;
// - entry names handed out by the document, stored back into it, read back unchanged.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/IniFile.h"
#include "fuzz/FuzzSupport.h"
#include "tests/config/ini_test_support.h"

namespace {

using uafw::test::FlipAsciiCase;

// The document as INI text: each section header followed by its entries, CR LF line ends (the
// reader drops one CR before each LF, so a value ending in CR keeps it).
std::string WriteOut(const CIniFile& ini) {
    std::string text;
    for (int s = 0; s < ini.SectionCount(); ++s) {
        text += "[" + ini.SectionName(s) + "]\r\n";
        for (int e = 0; e < ini.EntryCount(s); ++e) {
            const std::string_view name = ini.EntryName(s, e);
            text += std::string(name) + "=" + ini.GetString(s, name, "") + "\r\n";
        }
    }
    return text;
}

void CheckLookups(const CIniFile& ini) {
    static const std::string kMissing("\x01missing");
    static const std::string kOther("\x02other");
    for (int s = 0; s < ini.SectionCount(); ++s) {
        const std::string& section = ini.SectionName(s);
        const int first = ini.SectionIndex(section);
        UAFW_FUZZ_CHECK(first >= 0 && first <= s);
        UAFW_FUZZ_CHECK(ini.SectionIndex(FlipAsciiCase(section)) == first);
        for (int e = 0; e < ini.EntryCount(s); ++e) {
            const std::string_view name = ini.EntryName(s, e);
            UAFW_FUZZ_CHECK(ini.EntryIndex(s, name) == e);
            UAFW_FUZZ_CHECK(ini.EntryIndex(s, FlipAsciiCase(name)) == e);
            // Found: the default given does not matter.
            const std::string value = ini.GetString(s, name, kMissing);
            UAFW_FUZZ_CHECK(ini.GetString(s, name, kOther) == value);
            UAFW_FUZZ_CHECK(ini.GetString(s, FlipAsciiCase(name), kOther) == value);
            UAFW_FUZZ_CHECK(ini.GetString(s, name, kMissing) == value);
            UAFW_FUZZ_CHECK(ini.GetInt(s, name, 7) == CIniFile::ParseInt(value));
            // By name the first section of that name answers.
            UAFW_FUZZ_CHECK(ini.GetString(section, name, kMissing) ==
                            ini.GetString(first, name, kMissing));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CIniFile ini;
    const bool loaded = ini.LoadFromText(text);
    UAFW_FUZZ_CHECK(!loaded || ini.SectionCount() > 0);
    UAFW_FUZZ_CHECK(!loaded || ini.SourceText() == text);
    CheckLookups(ini);

    // Written out and read back: the same document.
    CIniFile again;
    again.LoadFromText(WriteOut(ini));
    UAFW_FUZZ_CHECK(again.SectionCount() == ini.SectionCount());
    for (int s = 0; s < ini.SectionCount(); ++s) {
        UAFW_FUZZ_CHECK(again.SectionName(s) == ini.SectionName(s));
        UAFW_FUZZ_CHECK(again.EntryCount(s) == ini.EntryCount(s));
        for (int e = 0; e < ini.EntryCount(s); ++e) {
            const std::string_view name = ini.EntryName(s, e);
            UAFW_FUZZ_CHECK(again.EntryName(s, e) == name);
            UAFW_FUZZ_CHECK(again.GetString(s, name, "") == ini.GetString(s, name, ""));
        }
    }

    // Numbers stored into the document read back unchanged.
    std::int32_t number = 0;
    for (std::size_t i = 0; i < 4 && i < size; ++i)
        number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) << 8 | data[i]);
    const std::string section = ini.SectionCount() > 0 ? ini.SectionName(0) : "Vorlo Config";
    UAFW_FUZZ_CHECK(ini.PutInt(section, "FuzzNumber", number));
    UAFW_FUZZ_CHECK(ini.GetInt(section, "fuzznumber", 0) == number);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(number));
    UAFW_FUZZ_CHECK(CIniFile::ParseInt(hex) == number);
    UAFW_FUZZ_CHECK(ini.SourceText().empty());
    CheckLookups(ini);

    // The names of the first section stored as entries of a new one, name as value, while the
    // document's characters grow under the names passed in (unless the text has a section of
    // that name already).
    static const std::string kCopies("\x03copies");
    const int copied = ini.AppendSection(kCopies);
    if (ini.SectionIndex(kCopies) == copied) {
        for (int e = 0; e < ini.EntryCount(0); ++e)
            UAFW_FUZZ_CHECK(ini.PutString(kCopies, ini.EntryName(0, e), ini.EntryName(0, e), true));
        UAFW_FUZZ_CHECK(ini.EntryCount(copied) == ini.EntryCount(0));
        for (int e = 0; e < ini.EntryCount(copied); ++e) {
            const std::string name(ini.EntryName(copied, e));
            UAFW_FUZZ_CHECK(name == ini.EntryName(0, e));
            UAFW_FUZZ_CHECK(ini.GetString(copied, name, kCopies) == name);
        }
    }
    CheckLookups(ini);
    return 0;
}
