// SPDX-License-Identifier: MIT
#pragma once
// A test that runs the shipped program under uafw-umockdev-run: a fresh directory per test with
// the chips' state directories, "work" (the program's working directory) and "result" (where
// Result.txt goes), and the run of a command under the runner with the program's output caught.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/test_files.h"

namespace uafw_e2e {

class UsbRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string safe;
        for (char c : std::string(info->test_suite_name()) + "_" + info->name())
            safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        m_dir =
            fs::temp_directory_path() / ("uafw_usb_e2e_" + std::to_string(::getpid()) + "_" + safe);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "work");
        fs::create_directories(m_dir / "result");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A chip's state directory with `chipIni` as its chip.ini.
    fs::path Chip(const std::string& name, const std::string& chipIni) {
        const fs::path dir = m_dir / name;
        fs::create_directories(dir);
        WriteBytes(dir / "chip.ini", chipIni);
        return dir;
    }

    // Runs `command` under the runner on the chips of `dirs` from the "work" directory, with
    // Result.txt going to "result". The test's own environment does not reach the runner.
    RunResult RunOn(const std::string& dirs, const std::vector<std::string>& command,
                    bool hotplug = true) {
        std::vector<std::string> args{UAFW_RUNNER};
        if (!hotplug)
            args.push_back("--no-hotplug");
        args.push_back(dirs);
        args.insert(args.end(), command.begin(), command.end());
        return RunCaught(m_dir, args, {"LD_PRELOAD", "UMOCKDEV_DIR", "UAFW_SIM", "UAFW_LOG"},
                         {{"UAFW_RESULT_DIR", (m_dir / "result").string()}});
    }

    fs::path m_dir;
};

}  // namespace uafw_e2e
