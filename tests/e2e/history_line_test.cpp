// SPDX-License-Identifier: MIT
// A line's history on a PostgreSQL server (started by the test on a Unix socket): four station
// processes write chips at once with serial numbers from one range and never share one; with the
// server stopped the records wait in each station's spool and arrive exactly once after
// -history-sync or with the next run.
#include <algorithm>
#include <set>
#include <thread>

#include "app/history/PgHistoryStore.h"
#include "e2e/tool_runner.h"
#include "support/pg_server.h"

namespace {

namespace fs = std::filesystem;
using uafw_e2e::RunResult;
using uafw_e2e::TestImage;
using uafw_e2e::WriteBytes;

class LineHistory : public uafw_e2e::ToolRun {
protected:
    void SetUp() override {
        ToolRun::SetUp();
        std::string error;
        ASSERT_TRUE(m_server.Create(error)) << error;
        WriteBytes(m_dir / "work" / "fw.bin", TestImage('L'));
        WriteBytes(m_dir / "work" / "bad.bin", std::string(0x20000, '\x11'));
    }
    fs::path ChipDir(int station) const { return m_dir / ("chip" + std::to_string(station)); }
    // Station `s` (1..4) with a chip of its own and a spool of its own.
    RunResult Station(int s, const std::vector<std::string>& args) {
        fs::create_directories(ChipDir(s));
        if (!fs::exists(ChipDir(s) / "chip.ini"))
            WriteBytes(ChipDir(s) / "chip.ini",
                       "[chip]\ntype = KSC7050\nport = " + std::to_string(s) + "\nserial = C" +
                           std::to_string(s) + "\nreenum_ms = 20\nerase_ms = 5\n");
        std::vector<std::string> argv{m_tool.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const fs::path dir = m_dir / ("station" + std::to_string(s));
        fs::create_directories(dir / "work");
        return uafw_e2e::RunCaught(dir, argv, {"UAFW_LOG", "UAFW_RESULT_DIR"},
                                   {{"UAFW_SIM", ChipDir(s).string()},
                                    {"UAFW_HISTORY", m_server.Uri()},
                                    {"UAFW_HISTORY_SPOOL", (dir / "spool.db").string()},
                                    {"UAFW_STATION", "station-" + std::to_string(s)},
                                    {"UAFW_RESULT_DIR", dir.string()},
                                    {"XDG_STATE_HOME", (dir / "state").string()}});
    }
    std::vector<HistoryRecord> ServerRecords() {
        std::string error;
        auto store = CPgHistoryStore::Open(m_server.Uri(), error);
        EXPECT_TRUE(store) << error;
        std::vector<HistoryRecord> records;
        if (store) {
            EXPECT_TRUE(store->Records(HistoryFilter{}, records, error)) << error;
        }
        return records;
    }

    uafw_test::PgServer m_server;
};

TEST_F(LineHistory, FourStationsAtOnceNeverShareASerialNumber) {
    constexpr int kStations = 4;
    constexpr int kChipsEach = 50;
    std::vector<int> failures(kStations + 1, 0);
    std::vector<std::thread> stations;
    for (int s = 1; s <= kStations; ++s) {
        stations.emplace_back([&, s] {
            for (int chip = 0; chip < kChipsEach; ++chip) {
                // Every tenth chip of a station gets an image no chip accepts: its write fails.
                const bool bad = chip % 10 == 9;
                const RunResult r =
                    Station(s, {"-f", "-write", bad ? "../../work/bad.bin" : "../../work/fw.bin",
                                "-sn-range", "LINE-", "00001", "99999"});
                if (r.status != (bad ? 1 : 0))
                    ++failures[static_cast<std::size_t>(s)];
            }
        });
    }
    for (auto& t : stations)
        t.join();
    for (int s = 1; s <= kStations; ++s)
        EXPECT_EQ(failures[static_cast<std::size_t>(s)], 0) << "station " << s;

    const std::vector<HistoryRecord> records = ServerRecords();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kStations * kChipsEach));
    std::set<std::string> serials;
    std::set<std::string> failedSerials;
    std::map<std::string, int> perStation;
    for (const HistoryRecord& r : records) {
        serials.insert(r.serialWritten);
        ++perStation[r.station];
        EXPECT_NE(r.verdict, "unfinished") << r.id;
        if (r.verdict == "fail")
            failedSerials.insert(r.serialWritten);
    }
    EXPECT_EQ(serials.size(), records.size());
    EXPECT_EQ(failedSerials.size(), static_cast<std::size_t>(kStations * kChipsEach / 10));
    // No gap: every number up to the count was handed out, the failed ones included.
    for (int n = 1; n <= kStations * kChipsEach; ++n) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "LINE-%05d", n);
        EXPECT_TRUE(serials.count(serial)) << serial;
    }
    for (int s = 1; s <= kStations; ++s)
        EXPECT_EQ(perStation["station-" + std::to_string(s)], kChipsEach);
}

TEST_F(LineHistory, RecordsWrittenWhileTheServerIsAwayArriveExactlyOnce) {
    ASSERT_EQ(Station(1, {"-f", "-write", "../../work/fw.bin"}).status, 0);
    ASSERT_TRUE(m_server.Stop());
    // The server is away: the runs still pass, their records wait in the stations' spools.
    for (int i = 0; i < 3; ++i) {
        const RunResult r = Station(1, {"-f", "-write", "../../work/fw.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(Station(2, {"-f", "-verify", "../../work/fw.bin"}).status, 1);
    // A serial number cannot come from a spool: the run fails before the chip is touched.
    const RunResult serial =
        Station(3, {"-f", "-write", "../../work/fw.bin", "-sn-range", "S", "1", "9"});
    EXPECT_EQ(serial.status, 1);
    EXPECT_NE(serial.err.find("no serial number"), std::string::npos) << serial.err;
    ASSERT_TRUE(m_server.Start());

    // Station 1 sends by hand; station 2 with its next run.
    const RunResult sync = Station(1, {"-history-sync"});
    EXPECT_EQ(sync.status, 0) << sync.err;
    EXPECT_EQ(sync.out, "3 records sent to the history server\n");
    EXPECT_EQ(Station(1, {"-history-sync"}).out, "0 records sent to the history server\n");
    ASSERT_EQ(Station(2, {"-f", "-write", "../../work/fw.bin"}).status, 0);
    EXPECT_EQ(Station(3, {"-history-sync"}).out, "1 record sent to the history server\n");

    const std::vector<HistoryRecord> records = ServerRecords();
    std::map<std::string, int> perStation;
    std::set<std::string> ids;
    for (const HistoryRecord& r : records) {
        ++perStation[r.station];
        ids.insert(r.id);
    }
    EXPECT_EQ(ids.size(), records.size());
    EXPECT_EQ(perStation["station-1"], 4);
    // Station 2: the failed verify from the spool and the write; station 3: its refused run.
    EXPECT_EQ(perStation["station-2"], 2);
    EXPECT_EQ(perStation["station-3"], 1);
    for (const HistoryRecord& r : records)
        EXPECT_EQ(r.verdict, r.station == "station-3" || r.action == "verify" ? "fail" : "pass")
            << r.station << " " << r.action;
}

TEST_F(LineHistory, ServerStoppedDuringARunGetsTheVerdictLater) {
    fs::create_directories(ChipDir(1));
    WriteBytes(ChipDir(1) / "chip.ini",
               "[chip]\ntype = KSC7050\nport = 1\nserial = C1\nreenum_ms = 20\nerase_ms = 3000\n");
    RunResult run;
    std::thread station([&] { run = Station(1, {"-f", "-write", "../../work/fw.bin"}); });
    // The record arrives unfinished, with the chip known; then the server goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto records = ServerRecords();
        if (records.size() == 1 && records[0].vid == 0x1209)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(m_server.Stop());
    station.join();
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(m_server.Start());
    std::vector<HistoryRecord> records = ServerRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].verdict, "unfinished");
    EXPECT_EQ(Station(1, {"-history-sync"}).status, 0);
    records = ServerRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].verdict, "pass");
}

}  // namespace
