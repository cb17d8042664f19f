// SPDX-License-Identifier: MIT
// The window's downloads in the history: each Start leaves a record with its verdict, the status
// area shows this station's runs today and their pass rate, and a required history that cannot be
// written keeps the download from starting.
#include <sys/stat.h>

#include "app/history/SqliteHistoryStore.h"
#include "app/window/WindowHistory.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using wintest::WindowFixture;

// Fixture that points the window at a history database file inside the test directory and names
// this station "bench-7" through environment variables, so each test can seed and read back that
// one file.
class WindowHistoryTest : public WindowFixture {
protected:
    // The variables are set after the base SetUp and before the test body calls OpenWindow, so the
    // window sees them from the start.
    void SetUp() override {
        WindowFixture::SetUp();
        m_history = m_dir / "history.db";
        ::setenv("UAFW_HISTORY", m_history.c_str(), 1);
        ::setenv("UAFW_STATION", "bench-7", 1);
    }
    // The variables are removed before the base TearDown so no later test inherits this history
    // path or station name.
    void TearDown() override {
        ::unsetenv("UAFW_HISTORY");
        ::unsetenv("UAFW_STATION");
        WindowFixture::TearDown();
    }
    // Opens the database on its own, apart from the window, and returns every record an empty
    // filter yields; a failed open or read is reported as a test failure and yields an empty
    // vector instead of aborting the test.
    std::vector<HistoryRecord> Records() const {
        std::string error;
        auto store = CSqliteHistoryStore::Open(m_history.string(), error);
        EXPECT_TRUE(store) << error;
        std::vector<HistoryRecord> records;
        if (store) {
            EXPECT_TRUE(store->Records(HistoryFilter{}, records, error)) << error;
        }
        return records;
    }
    // A finished record of `station` that started now.
    void Earlier(const std::string& station, const char* verdict) {
        HistoryRecord r;
        r.id = NewHistoryRecordId();
        r.startUtc = HistoryUtcText(std::chrono::system_clock::now());
        r.station = station;
        r.verdict = verdict;
        std::string error;
        auto store = CSqliteHistoryStore::Open(m_history.string(), error);
        // ASSERT in a void helper returns only from the helper, so a failed write is reported but
        // the calling test keeps running.
        ASSERT_TRUE(store && store->Write(r, error)) << error;
    }
    std::string Today() const { return m_view.ControlText(uafw::ctl::kHistoryToday); }

    fs::path m_history;
};

// Seeds one fail for this station and one pass for another, so the first text counts only
// bench-7's fail (1 run, 0/1 = 0.0%); after the window's own pass it is 2 runs with 1 pass, 1/2 =
// 50.0%.
TEST_F(WindowHistoryTest, DownloadLeavesARecordAndTheDayOfThisStationIsShown) {
    Earlier("bench-7", kHistoryFail);
    Earlier("bench-2", kHistoryPass);  // another station's run does not count
    Settings("CheckVIDPID_INI=1\n");
    Chips({wintest::kBlankChip});
    OpenWindow();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Today(), "Today: 1 run, 0.0% pass");
    m_dlg->OnCommand(uafw::ctl::kStart);
    // The verdict leaves "N/A" only once the download has ended, so this waits for the whole run
    // before the history is checked.
    ASSERT_TRUE(PumpUntil([this] { return m_dlg->VerdictText() != "N/A"; }));
    ASSERT_EQ(m_dlg->VerdictText(), "PASS");
    EXPECT_EQ(Today(), "Today: 2 runs, 50.0% pass");
    const std::vector<HistoryRecord> records = Records();
    // Two seeded records plus the window's one, with the window's record read last.
    ASSERT_EQ(records.size(), 3u);
    const HistoryRecord& r = records.back();
    EXPECT_EQ(r.station, "bench-7");
    EXPECT_EQ(r.verdict, "pass");
    EXPECT_EQ(r.action, "write");
    EXPECT_EQ(r.vid, 0x1209);
    EXPECT_EQ(r.port, "1-1");
    EXPECT_EQ(r.imageSha256.size(), 64u);
    EXPECT_FALSE(r.imageVersion.empty());
    EXPECT_FALSE(r.endUtc.empty());
    // The virtual-chip flag must match whether UAFW_SIM is set in this test's environment.
    EXPECT_TRUE(r.virtualChip == (std::getenv("UAFW_SIM") != nullptr));
}

TEST_F(WindowHistoryTest, RequiredHistoryThatCannotBeWrittenKeepsTheDownloadFromStarting) {
    Earlier("bench-7", kHistoryPass);
    ::chmod(m_history.c_str(), 0444);
    Settings("CheckVIDPID_INI=1\n");
    Chips({wintest::kBlankChip});
    OpenWindow();
    ASSERT_TRUE(Settle());
    m_dlg->OnCommand(uafw::ctl::kStart);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_dlg->VerdictText(), "FAIL");
    EXPECT_NE(m_dlg->StatusText().find("read-only"), std::string::npos) << m_dlg->StatusText();
    // No "Erasing" status shows the flow never began changing the chip.
    EXPECT_EQ(m_view.CountStatus("Erasing"), 0);
    EXPECT_FALSE(m_dlg->Running());
    ::chmod(m_history.c_str(), 0644);
    EXPECT_EQ(Records().size(), 1u);
}

// The rate is passes over runs with one decimal, 2 of 3 being 66.666…% shown as 66.7; zero runs
// give a text with no rate at all, and one run is written in the singular.
TEST(WindowHistoryText, CountsAndPassRate) {
    EXPECT_EQ(HistoryTodayText(0, 0), "Today: no runs");
    EXPECT_EQ(HistoryTodayText(1, 1), "Today: 1 run, 100.0% pass");
    EXPECT_EQ(HistoryTodayText(3, 2), "Today: 3 runs, 66.7% pass");
}

}  // namespace
