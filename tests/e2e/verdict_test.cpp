// SPDX-License-Identifier: MIT
// The verdict a production line reads: a command line the tool cannot take never touches the
// chip, a failed run never exits 0, and a verdict that cannot be recorded is a failure.
#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

// Each test starts on a chip with flash memory and two work files of the same 'A' pattern, one
// named fw.bin and one fw.rfw. Because both files exist, a run that is turned away fails on its
// command line and not on a missing file.
class Verdict : public uafw_e2e::ChipRun {
protected:
    // The base SetUp runs first, so the chip description and the work files are laid over the base
    // fixture's state and not overwritten by it.
    void SetUp() override {
        ChipRun::SetUp();
        UseChip("[chip]\ntype = KSC7050\nmemory = flash\nreenum_ms = 20\n");
        WriteBytes(m_dir / "work" / "fw.bin", TestImage('A'));
        WriteBytes(m_dir / "work" / "fw.rfw", TestImage('A'));
    }
    // Every memory file of the chip, joined.
    std::string Memories() const {
        // One string comparison then covers all three memories. The '|' separators stop bytes that
        // move from one file into the next from comparing equal: "ab" and "" joined bare match "a"
        // and "b" joined bare.
        return Memory("spi.bin") + "|" + Memory("eeprom.bin") + "|" + Memory("otp.bin");
    }
};

// A misspelt or misplaced keyword must never turn into a write of some image: the chip's
// memories stay byte-identical.
TEST_F(Verdict, MisspeltOrMisplacedKeywordsNeverTouchTheChip) {
    // A real write of a different pattern ('z') goes first, so the chip holds an image that is not
    // fw.bin's 'A'. Any command line below that was wrongly taken as a write of fw.bin would then
    // change Memories().
    WriteBytes(m_dir / "work" / "old.bin", TestImage('z'));
    ASSERT_EQ(Tool({"-f", "-write", "old.bin"}).status, 0);
    const std::string before = Memories();
    // The cases are a misspelt keyword, a keyword before -f, a double-dash keyword, an unknown
    // keyword, a misspelt dump keyword with an output file, no keyword at all, a keyword after the
    // file, two keywords, and a keyword that takes no file given one.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-f", "-verfy", "fw.bin"},
                                               {"-verify", "-f", "fw.bin"},
                                               {"-f", "--verify", "fw.bin"},
                                               {"-f", "-versoin"},
                                               {"-f", "-dumpspl", "out.bin"},
                                               {"-f", "fw.bin"},
                                               {"-f", "fw.rfw", "-verify"},
                                               {"-f", "-write", "-verify", "fw.bin"},
                                               {"-f", "-version", "fw.bin"}}) {
        const RunResult r = Tool(args);
        // Exit status 2 marks a command line that was refused; the tests below expect 1 for a run
        // that reached the chip and failed.
        EXPECT_EQ(r.status, 2) << args[1] << " " << args[2];
        // The usage text goes to stderr only, so stdout stays empty for a refused command line.
        EXPECT_EQ(r.out, "") << args[2];
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
        // A refused command line still leaves "fail" in the result file, so a line that reads only
        // that file sees the failure.
        EXPECT_EQ(ReadBytes(ResultTxt()), "fail") << args[2];
        EXPECT_TRUE(Memories() == before) << args[2];
    }
    // The misspelt dump keyword with an output name never creates that file.
    EXPECT_FALSE(fs::exists(m_dir / "work" / "out.bin"));
}

// The chip carries only an id and no type. The test name states that no chip description knows it,
// so the write must fail with exit 1 and leave every memory unchanged.
TEST_F(Verdict, ChipNoDescriptionKnowsFailsWithExitOne) {
    WriteBytes(m_state / "chip.ini", "[chip]\nid = 0x5A11\nreenum_ms = 20\n");
    Tool({"-f", "-version"});  // creates the chip's memory files
    const std::string before = Memories();
    // This guards the comparison below: without memory files, both sides would be empty strings
    // and the test would pass without checking anything.
    ASSERT_FALSE(Memory("spi.bin").empty());
    // The write is tried with a file name and without one, and both must end the same way.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-f", "-write", "fw.bin"}, {"-f", "-write"}}) {
        const RunResult r = Tool(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // Either of two failure texts is accepted, depending on where the flow stops.
        EXPECT_TRUE(r.out.find("Write fw fail!") != std::string::npos ||
                    r.out.find("Get IC Info Fail") != std::string::npos)
            << r.out;
        // The verdict at the end of the result file is "fail" even though the tool printed its own
        // failure text.
        EXPECT_EQ(ResultTail(), "fail");
        EXPECT_TRUE(Memories() == before);
    }
}

TEST_F(Verdict, ResultTxtThatCannotBeWrittenFailsTheRun) {
    // With a directory at the result file's path, the verdict cannot be recorded. The write itself
    // may succeed, yet the run must exit 1 and name that path on stderr.
    fs::create_directories(ResultTxt());  // nothing can create a file of that name
    const RunResult r = Tool({"-f", "-write", "fw.bin"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot write " + ResultTxt().string()), std::string::npos) << r.err;
}

TEST_F(Verdict, BurnResultThatCannotBeWrittenFailsTheRun) {
    // A directory, holding an entry of its own, takes the place of burn_result.txt in the work
    // directory, so the line tool cannot write its result file there.
    fs::create_directories(m_dir / "work" / "burn_result.txt" / "x");
    const RunResult r = LineTool({"-f", "-write", "fw.bin"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot write " + (m_dir / "work" / "burn_result.txt").string()),
              std::string::npos)
        << r.err;
}

// UAFW_RESULT_DIR moves Result.txt into the given directory, and the default result path must then
// not be created.
TEST_F(Verdict, ResultDirectoryFromTheEnvironment) {
    const fs::path results = m_dir / "results";
    fs::create_directories(results);
    const RunResult r =
        RunWith({"-f", "-write", "fw.bin"},
                {{"UAFW_SIM", m_state.string()}, {"UAFW_RESULT_DIR", results.string()}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string result = ReadBytes(results / "Result.txt");
    // The expected file holds each log line ended by CRLF, then the prompt, then the bare verdict
    // with no line end.
    EXPECT_EQ(result, "Begin to Write fw!\r\nWrite fw pass!\r\n" + Prompt() + "pass");
    EXPECT_FALSE(fs::exists(ResultTxt()));
}

// With the identity list on (the built-in settings), "-d n" starts the search at position n.
TEST_F(Verdict, DevicePositionHoldsWithTheIdentityList) {
    // A second simulated chip gets its own state directory. UAFW_SIM takes both directories joined
    // by ':', in that order.
    const fs::path second = m_dir / "chip2";
    fs::create_directories(second);
    WriteBytes(m_state / "chip.ini", "[chip]\ntype = KSC7050\nport = 1\nreenum_ms = 20\n");
    WriteBytes(second / "chip.ini", "[chip]\ntype = KSC7050\nport = 2\nreenum_ms = 20\n");
    const std::string both = m_state.string() + ":" + second.string();
    // "-d 1" counts from zero, so the image must land on the second chip's port.
    const RunResult r = RunWith({"-f", "-write", "fw.bin", "-d", "1"}, {{"UAFW_SIM", both}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string image = TestImage('A');
    EXPECT_TRUE(ReadBytes(second / "spi.bin").substr(0, image.size()) == image);
    // The first chip's first 64 KiB stay all 0xFF (erased), which shows it was not written.
    EXPECT_TRUE(Memory("spi.bin").substr(0, 0x10000) == std::string(0x10000, '\xFF'));

    // Position 2 lies past the two chips, so the run exits 1 with the not-found text.
    const RunResult none = RunWith({"-f", "-erase", "-d", "2"}, {{"UAFW_SIM", both}});
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find("Cannot find Tavenic USB Audio!\n"), std::string::npos) << none.out;
}

}  // namespace
