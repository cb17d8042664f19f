// SPDX-License-Identifier: MIT
// The control transfers a command-line job sends, counted by the virtual chip (UAFW_SIM_TALLY):
// each job stays within the count tools/bench reports for it, so a change that adds reads or
// writes to a job fails here rather than only slowing real hardware down.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

// The image a job writes (fw.bin).
enum class Image { kFlash, kOtp, kEeprom16, kEeprom8 };

// An OTP image for the virtual KSC7050 (chip code 25): header, version and EEPROM-info blocks, a
// code descriptor with 1200 bytes, a VID/PID block and a manufacturer string; a download
// programs it as two blocks.
std::string OtpImage() {
    constexpr std::size_t kCode = 1200;
    std::string image{'\x60', '\xA5', static_cast<char>(25 << 3 | 2), 0, 0, 5};
    image += std::string("\x06\x2F\x50\x70\x60\x10\x03\x08\xC2", 9);
    const std::size_t n = kCode + 8;
    image += {'\xFF', '\xE7', static_cast<char>(n),     static_cast<char>(n >> 8),
              23,     0,      static_cast<char>(kCode), static_cast<char>(kCode >> 8)};
    for (std::size_t i = 0; i < kCode; ++i)
        image += static_cast<char>((i * 7 % 251) + 1);
    image += std::string("\x08\x04\x09\x12\x50\x70\x00\x01", 8);
    image += std::string("\x0B\x01\x09\x03Tavenic", 11);
    image[3] = static_cast<char>(image.size());
    image[4] = static_cast<char>(image.size() >> 8);
    return image;
}

// An EEPROM image: the configuration header (memory kind 0x12 for 16-bit, 0x11 for 8-bit word
// addresses, signature, chip code 25) and a pattern behind it.
std::string EepromImage(char kind, std::size_t length) {
    std::string image(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        image[i] = static_cast<char>(i * 7 + 1);
    const char header[6] = {kind, '\xA5', static_cast<char>(25 << 3), 6, 0, 0};
    image.replace(0, 6, header, 6);
    return image;
}

std::string ImageOf(Image image) {
    switch (image) {
        case Image::kOtp:
            return OtpImage();
        case Image::kEeprom16:
            return EepromImage('\x12', 0x800);
        case Image::kEeprom8:
            return EepromImage('\x11', 0x400);
        default:
            return TestImage('T');
    }
}

struct Job {
    const char* name;
    const char* chipIni;
    std::vector<std::string> args;
    bool writeFirst;       // the chip holds the image before the job
    std::uint32_t budget;  // the count the benchmark reports for the job
    Image image = Image::kFlash;
};

class TransferBudget : public uafw_e2e::ChipRun, public ::testing::WithParamInterface<Job> {
protected:
    // The transfers of one run: the "total=" of the chip's tally line.
    std::uint32_t CountedRun(const std::vector<std::string>& args) {
        const fs::path tally = m_dir / "tally.txt";
        fs::remove(tally);
        const RunResult run =
            RunWith(args, {{"UAFW_SIM", m_state.string()}, {"UAFW_SIM_TALLY", tally.string()}});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const std::string line = ReadBytes(tally);
        const std::size_t at = line.find(" total=");
        EXPECT_NE(at, std::string::npos) << line;
        return at == std::string::npos
                   ? 0
                   : static_cast<std::uint32_t>(std::stoul(line.substr(at + 7)));
    }
};

TEST_P(TransferBudget, JobStaysWithinItsCount) {
    const Job& job = GetParam();
    UseChip(job.chipIni);
    WriteBytes(m_dir / "work" / "fw.bin", ImageOf(job.image));
    if (job.writeFirst) {
        ASSERT_GT(CountedRun({"-f", "-write", "fw.bin"}), 0u);
    }
    const std::uint32_t count = CountedRun(job.args);
    EXPECT_LE(count, job.budget) << job.name;
}

// Chips that re-enumerate quickly: an erased KSC7050 with SPI flash, one with OTP, with a 16-bit
// and with an 8-bit EEPROM. The counts are what tools/bench reports.
constexpr const char* kChip = "[chip]\ntype = KSC7050\nnew_flash = erased\nreenum_ms = 20\n";
constexpr const char* kOtpChip = "[chip]\ntype = KSC7050\nmemory = otp\nreenum_ms = 20\n";
constexpr const char* kEeprom16Chip = "[chip]\ntype = KSC7050\nmemory = eeprom16\nreenum_ms = 20\n";
constexpr const char* kEeprom8Chip = "[chip]\ntype = KSC7050\nmemory = eeprom8\nreenum_ms = 20\n";

INSTANTIATE_TEST_SUITE_P(
    Jobs, TransferBudget,
    ::testing::Values(
        Job{"WriteErased", kChip, {"-f", "-write", "fw.bin"}, false, 73},
        Job{"WriteOverImage", kChip, {"-f", "-write", "fw.bin"}, true, 80},
        Job{"Verify", kChip, {"-f", "-verify", "fw.bin"}, true, 1062},
        Job{"OtpWrite", kOtpChip, {"-f", "-write", "fw.bin"}, false, 528, Image::kOtp},
        Job{"Eeprom16Write",
            kEeprom16Chip,
            {"-f", "-write", "fw.bin"},
            false,
            1058,
            Image::kEeprom16},
        Job{"Eeprom8Write", kEeprom8Chip, {"-f", "-write", "fw.bin"}, false, 308, Image::kEeprom8}),
    [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

}  // namespace
