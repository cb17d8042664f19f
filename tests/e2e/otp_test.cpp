// SPDX-License-Identifier: MIT
// Production-line runs of the built program against a virtual chip with OTP memory: the OTP
// usage report of "-detect" and the OTP read-back of "-dumpotp", checked on the console, in the
// dump file, in Result.txt and in the exit status, with the chip's OTP left as it was.
#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::WriteBytes;

constexpr std::size_t kOtpSize = 0x4000;
constexpr std::size_t kVdTable = 0x3F70;
constexpr unsigned kChipCode = 25;  // the virtual chip's KSC7050

// An OTP image of chip code 25: header (memory kind 0x60, chip byte with boot option 2), the
// version and EEPROM-info blocks, a code descriptor with `codeData` bytes, a VID/PID block and a
// manufacturer string.
std::string OtpImage(std::size_t codeData) {
    std::string image{'\x60', '\xA5', static_cast<char>(kChipCode << 3 | 2), 0, 0, 5};
    image += std::string("\x06\x2F\x50\x70\x60\x10\x03\x08\xC2", 9);
    const std::size_t n = codeData + 8;
    image += {'\xFF', '\xE7', static_cast<char>(n),        static_cast<char>(n >> 8),
              23,     0,      static_cast<char>(codeData), static_cast<char>(codeData >> 8)};
    for (std::size_t i = 0; i < codeData; ++i)
        image += static_cast<char>((i * 7 % 251) + 1);
    image += std::string("\x08\x04\x09\x12\x50\x70\x00\x01", 8);
    image += std::string("\x0B\x01\x09\x03Tavenic", 11);
    image[3] = static_cast<char>(image.size());
    image[4] = static_cast<char>(image.size() >> 8);
    return image;
}

void PutVd(std::string& otp, int index, unsigned start, unsigned length, unsigned char flag) {
    const std::size_t at = kVdTable + 5 * static_cast<std::size_t>(index);
    otp[at] = static_cast<char>(start >> 8);
    otp[at + 1] = static_cast<char>(start);
    otp[at + 2] = static_cast<char>(length >> 8);
    otp[at + 3] = static_cast<char>(length);
    otp[at + 4] = static_cast<char>(flag);
}

// The OTP as a download of `image` leaves it: the code block at 0 and the configuration block
// behind it, each with its prefix, recorded in VD entries 0 and 1.
std::string ProgrammedOtp(const std::string& image, std::size_t codeData) {
    const std::size_t n = codeData + 8;
    const std::size_t total = image.size();
    std::string code = image.substr(0, 15 + n);
    code[2] = static_cast<char>(kChipCode << 3 | 3);
    code[3] = static_cast<char>(15 + n);
    code[4] = static_cast<char>((15 + n) >> 8);
    code[5] = 3;
    std::string config = image.substr(0, 15) + image.substr(15 + n);
    config[2] = static_cast<char>(kChipCode << 3 | 1);
    config[3] = static_cast<char>(total - n);
    config[4] = static_cast<char>((total - n) >> 8);
    config[5] = 4;
    std::string otp(kOtpSize, '\0');
    otp.replace(0, code.size(), code);
    otp.replace(code.size(), config.size(), config);
    PutVd(otp, 0, 0, static_cast<unsigned>(code.size()), 0x55);
    PutVd(otp, 1, static_cast<unsigned>(code.size()), static_cast<unsigned>(config.size()), 0xAA);
    return otp;
}

class OtpLine : public uafw_e2e::ChipRun {
protected:
    void SetUp() override {
        ChipRun::SetUp();
        UseChip("[chip]\nmemory = otp\nreenum_ms = 20\n");
    }
    std::string Otp() const { return Memory("otp.bin"); }
};

TEST_F(OtpLine, DumpOtpSavesTheNewestBlocksAsOneImage) {
    const std::string image = OtpImage(900);
    const std::string otp = ProgrammedOtp(image, 900);
    WriteBytes(m_state / "otp.bin", otp);

    const RunResult dump = Tool({"-f", "-dumpotp", "otp_dump.bin"});

    EXPECT_EQ(dump.status, 0) << dump.out << dump.err;
    EXPECT_EQ(dump.out, "\nBegin to Dump OTP!\r\nDump OTP pass!\r\n" + Prompt());
    EXPECT_EQ(ResultTail(), "pass");
    // Joined again, the two blocks give back the image they were cut from.
    EXPECT_TRUE(ReadBytes(m_dir / "work" / "otp_dump.bin") == image);
    EXPECT_TRUE(Otp() == otp);
}

TEST_F(OtpLine, WriteProgramsBothBlocksAndDumpGivesTheImageBack) {
    const std::string image = OtpImage(1200);
    WriteBytes(m_dir / "work" / "otp_fw.bin", image);

    const RunResult write = Tool({"-f", "-write", "otp_fw.bin"});

    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_EQ(write.out, "\nBegin to Write fw!\r\nWrite fw pass!\r\n" + Prompt());
    EXPECT_EQ(ResultTail(), "pass");
    EXPECT_TRUE(Otp() == ProgrammedOtp(image, 1200));

    const RunResult dump = Tool({"-f", "-dumpotp", "otp_dump.bin"});
    EXPECT_EQ(dump.status, 0) << dump.out << dump.err;
    EXPECT_TRUE(ReadBytes(m_dir / "work" / "otp_dump.bin") == image);
}

// A chip whose OTP holds no code runs its ROM loader: it has no version, and says so; once the OTP
// holds an image the chip runs it and its version passes.
TEST_F(OtpLine, VersionOfABlankOtpIsNoFirmware) {
    const RunResult blank = Tool({"-f", "-version"});
    EXPECT_EQ(blank.status, 1) << blank.out << blank.err;
    EXPECT_NE(blank.out.find("Current FW Version: no firmware (ROM loader)!"), std::string::npos)
        << blank.out;
    EXPECT_EQ(ResultTail(), "fail");

    WriteBytes(m_dir / "work" / "otp_fw.bin", OtpImage(1200));
    ASSERT_EQ(Tool({"-f", "-write", "otp_fw.bin"}).status, 0);
    const RunResult written = Tool({"-f", "-version"});
    EXPECT_EQ(written.status, 0) << written.out << written.err;
    EXPECT_EQ(written.out.find("no firmware"), std::string::npos) << written.out;
    EXPECT_EQ(written.out.find("B.BBB"), std::string::npos) << written.out;
}

TEST_F(OtpLine, DumpOtpOfAnEmptyOtpSavesNothingAndReportsIt) {
    const RunResult dump = Tool({"-f", "-dumpotp", "otp_dump.bin"});

    // Nothing to dump is a failed dump: "OTP Code Not Exist!" is the result, no file is written.
    EXPECT_EQ(dump.status, 1) << dump.out << dump.err;
    EXPECT_EQ(dump.out, "\nBegin to Dump OTP!\r\nDump OTP fail!\r\n" + Prompt());
    EXPECT_FALSE(fs::exists(m_dir / "work" / "otp_dump.bin"));
    EXPECT_TRUE(Otp() == std::string(kOtpSize, '\0'));
}

TEST_F(OtpLine, DetectReportsTheOtpUsageForTheImage) {
    // 3224 bytes used in two blocks, 14 VD entries free. A download of an image of 1000 bytes
    // takes 1015 bytes (two blocks, each with its prefix) and two entries: the bytes would take
    // 12 more downloads, the entries only 7.
    std::string otp(kOtpSize, '\0');
    PutVd(otp, 0, 0, 3000, 0x55);
    PutVd(otp, 1, 3000, 224, 0xAA);
    WriteBytes(m_state / "otp.bin", otp);
    std::string image = OtpImage(1000 - 15 - 8 - 19);
    ASSERT_EQ(image.size(), 1000u);
    WriteBytes(m_dir / "work" / "otp_fw.bin", image);

    const RunResult detect = Tool({"-f", "-detect", "otp_fw.bin"});

    EXPECT_EQ(detect.status, 0) << detect.out << detect.err;
    EXPECT_EQ(detect.out,
              "\nBegin to Check OTP Status!\r\nUsed OTP Space: 3.15 KB\nFree OTP Space: 12.70 "
              "KB\nRemaining Programmable Times: 7.\r\n" +
                  Prompt());
    EXPECT_EQ(ResultTail(), "pass");
    EXPECT_TRUE(Otp() == otp);
}

TEST_F(OtpLine, DetectOnAnEmptyOtpIsLimitedByTheFreeBytes) {
    const std::string image = OtpImage(4000);
    ASSERT_EQ(image.size(), 4042u);
    WriteBytes(m_dir / "work" / "otp_fw.bin", image);

    const RunResult detect = Tool({"-f", "-detect", "otp_fw.bin"});

    EXPECT_EQ(detect.status, 0) << detect.out << detect.err;
    // A download takes 4057 bytes: 16224 free bytes hold 3 of them (16 entries would take 8).
    EXPECT_EQ(detect.out,
              "\nBegin to Check OTP Status!\r\nUsed OTP Space: 0.00 KB\nFree OTP Space: 15.84 "
              "KB\nRemaining Programmable Times: 3.\r\n" +
                  Prompt());
}

TEST_F(OtpLine, VerifyPassesAfterTheWriteAndFailsForAnotherImage) {
    const std::string image = OtpImage(1200);
    WriteBytes(m_dir / "work" / "otp_fw.bin", image);
    ASSERT_EQ(Tool({"-f", "-write", "otp_fw.bin"}).status, 0);
    const std::string programmed = Otp();

    const RunResult verify = Tool({"-f", "-verify", "otp_fw.bin"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out, "\nBegin to Verify fw!\r\nVerify fw pass!\r\n" + Prompt());
    EXPECT_EQ(ResultTail(), "pass");

    WriteBytes(m_dir / "work" / "other.bin", OtpImage(1100));
    const RunResult other = Tool({"-f", "-verify", "other.bin"});
    EXPECT_EQ(other.status, 1) << other.out << other.err;
    EXPECT_EQ(other.out, "\nBegin to Verify fw!\r\nVerify fw fail!\r\n" + Prompt());
    EXPECT_TRUE(Otp() == programmed);
}

// Without a terminal the space question takes its default No: nothing at all is programmed.
TEST_F(OtpLine, WriteRefusedAtTheSpaceQuestionLeavesTheOtpAsItWas) {
    std::string otp(kOtpSize, '\0');
    PutVd(otp, 0, 0, 16224 - 5000, 0x55);
    WriteBytes(m_state / "otp.bin", otp);
    WriteBytes(m_dir / "work" / "otp_fw.bin", OtpImage(1200));

    const RunResult write = Tool({"-f", "-write", "otp_fw.bin"});

    EXPECT_EQ(write.status, 1) << write.out << write.err;
    EXPECT_NE(write.out.find("OTP Code Size Less than 5K"), std::string::npos) << write.out;
    EXPECT_NE(write.out.find("Write fw fail!\r\n"), std::string::npos) << write.out;
    EXPECT_TRUE(Otp() == otp);
}

// A chip pulled in the middle of an OTP block: the next write records the cut-off block as a
// failed one and programs the image behind it; the dump gives the new image.
TEST_F(OtpLine, WriteCutOffByAnUnplugIsContinuedByTheNextWrite) {
    const std::string image = OtpImage(1200);
    WriteBytes(m_dir / "work" / "otp_fw.bin", image);
    WriteBytes(m_state / "chip.ini",
               "[chip]\nmemory = otp\nreenum_ms = 20\n[faults]\n"
               "otp_unplug_after = 1\n");
    const RunResult cut = Tool({"-f", "-write", "otp_fw.bin"});
    ASSERT_EQ(cut.status, 1) << cut.out << cut.err;
    ASSERT_NE(Otp(), std::string(kOtpSize, '\0')) << "part of the block was programmed";

    WriteBytes(m_state / "chip.ini", "[chip]\nmemory = otp\nreenum_ms = 20\n");
    const RunResult write = Tool({"-f", "-write", "otp_fw.bin"});
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_NE(write.out.find("An interrupted OTP write was recorded as a failed block"),
              std::string::npos)
        << write.out;
    const RunResult dump = Tool({"-f", "-dumpotp", "otp_dump.bin"});
    EXPECT_EQ(dump.status, 0) << dump.out << dump.err;
    EXPECT_TRUE(ReadBytes(m_dir / "work" / "otp_dump.bin") == image);
}

// Bytes left behind the newest block, outside the code block's first 256 bytes but where the
// configuration block would start: the download is refused before its first byte, so the chip
// never boots new code with its old configuration.
TEST_F(OtpLine, StrayBytesWhereTheSecondBlockGoesRefuseTheWholeWrite) {
    const std::string image = OtpImage(1200);
    std::string otp = ProgrammedOtp(OtpImage(100), 100);
    const std::size_t used = 0xC0 + 0x60;  // generous: behind both blocks of the small image
    const std::size_t codeBlock = 15 + 1200 + 8;
    otp.replace(used + codeBlock + 40, 8, std::string(8, '\x5C'));
    WriteBytes(m_state / "otp.bin", otp);
    WriteBytes(m_dir / "work" / "otp_fw.bin", image);

    const RunResult write = Tool({"-f", "-write", "otp_fw.bin"});

    EXPECT_EQ(write.status, 1) << write.out << write.err;
    EXPECT_NE(write.out.find("Data behind the last OTP block"), std::string::npos) << write.out;
    EXPECT_TRUE(Otp() == otp);
}

// An interrupted block and two free entries: recording the interrupted block would take one of
// them, so the two blocks cannot both be recorded; nothing is written and the reason is given.
TEST_F(OtpLine, InterruptedBlockWithTwoFreeEntriesRefusesTheWholeWrite) {
    std::string otp(kOtpSize, '\0');
    for (int i = 0; i < 13; ++i)
        PutVd(otp, i, 0, 0, 0xFF);
    PutVd(otp, 13, 0, 0x100, 0x55);
    otp.replace(0, 0x40, std::string(0x40, '\x21'));
    std::string cut(0x80, '\x33');
    cut[0] = '\x60';
    cut[1] = '\xA5';
    cut[3] = '\x00';
    cut[4] = '\x01';  // declares 0x100 bytes, 0x80 of them programmed
    otp.replace(0x100, cut.size(), cut);
    WriteBytes(m_state / "otp.bin", otp);
    WriteBytes(m_dir / "work" / "otp_fw.bin", OtpImage(600));

    const RunResult write = Tool({"-f", "-write", "otp_fw.bin"});

    EXPECT_EQ(write.status, 1) << write.out << write.err;
    EXPECT_NE(write.out.find("No Available VD Block!"), std::string::npos) << write.out;
    EXPECT_TRUE(Otp() == otp);
}

// A transfer refused near the end of the write, after the last block went in: the write reads
// its newest blocks once more and passes when they equal the image (saying so), so no retry
// spends the OTP again; a failure that leaves the image not in place stays a failure.
TEST_F(OtpLine, FailureAfterTheImageWasInPlacePassesWithTheDumpEqualToTheImage) {
    const std::string image = OtpImage(600);
    WriteBytes(m_dir / "work" / "otp_fw.bin", image);
    const fs::path tally = m_dir / "tally.txt";
    const RunResult whole =
        RunWith({"-f", "-write", "otp_fw.bin"},
                {{"UAFW_SIM", m_state.string()}, {"UAFW_SIM_TALLY", tally.string()}});
    ASSERT_EQ(whole.status, 0) << whole.out;
    const std::string line = ReadBytes(tally);
    const std::size_t at = line.find(" total=");
    ASSERT_NE(at, std::string::npos) << line;
    const auto transfers = static_cast<std::uint32_t>(std::stoul(line.substr(at + 7)));

    int keptAfterFailure = 0;
    for (std::uint32_t n = transfers - 8; n <= transfers; ++n) {
        SCOPED_TRACE("refused transfer " + std::to_string(n));
        WriteBytes(m_state / "otp.bin", std::string(kOtpSize, '\0'));
        WriteBytes(m_state / "chip.ini",
                   "[chip]\nmemory = otp\nreenum_ms = 20\n[faults]\n"
                   "fail_transfer = " +
                       std::to_string(n) + "\nfail_code = 31\n");
        const RunResult write = Tool({"-f", "-write", "otp_fw.bin"});
        WriteBytes(m_state / "chip.ini", "[chip]\nmemory = otp\nreenum_ms = 20\n");
        const RunResult dump = Tool({"-f", "-dumpotp", "otp_dump.bin"});
        const bool inPlace =
            dump.status == 0 && ReadBytes(m_dir / "work" / "otp_dump.bin") == image;
        if (write.status == 0) {
            EXPECT_TRUE(inPlace);
        } else {
            EXPECT_FALSE(inPlace) << write.out;
        }
        if (write.out.find("failed after the image was in place") != std::string::npos)
            ++keptAfterFailure;
    }
    EXPECT_GT(keptAfterFailure, 0);
}

TEST_F(OtpLine, DetectWithoutItsImageFileFails) {
    const RunResult detect = Tool({"-f", "-detect", "missing.bin"});

    EXPECT_EQ(detect.status, 1) << detect.out << detect.err;
    EXPECT_EQ(detect.out, "\nLoad File Data Fail!\nGet IC Info Fail\n" + Prompt());
    EXPECT_EQ(ResultTail(), "fail");
}

// Programmed OTP bits cannot be cleared: an erase of an OTP chip, with or without its image,
// says so, fails and leaves the OTP as it was.
TEST_F(OtpLine, EraseIsRefusedWithItsReason) {
    const std::string image = OtpImage(900);
    const std::string otp = ProgrammedOtp(image, 900);
    WriteBytes(m_state / "otp.bin", otp);
    WriteBytes(m_dir / "work" / "otp_fw.bin", image);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-f", "-erase"}, {"-f", "-erase", "otp_fw.bin"}}) {
        const RunResult erase = Tool(args);
        EXPECT_EQ(erase.status, 1) << erase.out << erase.err;
        EXPECT_EQ(erase.out,
                  "\nBegin to Erase!\r\nAn OTP cannot be erased\r\nErase fail!\r\n" + Prompt());
        EXPECT_EQ(ResultTail(), "fail");
        EXPECT_TRUE(Otp() == otp);
    }
}

// The result line names the device also when the flow object was made anew for the OTP.
TEST_F(OtpLine, BurnResultNamesTheDeviceManufacturer) {
    const std::string image = OtpImage(900);
    WriteBytes(m_dir / "work" / "otp_fw.bin", image);
    const RunResult write = LineTool({"-f", "-write", "otp_fw.bin"});
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_NE(BurnResult().find("Tavenic,                   Pass,    0:\r\n"), std::string::npos)
        << BurnResult();
}

}  // namespace
