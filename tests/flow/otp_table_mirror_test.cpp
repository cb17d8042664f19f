// SPDX-License-Identifier: MIT
// The OTP engine's copy of the VD and ECC tables: it answers only within the tables and only for
// the chip appearance it was read from, follows a programming only once its reply shows every
// byte took its bits, and is dropped by anything else.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "flow/OtpTableMirror.h"

namespace {

constexpr std::uint32_t kNode = 0x1001;

std::vector<std::uint8_t> Tables() {
    std::vector<std::uint8_t> tables(COtpTableMirror::kLength);
    for (std::size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<std::uint8_t>(i & 0x0F);
    return tables;
}

TEST(OtpTableMirror, AnswersWithinTheTablesOfItsChipOnly) {
    COtpTableMirror mirror;
    std::array<std::uint8_t, 5> out{};
    EXPECT_FALSE(mirror.Read(kNode, kOtpVdTable, out));  // nothing read yet
    mirror.Take(kNode, Tables());
    ASSERT_TRUE(mirror.Read(kNode, OtpVdEntryAddress(3), out));
    EXPECT_EQ(out, (std::array<std::uint8_t, 5>{15, 0, 1, 2, 3}));
    EXPECT_FALSE(mirror.Read(kNode + 1, OtpVdEntryAddress(3), out));  // another appearance
    EXPECT_FALSE(mirror.Read(kNode, kOtpVdTable - 1, out));           // reaches below the tables
    EXPECT_FALSE(mirror.Read(kNode, kOtpSize - 4, out));              // reaches past the OTP
    std::array<std::uint8_t, 4> last{};
    EXPECT_TRUE(mirror.Read(kNode, kOtpSize - 4, last));
    mirror.Take(kNode, std::vector<std::uint8_t>(10));  // not the whole stretch: not taken
    EXPECT_FALSE(mirror.Holds(kNode));
}

struct ProgrammingCase {
    const char* name;
    std::uint32_t address;
    bool sent;
    bool replyRead;
    std::uint32_t failing;
    bool held;              // the copy is still held afterwards
    std::uint8_t expected;  // the byte at the entry afterwards (when held)
};

TEST(OtpTableMirror, FollowsOnlyProgrammingsThatTookEveryBit) {
    const std::uint32_t entry = OtpEccEntryAddress(2) + 3;  // an ECC flag byte, copy value 0x0B
    const std::array<ProgrammingCase, 6> cases{{
        {"clean reply: the bits are set", entry, true, true, 0, true, 0x0B | 0xF0},
        {"a failing byte: read again", entry, true, true, 1, false, 0},
        {"no reply: read again", entry, true, false, 0, false, 0},
        {"command failed: read again", entry, false, true, 0, false, 0},
        {"block data below the tables: no change", kOtpVdTable - 8, true, true, 3, true, 0x0B},
        {"command failed below the tables: no change", kOtpVdTable - 8, false, true, 0, true, 0x0B},
    }};
    for (const ProgrammingCase& c : cases) {
        COtpTableMirror mirror;
        mirror.Take(kNode, Tables());
        const std::array<std::uint8_t, 1> data{0xF0};
        mirror.Programmed(kNode, c.address, data, c.sent);
        mirror.Replied(c.replyRead, c.failing);
        EXPECT_EQ(mirror.Holds(kNode), c.held) << c.name;
        std::array<std::uint8_t, 1> out{};
        if (c.held) {
            ASSERT_TRUE(mirror.Read(kNode, entry, out)) << c.name;
            EXPECT_EQ(out[0], c.expected) << c.name;
        }
    }
}

TEST(OtpTableMirror, AReplyWithoutAProgrammingOfTheTablesChangesNothing) {
    COtpTableMirror mirror;
    mirror.Take(kNode, Tables());
    mirror.Replied(false, 0);
    mirror.Replied(true, 5);
    EXPECT_TRUE(mirror.Holds(kNode));
    // A programming for another appearance is not followed, and does not drop the copy either.
    const std::array<std::uint8_t, 1> data{0xFF};
    mirror.Programmed(kNode + 1, kOtpVdTable, data, true);
    mirror.Replied(true, 0);
    std::array<std::uint8_t, 1> out{};
    ASSERT_TRUE(mirror.Read(kNode, kOtpVdTable, out));
    EXPECT_EQ(out[0], 0);
}

}  // namespace
