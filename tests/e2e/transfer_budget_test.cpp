// The control transfers a command-line job sends, counted by the virtual chip (UAFW_SIM_TALLY):
// each job stays within the count tools/bench reports for it, so a change that adds reads or
// writes to a job fails here rather than only slowing real hardware down.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::ReadBytes;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

struct Job {
    const char* name;
    const char* chipIni;
    std::vector<std::string> args;
    bool writeFirst;       // the chip holds the image before the job
    std::uint32_t budget;  // the count the benchmark reports for the job
};

class TransferBudget : public uafw_e2e::ChipRun, public ::testing::WithParamInterface<Job> {
protected:
    // The transfers of one run: the "total=" of the chip's tally line.
    std::uint32_t CountedRun(const std::vector<std::string>& args) {
        const fs::path tally = m_dir / "tally.txt";
        fs::remove(tally);
        const RunResult run =
            RunWith(args, {{"UAFW_SIM", m_state.string()}, {"UAFW_SIM_TALLY", tally.string()}});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const std::string line = ReadBytes(tally);
        const std::size_t at = line.find(" total=");
        EXPECT_NE(at, std::string::npos) << line;
        return at == std::string::npos
                   ? 0
                   : static_cast<std::uint32_t>(std::stoul(line.substr(at + 7)));
    }
};

TEST_P(TransferBudget, JobStaysWithinItsCount) {
    const Job& job = GetParam();
    UseChip(job.chipIni);
    WriteBytes(m_dir / "work" / "fw.bin", TestImage('T'));
    if (job.writeFirst) {
        ASSERT_GT(CountedRun({"-f", "-write", "fw.bin"}), 0u);
    }
    const std::uint32_t count = CountedRun(job.args);
    EXPECT_LE(count, job.budget) << job.name;
}

// An erased KSC7050 that re-enumerates quickly; the counts are what tools/bench reports.
constexpr const char* kChip = "[chip]\ntype = KSC7050\nnew_flash = erased\nreenum_ms = 20\n";

INSTANTIATE_TEST_SUITE_P(
    Jobs, TransferBudget,
    ::testing::Values(Job{"WriteErased", kChip, {"-f", "-write", "fw.bin"}, false, 77},
                      Job{"WriteOverImage", kChip, {"-f", "-write", "fw.bin"}, true, 84},
                      Job{"Verify", kChip, {"-f", "-verify", "fw.bin"}, true, 1062}),
    [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

}  // namespace
