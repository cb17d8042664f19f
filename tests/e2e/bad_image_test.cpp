// SPDX-License-Identifier: MIT
// Images the tool must refuse before it touches the chip: too large for the memory, no regular
// file, a configuration area cut short. Each leaves the chip's memories byte-identical, fails
// with exit status 1 and says why on standard error.
#include <sys/stat.h>

#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::WriteBytes;

std::string BuiltIn(const char* id) {
    return ReadBytes(std::string(UAFW_BUILTIN_IMAGE_DIR "/") + id + ".bin");
}

class BadImage : public uafw_e2e::ChipRun {
protected:
    void SetUp() override {
        ChipRun::SetUp();
        UseChip("[chip]\ntype = KSC7050\nmemory = flash\nreenum_ms = 20\n");
        // The chip runs an image; the refused runs must leave it exactly so.
        WriteBytes(m_dir / "work" / "good.bin", BuiltIn("3023"));
        EXPECT_EQ(Tool({"-f", "-write", "good.bin"}).status, 0);
        m_before = Memories();
    }
    std::string Memories() const {
        return Memory("spi.bin") + "|" + Memory("eeprom.bin") + "|" + Memory("otp.bin");
    }
    // Runs a write of `image` and checks the refusal: exit 1, the fail line on standard output,
    // the reason on standard error, the memories untouched.
    void ExpectRefused(const std::string& image, const std::string& reason) {
        const RunResult r = Tool({"-f", "-write", image});
        EXPECT_EQ(r.status, 1) << image << r.out << r.err;
        EXPECT_TRUE(r.out.find("Write fw fail!\r\n") != std::string::npos ||
                    r.out.find("Get IC Info Fail\n") != std::string::npos)
            << r.out;
        EXPECT_NE(r.err.find(reason), std::string::npos) << image << ": " << r.err;
        EXPECT_EQ(ResultTail(), "fail");
        EXPECT_TRUE(Memories() == m_before) << image;
    }
    std::string m_before;
};

// An image larger than the chip's flash never gets as far as the erase.
TEST_F(BadImage, ImageLargerThanTheFlashIsRefusedBeforeTheErase) {
    std::string image = BuiltIn("3023");
    image.resize(0x200000, '\xFF');
    WriteBytes(m_dir / "work" / "huge.bin", image);
    ExpectRefused("huge.bin", "Code Exceed Max Length! (41917)");
    // The chip still runs its image: it was never reset into its ROM loader.
    const RunResult version = Tool({"-f", "-version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.find("Current FW Version: N/A"), std::string::npos) << version.out;
}

// Only a regular file is an image: a FIFO is refused at once (no waiting for a writer), as are a
// directory and a device node.
TEST_F(BadImage, OnlyRegularFilesAreImages) {
    const fs::path fifo = m_dir / "work" / "fifo.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(m_dir / "work" / "dir.bin");
    for (const std::string& path :
         {fifo.string(), std::string("dir.bin"), std::string("/dev/null")})
        ExpectRefused(path, "Load File Data Fail! (41530)");
}

// An image cut inside its configuration area is not programmed: its area does not read to its
// declared length.
TEST_F(BadImage, ConfigurationAreaCutShortIsRefused) {
    const std::string image = BuiltIn("3023");
    ASSERT_GT(image.size(), 0xF000u + 40);
    WriteBytes(m_dir / "work" / "cut.bin", image.substr(0, 0xF000 + 20));
    std::string chain = image;
    chain[0xF000 + 5] = 60;  // more blocks than the area holds
    WriteBytes(m_dir / "work" / "chain.bin", chain);
    for (const char* path : {"cut.bin", "chain.bin"})
        ExpectRefused(path, "Parse FW File Fail! (41531)");
}

// The EEPROM's size is checked before it is touched: an 8-bit EEPROM holds 2 KiB.
class BadEepromImage : public uafw_e2e::ChipRun {
protected:
    void SetUp() override {
        ChipRun::SetUp();
        UseChip("[chip]\ntype = KSC7050\nmemory = eeprom8\nreenum_ms = 20\n");
    }
};

TEST_F(BadEepromImage, ImageLargerThanAnEightBitEepromIsRefused) {
    std::string image(0x1000, '\x33');
    const char header[6] = {0x11, '\xA5', static_cast<char>(25 << 3), 6, 0, 0};
    image.replace(0, 6, header, 6);
    WriteBytes(m_dir / "work" / "big.bin", image);
    Tool({"-f", "-version"});  // creates the memory files
    const std::string before = Memory("eeprom.bin");

    const RunResult r = Tool({"-f", "-write", "big.bin"});

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Code Exceed Max Length! (41917)"), std::string::npos) << r.err;
    EXPECT_TRUE(Memory("eeprom.bin") == before);
}

}  // namespace
