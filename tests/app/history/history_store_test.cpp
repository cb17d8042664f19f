// SPDX-License-Identifier: MIT
// Both history databases through one table of tests: a SQLite file and a PostgreSQL server started
// for the test. A record is written under its id, its late start never undoes its verdict, serial
// numbers are handed out once each also to takers racing on their own connections, and the
// questions filter what they should.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "app/history/PgHistoryStore.h"
#include "app/history/SqliteHistoryStore.h"
#include "support/pg_server.h"

namespace {

namespace fs = std::filesystem;

// One PostgreSQL server for every test of the program; each test gets a database of its own.
uafw_test::PgServer* g_server = nullptr;

class ServerEnvironment : public ::testing::Environment {
public:
    // Deletes the shared server once all tests are done. The pointer is kept only so that the
    // registration runs during static initialization.
    void TearDown() override {
        delete g_server;
        g_server = nullptr;
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

uafw_test::PgServer& Server() {
    // The server is created on first use, so a SQLite-only run never starts one. A failed Create
    // is recorded as a test failure, but the object is still returned.
    if (g_server == nullptr) {
        g_server = new uafw_test::PgServer();
        std::string error;
        if (!g_server->Create(error))
            ADD_FAILURE() << "the PostgreSQL test server: " << error;
    }
    return *g_server;
}

HistoryRecord Record(const std::string& port, const std::string& verdict,
                     const std::string& start = "2026-12-13T10:00:00.000Z") {
    // Each record gets a fresh id and fixed values in every field, so a test changes only what it
    // checks. The manufacturer text contains a quote and a comma to test round trips, and
    // serialRead is R followed by the port.
    HistoryRecord r;
    r.id = NewHistoryRecordId();
    r.startUtc = start;
    r.port = port;
    r.station = "s1";
    r.vid = 0x1209;
    r.pid = 0x7050;
    r.verdict = verdict;
    r.imageVersion = "1.060";
    r.imageSha256 = std::string(64, 'a');
    r.serialRead = "R" + port;
    r.manufacturer = "Tav\"enic, Ltd";
    r.durationMs = 1234;
    r.virtualChip = true;
    return r;
}

enum class Kind { kSqlite, kPostgres };

class Store : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        // The name is lowercased, and every non-alphanumeric character becomes an underscore, so
        // the same text works as a directory name and as an unquoted-safe PostgreSQL database
        // name.
        m_name = "uafw_history_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : m_name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                            : '_';
        }
        m_dir = fs::temp_directory_path() / m_name;
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        if (GetParam() == Kind::kPostgres) {
            std::string error;
            // Opening a store on the server's own URI first confirms it accepts connections. psql
            // then creates the test's database, and a nonzero exit fails the setup.
            auto admin = CPgHistoryStore::Open(Server().Uri(), error);
            ASSERT_TRUE(admin) << error;
            const std::string create = "psql -q '" + Server().Uri() + "' -c 'CREATE DATABASE \"" +
                                       m_name + "\"' >/dev/null";
            ASSERT_EQ(std::system(create.c_str()), 0);
        }
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // A new connection to the test's history.
    std::unique_ptr<IHistoryStore> Open() {
        // Every call makes a new connection, so each racing thread gets its own. A failed open is
        // recorded, and the null pointer is returned for the caller to check.
        std::string error;
        std::unique_ptr<IHistoryStore> store;
        if (GetParam() == Kind::kSqlite)
            store = CSqliteHistoryStore::Open((m_dir / "history.db").string(), error);
        else
            store = CPgHistoryStore::Open(Uri(), error);
        EXPECT_TRUE(store) << error;
        return store;
    }
    std::string Uri() const {
        // The host parameter points libpq at the server's socket directory rather than a network
        // address.
        return "postgresql://uafw@/" + m_name + "?host=" + Server().Directory();
    }
    std::vector<HistoryRecord> All(IHistoryStore& store, HistoryFilter filter = {}) {
        // A failed query is recorded as a test failure, and whatever was read is returned.
        std::vector<HistoryRecord> records;
        std::string error;
        EXPECT_TRUE(store.Records(filter, records, error)) << error;
        return records;
    }

    fs::path m_dir;
    std::string m_name;
};

TEST_P(Store, RecordKeepsEveryFieldAndItsVerdictAgainstALateStart) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string error;
    HistoryRecord started = Record("1-2", kHistoryUnfinished);
    // Writes with the same id update one record. started, finished and then started again leave a
    // single record with every field of finished, because the late start does not put the verdict
    // back to unfinished.
    ASSERT_TRUE(store->Write(started, error)) << error;
    HistoryRecord finished = started;
    finished.verdict = kHistoryFail;
    finished.endUtc = "2026-12-13T10:00:05.000Z";
    finished.resultId = 41530;
    finished.resultText = "Load File Data Fail!";
    finished.serialWritten = "SN-1";
    ASSERT_TRUE(store->Write(finished, error)) << error;
    // The start sent again (a spool's resend) changes nothing.
    ASSERT_TRUE(store->Write(started, error)) << error;
    const auto records = All(*store);
    ASSERT_EQ(records.size(), 1u);
    const HistoryRecord& r = records[0];
    EXPECT_EQ(r.id, finished.id);
    EXPECT_EQ(r.verdict, "fail");
    EXPECT_EQ(r.resultId, 41530);
    EXPECT_EQ(r.resultText, "Load File Data Fail!");
    EXPECT_EQ(r.endUtc, finished.endUtc);
    EXPECT_EQ(r.manufacturer, "Tav\"enic, Ltd");
    EXPECT_EQ(r.vid, 0x1209);
    EXPECT_EQ(r.durationMs, 1234);
    EXPECT_TRUE(r.virtualChip);
    EXPECT_EQ(r.serialWritten, "SN-1");
}

TEST_P(Store, FiltersSelectBySinceSerialPortVerdictAndStation) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string error;
    // a starts before midnight on the 13th, while b and c start on it. The lambda labels each
    // result with its port and the start hour, read from characters 11 and 12 of the start text.
    HistoryRecord a = Record("1-1", kHistoryPass, "2026-12-12T23:00:00.000Z");
    HistoryRecord b = Record("1-2", kHistoryFail, "2026-12-13T08:00:00.000Z");
    HistoryRecord c = Record("1-1", kHistoryPass, "2026-12-13T09:00:00.000Z");
    c.station = "s2";
    b.serialWritten = "X7";
    for (const HistoryRecord* r : {&a, &b, &c})
        ASSERT_TRUE(store->Write(*r, error)) << error;
    auto ports = [](const std::vector<HistoryRecord>& records) {
        std::vector<std::string> p;
        for (const auto& r : records)
            p.push_back(r.port + "@" + r.startUtc.substr(11, 2));
        return p;
    };
    HistoryFilter f;
    f.since = "2026-12-13T00:00:00.000Z";
    // since keeps only starts from midnight on. The order matches start order, which here is also
    // the order of writing.
    EXPECT_EQ(ports(All(*store, f)), (std::vector<std::string>{"1-2@08", "1-1@09"}));
    f = {};
    f.serial = "X7";
    EXPECT_EQ(ports(All(*store, f)), (std::vector<std::string>{"1-2@08"}));
    f = {};
    f.serial = "R1-1";  // the serial number read counts too
    // a and c both read R1-1, so the serial filter also matches serialRead, not only
    // serialWritten.
    EXPECT_EQ(All(*store, f).size(), 2u);
    f = {};
    // The filters combine: only c has port 1-1, a pass verdict and station s2.
    f.port = "1-1";
    f.verdict = "pass";
    f.station = "s2";
    EXPECT_EQ(ports(All(*store, f)), (std::vector<std::string>{"1-1@09"}));

    std::vector<YieldRow> rows;
    f = {};
    // The day key comes from each record's start date, with one row per record: the 12th once and
    // the 13th twice.
    ASSERT_TRUE(store->YieldRows(f, YieldBy::kDay, rows, error)) << error;
    std::multiset<std::string> days;
    for (const auto& row : rows)
        days.insert(row.key);
    EXPECT_EQ(days, (std::multiset<std::string>{"2026-12-12", "2026-12-13", "2026-12-13"}));
}

TEST_P(Store, SerialNumbersAreHandedOutOnceEachAndNeverAgain) {
    auto store = Open();
    ASSERT_TRUE(store);
    SerialRange range;
    std::string error;
    // The range 0098 to 0100 holds three numbers padded to four digits. The fourth take fails with
    // "used up". LN is counted separately, starting at 1 and unpadded, because its start text is
    // one character long.
    ASSERT_TRUE(ParseSerialRange("SN", "0098", "0100", range, error));
    std::vector<std::string> taken;
    for (int i = 0; i < 3; ++i) {
        std::string serial;
        ASSERT_TRUE(store->TakeSerial(range, "r" + std::to_string(i), serial, error)) << error;
        taken.push_back(serial);
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"SN0098", "SN0099", "SN0100"}));
    std::string serial;
    EXPECT_FALSE(store->TakeSerial(range, "r4", serial, error));
    EXPECT_NE(error.find("used up"), std::string::npos) << error;
    // Another prefix is a range of its own.
    ASSERT_TRUE(ParseSerialRange("LN", "1", "9", range, error));
    ASSERT_TRUE(store->TakeSerial(range, "r5", serial, error)) << error;
    EXPECT_EQ(serial, "LN1");
}

TEST_P(Store, RacingTakersOnTheirOwnConnectionsNeverShareANumber) {
    // The schema exists before the takers start.
    ASSERT_TRUE(Open());
    // Four threads each take 50 numbers. Each thread pushes only into its own vector in taken, so
    // the shared vector needs no lock.
    constexpr int kTakers = 4;
    constexpr int kEach = 50;
    SerialRange range;
    std::string error;
    ASSERT_TRUE(ParseSerialRange("P", "1", "1000", range, error));
    std::vector<std::vector<std::string>> taken(kTakers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kTakers; ++t) {
        threads.emplace_back([&, t] {
            auto store = Open();
            if (!store)
                return;
            for (int i = 0; i < kEach; ++i) {
                std::string serial;
                std::string why;
                if (store->TakeSerial(range, "t" + std::to_string(t), serial, why))
                    taken[static_cast<std::size_t>(t)].push_back(serial);
                else
                    ADD_FAILURE() << why;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> all;
    for (const auto& list : taken)
        all.insert(list.begin(), list.end());
    // 200 distinct serials that are exactly P1 to P200 show there was neither a repeat nor a gap.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kTakers * kEach));
    for (int n = 1; n <= kTakers * kEach; ++n)
        EXPECT_TRUE(all.count("P" + std::to_string(n))) << n;
}

INSTANTIATE_TEST_SUITE_P(Databases, Store, ::testing::Values(Kind::kSqlite, Kind::kPostgres),
                         [](const auto& info) {
                             return info.param == Kind::kSqlite ? std::string("Sqlite")
                                                                : std::string("Postgres");
                         });

}  // namespace
