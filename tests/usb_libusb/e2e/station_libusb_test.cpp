// The programming station over the real USB path: the supervisor and its workers run under
// uafw-umockdev-run, so every worker reaches its chip through libusb and every chip's resets are
// announced to all of them; each worker must keep to its own port.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/test_files.h"

namespace {

namespace fs = std::filesystem;

// Two chips, each with a worker of its own that hears of the other's resets.
constexpr int kChips = 2;

using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

class UsbStation : public ::testing::Test {
protected:
    void SetUp() override {
        std::string safe;
        for (char c : std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))
            safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        m_dir = fs::temp_directory_path() /
                ("uafw_usb_station_" + std::to_string(::getpid()) + "_" + safe);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "work");
        fs::create_directories(m_dir / "result");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    fs::path Chip(int i, const std::string& extra = "") {
        const fs::path dir = m_dir / ("chip" + std::to_string(i));
        fs::create_directories(dir);
        WriteBytes(dir / "chip.ini", "[chip]\ntype = KSC7050\nport = " + std::to_string(i) +
                                         "\nreenum_ms = 50\n" + extra);
        return dir;
    }

    // The program with `args` under the runner on the chips of `dirs`.
    RunResult Tool(const std::string& dirs, const std::vector<std::string>& args) {
        std::vector<std::string> argv{UAFW_RUNNER, dirs, UAFWTOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const fs::path outPath = m_dir / "stdout.txt";
        const fs::path errPath = m_dir / "stderr.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir((m_dir / "work").c_str()) != 0 ||
                std::freopen(outPath.c_str(), "w", stdout) == nullptr ||
                std::freopen(errPath.c_str(), "w", stderr) == nullptr)
                ::_exit(126);
            for (const char* name : {"LD_PRELOAD", "UMOCKDEV_DIR", "UAFW_SIM", "UAFW_LOG"})
                ::unsetenv(name);
            ::setenv("UAFW_RESULT_DIR", (m_dir / "result").c_str(), 1);
            std::vector<char*> pointers;
            for (std::string& a : argv)
                pointers.push_back(a.data());
            pointers.push_back(nullptr);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        RunResult r;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            r.status = WEXITSTATUS(status);
        r.out = ReadBytes(outPath);
        r.err = ReadBytes(errPath);
        return r;
    }

    fs::path m_dir;
};

TEST_F(UsbStation, AllWritesEveryChipThroughLibusb) {
    const std::string image = TestImage('L');
    WriteBytes(m_dir / "work" / "fw.bin", image);
    std::vector<fs::path> chips;
    std::string dirs;
    for (int i = 1; i <= kChips; ++i) {
        chips.push_back(Chip(i));
        dirs += (i > 1 ? ":" : "") + chips.back().string();
    }

    const RunResult r = Tool(dirs, {"-f", "-write", "fw.bin", "-all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        EXPECT_TRUE(ReadBytes(chips[i] / "spi.bin").substr(0, image.size()) == image)
            << "chip " << i + 1;
    }
    EXPECT_NE(
        r.out.find(std::to_string(kChips) + " of " + std::to_string(kChips) + " chips passed\n"),
        std::string::npos)
        << r.out;
    const std::string result = ReadBytes(m_dir / "result" / "Result.txt");
    EXPECT_EQ(result.substr(result.size() - 4), "pass") << result;

    // One chip on one port: only that one is erased.
    const RunResult erase = Tool(dirs, {"-f", "-erase", "-port", "1-2"});
    EXPECT_EQ(erase.status, 0) << erase.out << erase.err;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        const std::string flash = ReadBytes(chips[i] / "spi.bin");
        if (i == 1) {
            EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
        } else {
            EXPECT_TRUE(flash.substr(0, image.size()) == image) << "chip " << i + 1;
        }
    }
}

}  // namespace
