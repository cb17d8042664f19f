// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/IniFile.h"
#include "ini_test_support.h"

namespace {

using uafw::test::DescribeDocument;
using uafw::test::FlipAsciiCase;

// ---- integer conversion -------------------------------------------------------------------

struct IntCase {
    // Text handed to ParseInt, and the value it must give.
    const char* text;
    std::int32_t expected;
};

// Lets gtest print a case as its input text when naming or reporting a failing parameter.
void PrintTo(const IntCase& c, std::ostream* os) {
    *os << c.text;
}

class IniParseInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(IniParseInt, ConvertsWithAutomaticBase) {
    // Per the cases: "0x" or "0X" selects hex, a leading 0 selects octal, and anything else is
    // decimal. Leading blanks and a sign are accepted. Reading stops at the first character
    // invalid for the base, so "12ab" gives 12 and "09" gives 0. Values are held in 32 bits:
    // "0x80000000" gives INT32_MIN, and magnitudes of 2^32 or more give -1.
    EXPECT_EQ(CIniFile::ParseInt(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IniParseInt,
    ::testing::Values(IntCase{"0x10", 16}, IntCase{"0X1f", 31}, IntCase{"010", 8},
                      IntCase{"17", 17}, IntCase{"abc", 0}, IntCase{"12ab", 12}, IntCase{"", 0},
                      IntCase{"  42", 42}, IntCase{"\t7", 7}, IntCase{"+5", 5}, IntCase{"-1", -1},
                      IntCase{"0xFFFFFFFF", -1}, IntCase{"0x80000000", INT32_MIN},
                      IntCase{"4294967296", -1}, IntCase{"-4294967296", -1}, IntCase{"0x", 0},
                      IntCase{"0xg", 0}, IntCase{"09", 0}, IntCase{"0", 0}, IntCase{" 0x10", 16},
                      IntCase{"4096 bytes", 4096}));

// ---- loading text -------------------------------------------------------------------------

// Loads the text, capturing what the reader prints.
struct Loaded {
    // Whether LoadFromText reported success.
    bool ok = false;
    // Everything the reader wrote to standard output during the load.
    std::string printed;
};

Loaded LoadText(CIniFile& ini, const std::string& text) {
    Loaded result;
    ::testing::internal::CaptureStdout();
    result.ok = ini.LoadFromText(text);
    result.printed = ::testing::internal::GetCapturedStdout();
    return result;
}

// One line-parsing case: whether the text loads and what one lookup then gives.
struct LookupCase {
    const char* name;
    const char* text;
    bool loads;
    const char* section;
    const char* entry;
    // A nullptr expectation means the lookup must miss.
    const char* expected;  // nullptr: the lookup gives the default
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class IniLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IniLookup, StoresNamesAndValuesExactlyAsRead) {
    const LookupCase& c = GetParam();
    CIniFile ini;
    const Loaded loaded = LoadText(ini, c.text);
    EXPECT_EQ(loaded.ok, c.loads);
    // "<default>" is a text no case stores, so a miss cannot be mistaken for a stored value.
    const std::string value = ini.GetString(c.section, c.entry, "<default>");
    EXPECT_EQ(value, c.expected ? c.expected : "<default>");
}

// Per these cases: names and values are kept exactly as written, spaces included, and only the
// case of the name is ignored in lookup. The value is everything after the first '='. A line
// without '=' is an entry with an empty value. A ';' before the '=' turns the line into a note.
// Text with no section at all loads as a failure.
INSTANTIATE_TEST_SUITE_P(
    Lines, IniLookup,
    ::testing::Values(
        LookupCase{"LeadingSpacesKeptInName", "[S]\r\n  Name=1\r\n", true, "S", "  Name", "1"},
        LookupCase{"LeadingSpacesNotTrimmedForLookup", "[S]\r\n  Name=1\r\n", true, "S", "Name",
                   nullptr},
        LookupCase{"SpaceBeforeEqualsKeptInName", "[S]\r\nKey = 0x10\r\n", true, "S", "Key ",
                   " 0x10"},
        LookupCase{"NameWithoutItsSpaceNotFound", "[S]\r\nKey = 0x10\r\n", true, "S", "Key",
                   nullptr},
        LookupCase{"LowerCaseHeaderFound", "[vendor info m1]\r\nConfigSize=4096\r\n", true,
                   "Vendor Info M1", "configsize", "4096"},
        LookupCase{"EntryNameIgnoresCase", "[S]\r\nDef Bin=FFU_7040\r\n", true, "s", "DEF BIN",
                   "FFU_7040"},
        LookupCase{"ValueKeepsEverythingAfterFirstEquals", "[S]\r\nOpt=0=Off ; #1 [x]\r\n", true,
                   "S", "Opt", "0=Off ; #1 [x]"},
        LookupCase{"LineWithoutEqualsIsEntryWithEmptyValue", "[S]\r\nFlag\r\n", true, "S", "Flag",
                   ""},
        LookupCase{"ValueCaseKept", "[S]\r\nA=MiXeD\r\n", true, "S", "a", "MiXeD"},
        LookupCase{"LaterEntryReplacesEarlier", "[S]\r\nA=1\r\nA=2\r\n", true, "S", "A", "2"},
        LookupCase{"LfOnlyLineEnds", "[S]\nA=1\nB=2", true, "S", "B", "2"},
        LookupCase{"EmptyLinesSkipped", "\r\n\r\n[S]\r\n\r\nA=1\r\n\r\n", true, "S", "A", "1"},
        LookupCase{"EntryBeforeFirstSectionGoesToUnnamedSection", "A=1\r\n[S]\r\nB=2\r\n", true, "",
                   "A", "1"},
        LookupCase{"HeaderWithoutClosingBracketIgnored", "[S]\r\n[broken\r\nA=1\r\n", true, "S",
                   "A", "1"},
        LookupCase{"ClosingBracketBeforeOpeningIgnored", "[S]\r\n]x[\r\nA=1\r\n", true, "S", "A",
                   "1"},
        LookupCase{"SectionNameKeptUntrimmed", "[ S ]\r\nA=1\r\n", true, " S ", "A", "1"},
        LookupCase{"SemicolonBeforeEqualsMakesNote", "[S]\r\nA;B=1\r\n", true, "S", "A;B", nullptr},
        LookupCase{"MissingSectionGivesDefault", "[S]\r\nA=1\r\n", true, "T", "A", nullptr},
        LookupCase{"OnlyNotesLoadNothing", "; note\r\n# other\r\n", false, "", "", nullptr},
        LookupCase{"EmptyTextLoadsNothing", "", false, "S", "A", nullptr}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// printed is the exact standard output expected, and sectionsKept the section count left after the
// load stops.
struct StopCase {
    const char* name;
    const char* text;
    const char* printed;
    int sectionsKept;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class IniStop : public ::testing::TestWithParam<StopCase> {};

// A line whose first byte is not printable ASCII ends the load at once with a failure. The byte is
// printed as a signed char, so 0xEF appears as -17. Sections read before that line stay, and [T]
// after it is never reached.
TEST_P(IniStop, UnprintableFirstByteStopsTheLoadKeepingWhatWasRead) {
    const StopCase& c = GetParam();
    CIniFile ini;
    const Loaded loaded = LoadText(ini, c.text);
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.printed, c.printed);
    EXPECT_EQ(ini.SectionCount(), c.sectionsKept);
    // Nothing after the failing line is read.
    EXPECT_EQ(ini.GetString("T", "After", "<none>"), "<none>");
}

// In the byte-order-mark case the very first line fails, so no section survives. In the other
// cases only [S] is kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, IniStop,
    ::testing::Values(StopCase{"ByteOrderMark", "\xEF\xBB\xBF[S]\r\nA=1\r\n[T]\r\nAfter=1\r\n",
                               "Failing on char -17\n", 0},
                      StopCase{"TabIndentedLine", "[S]\r\nA=1\r\n\tB=2\r\n[T]\r\nAfter=1\r\n",
                               "Failing on char 9\n", 1},
                      StopCase{"DeleteCharacter", "[S]\r\n\x7F\r\n[T]\r\nAfter=1\r\n",
                               "Failing on char 127\n", 1},
                      StopCase{"Latin1Letter", "[S]\r\n\xE9t\xE9=1\r\n[T]\r\nAfter=1\r\n",
                               "Failing on char -23\n", 1}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The load stops at the tab line, so A, read before it, remains while C, after it, is never added.
TEST(IniFile, TabStopLeavesEarlierEntriesReadable) {
    CIniFile ini;
    LoadText(ini, "[S]\r\nA=1\r\n\tB=2\r\nC=3\r\n");
    EXPECT_EQ(ini.GetString("S", "A", ""), "1");
    EXPECT_EQ(ini.EntryIndex(0, "C"), -1);
}

// A header whose name matches an earlier one ignoring case is still appended as a new section
// keeping its own spelling. Its entries go to the first section of that name, because the section
// lookup answers with the first match.
TEST(IniFile, RepeatedSectionAppendsSecondSectionButEntriesGoToFirst) {
    CIniFile ini;
    ASSERT_TRUE(LoadText(ini, "[A]\r\nx=1\r\n[B]\r\ny=2\r\n[a]\r\nz=3\r\n").ok);
    ASSERT_EQ(ini.SectionCount(), 3);
    EXPECT_EQ(ini.SectionName(2), "a");
    EXPECT_EQ(ini.EntryCount(2), 0);
    EXPECT_EQ(ini.EntryCount(0), 2);
    EXPECT_EQ(ini.EntryName(0, 1), "z");
    EXPECT_EQ(ini.GetString("A", "z", ""), "3");
    EXPECT_EQ(ini.SectionIndex("A"), 0);
}

// Text after the ';' or '#' marker is kept with its leading space. Notes before the first header
// belong to the file, later ones to the current section. "x#in T" is a note, not an entry.
TEST(IniFile, NotesBeforeFirstSectionAreFileNotesLaterOnesSectionNotes) {
    CIniFile ini;
    ASSERT_TRUE(LoadText(ini, "; first\r\n#second\r\n[S]\r\n; in S\r\n[T]\r\nx#in T\r\n").ok);
    EXPECT_EQ(ini.FileNotes(), (std::vector<std::string>{" first", "second"}));
    EXPECT_EQ(ini.SectionNotes(0), (std::vector<std::string>{" in S"}));
    EXPECT_EQ(ini.SectionNotes(1), (std::vector<std::string>{"in T"}));
    EXPECT_EQ(ini.EntryCount(1), 0);
}

// The first entry creates the unnamed section, so a note after it belongs to that section instead
// of the file notes.
TEST(IniFile, NoteAfterEntriesBeforeAnySectionBelongsToUnnamedSection) {
    CIniFile ini;
    ASSERT_TRUE(LoadText(ini, "A=1\r\n; note\r\n").ok);
    EXPECT_TRUE(ini.FileNotes().empty());
    EXPECT_EQ(ini.SectionNotes(ini.SectionIndex("")), (std::vector<std::string>{" note"}));
}

// GetInt returns the default only when the entry is missing, the section is missing, or the index
// is out of range. A stored text is always converted with ParseInt, so "abc" and an empty value
// both give 0 rather than the default.
TEST(IniFile, GetIntReadsTheStoredTextOrFormatsTheDefault) {
    CIniFile ini;
    ASSERT_TRUE(LoadText(ini, "[S]\r\nKey = 0x10\r\nOct=010\r\nBad=abc\r\nEmpty=\r\n").ok);
    EXPECT_EQ(ini.GetInt("S", "Key ", 0), 16);
    EXPECT_EQ(ini.GetInt("S", "Oct", 0), 8);
    EXPECT_EQ(ini.GetInt("S", "Bad", 5), 0);
    EXPECT_EQ(ini.GetInt("S", "Empty", 5), 0);
    EXPECT_EQ(ini.GetInt("S", "Missing", -5), -5);
    EXPECT_EQ(ini.GetInt("Nowhere", "Key ", 77), 77);
    EXPECT_EQ(ini.GetInt(0, "Oct", 0), 8);
    EXPECT_EQ(ini.GetInt(9, "Oct", 3), 3);
}

// Without create, PutString fails when either the section or the entry is missing, and adds
// nothing. With create it makes both. A name matching an existing entry ignoring case replaces
// that entry's value, so the count stays 1. PutInt creates what it needs and stores decimal text.
TEST(IniFile, PutStringCreatesOnlyWhenAsked) {
    CIniFile ini;
    EXPECT_FALSE(ini.PutString("S", "A", "1", false));
    EXPECT_EQ(ini.SectionCount(), 0);
    EXPECT_TRUE(ini.PutString("S", "A", "1", true));
    EXPECT_FALSE(ini.PutString("S", "B", "2", false));
    EXPECT_TRUE(ini.PutString("s", "a", "3", false));
    EXPECT_EQ(ini.GetString("S", "A", ""), "3");
    EXPECT_EQ(ini.EntryCount(0), 1);
    EXPECT_TRUE(ini.PutInt("T", "N", -42));
    EXPECT_EQ(ini.GetString("T", "N", ""), "-42");
}

// The note is attached only to an existing section, found ignoring case.
TEST(IniFile, AddSectionNoteNeedsTheSection) {
    CIniFile ini;
    EXPECT_FALSE(ini.AddSectionNote("S", "x"));
    ini.AppendSection("S");
    EXPECT_TRUE(ini.AddSectionNote("s", "x"));
    EXPECT_EQ(ini.SectionNotes(0), (std::vector<std::string>{"x"}));
}

TEST(IniFile, ClearRemovesSectionsEntriesAndNotes) {
    CIniFile ini;
    ASSERT_TRUE(LoadText(ini, "; f\r\n[S]\r\nA=1\r\n").ok);
    ini.Clear();
    EXPECT_EQ(ini.SectionCount(), 0);
    EXPECT_TRUE(ini.FileNotes().empty());
    EXPECT_EQ(ini.GetString("S", "A", "none"), "none");
}

// Negative and too-large indexes give empty names, no notes, count 0, index -1, or the default.
TEST(IniFile, AccessorsOutOfRangeGiveEmptyResults) {
    CIniFile ini;
    ASSERT_TRUE(LoadText(ini, "[S]\r\nA=1\r\n").ok);
    EXPECT_EQ(ini.SectionName(1), "");
    EXPECT_EQ(ini.SectionName(-1), "");
    EXPECT_EQ(ini.EntryName(0, 1), "");
    EXPECT_EQ(ini.EntryName(5, 0), "");
    EXPECT_TRUE(ini.SectionNotes(3).empty());
    EXPECT_EQ(ini.EntryCount(-1), 0);
    EXPECT_EQ(ini.EntryIndex(7, "A"), -1);
    EXPECT_EQ(ini.GetString(-1, "A", "d"), "d");
}

// ---- lookups through the name index ------------------------------------------------------

// What a document must answer, checked against a plain search of its walkers: every section
// name finds the first section of that name, every entry name its own entry, in any ASCII case.
void ExpectLookupsAgreeWithWalkers(const CIniFile& ini) {
    // Only A–Z are folded, matching the rule that other characters keep their case in lookups.
    auto lower = [](std::string_view name) {
        std::string text(name);
        for (char& c : text)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return text;
    };
    for (int s = 0; s < ini.SectionCount(); ++s) {
        const std::string& name = ini.SectionName(s);
        // Linear search for the first section whose lowered name equals this one. It always stops,
        // at s at the latest.
        int first = 0;
        while (lower(ini.SectionName(first)) != lower(name))
            ++first;
        EXPECT_EQ(ini.SectionIndex(name), first) << "[" << name << "]";
        EXPECT_EQ(ini.SectionIndex(FlipAsciiCase(name)), first) << "[" << name << "]";
        for (int e = 0; e < ini.EntryCount(s); ++e) {
            const std::string_view entry = ini.EntryName(s, e);
            // Each entry must be found at its own index, with both the name as stored and its
            // case-flipped form.
            EXPECT_EQ(ini.EntryIndex(s, entry), e) << "[" << name << "] " << entry;
            EXPECT_EQ(ini.EntryIndex(s, FlipAsciiCase(entry)), e) << "[" << name << "] " << entry;
            // No two entries of one section may share a name ignoring case, since a repeated name
            // replaces the value instead of adding an entry.
            for (int other = 0; other < e; ++other)
                EXPECT_NE(lower(ini.EntryName(s, other)), lower(entry)) << "[" << name << "]";
        }
    }
}

struct NameLookup {
    const char* section;
    const char* entry;
    // Value a GetString lookup must give.
    const char* value;  // nullptr: not found
};

struct IndexCase {
    const char* name;
    std::string text;
    // A function run on the document after loading, when one is set.
    std::function<void(CIniFile&)> change;  // applied after the load, when set
    // The sections as a walker sees them: name and entry count.
    std::vector<std::pair<std::string, int>> sections;
    std::vector<NameLookup> lookups;
};

void PrintTo(const IndexCase& c, std::ostream* os) {
    *os << c.name;
}

// Many sections with many entries each, so that both kinds of index grow while the text is read.
std::string ManySectionsText() {
    std::string text;
    char line[64];
    for (int s = 0; s < 70; ++s) {
        std::snprintf(line, sizeof line, "[Section_%02d]\r\n", s);
        text += line;
        for (int e = 0; e < 40; ++e) {
            std::snprintf(line, sizeof line, "Entry_%02d=%d.%d\r\n", e, s, e);
            text += line;
        }
    }
    return text;
}

// One long section whose names come again further on in other ASCII case, each repeat carrying
// a new value: "Name_00=0" ... "Name_59=59", then "NAME_00=again 0", "nAME_07=again 7", ...
std::string LongSectionText() {
    std::string text = "[Long]\r\n";
    char line[64];
    for (int e = 0; e < 60; ++e) {
        std::snprintf(line, sizeof line, "Name_%02d=%d\r\n", e, e);
        text += line;
    }
    // Repeats at e = 0, 7, …, 56, nine names in all. Odd e is spelled "nAME" and even e "NAME", so
    // e = 7 gives "nAME_07=again 7" and e = 28 gives "NAME_28=again 28". The section stays at 60
    // entries.
    for (int e = 0; e < 60; e += 7) {
        std::snprintf(line, sizeof line, "%s_%02d=again %d\r\n", e % 2 ? "nAME" : "NAME", e, e);
        text += line;
    }
    return text;
}

// The walker view ManySectionsText must produce: each section name with 40 entries.
std::vector<std::pair<std::string, int>> ManySections() {
    std::vector<std::pair<std::string, int>> sections;
    char name[32];
    for (int s = 0; s < 70; ++s) {
        std::snprintf(name, sizeof name, "Section_%02d", s);
        sections.emplace_back(name, 40);
    }
    return sections;
}

class IniIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(IniIndex, FirstMatchIgnoringCaseInTheOrderOfTheText) {
    const IndexCase& c = GetParam();
    CIniFile ini;
    // The load result is not checked here, because cases such as reloads check their own results
    // inside change.
    LoadText(ini, c.text);
    if (c.change)
        c.change(ini);
    std::vector<std::pair<std::string, int>> sections;
    for (int s = 0; s < ini.SectionCount(); ++s)
        sections.emplace_back(ini.SectionName(s), ini.EntryCount(s));
    EXPECT_EQ(sections, c.sections);
    for (const NameLookup& lookup : c.lookups) {
        EXPECT_EQ(ini.GetString(lookup.section, lookup.entry, "<missing>"),
                  lookup.value ? lookup.value : "<missing>")
            << "[" << lookup.section << "] " << lookup.entry;
    }
    ExpectLookupsAgreeWithWalkers(ini);
}

// The cases cover first-match section lookup, replacement of repeated entries in place, case
// folding of letters only, documents large enough for the indexes to grow, changes after loading,
// clearing, and reloading.
INSTANTIATE_TEST_SUITE_P(
    Documents, IniIndex,
    ::testing::Values(
        IndexCase{"RepeatedSectionAnswersWithTheFirst",
                  "[A]\r\nx=1\r\n[B]\r\ny=2\r\n[a]\r\nz=3\r\n",
                  {},
                  {{"A", 2}, {"B", 1}, {"a", 0}},
                  {{"a", "Z", "3"}, {"B", "x", nullptr}}},
        IndexCase{"RepeatedEntryKeepsItsFirstPlace",
                  "[S]\r\nk=1\r\nother=2\r\nK=3\r\n",
                  {},
                  {{"S", 2}},
                  {{"S", "k", "3"}, {"s", "OTHER", "2"}}},
        IndexCase{"OnlyLettersIgnoreCase",
                  "[S@]\r\nk^=1\r\n[S`]\r\nk~=2\r\n",
                  {},
                  {{"S@", 1}, {"S`", 1}},
                  {{"s@", "K^", "1"}, {"S`", "k~", "2"}, {"S@", "k~", nullptr}}},
        IndexCase{"ManySectionsAndEntries",
                  ManySectionsText(),
                  {},
                  ManySections(),
                  {{"SECTION_69", "entry_39", "69.39"},
                   {"section_00", "ENTRY_00", "0.0"},
                   {"Section_35", "Entry_17", "35.17"},
                   {"Section_70", "Entry_00", nullptr},
                   {"Section_01", "Entry_40", nullptr}}},
        IndexCase{"RepeatedEntriesOfALongSectionReplaceValues",
                  LongSectionText(),
                  [](CIniFile& ini) {
                      // This succeeds without create because Name_58 already exists under another
                      // case.
                      EXPECT_TRUE(ini.PutString("long", "name_58", "put", false));
                      // A new name, so the entry count becomes 61.
                      EXPECT_TRUE(ini.PutString("Long", "Name_60", "new", true));
                  },
                  {{"Long", 61}},
                  {{"Long", "name_00", "again 0"},
                   {"Long", "Name_01", "1"},
                   {"LONG", "NAME_07", "again 7"},
                   {"Long", "name_24", "24"},
                   {"Long", "Name_28", "again 28"},
                   {"Long", "Name_56", "again 56"},
                   {"Long", "Name_58", "put"},
                   {"Long", "Name_59", "59"},
                   {"Long", "name_60", "new"},
                   {"Long", "Name_61", nullptr}}},
        IndexCase{"UnnamedSectionMadeByItsFirstEntry",
                  "k=1\r\n[S]\r\n[]\r\nm=2\r\n",
                  {},
                  {{"", 2}, {"S", 0}, {"", 0}},
                  {{"", "K", "1"}, {"", "m", "2"}}},
        IndexCase{"PutStringAppendsNewSectionsAndEntries",
                  "[A]\r\nx=1\r\n",
                  [](CIniFile& ini) {
                      ini.PutString("b", "y", "2", true);
                      // Replaces x in place instead of adding an "X" entry.
                      ini.PutString("A", "X", "3", true);
                      ini.PutString("A", "new", "4", true);
                      // Finds the "b" section created above, ignoring case.
                      ini.PutInt("B", "n", 5);
                  },
                  {{"A", 2}, {"b", 2}},
                  {{"A", "x", "3"}, {"a", "NEW", "4"}, {"B", "Y", "2"}, {"b", "N", "5"}}},
        IndexCase{"PutStringWithoutCreateAddsNothing",
                  "[A]\r\nx=1\r\n",
                  [](CIniFile& ini) {
                      ini.PutString("A", "nope", "1", false);
                      ini.PutString("Z", "x", "1", false);
                      // Only this call with create adds anything, giving A two entries.
                      ini.PutString("A", "later", "2", true);
                  },
                  {{"A", 2}},
                  {{"A", "nope", nullptr}, {"Z", "x", nullptr}, {"A", "LATER", "2"}}},
        IndexCase{"AppendedSectionOfAnExistingName",
                  "[A]\r\nx=1\r\n",
                  [](CIniFile& ini) {
                      // AppendSection returns the new index even when the name already exists. The
                      // PutString that follows still writes into A, the first match.
                      EXPECT_EQ(ini.AppendSection("a"), 1);
                      ini.PutString("a", "y", "2", true);
                      EXPECT_EQ(ini.AppendSection("C"), 2);
                      ini.PutString("c", "z", "3", true);
                  },
                  {{"A", 2}, {"a", 0}, {"C", 1}},
                  {{"A", "y", "2"}, {"C", "Z", "3"}}},
        IndexCase{
            "ClearedAndReloaded",
            "[Old]\r\na=1\r\n[Both]\r\nb=1\r\n",
            [](CIniFile& ini) {
                ini.Clear();
                // After Clear nothing of the old text remains, so "both"/"b" misses: the new BOTH
                // holds only c.
                EXPECT_TRUE(ini.LoadFromText("[New]\r\nb=2\r\n[BOTH]\r\nc=3\r\n"));
            },
            {{"New", 1}, {"BOTH", 1}},
            {{"Old", "a", nullptr}, {"new", "B", "2"}, {"both", "b", nullptr}, {"Both", "c", "3"}}},
        IndexCase{"ReloadedOnTopOfItself",
                  "[A]\r\nx=1\r\n",
                  [](CIniFile& ini) {
                      // Loading on top merges into the existing contents: [a] is appended empty,
                      // x=3 replaces A's x, and z is added to A.
                      EXPECT_TRUE(ini.LoadFromText("[B]\r\ny=2\r\n[a]\r\nx=3\r\nz=4\r\n"));
                  },
                  {{"A", 2}, {"B", 1}, {"a", 0}},
                  {{"A", "x", "3"}, {"a", "Z", "4"}, {"b", "y", "2"}}}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

// ---- the text a document was read from ----------------------------------------------------

struct SourceCase {
    const char* name;
    std::function<void(CIniFile&)> load;
    // SourceText must give this afterwards; an empty string means no source is kept.
    const char* source;  // what SourceText gives
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class IniSource : public ::testing::TestWithParam<SourceCase> {};

// Only a text read to its end into an empty document is the text the contents were read from.
TEST_P(IniSource, OnlyAWholeTextReadIntoAnEmptyDocument) {
    CIniFile ini;
    GetParam().load(ini);
    EXPECT_EQ(ini.SourceText(), GetParam().source);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, IniSource,
    ::testing::Values(SourceCase{"ReadIntoEmptyDocument",
                                 [](CIniFile& ini) { LoadText(ini, "[S]\r\nA=1\r\n"); },
                                 "[S]\r\nA=1\r\n"},
                      SourceCase{"ReadAfterClear",
                                 [](CIniFile& ini) {
                                     LoadText(ini, "[Old]\r\nA=1\r\n");
                                     ini.Clear();
                                     LoadText(ini, "[New]\r\nB=2\r\n");
                                 },
                                 "[New]\r\nB=2\r\n"},
                      SourceCase{"ReadOnTopOfOtherContents",
                                 [](CIniFile& ini) {
                                     LoadText(ini, "[Old]\r\nA=1\r\n");
                                     LoadText(ini, "[New]\r\nB=2\r\n");
                                 },
                                 ""},
                      SourceCase{"ReadIntoSectionsMadeBefore",
                                 [](CIniFile& ini) {
                                     ini.AppendSection("S");
                                     LoadText(ini, "[S]\r\nA=1\r\n");
                                 },
                                 ""},
                      SourceCase{"StoppedAtALine",
                                 [](CIniFile& ini) { LoadText(ini, "[S]\r\nA=1\r\n\tB=2\r\n"); },
                                 ""}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// Names and values handed out by the document may be stored back into it, also while its
// characters move to make room.
TEST(IniFile, NamesAndValuesOfTheDocumentItselfCanBeStoredBack) {
    CIniFile ini;
    ASSERT_TRUE(LoadText(ini, "[S]\r\nAFairlyLongName=AFairlyLongValue\r\n").ok);
    // A name is a view valid until the next change: each store takes fresh ones.
    for (int round = 0; round < 4; ++round) {
        // Name and value here are views into the document's own storage, and the store may move
        // characters. Each call evaluates its arguments fresh, after the previous store.
        ASSERT_TRUE(ini.PutString("Copy", ini.EntryName(0, 0), ini.EntryName(0, 0), true));
        ASSERT_TRUE(ini.PutString("Copy", ini.EntryName(0, 0), ini.EntryName(1, 0), false));
        // Writes S's own value back under the name read from the Copy section. Every round
        // therefore leaves the document as the first round did.
        ASSERT_TRUE(
            ini.PutString("S", ini.EntryName(1, 0), ini.GetString(0, "AFAIRLYLONGNAME", ""), true));
    }
    // The expected text shows the description format: "[section]\n", then "name=value\n" per
    // entry.
    EXPECT_EQ(DescribeDocument(ini),
              "[S]\nAFairlyLongName=AFairlyLongValue\n[Copy]\nAFairlyLongName=AFairlyLongName\n");
}

// ---- copies -------------------------------------------------------------------------------

struct CopyCase {
    const char* name;
    // A change applied first to a copy, then to the original.
    std::function<void(CIniFile&)> change;
};

void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.name;
}

class IniCopy : public ::testing::TestWithParam<CopyCase> {};

// Copies share their contents until one of them changes; the change stays with that copy.
// A changed copy no longer answers with the text, the unchanged one still does.
TEST_P(IniCopy, ChangeReachesOnlyTheChangedCopy) {
    // The text includes a file note and a section note, so copying notes is checked too.
    const std::string text = "; top\r\n[A]\r\n; a note\r\nx=1\r\n[B]\r\ny=2\r\n";
    CIniFile original;
    ASSERT_TRUE(LoadText(original, text).ok);
    const std::string before = DescribeDocument(original);
    EXPECT_EQ(original.SourceText(), text);

    CIniFile copy = original;
    GetParam().change(copy);
    EXPECT_EQ(DescribeDocument(original), before);
    EXPECT_NE(DescribeDocument(copy), before);
    EXPECT_EQ(original.SourceText(), text);
    // Any change, including Clear and a load on top, drops the copy's source text.
    EXPECT_NE(copy.SourceText(), text);
    ExpectLookupsAgreeWithWalkers(copy);

    // The other way round: the original changes, the copy taken before keeps the old contents.
    CIniFile kept = original;
    GetParam().change(original);
    EXPECT_EQ(DescribeDocument(kept), before);
    // The same change applied to equal contents must give equal documents.
    EXPECT_EQ(DescribeDocument(original), DescribeDocument(copy));
    EXPECT_EQ(kept.SourceText(), text);
    EXPECT_NE(original.SourceText(), text);
    ExpectLookupsAgreeWithWalkers(kept);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, IniCopy,
    ::testing::Values(
        CopyCase{"ValueReplaced", [](CIniFile& ini) { ini.PutString("a", "X", "9", false); }},
        CopyCase{"EntryAdded", [](CIniFile& ini) { ini.PutString("B", "z", "3", true); }},
        CopyCase{"NumberStored", [](CIniFile& ini) { ini.PutInt("C", "n", 7); }},
        CopyCase{"SectionAppended", [](CIniFile& ini) { ini.AppendSection("A"); }},
        CopyCase{"SectionNoteAdded", [](CIniFile& ini) { ini.AddSectionNote("b", "n"); }},
        CopyCase{"FileNoteAdded", [](CIniFile& ini) { ini.AddFileNote("n"); }},
        CopyCase{"Cleared", [](CIniFile& ini) { ini.Clear(); }},
        CopyCase{"TextLoadedOnTop",
                 [](CIniFile& ini) { ini.LoadFromText("[A]\r\nx=5\r\n[D]\r\nw=1\r\n"); }},
        CopyCase{"ContentsOfAnotherTaken",
                 [](CIniFile& ini) {
                     CIniFile other;
                     other.LoadFromText("[Other]\r\nk=v\r\n");
                     ini.CopyContentsFrom(other);
                 }}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// CopyContentsFrom replaces the contents but keeps the target's own file path.
TEST(IniFile, TakenContentsLeaveThePathAlone) {
    CIniFile source;
    source.SetFilePath("source.ini");
    ASSERT_TRUE(LoadText(source, "[S]\r\nA=1\r\n").ok);
    CIniFile target;
    target.SetFilePath("target.ini");
    target.CopyContentsFrom(source);
    EXPECT_EQ(target.FilePath(), "target.ini");
    EXPECT_EQ(DescribeDocument(target), DescribeDocument(source));
}

// ---- loading files ------------------------------------------------------------------------

class IniFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array rather than a
        // string literal.
        char pattern[] = "/tmp/uafw_ini_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (m_dir / name).string();
        // Written in binary mode so the CR LF bytes reach the file unchanged. The temporary stream
        // is closed at the end of this statement, before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path m_dir;
};

TEST_F(IniFileOnDisk, ReadsCrLfFileToItsEnd) {
    CIniFile ini;
    // The final line has no line end and must still be read. "A = 1" gives the name "A " and the
    // value " 1".
    ini.SetFilePath(Write("a.ini", "; top\r\n[S]\r\nA = 1\r\n\r\nB=0x20"));
    EXPECT_TRUE(ini.LoadFromFile());
    EXPECT_EQ(ini.GetString("S", "A ", ""), " 1");
    EXPECT_EQ(ini.GetInt("S", "B", 0), 32);
    EXPECT_EQ(ini.FileNotes(), (std::vector<std::string>{" top"}));
}

// A missing file, a directory, and a file with only notes all fail to load, and no section is left
// behind.
TEST_F(IniFileOnDisk, MissingFileDirectoryAndSectionlessFileLoadNothing) {
    CIniFile ini;
    ini.SetFilePath((m_dir / "missing.ini").string());
    EXPECT_FALSE(ini.LoadFromFile());
    ini.SetFilePath(m_dir.string());
    EXPECT_FALSE(ini.LoadFromFile());
    ini.SetFilePath(Write("notes.ini", "; only a note\r\n"));
    EXPECT_FALSE(ini.LoadFromFile());
    EXPECT_EQ(ini.SectionCount(), 0);
}

// A line the reader cannot take is named on standard error with the file and its number.
TEST_F(IniFileOnDisk, UnreadableLineIsNamedWithFileAndNumber) {
    CIniFile ini;
    // The \x01 line is the file's third line, counted from 1, and its number appears in the
    // message.
    const std::string path = Write("bad.ini", "[S]\r\nA=1\r\n\x01oops\r\nB=2\r\n");
    ini.SetFilePath(path);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ini.LoadFromFile());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "uafwtool: " + path + ":3: line cannot be read, the file is not used\n");
}

// A file starting with a byte order mark fails on its first line, printing the same stdout message
// as a text load.
TEST_F(IniFileOnDisk, ByteOrderMarkStopsFileLoad) {
    CIniFile ini;
    ini.SetFilePath(Write("bom.ini", "\xEF\xBB\xBF[S]\r\nA=1\r\n"));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(ini.LoadFromFile());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failing on char -17\n");
    EXPECT_EQ(ini.SectionCount(), 0);
}

}  // namespace
