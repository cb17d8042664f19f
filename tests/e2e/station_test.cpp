// SPDX-License-Identifier: MIT
// The programming station: one action on several virtual chips at once (-all), on the chip of
// one port (-port), and on chips as they are plugged in (-watch), checked in the chips' memory
// files, on standard output, in Result.txt, burn_result.txt and the exit status.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

constexpr int kChips = 4;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class Station : public uafw_e2e::ToolRun {
protected:
    void SetUp() override {
        ToolRun::SetUp();
        for (int i = 1; i <= kChips; ++i)
            UseChip(i, "");
        m_image = TestImage('S');
        WriteBytes(m_dir / "work" / "fw.bin", m_image);
    }
    fs::path ChipDir(int i) const { return m_dir / ("chip" + std::to_string(i)); }
    // Chip `i` on port i with `extra` lines added to its chip.ini.
    void UseChip(int i, const std::string& extra) {
        fs::create_directories(ChipDir(i));
        WriteBytes(ChipDir(i) / "chip.ini", "[chip]\ntype = KSC7050\nport = " + std::to_string(i) +
                                                "\nserial = SN" + std::to_string(i) +
                                                "\nreenum_ms = 20\n" + extra);
    }
    std::string Sim() const {
        std::string dirs;
        for (int i = 1; i <= kChips; ++i)
            dirs += (i > 1 ? ":" : "") + ChipDir(i).string();
        return dirs;
    }
    RunResult Tool(const std::vector<std::string>& args) {
        return RunWith(args, {{"UAFW_SIM", Sim()}});
    }
    std::string Flash(int i) const { return ReadBytes(ChipDir(i) / "spi.bin"); }
    bool HoldsImage(int i) const { return Flash(i).substr(0, m_image.size()) == m_image; }
    // Every memory file of chip `i`, joined.
    std::string Memories(int i) const {
        std::string all;
        for (const char* file : {"spi.bin", "eeprom.bin", "otp.bin"})
            all += ReadBytes(ChipDir(i) / file) + "|";
        return all;
    }

    std::string m_image;
};

TEST_F(Station, AllWritesEveryChipAndSaysSoPerChip) {
    const RunResult r = Tool({"-f", "-write", "fw.bin", "-all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (int i = 1; i <= kChips; ++i) {
        EXPECT_TRUE(HoldsImage(i)) << "chip " << i;
        const std::string port = "1-" + std::to_string(i);
        EXPECT_NE(
            r.out.find(port + "  VID_1209&PID_7050  Tavenic/SN" + std::to_string(i) + "  PASS\n"),
            std::string::npos)
            << r.out;
    }
    EXPECT_NE(r.out.find("4 of 4 chips passed\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(ResultTxt()), "1-1 pass\r\n1-2 pass\r\n1-3 pass\r\n1-4 pass\r\npass");

    // The same chips verify against the image, each by a worker of its own.
    const RunResult verify = Tool({"-f", "-verify", "fw.bin", "-all", "-json"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(Count(verify.out, "\"action\":\"verify\",\"image\""), 4u) << verify.out;
    EXPECT_EQ(Count(verify.out, "\"verdict\":\"pass\",\"result_id\""), 4u) << verify.out;
    // The closing summary object counts them.
    EXPECT_NE(verify.out.find("\"chips\":4,\"passed\":4,\"failed\":0,\"verdict\":\"pass\"}\n"),
              std::string::npos)
        << verify.out;
}

TEST_F(Station, ChipWithAFaultFailsAloneAndTheSummaryNamesIt) {
    // The flash status register cannot be read: the write protection cannot be turned off.
    UseChip(3, "[faults]\nfail_opcode = 0xC3\nfail_request = 0x30\nfail_times = 1000\n");
    const RunResult r = Tool({"-f", "-write", "fw.bin", "-all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (int i : {1, 2, 4})
        EXPECT_TRUE(HoldsImage(i)) << "chip " << i;
    EXPECT_FALSE(HoldsImage(3));
    EXPECT_NE(r.out.find(
                  "1-3  VID_1209&PID_7050  Tavenic/SN3  FAIL  41710 Disable Write Protect Fail!\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Count(r.out, "  PASS\n"), 3u) << r.out;
    EXPECT_NE(r.out.find("3 of 4 chips passed\n"), std::string::npos) << r.out;
    const std::string result = ReadBytes(ResultTxt());
    EXPECT_NE(result.find("1-3 fail 41710 Disable Write Protect Fail!\r\n"), std::string::npos)
        << result;
    EXPECT_EQ(result.substr(result.size() - 4), "fail");
}

// Every action with "-port" reaches the chip on that port only, also across its resets: the
// other chips' memories stay byte-identical.
TEST_F(Station, PortWorksOnThatChipOnlyAcrossItsResets) {
    struct Case {
        std::vector<std::string> args;
        const char* passText;
    };
    const std::vector<Case> cases = {
        {{"-f", "-write", "fw.bin", "-port", "1-3"}, "Write fw pass!"},
        {{"-f", "-verify", "fw.bin", "-port", "1-3"}, "Verify fw pass!"},
        {{"-f", "-version", "-port", "1-3"}, "Current FW Version:"},
        {{"-f", "-dumpspi", "dump.bin", "-port", "1-3"}, "Dump SPI pass!"},
        {{"-f", "-erase", "-port", "1-3"}, "Erase pass!"},
    };
    Tool({"-f", "-version"});  // creates every chip's memory files
    std::vector<std::string> others;
    for (int i : {1, 2, 4})
        others.push_back(Memories(i));
    for (const Case& c : cases) {
        const RunResult r = Tool(c.args);
        EXPECT_EQ(r.status, 0) << c.args[1] << r.out << r.err;
        EXPECT_NE(r.out.find(c.passText), std::string::npos) << r.out;
        if (c.args[1] == "-write") {
            EXPECT_TRUE(HoldsImage(3));
        }
        if (c.args[1] == "-dumpspi") {
            EXPECT_TRUE(ReadBytes(m_dir / "work" / "dump.bin") == Flash(3).substr(0, 0x10000));
        }
        if (c.args[1] == "-erase") {
            EXPECT_EQ(Flash(3).find_first_not_of('\xFF'), std::string::npos);
        }
        std::size_t k = 0;
        for (int i : {1, 2, 4})
            EXPECT_TRUE(Memories(i) == others[k++]) << c.args[1] << ": chip " << i << " changed";
    }
}

TEST_F(Station, PortWithoutAChipFailsLikeNoDevice) {
    const RunResult r = Tool({"-f", "-write", "fw.bin", "-port", "1-7"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Cannot find Tavenic USB Audio!"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(ResultTxt()).substr(ReadBytes(ResultTxt()).size() - 4), "fail");
    for (int i = 1; i <= kChips; ++i)
        EXPECT_FALSE(HoldsImage(i));
}

TEST_F(Station, AllWithoutAnyChipFails) {
    for (int i = 1; i <= kChips; ++i)
        UseChip(i, "attached = 0\n");
    const RunResult r = Tool({"-f", "-write", "fw.bin", "-all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("No accepted chip is attached"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(ResultTxt()).substr(ReadBytes(ResultTxt()).size() - 4), "fail");
}

// The line build writes burn_result.txt: every chip's line lands in the supervisor's file.
TEST_F(Station, WorkersBurnResultLinesLandInTheSupervisorsFile) {
    UseProgram(UAFWTOOL_LINE_PATH);
    const RunResult r = Tool({"-f", "-write", "fw.bin", "-all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string burn = ReadBytes(m_dir / "work" / "burn_result.txt");
    EXPECT_EQ(Count(burn, "Update date"), 1u) << burn;
    EXPECT_EQ(Count(burn, "Pass,    0:\r\n"), 4u) << burn;
}

// Starts the program without waiting for it; its standard output and error go to files.
class Watch : public Station {
protected:
    void TearDown() override {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        Station::TearDown();
    }
    fs::path TempRoot() const { return m_dir / "tmp"; }
    void Start(const std::vector<std::string>& args) {
        fs::create_directories(TempRoot());
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::chdir((m_dir / "work").c_str()) != 0 ||
                std::freopen((m_dir / "watch.out").c_str(), "w", stdout) == nullptr ||
                std::freopen((m_dir / "watch.err").c_str(), "w", stderr) == nullptr)
                ::_exit(126);
            std::vector<std::string> copy = args;
            std::string program = m_tool.string();
            std::vector<char*> argv{program.data()};
            for (std::string& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::unsetenv("UAFW_LOG");
            ::setenv("UAFW_SIM", Sim().c_str(), 1);
            // The supervisor's work directory lies in the test's, where a test can look for it.
            ::setenv("TMPDIR", TempRoot().c_str(), 1);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    // Waits (generously) until the program's standard output holds `count` times `part`.
    bool OutputHolds(const std::string& part, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Count(ReadBytes(m_dir / "watch.out"), part) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Interrupts the program and returns its exit status (-1 when it did not end in time).
    int Interrupt(int signal = SIGINT) {
        ::kill(m_pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    std::string Output() const { return ReadBytes(m_dir / "watch.out"); }
    // The supervisor's work directories (uafw-station-*) and what they hold.
    std::vector<fs::path> StationDirs() const {
        std::vector<fs::path> dirs;
        for (const auto& entry : fs::directory_iterator(TempRoot()))
            dirs.push_back(entry.path());
        return dirs;
    }
    // Waits until a worker of the chip on `port` has started.
    bool WorkerStarted(const std::string& port) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const fs::path& dir : StationDirs()) {
                std::error_code ec;
                if (fs::exists(dir / (port + "-1") / "stderr.txt", ec) ||
                    fs::exists(dir / (port + "-2") / "stderr.txt", ec))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    pid_t m_pid = -1;
};

TEST_F(Watch, ChipPluggedInWhileWatchingIsWrittenAndReportedAsJson) {
    for (int i = 2; i <= kChips; ++i)
        UseChip(i, "attached = 0\n");
    Start({"-f", "-write", "fw.bin", "-watch", "-json"});
    // Chip 1 is attached from the start: it is written first.
    ASSERT_TRUE(OutputHolds("\"port\":\"1-1\"", 1)) << Output();
    EXPECT_FALSE(HoldsImage(2));
    UseChip(2, "attached = 1\n");
    ASSERT_TRUE(OutputHolds("\"port\":\"1-2\"", 1)) << Output();
    EXPECT_EQ(Interrupt(), 0) << Output() << ReadBytes(m_dir / "watch.err");

    EXPECT_TRUE(HoldsImage(1));
    EXPECT_TRUE(HoldsImage(2));
    EXPECT_FALSE(HoldsImage(3));
    const std::string out = Output();
    // One JSON object per line, one per chip and the summary: chip 1 stayed attached and was
    // written once.
    EXPECT_EQ(Count(out, "\n"), 3u) << out;
    EXPECT_NE(out.find("{\"event\":\"summary\",\"action\":\"write\",\"chips\":2,\"passed\":2"),
              std::string::npos)
        << out;
    EXPECT_EQ(Count(out, "\"port\":\"1-1\""), 1u) << out;
    const std::string line2 = out.substr(out.find("{\"port\":\"1-2\""));
    for (const char* member : {"\"vid\":\"0x1209\"", "\"pid\":\"0x7050\"", "\"serial\":\"SN2\"",
                               "\"manufacturer\":\"Tavenic\"", "\"action\":\"write\"",
                               "\"verdict\":\"pass\"", "\"result_id\":41755", "\"duration_ms\":"})
        EXPECT_NE(line2.find(member), std::string::npos) << member << " in " << line2;
    EXPECT_NE(line2.find("\"image\":\"" + (m_dir / "work" / "fw.bin").string() + "\""),
              std::string::npos)
        << line2;
    EXPECT_EQ(line2.front(), '{');
    EXPECT_EQ(line2.substr(line2.size() - 2), "}\n");
    const std::string result = ReadBytes(ResultTxt());
    EXPECT_NE(result.find("1-1 pass\r\n"), std::string::npos) << result;
    EXPECT_NE(result.find("1-2 pass\r\n"), std::string::npos) << result;
    EXPECT_EQ(result.substr(result.size() - 4), "pass");
}

// A chip pulled out and plugged in again is written again; the watch ends with exit 1 when a
// chip failed.
TEST_F(Watch, ChipPluggedInAgainIsWrittenAgain) {
    for (int i = 2; i <= kChips; ++i)
        UseChip(i, "attached = 0\n");
    Start({"-f", "-erase", "-watch"});
    ASSERT_TRUE(OutputHolds("1-1  VID_1209&PID_7050  Tavenic/SN1  PASS\n", 1)) << Output();
    WriteBytes(ChipDir(1) / "spi.bin", m_image);  // a new board on the same port
    UseChip(1, "attached = 0\n");
    // Chip 2 arrives after chip 1 left: once its line is there, chip 1's removal was seen too.
    UseChip(2, "attached = 1\n");
    ASSERT_TRUE(OutputHolds("1-2  VID_1209&PID_7050  Tavenic/SN2  PASS\n", 1)) << Output();
    UseChip(1,
            "attached = 1\n[faults]\nfail_opcode = 0xC3\nfail_request = 0x30\nfail_times = 1000\n");
    ASSERT_TRUE(OutputHolds("1-1  VID_1209&PID_7050  Tavenic/SN1  ", 2)) << Output();
    EXPECT_EQ(Interrupt(), 1) << Output();
    EXPECT_NE(Output().find("1-1  VID_1209&PID_7050  Tavenic/SN1  FAIL"), std::string::npos)
        << Output();
}

// A closed terminal (SIGHUP) ends the watch like SIGTERM: the running chip is finished, its line
// and every file are written, the work directory is removed. Each chip's burn_result.txt line
// lands as its verdict comes, before the watch ends.
TEST_F(Watch, HangUpFinishesTheRunningChipAndWritesEveryFile) {
    for (int i = 2; i <= kChips; ++i)
        UseChip(i, "attached = 0\n");
    UseProgram(UAFWTOOL_LINE_PATH);
    Start({"-f", "-write", "fw.bin", "-watch"});
    ASSERT_TRUE(OutputHolds("1-1  VID_1209&PID_7050  Tavenic/SN1  PASS\n", 1)) << Output();
    const fs::path burnPath = m_dir / "work" / "burn_result.txt";
    EXPECT_EQ(Count(ReadBytes(burnPath), "Pass,    0:\r\n"), 1u) << ReadBytes(burnPath);
    EXPECT_EQ(ReadBytes(ResultTxt()), "1-1 pass\r\n");

    // Chip 2 writes slowly; the hang-up comes while its worker runs.
    UseChip(2, "attached = 1\nlatency_us = 5000\n");
    ASSERT_TRUE(WorkerStarted("1-2")) << Output();
    ASSERT_EQ(Output().find("1-2  "), std::string::npos) << "chip 2 was done before the hang-up";
    EXPECT_EQ(Interrupt(SIGHUP), 0) << Output() << ReadBytes(m_dir / "watch.err");

    EXPECT_TRUE(HoldsImage(2));
    EXPECT_EQ(ReadBytes(ResultTxt()), "1-1 pass\r\n1-2 pass\r\npass");
    EXPECT_EQ(Count(ReadBytes(burnPath), "Pass,    0:\r\n"), 2u) << ReadBytes(burnPath);
    EXPECT_NE(Output().find("1-2  VID_1209&PID_7050  Tavenic/SN2  PASS\n"), std::string::npos)
        << Output();
    EXPECT_TRUE(StationDirs().empty());
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().filename().string().find(".Result.txt."), std::string::npos);
}

// Under -json every line on standard output is a JSON object, also when no chip was worked on;
// the sentences go to standard error.
TEST_F(Station, JsonOutputIsJsonLinesOnly) {
    for (int i = 1; i <= kChips; ++i)
        UseChip(i, "attached = 0\n");
    const RunResult none = Tool({"-f", "-write", "fw.bin", "-all", "-json"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out,
              "{\"event\":\"summary\",\"action\":\"write\",\"chips\":0,\"passed\":0,"
              "\"failed\":0,\"verdict\":\"fail\"}\n");
    EXPECT_NE(none.err.find("No accepted chip is attached"), std::string::npos) << none.err;

    UseChip(1, "");
    UseChip(2, "[faults]\nfail_opcode = 0xC3\nfail_request = 0x30\nfail_times = 1000\n");
    const RunResult two = Tool({"-f", "-write", "fw.bin", "-all", "-json"});
    EXPECT_EQ(two.status, 1);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < two.out.size();) {
        const std::size_t end = two.out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << two.out;
        const std::string line = two.out.substr(start, end - start);
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, 3u) << two.out;
    EXPECT_EQ(Count(two.out, "\"event\":\"chip\""), 2u) << two.out;
    EXPECT_NE(two.out.find("\"chips\":2,\"passed\":1,\"failed\":1,\"verdict\":\"fail\"}"),
              std::string::npos)
        << two.out;
}

// A chip that leaves the bus during its run is named as gone in every output of the station.
TEST_F(Station, VanishedChipIsNoUsbAudioInEveryOutput) {
    for (int i = 3; i <= kChips; ++i)
        UseChip(i, "attached = 0\n");
    UseChip(2, "[faults]\nunplug_after = 5\n");
    const RunResult r = Tool({"-f", "-write", "fw.bin", "-all", "-json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string line = r.out.substr(r.out.find("{\"port\":\"1-2\""));
    EXPECT_NE(line.find("\"verdict\":\"fail\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"result_text\":\"No USB Audio\""), std::string::npos) << line;
    const std::string result = ReadBytes(ResultTxt());
    EXPECT_NE(result.find("1-2 fail "), std::string::npos) << result;
    EXPECT_NE(result.find(" No USB Audio\r\n"), std::string::npos) << result;
    EXPECT_TRUE(HoldsImage(1));
}

// A chip pulled out and plugged in again within 30 ms (a USB switch does that) is a new
// plugging: it is written again and gets its line, every time.
TEST_F(Watch, FastReplugIsWrittenAgain) {
    for (int i = 2; i <= kChips; ++i)
        UseChip(i, "attached = 0\n");
    Start({"-f", "-write", "fw.bin", "-watch"});
    const std::string line = "1-1  VID_1209&PID_7050  Tavenic/SN1  PASS\n";
    ASSERT_TRUE(OutputHolds(line, 1)) << Output();
    for (std::size_t plugging = 2; plugging <= 3; ++plugging) {
        WriteBytes(ChipDir(1) / "spi.bin", "");  // a new, blank board on the same port
        UseChip(1, "attached = 0\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        UseChip(1, "attached = 1\n");
        ASSERT_TRUE(OutputHolds(line, plugging)) << Output();
        EXPECT_TRUE(HoldsImage(1)) << "plugging " << plugging;
    }
    EXPECT_EQ(Interrupt(), 0) << Output() << ReadBytes(m_dir / "watch.err");
    EXPECT_EQ(Count(Output(), "1-1  "), 3u) << Output();
    EXPECT_EQ(Count(ReadBytes(ResultTxt()), "1-1 pass\r\n"), 3u) << ReadBytes(ResultTxt());
}

}  // namespace
