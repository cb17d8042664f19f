// SPDX-License-Identifier: MIT
#pragma once
// Runs the built program from a private copy, so that Result.txt next to it belongs to one test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "e2e/test_files.h"

namespace uafw_e2e {

namespace fs = std::filesystem;

class ToolRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_dir = fs::temp_directory_path() / ("uafw_e2e_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "work");
        m_tool = m_dir / "uafwtool";
        fs::copy_file(UAFWTOOL_PATH, m_tool);
        fs::permissions(m_tool, fs::perms::owner_all);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Runs the copy with the arguments from the "work" directory; stdout and stderr are kept.
    RunResult Run(const std::vector<std::string>& args, bool logSwitch = false) {
        return RunWith(args, logSwitch ? std::map<std::string, std::string>{{"UAFW_LOG", "1"}}
                                       : std::map<std::string, std::string>{});
    }

    // The same with environment variables set for the run; UAFW_LOG, UAFW_SIM and the history's
    // variables are unset unless given, and the history lies in "state" of the test's directory.
    RunResult RunWith(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
        std::vector<std::string> argv{m_tool.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The history of the chip runs stays in the test's directory unless the test names one.
        std::map<std::string, std::string> all{{"XDG_STATE_HOME", (m_dir / "state").string()}};
        for (const auto& [key, value] : env)
            all[key] = value;
        return RunCaught(
            m_dir, argv,
            {"UAFW_LOG", "UAFW_SIM", "UAFW_HISTORY", "UAFW_HISTORY_SPOOL", "UAFW_STATION"}, all);
    }

    fs::path ResultTxt() const { return m_dir / "Result.txt"; }

    // Replaces the private copy by another build of the program.
    void UseProgram(const fs::path& program) {
        fs::remove(m_tool);
        fs::copy_file(program, m_tool);
        fs::permissions(m_tool, fs::perms::owner_all);
    }

    fs::path m_dir;
    fs::path m_tool;
};

// Runs against one virtual chip whose state directory "chip" lies in the test's directory.
class ChipRun : public ToolRun {
protected:
    // Creates the state directory with `chipIni` as its chip.ini.
    void UseChip(const std::string& chipIni) {
        m_state = m_dir / "chip";
        fs::create_directories(m_state);
        WriteBytes(m_state / "chip.ini", chipIni);
    }
    RunResult Tool(const std::vector<std::string>& args) {
        return RunWith(args, {{"UAFW_SIM", m_state.string()}});
    }
    // The line-test build: "LogType" set, devices opened by position; `sim` replaces the chip's
    // state directory when given.
    RunResult LineTool(const std::vector<std::string>& args, const std::string& sim = "") {
        return VariantTool(UAFWTOOL_LINE_PATH, args, sim);
    }
    // The line-test build with "SaveSN" set: every write patches the serial number in.
    RunResult SerialTool(const std::vector<std::string>& args) {
        return VariantTool(UAFWTOOL_SN_PATH, args, "");
    }
    RunResult VariantTool(const char* program, const std::vector<std::string>& args,
                          const std::string& sim) {
        UseProgram(program);
        RunResult r = RunWith(args, {{"UAFW_SIM", sim.empty() ? m_state.string() : sim}});
        UseProgram(UAFWTOOL_PATH);
        return r;
    }
    std::string BurnResult() const { return ReadBytes(m_dir / "work" / "burn_result.txt"); }
    // The last four bytes of Result.txt: its verdict word.
    std::string ResultTail() const {
        const std::string result = ReadBytes(ResultTxt());
        return result.size() >= 4 ? result.substr(result.size() - 4) : result;
    }
    // One of the chip's memory files: "spi.bin", "eeprom.bin", "otp.bin".
    std::string Memory(const char* file) const { return ReadBytes(m_state / file); }
    // The prompt the program prints after its console text.
    std::string Prompt() const { return m_dir.string() + ">"; }

    fs::path m_state;
};

}  // namespace uafw_e2e
