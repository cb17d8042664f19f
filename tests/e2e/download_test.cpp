// SPDX-License-Identifier: MIT
// Production-line runs of the built program against virtual chips: write, verify, erase,
// version and the dumps, checked in the chip's memory files, on the console, in Result.txt and
// in the exit status.
#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

// Each test starts from one KSC7050 whose memories live as files in the state directory; Flash
// reads its spi.bin.
class Download : public uafw_e2e::ChipRun {
protected:
    void SetUp() override {
        ChipRun::SetUp();
        // An erased KSC7050 that re-enumerates quickly, so each run takes little real time.
        UseChip("[chip]\ntype = KSC7050\nreenum_ms = 20\n");
    }

    std::string Flash() const { return Memory("spi.bin"); }
};

// The console output starts with "\n", while Result.txt gets the same lines without it and then
// the verdict "pass". The image must be the prefix of the flash file.
TEST_F(Download, WriteLandsInFlashAndVerifyPasses) {
    const std::string image = TestImage('A');
    WriteBytes(m_dir / "work" / "fw.bin", image);

    const RunResult write = Tool({"-f", "-write", "fw.bin"});
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_EQ(write.out, "\nBegin to Write fw!\r\nWrite fw pass!\r\n" + Prompt());
    EXPECT_EQ(ReadBytes(ResultTxt()),
              "Begin to Write fw!\r\nWrite fw pass!\r\n" + Prompt() + "pass");
    const std::string flash = Flash();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(flash.substr(0, image.size()) == image);

    const RunResult verify = Tool({"-f", "-verify", "fw.bin"});
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.out, "\nBegin to Verify fw!\r\nVerify fw pass!\r\n" + Prompt());
    EXPECT_EQ(ReadBytes(ResultTxt()).substr(ReadBytes(ResultTxt()).size() - 4), "pass");
}

// TestImage('a') differs from TestImage('A'), so verifying against it gives exit status 1 and a
// trailing "fail".
TEST_F(Download, VerifyAgainstADifferentImageFails) {
    WriteBytes(m_dir / "work" / "fw.bin", TestImage('A'));
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    WriteBytes(m_dir / "work" / "other.bin", TestImage('a'));
    const RunResult verify = Tool({"-f", "-verify", "other.bin"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out, "\nBegin to Verify fw!\r\nVerify fw fail!\r\n" + Prompt());
    const std::string result = ReadBytes(ResultTxt());
    EXPECT_EQ(result.substr(result.size() - 4), "fail");
}

// Only the first 64 KiB are checked for 0xFF after the erase.
TEST_F(Download, EraseLeavesTheFlashErased) {
    WriteBytes(m_dir / "work" / "fw.bin", TestImage('A'));
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    const RunResult erase = Tool({"-f", "-erase"});
    EXPECT_EQ(erase.status, 0) << erase.out;
    EXPECT_EQ(erase.out, "\nBegin to Erase!\r\nErase pass!\r\n" + Prompt());
    const std::string flash = Flash();
    ASSERT_GE(flash.size(), 0x10000u);
    EXPECT_TRUE(flash.substr(0, 0x10000) == std::string(0x10000, '\xFF'));
}

// The write comes first so the chip runs an image and has a version to report. The burn-result row
// carries the manufacturer text, Pass and code 0.
TEST_F(Download, VersionPrintsTheRunningFirmwareAndPasses) {
    WriteBytes(m_dir / "work" / "fw.bin", TestImage('A'));
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    const RunResult version = LineTool({"-f", "-version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("Begin to Get FW Ver!\r\nCurrent FW Version: "), std::string::npos);
    EXPECT_EQ(version.out.find("Current FW Version: N/A"), std::string::npos) << version.out;
    const std::string result = ReadBytes(ResultTxt());
    EXPECT_EQ(result.substr(result.size() - 4), "pass");
    EXPECT_NE(BurnResult().find("Tavenic,                   Pass,    0:\r\n"), std::string::npos)
        << BurnResult();
}

// A chip that does not answer its status block has no version to report.
TEST_F(Download, VersionThatCannotBeReadFails) {
    // Request 0x07 is the status block request, the one GetDevStatus sends in the vendor-request
    // tests. fail_times of 1000 makes every attempt of the run fail.
    WriteBytes(m_state / "chip.ini",
               "[chip]\ntype = KSC7050\nreenum_ms = 20\n[faults]\nfail_request = 0x07\n"
               "fail_opcode = 0xCD\nfail_times = 1000\n");
    const RunResult version = Tool({"-f", "-version"});
    EXPECT_EQ(version.status, 1) << version.out;
    const std::string result = ReadBytes(ResultTxt());
    EXPECT_EQ(result.substr(result.size() - 4), "fail");
}

// Dual-image chips take the new image into their second bank while they run the old one; the
// verify compares the newest image, and the erase leaves both banks blank.
struct DualImageChip {
    // name becomes the test name; type is the chip type written to chip.ini.
    const char* name;
    const char* type;
    const char* oldImage;  // built-in image ids
    const char* newImage;
    // The size each image is padded with 0xFF or cut to before it is written as a file.
    std::size_t length;
};

class DualImageLine : public uafw_e2e::ChipRun,
                      public ::testing::WithParamInterface<DualImageChip> {
protected:
    // A 1 MiB flash of 0xFF with the old built-in image at offset 0, so the chip starts out
    // running the old image.
    void SetUp() override {
        ChipRun::SetUp();
        UseChip(std::string("[chip]\ntype = ") + GetParam().type + "\nreenum_ms = 20\n");
        std::string flash(0x100000, '\xFF');
        const std::string old =
            ReadBytes(std::string(UAFW_BUILTIN_IMAGE_DIR "/") + GetParam().oldImage + ".bin");
        flash.replace(0, old.size(), old);
        WriteBytes(m_state / "spi.bin", flash);
    }
    // resize both pads with 0xFF and truncates, so every image file is exactly length bytes.
    std::string Image(const char* id) const {
        std::string image = ReadBytes(std::string(UAFW_BUILTIN_IMAGE_DIR "/") + id + ".bin");
        image.resize(GetParam().length, '\xFF');
        return image;
    }
};

// The line build opens chips by position: not every dual-image chip's identity is in the list.
TEST_P(DualImageLine, WriteThenVerifyPassesAndAnotherImageFails) {
    // A verify against the new image passes and one against the old image fails, since the verify
    // compares the newest image. After the erase, every byte of spi.bin must be 0xFF, which covers
    // both banks.
    WriteBytes(m_dir / "work" / "fw.bin", Image(GetParam().newImage));
    WriteBytes(m_dir / "work" / "old.bin", Image(GetParam().oldImage));
    const RunResult write = LineTool({"-f", "-write", "fw.bin"});
    ASSERT_EQ(write.status, 0) << write.out << write.err;

    const RunResult verify = LineTool({"-f", "-verify", "fw.bin"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_EQ(verify.out, "\nBegin to Verify fw!\r\nVerify fw pass!\r\n" + Prompt());
    const RunResult other = LineTool({"-f", "-verify", "old.bin"});
    EXPECT_EQ(other.status, 1) << other.out;

    const RunResult erase = LineTool({"-f", "-erase"});
    EXPECT_EQ(erase.status, 0) << erase.out;
    const std::string flash = Memory("spi.bin");
    EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, DualImageLine,
    ::testing::Values(DualImageChip{"Ksc7032", "KSC7032", "3045", "3038", 0x10000},
                      DualImageChip{"Ksc7080", "KSC7080", "3046", "3039", 0x20000}),
    [](const auto& info) { return std::string(info.param.name); });

// With "SaveSN" every write patches the serial number of "-sn" into the image; without one the
// write fails before the chip is touched, rather than giving the device an empty string.
TEST_F(Download, SaveSnTakesTheSerialNumberOfTheCommandLine) {
    // Erasing first gives a known flash to compare against. Without "-sn" the write fails with
    // 41713 and the flash is unchanged. With "-sn" the serial appears in the 4 KiB configuration
    // area at 0xF000.
    WriteBytes(m_dir / "work" / "fw.bin", TestImage('A'));
    ASSERT_EQ(Tool({"-f", "-erase"}).status, 0);
    const std::string before = Flash();

    const RunResult none = SerialTool({"-f", "-write", "fw.bin"});
    EXPECT_EQ(none.status, 1) << none.out << none.err;
    EXPECT_NE(none.err.find("Save SN Fail! (41713)"), std::string::npos) << none.err;
    EXPECT_TRUE(Flash() == before);

    const RunResult write = SerialTool({"-f", "-write", "fw.bin", "-sn", "SN-0042"});
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    const std::string area = Flash().substr(0xF000, 0x1000);
    EXPECT_NE(area.find("SN-0042"), std::string::npos);
}

// The dump file must equal the first 0x10000 bytes of the flash file.
TEST_F(Download, DumpSpiWritesTheFirst64KiB) {
    const std::string image = TestImage('A');
    WriteBytes(m_dir / "work" / "fw.bin", image);
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    const RunResult dump = Tool({"-f", "-dumpspi", "dump.bin"});
    EXPECT_EQ(dump.status, 0) << dump.out;
    EXPECT_EQ(dump.out, "\nBegin to Dump SPI!\r\nDump SPI pass!\r\n" + Prompt());
    EXPECT_TRUE(ReadBytes(m_dir / "work" / "dump.bin") == Flash().substr(0, 0x10000));
}

// A dump that cannot be saved did not happen: the run fails instead of reporting a good dump.
TEST_F(Download, DumpThatCannotBeSavedFails) {
    // A regular file named "blocker" stands where the dump's directory would have to be, so saving
    // "blocker/dump.bin" cannot succeed.
    WriteBytes(m_dir / "work" / "blocker", "a file where the dump's directory should be");
    const RunResult dump = Tool({"-f", "-dumpspi", "blocker/dump.bin"});
    EXPECT_EQ(dump.status, 1) << dump.out;
    EXPECT_NE(dump.out.find("Dump SPI fail!\r\n"), std::string::npos) << dump.out;
    const std::string result = ReadBytes(ResultTxt());
    EXPECT_EQ(result.substr(result.size() - 4), "fail");
}

TEST_F(Download, NoDeviceEndsWithGetIcInfoFail) {
    WriteBytes(m_state / "chip.ini", "[chip]\nattached = 0\n");
    const RunResult r = Tool({"-f", "-write", "fw.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nCannot find Tavenic USB Audio!\nGet IC Info Fail\n" + Prompt());
    EXPECT_EQ(ReadBytes(ResultTxt()), "Cannot find Tavenic USB Audio!\r\nfail");
}

// 64 KiB of 0x5A holds no configuration area, so the write is refused against an erased, known
// flash.
TEST_F(Download, ImageWithoutConfigurationAreaIsRefusedAndFlashUntouched) {
    ASSERT_EQ(Tool({"-f", "-erase"}).status, 0);
    const std::string before = Flash();
    WriteBytes(m_dir / "work" / "junk.bin", std::string(0x10000, '\x5A'));
    const RunResult r = Tool({"-f", "-write", "junk.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Write fw fail!\r\n"), std::string::npos) << r.out;
    EXPECT_TRUE(Flash() == before);
}

// With no file named, the write uses built-in image 3023, the one this KSC7050 takes, and the
// flash must start with it.
TEST_F(Download, WriteWithoutFileTakesTheChipsBuiltInImage) {
    const RunResult r = Tool({"-f", "-write"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string builtin = ReadBytes(UAFW_BUILTIN_IMAGE_DIR "/3023.bin");
    EXPECT_TRUE(Flash().substr(0, builtin.size()) == builtin);
}

// A named image that cannot be read is never replaced by another one, and nothing is touched.
TEST_F(Download, MissingNamedFileFailsAndTouchesNothing) {
    // Each action is given a file that does not exist. Each must fail on loading, end Result.txt
    // with "fail" and leave the written flash as it was.
    WriteBytes(m_dir / "work" / "fw.bin", TestImage('A'));
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    const std::string before = Flash();
    for (const char* action : {"-write", "-verify", "-erase", "-detect"}) {
        const RunResult r = Tool({"-f", action, "missing.bin"});
        EXPECT_EQ(r.status, 1) << action << r.out;
        EXPECT_NE(r.out.find("Load File Data Fail!\n"), std::string::npos) << action << r.out;
        const std::string result = ReadBytes(ResultTxt());
        EXPECT_EQ(result.substr(result.size() - 4), "fail") << action;
        EXPECT_TRUE(Flash() == before) << action;
    }
}

// The line build writes the burn-result table, where the refusal shows as code 41715. The erased
// flash must stay unchanged.
TEST_F(Download, WrongChipImageIsRefusedAndFlashUntouched) {
    ASSERT_EQ(Tool({"-f", "-erase"}).status, 0);
    const std::string before = Flash();
    // The KSC7040 image on a KSC7050.
    WriteBytes(m_dir / "work" / "fw7040.bin", ReadBytes(UAFW_BUILTIN_IMAGE_DIR "/3018.bin"));
    const RunResult r = LineTool({"-f", "-write", "fw7040.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Write fw fail!\r\n"), std::string::npos) << r.out;
    EXPECT_NE(BurnResult().find("Fail,    41715:\r\n"), std::string::npos) << BurnResult();
    EXPECT_TRUE(Flash() == before);
}

// Two runs, a passing write and a failing verify, must add two rows under a single header. The
// search from offset 1 checks that the header text appears only once.
TEST_F(Download, BurnResultRecordsEveryRunUnderOneHeader) {
    WriteBytes(m_dir / "work" / "fw.bin", TestImage('A'));
    WriteBytes(m_dir / "work" / "other.bin", TestImage('a'));
    ASSERT_EQ(LineTool({"-f", "-write", "fw.bin"}).status, 0);
    EXPECT_EQ(LineTool({"-f", "-verify", "other.bin"}).status, 1);
    const std::string table = BurnResult();
    const std::string header =
        "Update date       Update Time       Serial number              Result   ErrCode\r\n"
        "================  ================  =========================  =======  =======\r\n";
    ASSERT_EQ(table.substr(0, header.size()), header);
    EXPECT_EQ(table.find("Update date", 1), std::string::npos);
    const std::string rows = table.substr(header.size());
    // Date, time, the device's manufacturer text padded to 27, verdict and code.
    const std::size_t firstEnd = rows.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    const std::string first = rows.substr(0, firstEnd);
    // firstEnd + 2 skips the first row and its CRLF; the length drops 2 more to leave out the
    // second row's trailing CRLF.
    const std::string second = rows.substr(firstEnd + 2, rows.size() - firstEnd - 4);
    // Offset 36 is where the serial-number column starts under the header's two 18-character
    // columns. Commas sit at 10 and 26, after the date and the time.
    EXPECT_EQ(first.substr(36), "Tavenic,                   Pass,    0:");
    EXPECT_EQ(second.substr(36), "Tavenic,                   Fail,    41709:");
    EXPECT_EQ(first[10], ',');
    EXPECT_EQ(first[26], ',');
}

// Two state directories joined with ':' give two chips. "-d 0" and "-d 1" pick them by position,
// and the erase with "-d 1" must touch only the second chip's spi.bin.
TEST_F(Download, DevicePositionPicksTheChipOnTheCommandLine) {
    const fs::path second = m_dir / "chip2";
    fs::create_directories(second);
    WriteBytes(m_state / "chip.ini", "[chip]\ntype = KSC7050\nport = 1\nreenum_ms = 20\n");
    WriteBytes(second / "chip.ini", "[chip]\ntype = KSC7050\nport = 2\nreenum_ms = 20\n");
    const std::string both = m_state.string() + ":" + second.string();
    WriteBytes(m_dir / "work" / "fw.bin", TestImage('A'));
    ASSERT_EQ(LineTool({"-f", "-write", "fw.bin", "-d", "0"}, both).status, 0);
    ASSERT_EQ(LineTool({"-f", "-write", "fw.bin", "-d", "1"}, both).status, 0);
    const RunResult r = LineTool({"-f", "-erase", "-d", "1"}, both);
    EXPECT_EQ(r.status, 0) << r.out;
    // Only the second chip was erased.
    EXPECT_TRUE(ReadBytes(second / "spi.bin").substr(0, 0x10000) == std::string(0x10000, '\xFF'));
    EXPECT_TRUE(Flash().substr(0, 0x10000) == TestImage('A').substr(0, 0x10000));
    // Positions 2, 3 and 4 hold no device.
    const RunResult none = LineTool({"-f", "-erase", "-d", "2"}, both);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("Get IC Info Fail\n"), std::string::npos) << none.out;
}

// pid 0x7777 is outside the tool's identity list. The run fails on the VID/PID check and the fresh
// chip's flash stays erased.
TEST_F(Download, DeviceOutsideTheIdentityListIsRefused) {
    WriteBytes(m_state / "chip.ini", "[chip]\ntype = KSC7050\npid = 0x7777\nreenum_ms = 20\n");
    WriteBytes(m_dir / "work" / "fw.bin", TestImage('A'));
    const RunResult r = Tool({"-f", "-write", "fw.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Check VID/PID Mismatch!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Get IC Info Fail\n"), std::string::npos);
    const std::string flash = Flash();
    EXPECT_TRUE(flash.substr(0, 0x10000) == std::string(0x10000, '\xFF'));
}

// An unknown key makes the simulator state unloadable. The run must fail, name the key on standard
// error and leave only "fail" in Result.txt.
TEST_F(Download, UnloadableSimulatorStateIsReportedNotIgnored) {
    WriteBytes(m_state / "chip.ini", "[chip]\nno_such_key = 1\n");
    const RunResult r = Tool({"-f", "-erase"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no_such_key"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(ResultTxt()), "fail");
}

}  // namespace
