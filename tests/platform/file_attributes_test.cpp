// SPDX-License-Identifier: MIT
#include "platform/FileAttributes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class ClearReadOnlyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory per process id, cleared first in case an earlier run left one behind.
        m_dir = fs::temp_directory_path() / ("uafw_attr_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps clean-up from throwing during teardown.
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

TEST_F(ClearReadOnlyTest, AddsOwnerWriteAndKeepsTheOtherBits) {
    const fs::path f = m_dir / "config.ini";
    std::ofstream(f) << "x";
    fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_exec);
    EXPECT_TRUE(uafw::ClearReadOnly(f.string()));
    // Only owner_write is added; group_read and others_exec survive unchanged.
    EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::others_exec);
}

TEST_F(ClearReadOnlyTest, WritableFileStaysAsItIs) {
    const fs::path f = m_dir / "config.ini";
    std::ofstream(f) << "x";
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(uafw::ClearReadOnly(f.string()));
    EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ClearReadOnlyTest, MissingFileOrDirectoryIsLeftAlone) {
    // A missing path makes ClearReadOnly return false, and the call does not create it.
    EXPECT_FALSE(uafw::ClearReadOnly((m_dir / "missing.ini").string()));
    EXPECT_FALSE(fs::exists(m_dir / "missing.ini"));
    const fs::path d = m_dir / "config.ini";
    fs::create_directory(d);
    fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
    // A directory is refused too, and its permissions are left as they were.
    EXPECT_FALSE(uafw::ClearReadOnly(d.string()));
    EXPECT_EQ(fs::status(d).permissions(), fs::perms::owner_read | fs::perms::owner_exec);
    // Gives the owner full access again before TearDown removes the directory.
    fs::permissions(d, fs::perms::owner_all);
}

}  // namespace
