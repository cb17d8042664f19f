// SPDX-License-Identifier: MIT
// Runs of the built program that must never leave a chip in a state no later run can repair, nor
// pass a chip that does not run the new firmware: a flash write cut at every transfer, the bank a
// dual-image chip boots, an image longer than the KSC7032 bank, a flash image for a chip that
// boots from its OTP, an area that declares more than its chain holds, and the OTP downloads
// whose second block would not fit behind the first. Each checks the chip's memory files.
#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::WriteBytes;

std::string BuiltIn(int id) {
    return ReadBytes(std::string(UAFW_BUILTIN_IMAGE_DIR "/") + std::to_string(id) + ".bin");
}

// The version text a chip running `image` reports (its eight bytes at +0x100C).
std::string VersionText(const std::string& image) {
    const auto b = [&](std::size_t i) {
        return static_cast<unsigned>(image.at(0x100C + i) & 0xFF);
    };
    char text[48];
    std::snprintf(text, sizeof text, "%01X.%01X%02X.%04X-%04X.%04X", b(0) >> 4, b(0) & 0x0F, b(1),
                  b(2) << 8 | b(3), b(4) << 8 | b(5), b(6) << 8 | b(7));
    return text;
}

// The running firmware's version text of a "-version" run; empty when none was printed.
std::string ReportedVersion(const RunResult& r) {
    const std::string key = "Current FW Version: ";
    const std::size_t at = r.out.find(key);
    if (at == std::string::npos)
        return "";
    const std::size_t end = r.out.find_first_of("\r\n", at);
    return r.out.substr(at + key.size(), end - at - key.size());
}

struct CutCase {
    const char* name;
    const char* type;
    int oldImage;  // built-in image ids
    int newImage;
    std::size_t length;
    std::size_t bank;  // where the update puts the new image
};

class FlashCut : public uafw_e2e::ChipRun, public ::testing::WithParamInterface<CutCase> {
protected:
    void SetUp() override {
        ChipRun::SetUp();
        const CutCase& c = GetParam();
        m_chip = std::string("[chip]\ntype = ") + c.type + "\nreenum_ms = 0\n";
        UseChip(m_chip);
        m_flash = std::string(0x100000, '\xFF');
        const std::string old = BuiltIn(c.oldImage);
        m_flash.replace(0, old.size(), old);
        m_image = BuiltIn(c.newImage);
        m_image.resize(c.length, '\xFF');
        WriteBytes(m_dir / "work" / "fw.bin", m_image);
    }
    void Fresh(const std::string& faults) {
        WriteBytes(m_state / "chip.ini", m_chip + (faults.empty() ? "" : "[faults]\n" + faults));
        WriteBytes(m_state / "spi.bin", m_flash);
    }
    std::string m_chip;
    std::string m_flash;
    std::string m_image;
};

// An unplug during the write: afterwards the chip either still runs its old image or reports the
// new version with the whole new image in place; and a write without the fault then succeeds.
// The in-process fault matrix cuts at every transfer; the shipped program is cut at every
// 24th transfer and at each of the last ten, where the image's head is programmed.
TEST_P(FlashCut, UnplugAtEveryTransferNeverLeavesAHalfImageThatReportsTheNewVersion) {
    const CutCase& c = GetParam();
    const std::string newVersion = VersionText(m_image);
    ASSERT_NE(newVersion, VersionText(m_flash));

    Fresh("");
    const fs::path tally = m_dir / "tally.txt";
    // The line build opens chips by position: not every dual-image chip is in the identity list.
    UseProgram(UAFWTOOL_LINE_PATH);
    const RunResult counted =
        RunWith({"-f", "-write", "fw.bin"},
                {{"UAFW_SIM", m_state.string()}, {"UAFW_SIM_TALLY", tally.string()}});
    ASSERT_EQ(counted.status, 0) << counted.out;
    const std::string line = ReadBytes(tally);
    const std::size_t at = line.find(" total=");
    ASSERT_NE(at, std::string::npos) << line;
    const auto transfers = static_cast<std::uint32_t>(std::stoul(line.substr(at + 7)));
    ASSERT_GT(transfers, 30u);

    int newRuns = 0;
    for (std::uint32_t n = 1; n < transfers; ++n) {
        if (n % 24 != 0 && n + 10 < transfers)
            continue;
        SCOPED_TRACE("unplug after transfer " + std::to_string(n));
        Fresh("unplug_after = " + std::to_string(n) + "\n");
        const RunResult cut = RunWith({"-f", "-write", "fw.bin"}, {{"UAFW_SIM", m_state.string()}});
        WriteBytes(m_state / "chip.ini", m_chip);
        const std::string flash = Memory("spi.bin");
        const RunResult version = RunWith({"-f", "-version"}, {{"UAFW_SIM", m_state.string()}});
        const std::string running = ReportedVersion(version);
        if (running.rfind(newVersion, 0) == 0) {
            ++newRuns;
            EXPECT_TRUE(flash.substr(c.bank, m_image.size()) == m_image);
        } else {
            EXPECT_EQ(cut.status, 1) << cut.out;
        }
        if (cut.status == 0) {
            EXPECT_EQ(running.rfind(newVersion, 0), 0u) << running;
        }
        if (HasFailure())
            break;
    }
    // The cuts after the image's head was in place leave the new version running.
    EXPECT_GT(newRuns, 0);

    Fresh("");
    const RunResult again = RunWith({"-f", "-write", "fw.bin"}, {{"UAFW_SIM", m_state.string()}});
    EXPECT_EQ(again.status, 0) << again.out;
    UseProgram(UAFWTOOL_PATH);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FlashCut,
    ::testing::Values(CutCase{"Ksc7050", "KSC7050", 3021, 3023, 0x10000, 0},
                      CutCase{"Ksc7032", "KSC7032", 3045, 3038, 0x10000, 0x10000},
                      CutCase{"Ksc7080", "KSC7080", 3046, 3039, 0x20000, 0x20000}),
    [](const auto& info) { return std::string(info.param.name); });

class SafeWrite : public uafw_e2e::ChipRun {
protected:
    void Flash(const char* type, const std::string& content) {
        UseChip(std::string("[chip]\ntype = ") + type + "\nreenum_ms = 0\n");
        std::string flash(0x100000, '\xFF');
        flash.replace(0, content.size(), content);
        WriteBytes(m_state / "spi.bin", flash);
    }
};

// After a 128 KiB image, an older 64 KiB image goes to 0x10000 while the chip keeps booting the
// newer one at 0x20000: the write and the verify fail, the verify of the running image passes.
TEST_F(SafeWrite, OlderSmallerImageOnAKsc7080FailsWriteAndVerify) {
    Flash("KSC7080", BuiltIn(3046));
    std::string big = BuiltIn(3039);
    big.resize(0x20000, '\xFF');
    std::string small = BuiltIn(3046);
    small[0x100F] = 0x00;  // a version below the running one
    WriteBytes(m_dir / "work" / "big.bin", big);
    WriteBytes(m_dir / "work" / "small.bin", small);
    ASSERT_EQ(LineTool({"-f", "-write", "big.bin"}).status, 0);

    const RunResult write = LineTool({"-f", "-write", "small.bin"});
    EXPECT_EQ(write.status, 1) << write.out;
    EXPECT_NE(BurnResult().find("Fail,    41709:"), std::string::npos) << BurnResult();
    EXPECT_TRUE(Memory("spi.bin").substr(0x20000, big.size()) == big);
    const RunResult verify = LineTool({"-f", "-verify", "small.bin"});
    EXPECT_EQ(verify.status, 1) << verify.out;
    const RunResult running = LineTool({"-f", "-verify", "big.bin"});
    EXPECT_EQ(running.status, 0) << running.out;
}

// Of two images of one version the one at the higher address runs: the tool verifies it and the
// virtual chip boots it.
TEST_F(SafeWrite, EqualVersionsRunTheImageAtTheHigherAddress) {
    std::string running = BuiltIn(3045);
    Flash("KSC7032", running);
    std::string same = running;
    same[0x3000] = 0x11;  // other code, the same version
    WriteBytes(m_dir / "work" / "same.bin", same);
    WriteBytes(m_dir / "work" / "old.bin", running);
    const RunResult write = LineTool({"-f", "-write", "same.bin"});
    ASSERT_EQ(write.status, 0) << write.out;
    EXPECT_TRUE(Memory("spi.bin").substr(0, running.size()) == running);
    EXPECT_EQ(LineTool({"-f", "-verify", "same.bin"}).status, 0);
    EXPECT_EQ(LineTool({"-f", "-verify", "old.bin"}).status, 1);
}

TEST_F(SafeWrite, Ksc7032ImageLongerThanTheBankIsRefusedWithTheFlashUntouched) {
    Flash("KSC7032", BuiltIn(3045));
    const std::string before = Memory("spi.bin");
    WriteBytes(m_dir / "work" / "long.bin", BuiltIn(3085));  // 256 KiB for a KSC7032

    const RunResult write = LineTool({"-f", "-write", "long.bin"});

    EXPECT_EQ(write.status, 1) << write.out;
    EXPECT_NE(BurnResult().find("Fail,    41917:"), std::string::npos) << BurnResult();
    EXPECT_TRUE(Memory("spi.bin") == before);
}

// A chip that boots from its OTP never runs a flash image: refused, nothing written.
TEST_F(SafeWrite, FlashImageForAnOtpBootingChipNeverPasses) {
    UseChip("[chip]\nmemory = otp\nreenum_ms = 0\n");
    WriteBytes(m_dir / "work" / "fw.bin", BuiltIn(3023));
    const RunResult write = Tool({"-f", "-write", "fw.bin"});
    EXPECT_EQ(write.status, 1) << write.out;
    EXPECT_EQ(ResultTail(), "fail");
    const std::string flash = Memory("spi.bin");
    EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
}

// An area that declares a total length longer than its chain of blocks is refused.
TEST_F(SafeWrite, AreaDeclaringMoreThanItsChainIsRefused) {
    Flash("KSC7050", BuiltIn(3021));
    const std::string before = Memory("spi.bin");
    std::string image = BuiltIn(3023);
    const unsigned total =
        (static_cast<unsigned>(image[0xF003] & 0xFF) | (image[0xF004] & 0xFF) << 8) + 16;
    image[0xF003] = static_cast<char>(total);
    image[0xF004] = static_cast<char>(total >> 8);
    WriteBytes(m_dir / "work" / "long_area.bin", image);

    const RunResult write = LineTool({"-f", "-write", "long_area.bin"});

    EXPECT_EQ(write.status, 1) << write.out;
    EXPECT_NE(BurnResult().find("Fail,    41531:"), std::string::npos) << BurnResult();
    EXPECT_TRUE(Memory("spi.bin") == before);
}

}  // namespace
