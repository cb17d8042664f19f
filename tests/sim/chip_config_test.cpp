// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "sim/ChipConfig.h"
#include "tests/sim/SimTestSupport.h"

namespace {

using uafw::sim::BootMemory;
using uafw::sim::ChipConfig;
using uafw::sim::ParseChipConfig;
using uafw::sim::SignatureOutcome;

// Parses the text and returns the result. A parse failure is recorded as a non-fatal EXPECT
// failure carrying the parser's message. The test then goes on with whatever the config holds, so
// later checks may fail as well.
ChipConfig Parsed(const std::string& text) {
    ChipConfig c;
    std::string error;
    EXPECT_TRUE(ParseChipConfig(text, c, error)) << error;
    return c;
}

// An empty text still parses and gives the defaults. These are the same chip ID and product ID
// that ChipIniTypes expects for the row written in lower case.
TEST(ChipIni, EmptyTextIsTheDefaultKsc7050) {
    const ChipConfig c = Parsed("");
    EXPECT_EQ(c.chipId, 0xD011);
    EXPECT_EQ(c.vid, 0x1209);
    EXPECT_EQ(c.pid, 0x7050);
    EXPECT_EQ(c.rev, 0x0100);
    EXPECT_EQ(c.memory, BootMemory::Flash);
}

// One row: the value written after "type =", and the chip ID and product ID the parser must derive
// from it.
struct TypeCase {
    const char* type;
    std::uint16_t id;
    std::uint16_t pid;
};

class ChipIniTypes : public ::testing::TestWithParam<TypeCase> {};

// Each row builds a [chip] section holding only the type key, so chipId and pid can come from
// nothing but the type.
TEST_P(ChipIniTypes, TypeGivesItsChipIdAndProductId) {
    const TypeCase& t = GetParam();
    const ChipConfig c = Parsed(std::string("[chip]\ntype = ") + t.type + "\n");
    EXPECT_EQ(c.chipId, t.id);
    EXPECT_EQ(c.pid, t.pid);
}

// The lower-case "ksc7050" row must parse too, which shows that type names are matched without
// regard to case.
INSTANTIATE_TEST_SUITE_P(
    All, ChipIniTypes,
    ::testing::Values(TypeCase{"KSC7020", 0x7011, 0x7020}, TypeCase{"KSC7040", 0xB011, 0x7040},
                      TypeCase{"KSC7042", 0xF011, 0x7042}, TypeCase{"ksc7050", 0xD011, 0x7050},
                      TypeCase{"KSC7032", 0xE011, 0x7032}, TypeCase{"KSC7080", 0x1011, 0x7080}));

// One text exercises comment lines, spacing around '=', both integer forms, a quoted string and a
// list. For example, pid=4660 is decimal for 0x1234, and flash_size 0x80000 is 524288.
TEST(ChipIni, IntegersAcceptDecimalAndHexadecimal) {
    const ChipConfig c = Parsed(
        "; a comment\n[chip]\nid = 0x7110\npid=4660\nflash_size = 0x80000\nreenum_ms = 250\n"
        "memory = eeprom16\nproduct = \"My Chip\"\n[faults]\nfail_transfer = 0x10\n"
        "otp_fail = 0x10, 18 ,0x3FFF\nsignature = busy\nnever_return = 1\n"
        "otp_power_cut = 3\notp_power_cut_bytes = 0x20\notp_unplug_after = 7\n");
    EXPECT_EQ(c.chipId, 0x7110);
    EXPECT_EQ(c.pid, 4660);
    EXPECT_EQ(c.flashSize, 0x80000u);
    EXPECT_EQ(c.reenumMs, 250u);
    EXPECT_EQ(c.memory, BootMemory::Eeprom16);
    // With memory eeprom16 and no explicit size, the effective EEPROM size is 0x10000 bytes, the
    // full range of a 16-bit address.
    EXPECT_EQ(c.EffectiveEepromSize(), 0x10000u);
    // The surrounding quotes are stripped from the stored value.
    EXPECT_EQ(c.product, "My Chip");
    EXPECT_EQ(c.faults.failTransfer, 16u);
    // otp_fail takes a comma-separated list. Spaces around items are ignored and hex mixes with
    // decimal: "0x10, 18 ,0x3FFF" gives {16, 18, 16383}.
    EXPECT_EQ(c.faults.otpFail, (std::vector<std::uint16_t>{0x10, 18, 0x3FFF}));
    EXPECT_EQ(c.faults.signature, SignatureOutcome::Busy);
    EXPECT_TRUE(c.faults.neverReturn);
    EXPECT_EQ(c.faults.otpPowerCut, 3u);
    EXPECT_EQ(c.faults.otpPowerCutBytes, 0x20u);
    EXPECT_EQ(c.faults.otpUnplugAfter, 7u);
}

// The message is matched as a substring, so each row pins only the part of the error it cares
// about.
struct BadCase {
    const char* text;
    const char* message;  // a part of the error text
};

class ChipIniErrors : public ::testing::TestWithParam<BadCase> {};

// A rejected text must return false and leave an error containing the message. The contents of the
// config after a failure are not checked.
TEST_P(ChipIniErrors, AreRejectedWithAClearMessage) {
    ChipConfig c;
    std::string error;
    EXPECT_FALSE(ParseChipConfig(GetParam().text, c, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    All, ChipIniErrors,
    ::testing::Values(BadCase{"[chip]\nflsh_size = 1\n",
                              "line 2: unknown key 'flsh_size' in section [chip]"},
                      BadCase{"[faults]\nunplug = 3\n", "unknown key 'unplug' in section [faults]"},
                      BadCase{"[chips]\n", "unknown section [chips]"},
                      BadCase{"type = KSC7050\n", "outside a section"},
                      BadCase{"[chip]\nvid = 0x1G09\n", "'0x1G09' of key 'vid' is not an integer"},
                      BadCase{"[chip]\npid = 0x10000\n", "out of range"},
                      BadCase{"[chip]\ntype = KSC9999\n", "names no chip type"},
                      BadCase{"[chip]\nmemory = tape\n", "names no memory kind"},
                      BadCase{"[chip]\nport = 1..2\n", "is not a port path"},
                      BadCase{"[faults]\nsignature = maybe\n", "pass, fail or busy"},
                      BadCase{"[faults]\notp_fail = 0x4000\n", "no OTP address"},
                      BadCase{"[chip]\nflash_size = 1000\n", "flash_size must be a multiple"}));

// A bad chip.ini makes FromStateDirs return null. Its error then contains both the state
// directory's path and the parser's own message.
TEST(ChipIni, UnknownKeyStopsTheBackendWithTheDirectoryInTheMessage) {
    simtest::TempDir dir;
    dir.Write("chip.ini", "[chip]\ntype = KSC7050\nerase_time = 5\n");
    std::string error;
    auto backend = uafw::sim::SimBackend::FromStateDirs(dir.Path(), error);
    EXPECT_FALSE(backend);
    EXPECT_NE(error.find(dir.Path()), std::string::npos) << error;
    EXPECT_NE(error.find("unknown key 'erase_time'"), std::string::npos) << error;
}

}  // namespace
