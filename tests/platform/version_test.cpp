// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "platform/Version.h"

namespace {

TEST(VersionText, DropsTheThirdField) {
    EXPECT_EQ(uafw::ShortVersionText("3.0.0.24"), "3.0.24");
    EXPECT_EQ(uafw::ShortVersionText("10.20.30.40"), "10.20.40");
}

TEST(VersionText, IncompleteVersionGivesEmptyText) {
    EXPECT_EQ(uafw::ShortVersionText(""), "");
    // A version with fewer than four fields gives empty text rather than a partial one.
    EXPECT_EQ(uafw::ShortVersionText("3.0.24"), "");
}

TEST(VersionText, LongVersionIsCutToFifteenCharacters) {
    // Joining the kept fields gives "1234567.1234567.1234567", 23 characters, and only the first
    // 15 are kept.
    EXPECT_EQ(uafw::ShortVersionText("1234567.1234567.0.1234567"), "1234567.1234567");
}

TEST(VersionText, ProgramVersionComesFromTheBuild) {
    // Pins the version the build supplies, so this expectation has to follow the build's version.
    EXPECT_STREQ(uafw::FileVersionText(), "3.0.0.24");
    EXPECT_EQ(uafw::ShortVersionText(uafw::FileVersionText()), "3.0.24");
}

}  // namespace
