// SPDX-License-Identifier: MIT
// The programming station over the real USB path: the supervisor and its workers run under
// uafw-umockdev-run, so every worker reaches its chip through libusb and every chip's resets are
// announced to all of them; each worker must keep to its own port.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "usb_libusb/e2e/usb_runner_fixture.h"

namespace {

namespace fs = std::filesystem;

// Two chips, each with a worker of its own that hears of the other's resets.
constexpr int kChips = 2;

using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

class UsbStation : public uafw_e2e::UsbRunnerTest {
protected:
    fs::path Chip(int i, const std::string& extra = "") {
        return UsbRunnerTest::Chip(
            "chip" + std::to_string(i),
            "[chip]\ntype = KSC7050\nport = " + std::to_string(i) + "\nreenum_ms = 50\n" + extra);
    }

    // The program with `args` under the runner on the chips of `dirs`.
    RunResult Tool(const std::string& dirs, const std::vector<std::string>& args) {
        std::vector<std::string> command{UAFWTOOL_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return RunOn(dirs, command);
    }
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
