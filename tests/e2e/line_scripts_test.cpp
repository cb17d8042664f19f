// SPDX-License-Identifier: MIT
// The program as a production line's scripts use it: arguments from variables that may be empty,
// serial numbers, verdict files that cannot be written, one process per chip sharing a result
// directory, a chip that leaves the bus, a blank chip. Checked in the chips' memory files and
// transfer tallies, Result.txt, burn_result.txt, DebugLog.txt, the console and the exit status.
#include <atomic>
#include <thread>

#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunCaught;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

constexpr const char* kChip = "[chip]\ntype = KSC7050\nreenum_ms = 20\n";

// The tally keys of transfers that change a chip: a run that touched nothing has none of them.
constexpr const char* kChangingTransfers[] = {
    "flash_program=", "flash_erase=", "flash_sr_write=", "eeprom_write=",
    "otp_write=",     "reset=",       "reg_write="};

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class LineScript : public uafw_e2e::ChipRun {
protected:
    void SetUp() override {
        ChipRun::SetUp();
        UseChip(kChip);
        m_image = TestImage('L');
        WriteBytes(m_dir / "work" / "fw.bin", m_image);
    }
    // Every memory file of the chip, joined.
    std::string Memories() const {
        return Memory("spi.bin") + "|" + Memory("eeprom.bin") + "|" + Memory("otp.bin");
    }
    // Runs `program` against the chip with its transfer tally kept in `m_tally`.
    RunResult TalliedRun(const char* program, const std::vector<std::string>& args) {
        const fs::path tally = m_dir / "tally.txt";
        fs::remove(tally);
        UseProgram(program);
        RunResult r =
            RunWith(args, {{"UAFW_SIM", m_state.string()}, {"UAFW_SIM_TALLY", tally.string()}});
        UseProgram(UAFWTOOL_PATH);
        m_tally = ReadBytes(tally);
        return r;
    }
    // The count of one tally key ("flash_program=") of the last tallied run.
    long TallyOf(const std::string& key) const {
        const auto at = m_tally.find(" " + key);
        return at == std::string::npos ? -1 : std::stol(m_tally.substr(at + 1 + key.size()));
    }
    // The chip's memories are as `before` and no changing transfer reached it.
    void ExpectNothingTouched(const std::string& before, const std::string& what) {
        EXPECT_TRUE(Memories() == before) << what << ": a memory file changed";
        for (const char* key : kChangingTransfers)
            EXPECT_EQ(TallyOf(key), 0) << what << ": " << key << " in " << m_tally;
    }

    std::string m_image;
    std::string m_tally;
};

// ---- an empty argument is a file that cannot be read ------------------------------------

TEST_F(LineScript, EmptyImageArgumentFailsWithNothingTouched) {
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    const std::string before = Memories();
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-f", "-write", ""},
                                               {"-f", "-erase", ""},
                                               {"-f", "-verify", ""},
                                               {"-f", "-detect", ""},
                                               {"-f", "-write", "", "-d", "0"}}) {
        const RunResult r = TalliedRun(UAFWTOOL_PATH, args);
        EXPECT_EQ(r.status, 1) << args[1] << r.out << r.err;
        EXPECT_NE(r.out.find("Load File Data Fail!"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" pass!"), std::string::npos) << r.out;
        EXPECT_EQ(ResultTail(), "fail") << args[1];
        ExpectNothingTouched(before, args[1]);
    }
    // The image is still the one written, not the built-in one.
    EXPECT_TRUE(Memory("spi.bin").substr(0, m_image.size()) == m_image);
}

// ---- -sn ----------------------------------------------------------------------------------

TEST_F(LineScript, SerialNumberRefusalsTouchNothing) {
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    const std::string before = Memories();
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {UAFWTOOL_PATH,
         {"-f", "-write", "fw.bin", "-sn", "ABC123"},
         "this build does not write serial numbers: -sn needs the SaveSN setting"},
        {UAFWTOOL_PATH,
         {"-f", "-write", "-sn", "ABC123"},
         "this build does not write serial numbers: -sn needs the SaveSN setting"},
        {UAFWTOOL_SN_PATH,
         {"-f", "-write", "fw.bin", "-sn",
          "M\xC3\xBC"
          "ller"},
         "the serial number must be printable ASCII characters"},
        {UAFWTOOL_SN_PATH, {"-f", "-write", "fw.bin", "-sn", "-verify"}, "not '-verify'"},
        {UAFWTOOL_SN_PATH, {"-f", "-write", "-sn", "-d"}, "not '-d'"},
    };
    for (const Case& c : cases) {
        WriteBytes(ResultTxt(), "pass");
        const RunResult r = TalliedRun(c.program, c.args);
        EXPECT_EQ(r.status, 2) << c.reason << r.out << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadBytes(ResultTxt()), "fail");
        // A refused command line opens no device at all.
        EXPECT_EQ(TallyOf("total="), 0) << c.reason << ": " << m_tally;
        ExpectNothingTouched(before, c.reason);
    }
}

// The usage line's form without an image: the built-in image with that serial number.
TEST_F(LineScript, WriteWithoutImageTakesTheSerialNumber) {
    ASSERT_EQ(Tool({"-f", "-erase"}).status, 0);
    const RunResult r = SerialTool({"-f", "-write", "-sn", "ABC123"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Write fw pass!"), std::string::npos) << r.out;
    const std::string flash = Memory("spi.bin");
    const std::string builtin = ReadBytes(UAFW_BUILTIN_IMAGE_DIR "/3023.bin");
    EXPECT_TRUE(flash.substr(0, 0xF000) == builtin.substr(0, 0xF000));
    EXPECT_NE(flash.substr(0xF000, 0x1000).find("ABC123"), std::string::npos);
}

// ---- one verdict in every file --------------------------------------------------------------

// A verdict file that cannot be written refuses the run before the chip is touched; every file
// that can be written says fail.
TEST_F(LineScript, UnwritableBurnResultFailsEveryFileAlike) {
    fs::create_directory(m_dir / "work" / "burn_result.txt");
    const RunResult r = LineTool({"-f", "-write", "fw.bin"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("Write fw pass!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("burn_result"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("cannot write " + (m_dir / "work" / "burn_result.txt").string()),
              std::string::npos)
        << r.err;
    const std::string result = ReadBytes(ResultTxt());
    EXPECT_EQ(result.find("pass"), std::string::npos) << result;
    EXPECT_EQ(ResultTail(), "fail");
}

TEST_F(LineScript, UnwritableResultTxtLeavesAFailLine) {
    const RunResult r = VariantTool(UAFWTOOL_LINE_PATH, {"-f", "-write", "fw.bin"}, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    UseProgram(UAFWTOOL_LINE_PATH);
    const RunResult failed =
        RunWith({"-f", "-write", "fw.bin"},
                {{"UAFW_SIM", m_state.string()}, {"UAFW_RESULT_DIR", "/nonexistent/uafw"}});
    UseProgram(UAFWTOOL_PATH);
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_NE(failed.err.find("cannot write /nonexistent/uafw/Result.txt"), std::string::npos)
        << failed.err;
    const std::string burn = BurnResult();
    EXPECT_EQ(Count(burn, "Pass,    0:\r\n"), 1u) << burn;
    EXPECT_EQ(Count(burn, "Fail,    1:\r\n"), 1u) << burn;
}

// A run that cannot open its chip still leaves its line, with the failure.
TEST_F(LineScript, FailedDeviceOpenWritesItsBurnResultLine) {
    UseChip("[chip]\nattached = 0\n");
    const RunResult r = LineTool({"-f", "-write", "fw.bin"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string burn = BurnResult();
    EXPECT_EQ(Count(burn, "Fail,    41511:\r\n"), 1u) << burn;
    EXPECT_EQ(ResultTail(), "fail");
}

// ---- two processes, one result directory ------------------------------------------------

// Two chips on two ports, one process per chip, one Result.txt: every read of it while they run
// is one run's text (or the start of it), never a mix; burn_result.txt gets one whole line per
// run under one header.
TEST_F(LineScript, ParallelRunsNeverMixResultTxt) {
    const fs::path chip1 = m_dir / "chip1";
    const fs::path chip2 = m_dir / "chip2";
    for (const auto& [dir, port] : {std::pair{chip1, 1}, std::pair{chip2, 2}}) {
        fs::create_directories(dir);
        WriteBytes(dir / "chip.ini",
                   "[chip]\ntype = KSC7050\nreenum_ms = 20\nport = " + std::to_string(port) + "\n");
    }
    UseProgram(UAFWTOOL_LINE_PATH);
    ASSERT_EQ(
        RunWith({"-f", "-write", "fw.bin", "-port", "1-1"}, {{"UAFW_SIM", chip1.string()}}).status,
        0);
    ASSERT_EQ(
        RunWith({"-f", "-write", "fw.bin", "-port", "1-2"}, {{"UAFW_SIM", chip2.string()}}).status,
        0);
    const std::string prompt = m_dir.string() + ">";
    const std::string verifyText = "Begin to Verify fw!\r\nVerify fw pass!\r\n" + prompt + "pass";
    const std::string versionText = "Begin to Get FW Ver!\r\nCurrent FW Version: ";
    fs::remove(m_dir / "work" / "burn_result.txt");
    fs::remove(ResultTxt());

    // Result.txt is one run's text: empty, a beginning of the verify run's text, or the version
    // run's text (whose version part is not known here) with at most one verdict at its end.
    auto whole = [&](const std::string& text) {
        if (text.find('\0') != std::string::npos || Count(text, "Begin to") > 1)
            return false;
        if (verifyText.compare(0, text.size(), text) == 0)
            return true;
        if (text.size() <= versionText.size())
            return versionText.compare(0, text.size(), text) == 0;
        return text.rfind(versionText, 0) == 0 && Count(text, "pass") + Count(text, "fail") <= 1 &&
               Count(text, "\r\n") <= 2;
    };
    std::atomic<bool> running{true};
    std::atomic<int> reads{0};
    std::atomic<int> mixed{0};
    std::string firstMixed;
    std::thread reader([&] {
        while (running.load()) {
            const std::string text = ReadBytes(ResultTxt());
            ++reads;
            if (!whole(text) && mixed++ == 0)
                firstMixed = text;
        }
    });
    // Each process keeps its console output apart; both work in the one "work" directory, where
    // burn_result.txt lies.
    const fs::path out1 = m_dir / "p1";
    const fs::path out2 = m_dir / "p2";
    for (const fs::path& out : {out1, out2}) {
        fs::create_directories(out);
        fs::create_directory_symlink(m_dir / "work", out / "work");
    }
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        RunResult r1;
        std::thread second([&] {
            r1 = RunCaught(out1,
                           {m_tool.string(), "-f", "-verify", (m_dir / "work" / "fw.bin").string(),
                            "-port", "1-1"},
                           {"UAFW_LOG"},
                           {{"UAFW_SIM", chip1.string()}, {"UAFW_RESULT_DIR", m_dir.string()}});
        });
        const RunResult r2 =
            RunCaught(out2, {m_tool.string(), "-f", "-version", "-port", "1-2"}, {"UAFW_LOG"},
                      {{"UAFW_SIM", chip2.string()}, {"UAFW_RESULT_DIR", m_dir.string()}});
        second.join();
        ASSERT_EQ(r1.status, 0) << round << r1.out << r1.err;
        ASSERT_EQ(r2.status, 0) << round << r2.out << r2.err;
        const std::string result = ReadBytes(ResultTxt());
        EXPECT_TRUE(result == verifyText || (result.rfind(versionText, 0) == 0 &&
                                             result.substr(result.size() - 4) == "pass"))
            << round << ": " << result;
    }
    running.store(false);
    reader.join();
    UseProgram(UAFWTOOL_PATH);
    EXPECT_EQ(mixed.load(), 0) << "first mixed read: " << firstMixed;
    EXPECT_GT(reads.load(), kRounds);
    // No temporary file of Result.txt is left behind.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().filename().string().find(".Result.txt."), std::string::npos)
            << entry.path();
    // One header, then one whole line per run.
    const std::string burn = BurnResult();
    EXPECT_EQ(Count(burn, "Update date"), 1u) << burn;
    EXPECT_EQ(Count(burn, "Pass,    0:\r\n"), static_cast<std::size_t>(2 * kRounds)) << burn;
    EXPECT_EQ(Count(burn, "\r\n"), static_cast<std::size_t>(2 + 2 * kRounds)) << burn;
}

// ---- -port ----------------------------------------------------------------------------------

TEST_F(LineScript, PortPathIsMatchedAsAPath) {
    UseChip("[chip]\ntype = KSC7050\nreenum_ms = 20\nport = 2\n");
    const RunResult r = Tool({"-f", "-write", "fw.bin", "-port", "01-02"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Memory("spi.bin").substr(0, m_image.size()) == m_image);
    const std::string before = Memories();
    for (const char* bad : {"1-2x", "1-", "1-2.", "1-0002", "1-0"}) {
        const RunResult refused = TalliedRun(UAFWTOOL_PATH, {"-f", "-erase", "-port", bad});
        EXPECT_EQ(refused.status, 2) << bad;
        ExpectNothingTouched(before, bad);
    }
}

// ---- a chip that leaves the bus -----------------------------------------------------------

TEST_F(LineScript, VanishedChipIsNamedAsGone) {
    // Early in the open (it used to say "The Vid/Pid does not Match!") and in the middle of the
    // write (it used to say what failed first).
    for (int after : {5, 40}) {
        UseChip(std::string(kChip) + "[faults]\nunplug_after = " + std::to_string(after) + "\n");
        fs::remove(m_state / "spi.bin");
        const RunResult r = Tool({"-f", "-write", "fw.bin"});
        EXPECT_EQ(r.status, 1) << after;
        EXPECT_NE(r.err.find("uafwtool: No USB Audio"), std::string::npos) << after << r.err;
        EXPECT_EQ(r.err.find("41714"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Firmware is not for the device"), std::string::npos) << r.err;
        const std::string result = ReadBytes(ResultTxt());
        EXPECT_NE(result.find("No USB Audio\r\n"), std::string::npos) << after << result;
        EXPECT_EQ(ResultTail(), "fail");
    }
    // A chip that stays attached is not called gone.
    UseChip(std::string(kChip) +
            "[faults]\nfail_opcode = 0xC3\nfail_request = 0x30\nfail_times = 1000\n");
    const RunResult fault = Tool({"-f", "-write", "fw.bin"});
    EXPECT_EQ(fault.status, 1);
    EXPECT_NE(fault.err.find("Disable Write Protect Fail! (41710)"), std::string::npos)
        << fault.err;
    EXPECT_EQ(fault.err.find("No USB Audio"), std::string::npos) << fault.err;
}

// ---- -version on a blank chip -----------------------------------------------------------------

TEST_F(LineScript, VersionOfABlankChipIsNoFirmware) {
    UseChip("[chip]\ntype = KSC7050\nnew_flash = erased\nreenum_ms = 20\n");
    const RunResult r = Tool({"-f", "-version"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Current FW Version: no firmware (ROM loader)!"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("B.BBB"), std::string::npos) << r.out;
    EXPECT_EQ(ResultTail(), "fail");
    // Once the chip holds firmware its version passes.
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    const RunResult written = Tool({"-f", "-version"});
    EXPECT_EQ(written.status, 0) << written.out << written.err;
    EXPECT_EQ(written.out.find("no firmware"), std::string::npos) << written.out;
}

// ---- smaller ---------------------------------------------------------------------------------

TEST_F(LineScript, FailingWriteLeavesItsReasonsInDebugLog) {
    UseChip(std::string(kChip) +
            "[faults]\nfail_opcode = 0xC3\nfail_request = 0x30\nfail_times = 1000\n");
    const RunResult r = VariantTool(UAFWTOOL_DEBUGLOG_PATH, {"-f", "-write", "fw.bin"}, "");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string log = ReadBytes(m_dir / "DebugLog.txt");
    EXPECT_NE(log.find("Disable Write Protect Fail! (41710)"), std::string::npos) << log;
}

TEST_F(LineScript, UsageNamesTheShortHelp) {
    const RunResult r = Run({"-x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("uafwtool -h | --help | --version"), std::string::npos) << r.err;
}

}  // namespace
