// SPDX-License-Identifier: MIT
// The program as a plain user meets it once installed: the result files' place and the check that
// they can be written before any chip is touched, a device the system refuses to open, the notice
// of virtual chips, the read-only chip list, and the image from standard input or built in.
#include <pty.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunCaught;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Fixture for the installed-program tests: each test starts with a KSC7050 chip whose flash holds
// image 'A' (kept in m_old) and a work/fw.bin holding image 'B', so any run that really wrote
// would leave the flash no longer starting with m_old.
class InstalledRun : public uafw_e2e::ChipRun {
protected:
    void SetUp() override {
        ChipRun::SetUp();
        UseChip("[chip]\ntype = KSC7050\nreenum_ms = 20\n");
        m_old = TestImage('A');
        WriteBytes(m_state / "spi.bin", m_old);
        WriteBytes(m_dir / "work" / "fw.bin", TestImage('B'));
    }
    // A run with the chip's transfer tally kept; `total` is its count (0 when none was made).
    RunResult Counted(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                      std::uint32_t& total) {
        const fs::path tally = m_dir / "tally.txt";
        // The tally file is removed first so a count left by an earlier run is never read back as
        // this run's.
        fs::remove(tally);
        env["UAFW_SIM"] = m_state.string();
        env["UAFW_SIM_TALLY"] = tally.string();
        RunResult r = RunWith(args, env);
        const std::string line = ReadBytes(tally);
        // The tally line carries " total=N"; at + 7 skips those seven characters, so for "...
        // total=12" stoul reads 12 and stops at the first non-digit.
        const std::size_t at = line.find(" total=");
        total = at == std::string::npos
                    ? 0
                    : static_cast<std::uint32_t>(std::stoul(line.substr(at + 7)));
        return r;
    }
    // The flash still starts with the image it held before the run (the chip keeps the whole
    // flash in its file, the image padded with erased bytes).
    bool HoldsOld() const { return Memory("spi.bin").substr(0, m_old.size()) == m_old; }
    std::string m_old;
};

TEST_F(InstalledRun, UnwritableResultPlaceEndsTheRunBeforeAnyDeviceAccess) {
    const fs::path missing = m_dir / "no-such-dir";
    // Preset to 99 so that the expected 0 proves Counted overwrote it, rather than the value being
    // left as it started.
    std::uint32_t transfers = 99;
    const RunResult r =
        Counted({"-f", "-write", "fw.bin"}, {{"UAFW_RESULT_DIR", missing.string()}}, transfers);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "uafwtool: cannot write " + (missing / "Result.txt").string() +
                               ": No such file or directory"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "set UAFW_RESULT_DIR")) << r.err;
    EXPECT_FALSE(Has(r.out, "Write fw")) << r.out;
    EXPECT_EQ(transfers, 0u);
    EXPECT_TRUE(HoldsOld());
}

// Uses the line build against a work/burn_result.txt that is a directory; the run must fail with
// "Is a directory", make no transfer and leave flash as m_old.
TEST_F(InstalledRun, UnwritableBurnResultOfALineBuildEndsTheRunBeforeAnyDeviceAccess) {
    // The line build writes burn_result.txt in the current directory; a directory of that name
    // cannot be written.
    fs::create_directories(m_dir / "work" / "burn_result.txt");
    UseProgram(UAFWTOOL_LINE_PATH);
    std::uint32_t transfers = 99;
    const RunResult r = Counted({"-f", "-write", "fw.bin"}, {}, transfers);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "cannot write " + (m_dir / "work" / "burn_result.txt").string() +
                               ": Is a directory"))
        << r.err;
    EXPECT_EQ(transfers, 0u);
    EXPECT_TRUE(HoldsOld());
}

// The first run names UAFW_RESULT_DIR beside the arguments and sets only UAFW_SIM and UAFW_LOG;
// Result.txt and Log.txt are expected in work, the current directory, and never beside the copied
// binary.
TEST_F(InstalledRun, InstalledCopyWritesItsResultFilesInTheCurrentDirectory) {
    // A copy installed under a staged root's usr/bin, as the package lays it out.
    const fs::path bin = m_dir / "root" / "usr" / "bin";
    fs::create_directories(bin);
    fs::copy_file(m_tool, bin / "uafwtool");
    // std::filesystem::permissions replaces the mode by default, so the copy ends up readable,
    // writable and executable by its owner only.
    fs::permissions(bin / "uafwtool", fs::perms::owner_all);
    const RunResult r =
        RunCaught(m_dir, {(bin / "uafwtool").string(), "-f", "-write", "fw.bin"},
                  {"UAFW_RESULT_DIR"}, {{"UAFW_SIM", m_state.string()}, {"UAFW_LOG", "1"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(m_dir / "work" / "Result.txt"));
    EXPECT_TRUE(fs::exists(m_dir / "work" / "Log.txt"));
    EXPECT_FALSE(fs::exists(bin / "Result.txt"));
    EXPECT_FALSE(fs::exists(bin / "Log.txt"));
    const std::string result = ReadBytes(m_dir / "work" / "Result.txt");
    // The size guard keeps substr in range: for a 120-byte file it takes substr(116), the last
    // four bytes, and a file under four bytes is compared whole and cannot equal "pass".
    EXPECT_EQ(result.substr(result.size() < 4 ? 0 : result.size() - 4), "pass");
    // UAFW_RESULT_DIR names the place for an installed copy too.
    const fs::path results = m_dir / "results";
    fs::create_directories(results);
    const RunResult named =
        RunCaught(m_dir, {(bin / "uafwtool").string(), "-f", "-verify", "fw.bin"}, {},
                  {{"UAFW_SIM", m_state.string()}, {"UAFW_RESULT_DIR", results.string()}});
    EXPECT_EQ(named.status, 0) << named.out << named.err;
    EXPECT_TRUE(fs::exists(results / "Result.txt"));
    EXPECT_FALSE(fs::exists(bin / "Result.txt"));
}

// Run from the test's own program location, the results are expected at ResultTxt() and not in the
// work directory.
TEST_F(InstalledRun, CopyInItsOwnFolderKeepsItsResultsNextToItself) {
    const RunResult r = Tool({"-f", "-version"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(ResultTxt()));
    EXPECT_FALSE(fs::exists(m_dir / "work" / "Result.txt"));
}

// One refused-open case: `fault` is the open_error value written to chip.ini, `word` is the short
// form expected in Result.txt, and `reason` is the full text expected on the console.
struct Refusal {
    const char* fault;
    const char* word;
    const char* reason;
};

class RefusedOpen : public InstalledRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedOpen, IsNamedWithPortIdentityAndWhatToDo) {
    // port = 2 is what makes the expected message name port 1-2.
    UseChip(std::string("[chip]\ntype = KSC7050\nport = 2\n[faults]\nopen_error = ") +
            GetParam().fault + "\n");
    const RunResult r = Tool({"-f", "-write", "fw.bin"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string what = "cannot open the USB audio device at port 1-2 (1209:7050): ";
    const std::string text = what + GetParam().reason;
    EXPECT_TRUE(Has(r.err, "uafwtool: " + text)) << r.err;
    EXPECT_TRUE(Has(r.out, text)) << r.out;
    // Result.txt holds single bytes: the dash there is a '?'.
    const std::string result = ReadBytes(ResultTxt());
    EXPECT_TRUE(Has(result, what + GetParam().word + " ? ")) << result;
    EXPECT_FALSE(Has(r.out + r.err, "Mismatch")) << r.out << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "does not Match")) << r.out << r.err;
    EXPECT_TRUE(HoldsOld());
    // The programming station's JSON line carries the same reason.
    const RunResult all = Tool({"-f", "-write", "fw.bin", "-all", "-json"});
    EXPECT_EQ(all.status, 1) << all.out << all.err;
    EXPECT_TRUE(Has(all.out, text)) << all.out;
}

// The escape \xE2\x80\x94 in both reasons is the UTF-8 em dash, the dash that Result.txt shows as
// '?'.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedOpen,
    ::testing::Values(
        Refusal{"denied", "permission denied",
                "permission denied \xE2\x80\x94 install the udev rule (docs/hardware.md) or run "
                "as root"},
        Refusal{"busy", "busy", "busy \xE2\x80\x94 another program holds it"}));

// The notice goes to standard error, ends with a newline and names the state directory; with -all
// -json each chip's JSON also carries "virtual":true.
TEST_F(InstalledRun, VirtualChipsSayWhatTheyAre) {
    const RunResult r = Tool({"-f", "-version"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(
        Has(r.err, "uafwtool: using virtual chips from " + m_state.string() + " (UAFW_SIM)\n"))
        << r.err;
    const RunResult all = Tool({"-f", "-verify", "-all", "-json"});
    EXPECT_TRUE(Has(all.out, "\"virtual\":true")) << all.out;
    EXPECT_TRUE(Has(all.err, "using virtual chips from")) << all.err;
}

// The first write takes no image file, so the flash gets the built-in image; a plain verify then
// passes, and after fw.bin (image 'B') is written the same verify must fail.
TEST_F(InstalledRun, VerifyWithoutImageComparesWithTheBuiltInImage) {
    ASSERT_EQ(Tool({"-f", "-write"}).status, 0);
    const RunResult same = Tool({"-f", "-verify"});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_TRUE(Has(same.out, "Verify fw pass!")) << same.out;
    // A chip holding another image fails the same verify.
    ASSERT_EQ(Tool({"-f", "-write", "fw.bin"}).status, 0);
    const RunResult other = Tool({"-f", "-verify"});
    EXPECT_EQ(other.status, 1) << other.out << other.err;
    EXPECT_TRUE(Has(other.out, "Verify fw fail!")) << other.out;
}

TEST_F(InstalledRun, DashReadsTheImageFromStandardInput) {
    WriteBytes(m_dir / "other.bin", TestImage('C'));
    // The image path is passed as $1 and the program as $0 rather than pasted into the command
    // string, so paths need no quoting; exec replaces the shell, so the status seen is the
    // program's own.
    auto piped = [&](const std::string& action, const fs::path& image) {
        return RunCaught(m_dir,
                         {"/bin/sh", "-c", "exec \"$0\" -f " + action + " - < \"$1\"",
                          m_tool.string(), image.string()},
                         {"UAFW_LOG"}, {{"UAFW_SIM", m_state.string()}});
    };
    const RunResult write = piped("-write", m_dir / "work" / "fw.bin");
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    // Only the image's length is compared because the flash file is larger, padded after the
    // image.
    EXPECT_TRUE(Memory("spi.bin").substr(0, TestImage('B').size()) == TestImage('B'));
    EXPECT_EQ(piped("-verify", m_dir / "work" / "fw.bin").status, 0);
    const RunResult wrong = piped("-verify", m_dir / "other.bin");
    EXPECT_EQ(wrong.status, 1) << wrong.out << wrong.err;
    // /dev/null gives an empty standard input, which must fail with "cannot read the image '-'".
    const RunResult empty = piped("-verify", "/dev/null");
    EXPECT_EQ(empty.status, 1) << empty.out << empty.err;
    EXPECT_TRUE(Has(empty.err, "cannot read the image '-'")) << empty.err;
}

// Fixture with four chip directories on ports 1-1 to 1-4, each with serial SN<i>; chip 3 alone
// carries pid 0x9999.
class ChipListRun : public uafw_e2e::ToolRun {
protected:
    void SetUp() override {
        ToolRun::SetUp();
        for (int i = 1; i <= 4; ++i) {
            fs::create_directories(Dir(i));
            // Chip 3 carries an identity the built-in list does not hold.
            WriteBytes(Dir(i) / "chip.ini", "[chip]\ntype = KSC7050\nport = " + std::to_string(i) +
                                                "\nserial = SN" + std::to_string(i) +
                                                (i == 3 ? "\npid = 0x9999" : "") + "\n");
        }
    }
    fs::path Dir(int i) const { return m_dir / ("chip" + std::to_string(i)); }
    // Joins the four directories with ':' into one UAFW_SIM value, e.g.
    // ".../chip1:.../chip2:.../chip3:.../chip4".
    std::string Sim() const {
        std::string dirs;
        for (int i = 1; i <= 4; ++i)
            dirs += (i > 1 ? ":" : "") + Dir(i).string();
        return dirs;
    }
    // Concatenates spi.bin, eeprom.bin and otp.bin of every chip, each followed by '|', so any
    // change in any of the twelve files changes the string.
    std::string Memories() const {
        std::string all;
        for (int i = 1; i <= 4; ++i)
            for (const char* file : {"spi.bin", "eeprom.bin", "otp.bin"})
                all += ReadBytes(Dir(i) / file) + "|";
        return all;
    }
};

TEST_F(ChipListRun, ListsEveryChipWithItsPortAndChangesNothing) {
    // A first look creates the memory files; the listings after it must leave them as they are.
    ASSERT_EQ(RunWith({"-list"}, {{"UAFW_SIM", Sim()}}).status, 0);
    const std::string before = Memories();
    const RunResult r = RunWith({"-list"}, {{"UAFW_SIM", Sim()}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Chips 1, 2 and 4 have the listed identity and are expected as accepted, with port,
    // vid:pid:bcd, maker, product and serial columns.
    for (int i : {1, 2, 4}) {
        const std::string port = "1-" + std::to_string(i);
        EXPECT_TRUE(Has(r.out, port + "  1209:7050:0100  Tavenic  KSC7050 USB Audio  SN" +
                                   std::to_string(i) + "  accepted  KSC7040  firmware "))
            << r.out;
    }
    EXPECT_TRUE(Has(r.out, "boots from SPI flash\n")) << r.out;
    EXPECT_TRUE(Has(r.out,
                    "1-3  1209:9999:0100  Tavenic  KSC7050 USB Audio  SN3  refused: "
                    "identity not in the list\n"))
        << r.out;
    const RunResult json = RunWith({"-list", "-json"}, {{"UAFW_SIM", Sim()}});
    EXPECT_EQ(json.status, 0) << json.out << json.err;
    EXPECT_TRUE(Has(json.out, "{\"port\":\"1-3\",\"vid\":\"0x1209\",\"pid\":\"0x9999\""))
        << json.out;
    EXPECT_TRUE(Has(json.out,
                    "\"accepted\":false,\"reason\":\"identity not in the list\",\"virtual\":true}"))
        << json.out;
    EXPECT_TRUE(Has(json.out, "{\"port\":\"1-1\",")) << json.out;
    EXPECT_TRUE(Has(json.out, "\"accepted\":true,\"chip\":\"KSC7040\"")) << json.out;
    // One JSON object per chip, one per line: four chips give exactly four newlines.
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 4) << json.out;
    EXPECT_TRUE(Memories() == before);
    // A listing writes no result files of either build.
    EXPECT_FALSE(fs::exists(ResultTxt()));
    EXPECT_FALSE(fs::exists(m_dir / "work" / "burn_result.txt"));
}

TEST_F(ChipListRun, NamesAChipThatCannotBeOpened) {
    // The rewritten chip.ini has no serial line; the listing is expected to show 0001 in that
    // column and the refusal reason, while the listing as a whole still exits 0.
    WriteBytes(Dir(2) / "chip.ini",
               "[chip]\ntype = KSC7050\nport = 2\n[faults]\nopen_error = denied\n");
    const RunResult r = RunWith({"-list"}, {{"UAFW_SIM", Sim()}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out,
                    "1-2  1209:7050:0100  Tavenic  KSC7050 USB Audio  0001  refused: no "
                    "access: permission denied\n"))
        << r.out;
}

}  // namespace

namespace {

// What a terminal `columns` wide shows after `bytes`: carriage return, line feed, erase to the end
// of the line, and a wrap when a character comes after the last column; other control sequences
// are dropped.
std::vector<std::string> Screen(const std::string& bytes, std::size_t columns) {
    std::vector<std::string> lines(1);
    std::size_t col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        std::string& line = lines.back();
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            col = 0;
        } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end])))
                ++end;
            if (end < bytes.size() && bytes[end] == 'K' && col < line.size())
                line.erase(col);
            i = end;
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            // Wrapping is deferred until a printable character arrives past the last column: with
            // 20 columns, 20 characters then '\r' stay on one line, and only a 21st printable
            // character opens a new one.
            if (col == columns) {
                lines.emplace_back();
                col = 0;
            }
            // lines.back() is taken again because the wrap may have appended a line, which can
            // move the vector's storage and leave `line` stale.
            std::string& current = lines.back();
            // After an erase the cursor can sit beyond the line's end; the gap is filled with
            // spaces before the character is placed.
            if (current.size() <= col)
                current.resize(col, ' ');
            if (col < current.size())
                current[col] = c;
            else
                current.push_back(c);
            ++col;
        }
    }
    return lines;
}

// Runs the program on a pseudo-terminal `columns` wide (standard output and error both on it)
// and returns every byte the terminal received.
std::string OnTerminal(const std::vector<std::string>& args, const std::string& term,
                       std::uint16_t columns, const fs::path& workDir,
                       const std::map<std::string, std::string>& env, int& status) {
    // The terminal is 60 rows high and `columns` wide, so the program sees that width through the
    // terminal size.
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 60;
    int master = -1;
    // forkpty puts the child's standard input, output and error on the new terminal; the parent
    // reads everything written there through `master`.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        // Exit codes 126 (chdir failed) and 127 (execv failed) tell setup failures apart from the
        // program's own statuses.
        if (::chdir(workDir.c_str()) != 0)
            ::_exit(126);
        ::unsetenv("UAFW_LOG");
        ::setenv("TERM", term.c_str(), 1);
        for (const auto& [key, value] : env)
            ::setenv(key.c_str(), value.c_str(), 1);
        // execv needs non-const char pointers, so the arguments are copied; it does not search
        // PATH, so args[0] must be a path.
        std::vector<std::string> argv = args;
        std::vector<char*> pointers;
        for (std::string& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // A read interrupted by a signal is retried; any other error or end of input ends the
        // loop.
        if (n < 0 && errno == EINTR)
            continue;
        break;  // EIO once the program has ended and closed the terminal
    }
    ::close(master);
    int wait = 0;
    // The status is -1 when forkpty failed (pid -1, and the read on master -1 simply fails), when
    // waitpid fails, or when the child did not exit normally, e.g. it was killed by a signal.
    status = pid > 0 && ::waitpid(pid, &wait, 0) == pid && WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return bytes;
}

}  // namespace

// At 20 columns the progress line is drawn with "\r\033[K" redraws; after emulating the screen, no
// line may still show a percent sign or a bar opening "[#" or "[.".
TEST_F(InstalledRun, ProgressLineOnANarrowTerminalLeavesNoStaleLines) {
    int status = -1;
    const std::string bytes = OnTerminal({m_tool.string(), "-f", "-write", "fw.bin"}, "xterm", 20,
                                         m_dir / "work", {{"UAFW_SIM", m_state.string()}}, status);
    EXPECT_EQ(status, 0) << bytes;
    // The progress line was drawn, and redrawn in place...
    EXPECT_TRUE(Has(bytes, "\r\033[K")) << bytes;
    EXPECT_TRUE(Has(bytes, "% Download")) << bytes;
    // ...but no copy of it is left on the screen.
    const std::vector<std::string> screen = Screen(bytes, 20);
    std::string shown;
    for (const std::string& line : screen) {
        shown += line + "\n";
        EXPECT_EQ(line.find('%'), std::string::npos) << line;
        EXPECT_EQ(line.find("[#"), std::string::npos) << line;
        EXPECT_EQ(line.find("[."), std::string::npos) << line;
    }
    EXPECT_TRUE(Has(shown, "Write fw pass!")) << shown;
}

// With TERM=dumb the program must send no escape byte and no bar, yet still report the pass.
TEST_F(InstalledRun, DumbTerminalGetsPlainLinesWithoutControlCodes) {
    int status = -1;
    const std::string bytes = OnTerminal({m_tool.string(), "-f", "-write", "fw.bin"}, "dumb", 40,
                                         m_dir / "work", {{"UAFW_SIM", m_state.string()}}, status);
    EXPECT_EQ(status, 0) << bytes;
    EXPECT_FALSE(Has(bytes, "\033")) << bytes;
    EXPECT_FALSE(Has(bytes, "[#")) << bytes;
    EXPECT_TRUE(Has(bytes, "Write fw pass!")) << bytes;
}

// No arguments asks for the window; with DISPLAY at :87 and the Wayland and Qt platform variables
// empty, the run must print exactly one line on standard error and nothing on standard output.
TEST_F(InstalledRun, UnreachableDisplayEndsTheWindowRequestCleanly) {
    const RunResult r =
        RunWith({}, {{"DISPLAY", ":87"}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "uafwtool: cannot open the window: no display at :87\n");
    EXPECT_EQ(r.out, "");
}
