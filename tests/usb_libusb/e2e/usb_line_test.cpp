// SPDX-License-Identifier: MIT
// Production-line runs of the shipped program over its real USB path: the program runs under
// uafw-umockdev-run, which puts virtual chips behind emulated usbdevfs device nodes, so every
// command reaches the chip through libusb, and every reset takes the chip off the bus and brings
// it back with a new device number. Checked in the chips' memory files, on the console, in
// Result.txt and in the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "usb_libusb/e2e/usb_runner_fixture.h"

namespace {

namespace fs = std::filesystem;

using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

bool AllErased(const std::string& bytes) {
    return !bytes.empty() && bytes.find_first_not_of('\xFF') == std::string::npos;
}

class UsbLine : public uafw_e2e::UsbRunnerTest {
protected:
    // The program with `args` on the chip of `state`.
    RunResult Tool(const fs::path& state, std::vector<std::string> args, bool hotplug = true) {
        args.insert(args.begin(), UAFWTOOL_PATH);
        return RunOn(state.string(), args, hotplug);
    }

    std::string ResultTail(const fs::path& dir) const {
        const std::string result = ReadBytes(dir / "Result.txt");
        return result.size() >= 4 ? result.substr(result.size() - 4) : result;
    }
    std::string ResultTail() const { return ResultTail(m_dir / "result"); }
    fs::path Work(const char* file) const { return m_dir / "work" / file; }
};

// ---- A flash chip: write, verify, version, dump and erase, each with its resets ----

TEST_F(UsbLine, FlashChipWriteVerifyVersionDumpAndErase) {
    const fs::path chip = Chip("chip", "[chip]\ntype = KSC7050\nreenum_ms = 50\n");
    const std::string image = TestImage('A');
    WriteBytes(Work("fw.bin"), image);

    const RunResult write = Tool(chip, {"-f", "-write", "fw.bin"});
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_NE(write.out.find("Begin to Write fw!\r\nWrite fw pass!\r\n"), std::string::npos)
        << write.out;
    EXPECT_EQ(ResultTail(), "pass");
    std::string flash = ReadBytes(chip / "spi.bin");
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(flash.substr(0, image.size()) == image);

    const RunResult verify = Tool(chip, {"-f", "-verify", "fw.bin"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("Verify fw pass!"), std::string::npos) << verify.out;

    // The chip now runs the written image; its version is read from it.
    const RunResult version = Tool(chip, {"-f", "-version"});
    EXPECT_EQ(version.status, 0) << version.out << version.err;
    EXPECT_NE(version.out.find("Current FW Version: "), std::string::npos) << version.out;
    EXPECT_EQ(version.out.find("Current FW Version: N/A"), std::string::npos) << version.out;

    const RunResult dump = Tool(chip, {"-f", "-dumpspi", "dump.bin"});
    EXPECT_EQ(dump.status, 0) << dump.out << dump.err;
    EXPECT_TRUE(ReadBytes(Work("dump.bin")) == flash.substr(0, 0x10000));

    const RunResult erase = Tool(chip, {"-f", "-erase"});
    EXPECT_EQ(erase.status, 0) << erase.out << erase.err;
    EXPECT_NE(erase.out.find("Erase pass!"), std::string::npos) << erase.out;
    flash = ReadBytes(chip / "spi.bin");
    ASSERT_GE(flash.size(), 0x10000u);
    EXPECT_TRUE(AllErased(flash.substr(0, 0x10000)));
    EXPECT_EQ(ResultTail(), "pass");
}

// Without hot-plug announcements, as on a host without udevd: the settle waits run their full
// time and the returning chip is found by looking at the bus afresh.
TEST_F(UsbLine, WriteAndVerifyWithHotplugWithheld) {
    const fs::path chip = Chip("chip", "[chip]\ntype = KSC7050\nreenum_ms = 50\n");
    const std::string image = TestImage('h');
    WriteBytes(Work("fw.bin"), image);

    const RunResult write = Tool(chip, {"-f", "-write", "fw.bin"}, false);
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    const std::string flash = ReadBytes(chip / "spi.bin");
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(flash.substr(0, image.size()) == image);

    const RunResult verify = Tool(chip, {"-f", "-verify", "fw.bin"}, false);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("Verify fw pass!"), std::string::npos) << verify.out;
    EXPECT_EQ(ResultTail(), "pass");
}

// ---- A 16-bit EEPROM chip ----

TEST_F(UsbLine, SixteenBitEepromWriteLandsInTheEepromWithItsTag) {
    const fs::path chip =
        Chip("chip", "[chip]\ntype = KSC7050\nmemory = eeprom16\nreenum_ms = 50\n");
    // A configuration area at 0 (memory kind 0x12, signature 0xA5, chip code 25), a pattern
    // behind it.
    std::string image(0x800, '\xFF');
    const char header[6] = {0x12, '\xA5', static_cast<char>(25 << 3), 6, 0, 0};
    image.replace(0, 6, header, 6);
    for (std::size_t i = 6; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + 3);
    WriteBytes(Work("fw.bin"), image);

    const RunResult write = Tool(chip, {"-f", "-write", "fw.bin"});
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_NE(write.out.find("Write fw pass!"), std::string::npos) << write.out;
    const std::string eeprom = ReadBytes(chip / "eeprom.bin");
    ASSERT_GE(eeprom.size(), image.size());
    EXPECT_TRUE(eeprom.substr(0, image.size()) == image);
    EXPECT_EQ(eeprom[1], '\xA5');
    EXPECT_TRUE(AllErased(ReadBytes(chip / "spi.bin")));
}

// ---- An OTP chip ----

TEST_F(UsbLine, OtpWriteRecordsTheCodeBlockAndTheDumpGivesTheImageBack) {
    const fs::path chip = Chip("chip", "[chip]\nmemory = otp\nreenum_ms = 50\n");
    // An OTP image of chip code 25: header, version and EEPROM-info blocks, a code descriptor
    // with `code` bytes, a VID/PID block and a manufacturer string.
    const std::size_t code = 700;
    std::string image{'\x60', '\xA5', static_cast<char>(25 << 3 | 2), 0, 0, 5};
    image += std::string("\x06\x2F\x50\x70\x60\x10\x03\x08\xC2", 9);
    const std::size_t n = code + 8;
    image += {'\xFF', '\xE7', static_cast<char>(n),    static_cast<char>(n >> 8),
              23,     0,      static_cast<char>(code), static_cast<char>(code >> 8)};
    for (std::size_t i = 0; i < code; ++i)
        image += static_cast<char>((i * 7 % 251) + 1);
    image += std::string("\x08\x04\x09\x12\x50\x70\x00\x01", 8);
    image += std::string("\x0B\x01\x09\x03Tavenic", 11);
    image[3] = static_cast<char>(image.size());
    image[4] = static_cast<char>(image.size() >> 8);
    WriteBytes(Work("otp_fw.bin"), image);

    const RunResult write = Tool(chip, {"-f", "-write", "otp_fw.bin"});
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_NE(write.out.find("Write fw pass!"), std::string::npos) << write.out;
    const std::string otp = ReadBytes(chip / "otp.bin");
    ASSERT_EQ(otp.size(), 0x4000u);
    // The code block at 0: the image's blocks up to the end of the code, recorded in VD entry 0
    // as code (0x55).
    const std::size_t block = 15 + n;
    EXPECT_TRUE(otp.substr(6, block - 6) == image.substr(6, block - 6));
    const std::string vd0 = otp.substr(0x3F70, 5);
    EXPECT_EQ(vd0,
              std::string({0, 0, static_cast<char>(block >> 8), static_cast<char>(block), '\x55'}));

    const RunResult dump = Tool(chip, {"-f", "-dumpotp", "otp_dump.bin"});
    EXPECT_EQ(dump.status, 0) << dump.out << dump.err;
    EXPECT_TRUE(ReadBytes(Work("otp_dump.bin")) == image);
    EXPECT_EQ(ResultTail(), "pass");
}

// ---- A chip pulled mid-write ----

TEST_F(UsbLine, ChipUnpluggedMidWriteFailsCleanly) {
    const fs::path chip = Chip("chip",
                               "[chip]\ntype = KSC7050\nreenum_ms = 50\n"
                               "[faults]\nunplug_after = 38\n");  // while the image is programmed
    const std::string image = TestImage('u');
    WriteBytes(Work("fw.bin"), image);

    const RunResult write = Tool(chip, {"-f", "-write", "fw.bin"});
    EXPECT_EQ(write.status, 1) << write.out << write.err;
    EXPECT_NE(write.out.find("Write fw fail!"), std::string::npos) << write.out;
    EXPECT_EQ(write.out.find("pass"), std::string::npos) << write.out;
    EXPECT_EQ(ResultTail(), "fail");
    const std::string flash = ReadBytes(chip / "spi.bin");
    ASSERT_GE(flash.size(), image.size());
    EXPECT_FALSE(flash.substr(0, image.size()) == image);
}

// ---- Two chips on two ports, written by two processes at once ----

TEST_F(UsbLine, TwoProcessesWriteTwoChipsAtOnce) {
    const fs::path a = Chip("a", "[chip]\ntype = KSC7050\nport = 1\nreenum_ms = 50\n");
    const fs::path b = Chip("b", "[chip]\ntype = KSC7050\nport = 2\nreenum_ms = 50\n");
    const std::string image = TestImage('2');
    WriteBytes(Work("fw.bin"), image);
    fs::create_directories(m_dir / "ra");
    fs::create_directories(m_dir / "rb");
    // Each process takes its chip by its port (a list position shifts while the other chip is
    // off the bus for its reset) and leaves its verdict in its own directory; the shell's exit
    // status carries both programs' statuses.
    const std::string tool = UAFWTOOL_PATH;
    const std::string script =
        "UAFW_RESULT_DIR=" + (m_dir / "ra").string() + " " + tool +
        " -f -write fw.bin -port 1-1 > a.out 2>&1 & pa=$!; UAFW_RESULT_DIR=" +
        (m_dir / "rb").string() + " " + tool +
        " -f -write fw.bin -port 1-2 > b.out 2>&1 & pb=$!; wait $pa; sa=$?; wait $pb; "
        "sb=$?; exit $((sa * 10 + sb))";
    const RunResult run = RunOn(a.string() + ":" + b.string(), {"/bin/sh", "-c", script});
    EXPECT_EQ(run.status, 0) << run.err << ReadBytes(Work("a.out")) << ReadBytes(Work("b.out"));
    for (const fs::path& chip : {a, b}) {
        const std::string flash = ReadBytes(chip / "spi.bin");
        ASSERT_GE(flash.size(), image.size()) << chip;
        EXPECT_TRUE(flash.substr(0, image.size()) == image) << chip;
    }
    EXPECT_EQ(ResultTail(m_dir / "ra"), "pass");
    EXPECT_EQ(ResultTail(m_dir / "rb"), "pass");
}

}  // namespace
