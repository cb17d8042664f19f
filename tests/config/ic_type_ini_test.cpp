// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "config/ICTypeIni.h"
#include "config/ICTypeTables.h"
#include "config/VendorIds.h"
#include "platform/AppState.h"
#include "platform/Resources.h"

namespace {

// Returns the ICINI resource text with this id as a std::string. The tests use it both as expected
// text and as parser input.
std::string BuiltIn(int id) {
    return std::string(uafw::ResourceText("ICINI", id));
}

// Every test starts with built-in descriptions and a USB bus, and leaves them so.
class Catalogue : public ::testing::Test {
protected:
    // The globals are process-wide, so they are reset in both SetUp and TearDown. A failing test
    // cannot then leak a disk mode (g_nIniType 1) or another bus into later tests.
    void SetUp() override {
        g_nIniType = 0;
        g_nBusType = kBusUsb;
    }
    void TearDown() override {
        g_nIniType = 0;
        g_nBusType = kBusUsb;
    }
};

// ---- construction and listing -------------------------------------------------------------

TEST_F(Catalogue, StartsWithInitialNameNoChipCodeUnsetRegistersAndEmptyDocument) {
    // A fresh object has its lookup tables (three bus names, 56 firmware resources, six chip
    // types) from construction. No names are listed until ListIniNames runs. Registers of 0xFF and
    // a chip code of 0 mark that nothing has been identified yet.
    CICTypeIni ini;
    EXPECT_EQ(ini.SelectedIniName(), "KSC7040.INI");
    EXPECT_EQ(ini.ChipCode(), 0);
    EXPECT_EQ(ini.Register1(), 0xFF);
    EXPECT_EQ(ini.Register2(), 0xFF);
    EXPECT_EQ(ini.SectionCount(), 0);
    EXPECT_EQ(ini.IniNameCount(), 0);
    EXPECT_EQ(ini.BusTypes().size(), 3u);
    EXPECT_EQ(ini.BusTypes().at("PCIE"), kBusPcie);
    EXPECT_EQ(ini.FirmwareResources().size(), 56u);
    EXPECT_EQ(ini.ChipTypeCount(), 6);
}

// The built-in list keeps the chip-type table's order, not alphabetical order. Test 538 relies on
// this order to map positions to descriptions.
TEST_F(Catalogue, BuiltInListFollowsChipTypeOrder) {
    CICTypeIni ini;
    ini.ListIniNames();
    EXPECT_EQ(ini.IniNames(),
              (std::vector<std::string>{"KSC7042.ini", "KSC7080.ini", "KSC7050.ini", "KSC7020.ini",
                                        "KSC7032.ini", "KSC7040.ini"}));
    // Listing again replaces the list rather than growing it.
    ini.ListIniNames();
    EXPECT_EQ(ini.IniNameCount(), 6);
    // An index outside 0..count-1 yields an empty string instead of failing.
    EXPECT_EQ(ini.IniName(6), "");
    EXPECT_EQ(ini.IniName(-1), "");
}

// ---- start-up selection -------------------------------------------------------------------

TEST_F(Catalogue, StartUpSelectsTheKsc7040Description) {
    // With the default selected name, SelectIni loads description 2031. Its default firmware
    // resolves to resource 3018.
    CICTypeIni ini;
    ini.ListIniNames();
    ini.SelectIni();
    EXPECT_EQ(ini.DescriptionText(), BuiltIn(2031));
    ini.ReadChipTypeInfo();
    EXPECT_EQ(ini.ChipName(), "KSC7040");
    std::int32_t id = 0;
    EXPECT_TRUE(ini.DefaultFirmwareId(id));
    EXPECT_EQ(id, 3018);
}

struct SelectCase {
    const char* selectedName;
    int expectedId;
};

// PrintTo gives gtest readable parameter names in failure output. The other PrintTo overloads
// below do the same.
void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << "\"" << c.selectedName << "\"";
}

class StartUpSelection : public Catalogue, public ::testing::WithParamInterface<SelectCase> {};

// Only an exact, upper-case file name equal to a model's name picks that model's text, so
// "KSC7042.ini" falls through to 2030 like an unknown or empty name. In every case some
// description is loaded, so the section count is positive.
TEST_P(StartUpSelection, SelectedNameMustEqualUpperCaseModelName) {
    CICTypeIni ini;
    ini.ListIniNames();
    ini.SetSelectedIniName(GetParam().selectedName);
    ini.SelectIni();
    EXPECT_EQ(ini.DescriptionText(), BuiltIn(GetParam().expectedId));
    EXPECT_GT(ini.SectionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, StartUpSelection,
                         ::testing::Values(SelectCase{"KSC7042.INI", 2032},
                                           SelectCase{"KSC7080.INI", 2035},
                                           SelectCase{"KSC7032.INI", 2034},
                                           // Anything else falls back to the KSC7020 text.
                                           SelectCase{"KSC7042.ini", 2030}, SelectCase{"", 2030},
                                           SelectCase{"other.ini", 2030}));

// SelectIni drops the previously loaded sections and the chip name. ReadChipTypeInfo must be
// called again before ChipName reflects the new description.
TEST_F(Catalogue, SelectingClearsThePreviousDocumentAndChipName) {
    CICTypeIni ini;
    ini.ListIniNames();
    ASSERT_TRUE(ini.LoadFromText("[Leftover]\r\nA=1\r\n[Vorlo Config]\r\nIc Name=OLD\r\n"));
    ini.ReadChipTypeInfo();
    ini.SelectIni();
    EXPECT_EQ(ini.SectionIndex("Leftover"), -1);
    EXPECT_EQ(ini.ChipName(), "");
    EXPECT_EQ(ini.GetString("Vorlo Config", "Ic Name", ""), "KSC7040");
}

// ---- identification by chip registers ------------------------------------------------------

TEST_F(Catalogue, RegistersTenC0AtPositionZeroMatchSecondSectionOf2032) {
    // Position 0 is the first chip type, description 2032. Its ChipInfo gives code 24, and the
    // matched registers are stored.
    CICTypeIni ini;
    ini.ListIniNames();
    EXPECT_TRUE(ini.SelectIniByChipId(0x10, 0xC0, 0));
    EXPECT_EQ(ini.DescriptionText(), BuiltIn(2032));
    EXPECT_EQ(ini.ChipCode(), 24);
    EXPECT_EQ(ini.Register1(), 0x10);
    EXPECT_EQ(ini.Register2(), 0xC0);
}

struct ChipIdCase {
    std::uint8_t reg1;
    std::uint8_t reg2;
    // The field is -1 when no description identifies the pair.
    int position;  // the only position whose description identifies the chip
    std::uint8_t chipCode;
};

void PrintTo(const ChipIdCase& c, std::ostream* os) {
    *os << "0x" << std::hex << int(c.reg1) << ", 0x" << int(c.reg2);
}

class IdentifyByRegisters : public Catalogue, public ::testing::WithParamInterface<ChipIdCase> {};

// Walks the positions as the device flow does: a fresh catalogue for each try.
TEST_P(IdentifyByRegisters, OnlyTheOwnDescriptionMatches) {
    const ChipIdCase& c = GetParam();
    int found = -1;
    std::uint8_t code = 0;
    for (int position = 0; position < 6; ++position) {
        CICTypeIni ini;
        ini.ListIniNames();
        if (ini.SelectIniByChipId(c.reg1, c.reg2, position)) {
            EXPECT_EQ(found, -1) << "matched twice, at " << found << " and " << position;
            found = position;
            code = ini.ChipCode();
        } else {
            EXPECT_EQ(ini.ChipCode(), 0);
            EXPECT_EQ(ini.Register1(), 0xFF);
        }
    }
    EXPECT_EQ(found, c.position);
    EXPECT_EQ(code, c.chipCode);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, IdentifyByRegisters,
    ::testing::Values(ChipIdCase{0x10, 0xF0, 0, 24}, ChipIdCase{0x10, 0xC0, 0, 24},
                      ChipIdCase{0x10, 0x10, 1, 26}, ChipIdCase{0x10, 0xD0, 2, 25},
                      ChipIdCase{0x00, 0x00, 3, 17}, ChipIdCase{0x10, 0x70, 3, 17},
                      ChipIdCase{0x10, 0xE0, 4, 23}, ChipIdCase{0x10, 0xB0, 5, 21},
                      ChipIdCase{0x10, 0xA0, -1, 0}, ChipIdCase{0xF0, 0xF0, -1, 0}));

// Positions outside 0..5 select nothing. They still clear the text loaded before the call, leaving
// no sections and an empty DescriptionText.
TEST_F(Catalogue, InvalidPositionLeavesDocumentEmpty) {
    for (int position : {-1, 6, 100}) {
        CICTypeIni ini;
        ini.ListIniNames();
        ASSERT_TRUE(ini.LoadFromText("[Camera_Register_00]\r\nICRegister1=0\r\nICRegister2=0\r\n"));
        EXPECT_FALSE(ini.SelectIniByChipId(0x00, 0x00, position)) << position;
        EXPECT_EQ(ini.SectionCount(), 0) << position;
        EXPECT_EQ(ini.DescriptionText(), "") << position;
    }
}

// A failed MatchChipId leaves the chip code and registers from the last successful match
// untouched. Callers must not read them as describing the failed pair.
TEST_F(Catalogue, FailedMatchKeepsTheValuesOfTheLastMatch) {
    CICTypeIni ini;
    ini.ListIniNames();
    ASSERT_TRUE(ini.SelectIniByChipId(0x10, 0xF0, 0));
    EXPECT_FALSE(ini.MatchChipId(0x20, 0x30));
    EXPECT_EQ(ini.ChipCode(), 24);
    EXPECT_EQ(ini.Register1(), 0x10);
    EXPECT_EQ(ini.Register2(), 0xF0);
}

struct MatchCase {
    const char* name;
    const char* text;
    std::uint8_t reg1;
    std::uint8_t reg2;
    bool matches;
    std::uint8_t chipCode;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

class MatchRegisterSections : public Catalogue, public ::testing::WithParamInterface<MatchCase> {};

// MatchChipId works on the parsed document. MayIdentifyChip scans the raw text and may return true
// for a text that cannot match, but it must never return false for one that does.
TEST_P(MatchRegisterSections, SearchesSectionsZeroToFifteenComparingLowBytes) {
    const MatchCase& c = GetParam();
    CICTypeIni ini;
    ini.LoadFromText(c.text);
    EXPECT_EQ(ini.MatchChipId(c.reg1, c.reg2), c.matches);
    EXPECT_EQ(ini.ChipCode(), c.chipCode);
    // The scan before the parse never turns away a text that matches.
    if (c.matches) {
        EXPECT_TRUE(CICTypeIni::MayIdentifyChip(c.text, c.reg1, c.reg2));
    }
}

// The scan before the parse agrees with the parsed description wherever that matches, for every
// built-in description and every register pair the descriptions name (and a few they do not),
// and turns away the descriptions that cannot match, so that a search parses only those.
TEST_F(Catalogue, ScanBeforeTheParseTurnsAwayOnlyDescriptionsThatCannotMatch) {
    // The candidate values are the low byte of every ICRegister value in any built-in text, plus
    // 0x00, 0x5A and 0xFF. ParseInt reads up to eight characters after the '='. For example,
    // "0x110" contributes 0x10.
    std::set<int> values{0x00, 0x5A, 0xFF};
    for (const auto& chip : uafw::kChipTypes) {
        const std::string text = BuiltIn(chip.iniId);
        for (std::size_t at = text.find("ICRegister"); at != std::string::npos;
             at = text.find("ICRegister", at + 1))
            values.insert(CIniFile::ParseInt(text.substr(text.find('=', at) + 1, 8)) & 0xFF);
    }
    int turnedAway = 0;
    for (const auto& chip : uafw::kChipTypes) {
        const std::string text = BuiltIn(chip.iniId);
        CICTypeIni parsed;
        ASSERT_TRUE(parsed.LoadFromText(text));
        for (int reg1 : values) {
            for (int reg2 : values) {
                const auto r1 = static_cast<std::uint8_t>(reg1);
                const auto r2 = static_cast<std::uint8_t>(reg2);
                const bool may = CICTypeIni::MayIdentifyChip(text, r1, r2);
                // A copy is matched for each pair. This is needed because a failed match keeps the
                // previous match's values (see test 330), so each pair must start from the freshly
                // parsed state.
                CICTypeIni copy = parsed;
                if (copy.MatchChipId(r1, r2)) {
                    EXPECT_TRUE(may) << chip.iniId << " " << reg1 << " " << reg2;
                }
                turnedAway += may ? 0 : 1;
            }
        }
        // The test requires that no built-in description can match 0x5A, 0x5A, so each one must be
        // turned away for that pair.
        EXPECT_FALSE(CICTypeIni::MayIdentifyChip(text, 0x5A, 0x5A)) << chip.iniId;
    }
    // At least one pair must be rejected, which shows the scan actually filters and does not
    // simply accept everything.
    EXPECT_GT(turnedAway, 0);
}

struct ScanCase {
    const char* name;
    const char* text;
    bool may;
};

// The scan compares entry names ignoring case and blanks around '='. It accepts hex, octal (040 is
// 0x20) and decimal values and compares only the low byte. A ';' line is a note, not an entry. A
// longer or prefixed name does not count, and the value must belong to the ICRegister2 entry
// itself.
TEST_F(Catalogue, ScanReadsEntryNamesAsTheParserDoesOrMoreLoosely) {
    const std::vector<ScanCase> cases = {
        {"exact", "[Camera_Register_01]\nICRegister1=0x20\nICRegister2=0x30\n", true},
        {"case and blanks", "[x]\n  icregister1 = 0x20\r\nICREGISTER2\t=48\r\n", true},
        {"octal and decimal", "ICRegister1=040\nICRegister2=48\n", true},
        {"high bits ignored", "ICRegister1=0x120\nICRegister2=0x230\n", true},
        {"second value missing", "ICRegister1=0x20\n", false},
        {"a note is no entry", "ICRegister1=0x20\n;ICRegister2=0x30\n", false},
        {"other name", "ICRegister1=0x20\nICRegister22=0x30\nXICRegister2=0x30\n", false},
        {"value elsewhere", "ICRegister1=0x20\nICRegister2=0x31\nOther=0x30\n", false},
    };
    for (const ScanCase& c : cases)
        EXPECT_EQ(CICTypeIni::MayIdentifyChip(c.text, 0x20, 0x30), c.may) << c.name;
    // A register value of 0 may come from a missing entry: such a text is never turned away.
    EXPECT_TRUE(CICTypeIni::MayIdentifyChip("[Camera_Register_00]\nChipInfo=1\n", 0x00, 0x00));
}

// Sections 00 to 0F are searched by two upper-case hex digits, with names found ignoring case.
// Section 10 (16) is never searched. Only low bytes are compared, and ChipInfo is also cut to its
// low byte, so 0x118 gives 0x18. Missing entries read 0. The search runs by ascending section
// number rather than file order, so section 01 wins over an earlier 05.
INSTANTIATE_TEST_SUITE_P(
    Sections, MatchRegisterSections,
    ::testing::Values(
        MatchCase{"SectionFifteen",
                  "[Camera_Register_0F]\r\nICRegister1=0x20\r\nICRegister2=0x30"
                  "\r\nChipInfo=9\r\n",
                  0x20, 0x30, true, 9},
        MatchCase{"SectionSixteenNeverSearched",
                  "[Camera_Register_10]\r\nICRegister1=0x20\r\nICRegister2=0x30\r\nChipInfo=9\r\n",
                  0x20, 0x30, false, 0},
        MatchCase{"LowerCaseHexSectionNameFoundIgnoringCase",
                  "[camera_register_0a]\r\nICRegister1=0x20\r\nICRegister2=0x30\r\nChipInfo=7\r\n",
                  0x20, 0x30, true, 7},
        MatchCase{"LowBytesCompared",
                  "[Camera_Register_00]\r\nICRegister1=0x110\r\nICRegister2=0x2C0\r\n"
                  "ChipInfo=0x118\r\n",
                  0x10, 0xC0, true, 0x18},
        MatchCase{"MissingRegistersReadZero", "[Camera_Register_03]\r\nChipInfo=5\r\n", 0x00, 0x00,
                  true, 5},
        MatchCase{"MissingChipInfoReadsZero",
                  "[Camera_Register_00]\r\nICRegister1=1\r\nICRegister2=2\r\n", 1, 2, true, 0},
        MatchCase{"FirstMatchingSectionWins",
                  "[Camera_Register_05]\r\nICRegister1=1\r\nICRegister2=2\r\nChipInfo=3\r\n"
                  "[Camera_Register_01]\r\nICRegister1=1\r\nICRegister2=2\r\nChipInfo=4\r\n",
                  1, 2, true, 4},
        MatchCase{"OneRegisterDiffers",
                  "[Camera_Register_00]\r\nICRegister1=0x10\r\nICRegister2=0xC0\r\n", 0x10, 0xD0,
                  false, 0}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST(RegisterSectionName, TwoUpperCaseHexDigits) {
    // The index is formatted as two upper-case hex digits, so 10 becomes "0A".
    EXPECT_EQ(CICTypeIni::RegisterSectionName(0), "Camera_Register_00");
    EXPECT_EQ(CICTypeIni::RegisterSectionName(10), "Camera_Register_0A");
    EXPECT_EQ(CICTypeIni::RegisterSectionName(15), "Camera_Register_0F");
}

// ---- firmware resources -------------------------------------------------------------------

TEST(FirmwareResourceTable, FiftySixUniqueNamesWithTheirIds) {
    // All 56 names are distinct, and the ids form exactly 56 values: seven single ids plus the 49
    // from 3038 to 3086. No two entries therefore share a resource.
    std::set<std::string_view> names;
    std::set<std::int32_t> ids;
    for (const auto& entry : uafw::kFirmwareResources) {
        names.insert(entry.name);
        ids.insert(entry.binaryId);
    }
    EXPECT_EQ(names.size(), 56u);
    std::set<std::int32_t> expectedIds = {3012, 3018, 3020, 3021, 3022, 3023, 3035};
    for (int id = 3038; id <= 3086; ++id)
        expectedIds.insert(id);
    EXPECT_EQ(ids, expectedIds);

    // The device-specific names of the maker's vendor id, in order, take the ids in order.
    std::vector<std::int32_t> specificIds = {3021, 3022, 3035};
    // Table entries 6 to 55 are the 50 device-specific names, whose product part runs from 0x7101
    // upward. Their ids skip 3045 and 3046, which belong to generic entries. For example, i = 10
    // gives product 0x710B and id 3047, and i = 49 gives 0x7132 and 3086.
    for (int id = 3038; id <= 3044; ++id)
        specificIds.push_back(id);
    for (int id = 3047; id <= 3086; ++id)
        specificIds.push_back(id);
    ASSERT_EQ(specificIds.size(), 50u);
    for (std::size_t i = 0; i < 50; ++i) {
        // Sixteen bytes hold the 13-character name plus its terminator.
        char name[16];
        std::snprintf(name, sizeof name, "FFU_%04X_%04X", kMakerVendorId,
                      static_cast<unsigned>(0x7101 + i));
        EXPECT_EQ(uafw::kFirmwareResources[6 + i].name, name);
        EXPECT_EQ(uafw::kFirmwareResources[6 + i].binaryId, specificIds[i]) << name;
    }
}

struct NameCase {
    const char* name;
    bool found;
    std::int32_t id;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << "\"" << c.name << "\"";
}

class FirmwareByName : public Catalogue, public ::testing::WithParamInterface<NameCase> {};

// The lookup matches case and whole strings exactly, so a lower-case hex digit, a trailing blank,
// a name past 0x7132, or an empty name fails. On failure the id is set to 0, overwriting the -7
// sentinel.
TEST_P(FirmwareByName, ExactCaseSensitiveLookup) {
    CICTypeIni ini;
    ini.ListIniNames();
    std::int32_t id = -7;
    EXPECT_EQ(ini.FirmwareIdByName(GetParam().name, id), GetParam().found);
    EXPECT_EQ(id, GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FirmwareByName,
    ::testing::Values(NameCase{"FFU_7040", true, 3018}, NameCase{"FFU_7020", true, 3012},
                      NameCase{"FFU_7080", true, 3046}, NameCase{"FFU_1209_7101", true, 3021},
                      NameCase{"FFU_1209_7103", true, 3035}, NameCase{"FFU_1209_710A", true, 3044},
                      NameCase{"FFU_1209_710B", true, 3047}, NameCase{"FFU_1209_7132", true, 3086},
                      NameCase{"FFU_1209_710a", false, 0}, NameCase{"ffu_7040", false, 0},
                      NameCase{"FFU_7040 ", false, 0}, NameCase{"FFU_1209_7133", false, 0},
                      NameCase{"", false, 0}));

// Without ListIniNames the lookup fails and still zeroes the output id.
TEST_F(Catalogue, FirmwareByNameNeedsListedDescriptions) {
    CICTypeIni ini;
    std::int32_t id = -7;
    EXPECT_FALSE(ini.FirmwareIdByName("FFU_7040", id));
    EXPECT_EQ(id, 0);
}

struct DefaultCase {
    int position;
    std::int32_t id;
};

void PrintTo(const DefaultCase& c, std::ostream* os) {
    *os << "position " << c.position;
}

class DefaultFirmware : public Catalogue, public ::testing::WithParamInterface<DefaultCase> {};

// ChipTypes() pairs each position with its description's resource id. The description's default
// firmware name is then resolved through the firmware table.
TEST_P(DefaultFirmware, DefBinOfEachDescription) {
    CICTypeIni ini;
    ini.ListIniNames();
    ASSERT_TRUE(ini.LoadIniResource(ini.ChipTypes().at(GetParam().position).second));
    std::int32_t id = 0;
    EXPECT_TRUE(ini.DefaultFirmwareId(id));
    EXPECT_EQ(id, GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, DefaultFirmware,
                         ::testing::Values(DefaultCase{0, 3020}, DefaultCase{1, 3046},
                                           DefaultCase{2, 3023}, DefaultCase{3, 3012},
                                           DefaultCase{4, 3045}, DefaultCase{5, 3018}));

// Both with no document and with a lower-case default name, the call reports false and sets the id
// to 0.
TEST_F(Catalogue, DefaultFirmwareUnknownOrMissing) {
    CICTypeIni ini;
    std::int32_t id = 5;
    EXPECT_FALSE(ini.DefaultFirmwareId(id));
    EXPECT_EQ(id, 0);
    ini.LoadFromText("[Vorlo Config]\r\nDef Bin=ffu_7040\r\n");
    id = 5;
    EXPECT_FALSE(ini.DefaultFirmwareId(id));
    EXPECT_EQ(id, 0);
}

// ---- layout values and chip information ---------------------------------------------------

struct LayoutCase {
    int iniId;
    std::int32_t configAddress;
    std::int32_t configSize;
    std::int32_t tagAddress;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.iniId;
}

class LayoutValues : public Catalogue, public ::testing::WithParamInterface<LayoutCase> {};

// ConfigAddress and TagAddress come from GetVendorValue, and the config size from GetConfigSize.
// Description 2030 differs from the other five in address and size.
TEST_P(LayoutValues, ReadFromVendorInfo) {
    CICTypeIni ini;
    ASSERT_TRUE(ini.LoadIniResource(GetParam().iniId));
    std::int32_t value = -1;
    EXPECT_TRUE(ini.GetVendorValue("ConfigAddress", value));
    EXPECT_EQ(value, GetParam().configAddress);
    EXPECT_TRUE(ini.GetVendorValue("TagAddress", value));
    EXPECT_EQ(value, GetParam().tagAddress);
    EXPECT_TRUE(ini.GetConfigSize(value));
    EXPECT_EQ(value, GetParam().configSize);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, LayoutValues,
                         ::testing::Values(LayoutCase{2030, 0xAE00, 512, 0xEFFE},
                                           LayoutCase{2031, 0xF000, 4096, 0xEFFE},
                                           LayoutCase{2032, 0xF000, 4096, 0xEFFE},
                                           LayoutCase{2033, 0xF000, 4096, 0xEFFE},
                                           LayoutCase{2034, 0xF000, 4096, 0xEFFE},
                                           LayoutCase{2035, 0xF000, 4096, 0xEFFE}));

// With no document, GetConfigSize fails and writes 0. The vendor section and key are found
// ignoring case. A key missing from the section reports false and writes 0, not the previous
// value.
TEST_F(Catalogue, MissingVendorValuesReadZero) {
    CICTypeIni ini;
    std::int32_t value = -1;
    EXPECT_FALSE(ini.GetConfigSize(value));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(ini.LoadFromText("[vendor info m1]\r\nconfigaddress=0x1000\r\n"));
    EXPECT_TRUE(ini.GetVendorValue("ConfigAddress", value));
    EXPECT_EQ(value, 0x1000);
    value = -1;
    EXPECT_FALSE(ini.GetVendorValue("TagAddress", value));
    EXPECT_EQ(value, 0);
}

struct BusCase {
    const char* text;
    // Each case starts from MIPI, so a case expecting MIPI is one that left the bus type alone.
    std::int32_t busType;  // starting from MIPI, so that "unchanged" is visible
};

void PrintTo(const BusCase& c, std::ostream* os) {
    *os << c.text;
}

class ChipTypeInfo : public Catalogue, public ::testing::WithParamInterface<BusCase> {};

// Only an exact, case-sensitive bus name from the "Vorlo Config" section changes g_nBusType. A
// lower-case name, an unknown name, a leading blank, a missing key or another section leave it
// unchanged.
TEST_P(ChipTypeInfo, KnownBusTypeSetsTheProcessBusOthersLeaveIt) {
    g_nBusType = kBusMipi;
    CICTypeIni ini;
    ini.LoadFromText(GetParam().text);
    ini.ReadChipTypeInfo();
    EXPECT_EQ(g_nBusType.load(), GetParam().busType) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Buses, ChipTypeInfo,
                         ::testing::Values(BusCase{"[Vorlo Config]\r\nBus Type=USB\r\n", kBusUsb},
                                           BusCase{"[Vorlo Config]\r\nBus Type=PCIE\r\n", kBusPcie},
                                           BusCase{"[Vorlo Config]\r\nBus Type=pcie\r\n", kBusMipi},
                                           BusCase{"[Vorlo Config]\r\nBus Type=SATA\r\n", kBusMipi},
                                           BusCase{"[Vorlo Config]\r\nBus Type= USB\r\n", kBusMipi},
                                           BusCase{"[Vorlo Config]\r\nIc Name=KSC7020\r\n",
                                                   kBusMipi},
                                           BusCase{"[Other]\r\nBus Type=USB\r\n", kBusMipi}));

// ChipName comes from the "Ic Name" key and is empty when the key is absent. Clear is called
// before the second text is loaded.
TEST_F(Catalogue, ChipNameReadFromIcName) {
    CICTypeIni ini;
    ini.LoadFromText("[Vorlo Config]\r\nIc Name=KSC7020\r\n");
    ini.ReadChipTypeInfo();
    EXPECT_EQ(ini.ChipName(), "KSC7020");
    ini.Clear();
    ini.LoadFromText("[Vorlo Config]\r\nBus Type=USB\r\n");
    ini.ReadChipTypeInfo();
    EXPECT_EQ(ini.ChipName(), "");
}

// Unknown resource ids make LoadIniResource return false. The sections already loaded stay in
// place, and DescriptionText reads empty.
TEST_F(Catalogue, MissingResourceLeavesDocumentUntouched) {
    CICTypeIni ini;
    ASSERT_TRUE(ini.LoadFromText("[Kept]\r\nA=1\r\n"));
    EXPECT_FALSE(ini.LoadIniResource(9999));
    EXPECT_FALSE(ini.LoadIniResource(6));
    EXPECT_EQ(ini.SectionCount(), 1);
    EXPECT_EQ(ini.DescriptionText(), "");
}

// ---- the built-in texts -------------------------------------------------------------------

class BuiltInDescription : public ::testing::TestWithParam<int> {};

// Each built-in text must use CR LF line endings only and parse without printing anything. It must
// name project type FLASH and bus USB, have a "Property Config" section, between 121 and 147
// "Camera_USB_" sections, and no repeated section name.
TEST_P(BuiltInDescription, ReaderAcceptsEveryLine) {
    const std::string text = BuiltIn(GetParam());
    ASSERT_FALSE(text.empty());
    // CR LF throughout.
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
    CIniFile ini;
    ::testing::internal::CaptureStdout();
    // Stdout is captured so that any message the reader prints during the parse fails the test.
    const bool loaded = ini.LoadFromText(text);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(ini.GetString("Vorlo Config", "Project Type", ""), "FLASH");
    EXPECT_EQ(ini.GetString("Vorlo Config", "Bus Type", ""), "USB");
    EXPECT_GE(ini.SectionIndex("Property Config"), 0);
    int propertySections = 0;
    for (int s = 0; s < ini.SectionCount(); ++s) {
        if (ini.SectionName(s).rfind("Camera_USB_", 0) == 0)
            ++propertySections;
    }
    EXPECT_GE(propertySections, 121);
    EXPECT_LE(propertySections, 147);
    // No section is written twice.
    std::set<std::string> names;
    for (int s = 0; s < ini.SectionCount(); ++s)
        EXPECT_TRUE(names.insert(ini.SectionName(s)).second) << ini.SectionName(s);
}

INSTANTIATE_TEST_SUITE_P(Ids, BuiltInDescription,
                         ::testing::Values(2030, 2031, 2032, 2033, 2034, 2035));

// Splits on CR LF. A final CR LF adds no empty line because the loop stops once start reaches the
// size. For example, "a\r\nb\r\n" gives "a" and "b", with start ending at 6.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A line is accepted only when it has exactly 26 characters, copies each literal character of the
// shape, and has an upper-case hex digit at every '.' position.
bool IsIdentity(const std::string& line) {
    // VID_hhhh&PID_hhhh&REV_hhhh with upper-case hexadecimal digits.
    if (line.size() != 26)
        return false;
    const std::string shape = "VID_....&PID_....&REV_....";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = line[i];
        if (shape[i] == '.') {
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
                return false;
        } else if (c != shape[i]) {
            return false;
        }
    }
    return true;
}

// 87 lines: the four models of the maker's own boards, and the 45 customer models that ask to
// restart the computer after a download (they must be accepted, or no such chip could be chosen).
TEST(IdentityList, EightySevenLinesFourOwnModelsAndTheFortyFiveRestartModelsActive) {
    // The text must end in CR LF so that the line count is exact. Lines starting with "//" are
    // disabled, yet must still have the identity shape. The 49 active lines begin with four fixed
    // entries in a set order, and each of the rest has a product id starting "7C".
    const std::string text = BuiltIn(3034);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::vector<std::string> lines = SplitCrLf(text);
    EXPECT_EQ(lines.size(), 87u);
    std::vector<std::string> active;
    for (const std::string& line : lines) {
        if (line.rfind("//", 0) == 0) {
            EXPECT_TRUE(IsIdentity(line.substr(2))) << line;
            EXPECT_EQ(line.substr(2, 8), "VID_1209") << line;
        } else {
            EXPECT_TRUE(IsIdentity(line)) << line;
            active.push_back(line);
        }
    }
    ASSERT_EQ(active.size(), 49u);
    EXPECT_EQ(
        std::vector<std::string>(active.begin(), active.begin() + 4),
        (std::vector<std::string>{"VID_1209&PID_7050&REV_0100", "VID_1209&PID_7040&REV_0100",
                                  "VID_1209&PID_7080&REV_0100", "VID_1209&PID_7020&REV_0100"}));
    for (std::size_t i = 4; i < active.size(); ++i)
        EXPECT_EQ(active[i].substr(0, 15), "VID_1209&PID_7C") << active[i];
}

// Read as an INI document, the list has no section header. All 87 lines become entries of one
// unnamed section, and reading prints nothing.
TEST(IdentityList, ReadAsIniDocumentEveryLineIsOneEntry) {
    CIniFile ini;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(ini.LoadFromText(BuiltIn(3034)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(ini.SectionCount(), 1);
    EXPECT_EQ(ini.SectionName(0), "");
    EXPECT_EQ(ini.EntryCount(0), 87);
}

// ---- descriptions on disk ("Ini Type" 1) --------------------------------------------------

const char* const kDiskDescription =
    "[Vorlo Config]\r\nIc Name=KSC7040\r\nDef Bin=FFU_7050\r\nBus Type=PCIE\r\n"
    "[Camera_Register_00]\r\nICRegister1=0x10\r\nICRegister2=0xD0\r\nChipInfo=25\r\n";

// g_nIniType 1 makes descriptions come from files in the current directory. mkdtemp gives a unique
// directory, and moving into it makes the listing see only the files the test writes. TearDown
// restores the old directory before removing the temporary one.
class DiskCatalogue : public Catalogue {
protected:
    void SetUp() override {
        Catalogue::SetUp();
        g_nIniType = 1;
        char pattern[] = "/tmp/uafw_ictype_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
    }
    void TearDown() override {
        std::filesystem::current_path(m_oldCwd);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        Catalogue::TearDown();
    }
    void Write(const std::string& name, const std::string& text) {
        // The file is written in binary mode, so CR LF endings reach the file unchanged, and an
        // existing file is truncated.
        std::ofstream(m_dir / name, std::ios::binary) << text;
    }
    // A typical line-side directory: descriptions, the settings file, other files and a folder
    // whose name looks like a description.
    void WriteTypicalDirectory() {
        Write("KSC7050.INI", kDiskDescription);
        Write("alpha.ini", "[Vorlo Config]\r\nIc Name=ALPHA\r\n");
        Write("Zeta.Ini", "[Vorlo Config]\r\nIc Name=ZETA\r\n");
        Write("config.ini", "[Vorlo Config]\r\nIc Name=SETTINGS\r\n");
        Write("readme.txt", "[Vorlo Config]\r\n");
        Write("old.ini.bak", "[Vorlo Config]\r\n");
        std::filesystem::create_directory(m_dir / "x.INI");
    }
    std::filesystem::path m_dir;
    std::filesystem::path m_oldCwd;
};

// Only regular files with an ".ini" extension in any case are listed. The settings file
// config.ini, the folder named like a description, and the .txt and .bak files are left out. Names
// are sorted ignoring case.
TEST_F(DiskCatalogue, ListsIniFilesIgnoringCaseSkippingSettingsFileAndDirectories) {
    WriteTypicalDirectory();
    CICTypeIni ini;
    ini.ListIniNames();
    EXPECT_EQ(ini.IniNames(), (std::vector<std::string>{"alpha.ini", "KSC7050.INI", "Zeta.Ini"}));
}

// The default selected name is not among the files, so SelectIni falls back to the first listed
// name.
TEST_F(DiskCatalogue, StartUpTakesFirstNameWhenSelectedNameIsNotListed) {
    WriteTypicalDirectory();
    CICTypeIni ini;
    ini.ListIniNames();
    ini.SelectIni();
    EXPECT_EQ(ini.SelectedIniName(), "alpha.ini");
    ini.ReadChipTypeInfo();
    EXPECT_EQ(ini.ChipName(), "ALPHA");
}

// A listed selected name is kept, and ReadChipTypeInfo also applies the file's bus type to
// g_nBusType.
TEST_F(DiskCatalogue, StartUpKeepsListedSelectedName) {
    WriteTypicalDirectory();
    Write("KSC7040.INI", "[Vorlo Config]\r\nIc Name=KSC7040\r\nBus Type=PCIE\r\n");
    CICTypeIni ini;
    ini.ListIniNames();
    ini.SelectIni();
    EXPECT_EQ(ini.SelectedIniName(), "KSC7040.INI");
    ini.ReadChipTypeInfo();
    EXPECT_EQ(ini.ChipName(), "KSC7040");
    EXPECT_EQ(g_nBusType.load(), kBusPcie);
}

TEST_F(DiskCatalogue, StartUpWithOneNameSelectsIt) {
    Write("only.INI", "[Vorlo Config]\r\nIc Name=ONLY\r\n");
    CICTypeIni ini;
    ini.ListIniNames();
    ini.SelectIni();
    EXPECT_EQ(ini.SelectedIniName(), "only.INI");
    EXPECT_EQ(ini.GetString("Vorlo Config", "Ic Name", ""), "ONLY");
}

// With no descriptions listed, the selected name becomes empty, nothing is loaded, and firmware
// lookups fail with id 0.
TEST_F(DiskCatalogue, StartUpWithoutDescriptionsLoadsNothing) {
    Write("config.ini", "[Vorlo Config]\r\nIc Name=SETTINGS\r\n");
    CICTypeIni ini;
    ini.ListIniNames();
    EXPECT_EQ(ini.IniNameCount(), 0);
    ini.SelectIni();
    EXPECT_EQ(ini.SelectedIniName(), "");
    EXPECT_EQ(ini.SectionCount(), 0);
    std::int32_t id = -1;
    EXPECT_FALSE(ini.FirmwareIdByName("FFU_7040", id));
    EXPECT_EQ(id, 0);
}

// Positions follow the sorted listing, so the file with the register section sits at position 1.
// Its default name resolves through the built-in firmware table to 3023.
TEST_F(DiskCatalogue, IdentifiesChipFromFileAtItsPosition) {
    WriteTypicalDirectory();
    int found = -1;
    for (int position = 0; position < 3; ++position) {
        CICTypeIni ini;
        ini.ListIniNames();
        if (ini.SelectIniByChipId(0x10, 0xD0, position)) {
            found = position;
            EXPECT_EQ(ini.SelectedIniName(), "KSC7050.INI");
            EXPECT_EQ(ini.ChipCode(), 25);
            std::int32_t id = 0;
            EXPECT_TRUE(ini.DefaultFirmwareId(id));
            EXPECT_EQ(id, 3023);
        }
    }
    EXPECT_EQ(found, 1);
}

// Files on disk are not kept between selections: a description edited meanwhile is read anew.
TEST_F(DiskCatalogue, EditedFileIsReadAgainOnTheNextSelection) {
    Write("KSC7050.INI", kDiskDescription);
    CICTypeIni first;
    first.ListIniNames();
    ASSERT_TRUE(first.SelectIniByChipId(0x10, 0xD0, 0));
    EXPECT_EQ(first.ChipCode(), 25);

    Write("KSC7050.INI",
          "[Vorlo Config]\r\nIc Name=EDITED\r\n"
          "[Camera_Register_00]\r\nICRegister1=0x10\r\nICRegister2=0xD0\r\nChipInfo=26\r\n");
    CICTypeIni second;
    second.ListIniNames();
    ASSERT_TRUE(second.SelectIniByChipId(0x10, 0xD0, 0));
    EXPECT_EQ(second.ChipCode(), 26);
    second.ReadChipTypeInfo();
    EXPECT_EQ(second.ChipName(), "EDITED");
    // SelectIni also reads the file from disk again, not from anything kept by the earlier calls.
    second.SelectIni();
    EXPECT_EQ(second.GetString("Vorlo Config", "Ic Name", ""), "EDITED");
}

// Position 3 lies past the three listed names. Nothing is loaded, and the selected name is
// cleared.
TEST_F(DiskCatalogue, PositionPastTheListSelectsNothing) {
    WriteTypicalDirectory();
    CICTypeIni ini;
    ini.ListIniNames();
    EXPECT_FALSE(ini.SelectIniByChipId(0x10, 0xD0, 3));
    EXPECT_EQ(ini.SelectedIniName(), "");
    EXPECT_EQ(ini.SectionCount(), 0);
}

}  // namespace
