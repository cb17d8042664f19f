// SPDX-License-Identifier: MIT
// The parts of the history that need no database: the yield arithmetic, the times a question
// accepts, the image digest, the record ids, the serial number ranges and the command words; and
// the SQLite file's schema versions (an older file is migrated, a newer one refused).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "app/history/HistoryCommand.h"
#include "app/history/HistoryRun.h"
#include "app/history/HistorySchema.h"
#include "app/history/HistoryYield.h"
#include "app/history/ImageDigest.h"
#include "app/history/SqliteHistoryStore.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Only the fail rows below pass an id, so pass and unfinished rows keep resultId 0 and add nothing
// to the failure counts.
YieldRow Row(const std::string& key, const char* verdict, std::int64_t ms, std::int32_t id = 0) {
    YieldRow row;
    row.key = key;
    row.verdict = verdict;
    row.durationMs = ms;
    row.resultId = id;
    return row;
}

TEST(Yield, GroupsCountPassRateMedianAndTopFailures) {
    // Group 1.060 has six runs: two pass, three fail and one unfinished. Group 1.061 has four
    // fails, each with a different id.
    std::vector<YieldRow> rows = {
        Row("1.060", kHistoryPass, 400),        Row("1.060", kHistoryPass, 100),
        Row("1.060", kHistoryFail, 300, 41530), Row("1.060", kHistoryFail, 200, 41700),
        Row("1.060", kHistoryFail, 900, 41530), Row("1.060", kHistoryUnfinished, 0),
        Row("1.061", kHistoryFail, 50, 41512),  Row("1.061", kHistoryFail, 60, 41700),
        Row("1.061", kHistoryFail, 70, 41511),  Row("1.061", kHistoryFail, 80, 41800),
    };
    YieldGroup total;
    // ComputeYield returns one group per key and fills total, an out parameter, with the same
    // counts over every row. The checks below take group 0 to be 1.060, which here is both the
    // first key seen and the lower key.
    const std::vector<YieldGroup> groups = ComputeYield(rows, total);
    ASSERT_EQ(groups.size(), 2u);
    const YieldGroup& a = groups[0];
    EXPECT_EQ(a.key, "1.060");
    EXPECT_EQ(a.runs, 6);
    EXPECT_EQ(a.passed, 2);
    EXPECT_EQ(a.failed, 3);
    EXPECT_EQ(a.unfinished, 1);
    // Two passes out of six runs gives 33.333, so the unfinished run counts in the divisor even
    // though it neither passed nor failed.
    EXPECT_NEAR(a.PassRate(), 33.333, 0.001);
    // Finished runs only: 100 200 300 400 900 -> 300.
    EXPECT_EQ(a.medianMs, 300);
    // 41530 failed twice and 41700 once, so there are two entries, each an (id, count) pair, with
    // the most frequent id first.
    ASSERT_EQ(a.topFailures.size(), 2u);
    EXPECT_EQ(a.topFailures[0], (std::pair<std::int32_t, std::int64_t>{41530, 2}));
    // Four different failures, one each: the three lowest ids, lower middle of the durations.
    const YieldGroup& b = groups[1];
    EXPECT_EQ(b.medianMs, 60);
    // All four ids of 1.061 tie at one failure. Index 0 being 41511 and index 2 being 41700 shows
    // that ties are ranked by ascending id, and that 41800 falls off a list capped at three.
    ASSERT_EQ(b.topFailures.size(), 3u);
    EXPECT_EQ(b.topFailures[0].first, 41511);
    EXPECT_EQ(b.topFailures[2].first, 41700);
    // Over all ten rows, 41530 and 41700 each failed twice, once in each group for 41700. The tie
    // puts the lower id, 41530, first.
    EXPECT_EQ(total.runs, 10);
    EXPECT_EQ(total.passed, 2);
    EXPECT_EQ(total.topFailures[0].first, 41530);
    EXPECT_EQ(total.topFailures[1].first, 41700);
    // The expected substring fixes the table's column widths and formats: the rate to one decimal
    // with a percent sign, the median in milliseconds, and the failures written as "id xcount"
    // separated by a comma and a space.
    const std::string text = YieldText(groups, total, "image");
    EXPECT_NE(text.find("1.060        6       2       3          1     33.3%        300  41530 x2, "
                        "41700 x1"),
              std::string::npos)
        << text;
}

// With no rows there are no groups and a zero total, and PassRate on zero runs returns 0.0 rather
// than dividing by zero.
TEST(Yield, EmptyHistoryGivesAZeroTotal) {
    YieldGroup total;
    EXPECT_TRUE(ComputeYield({}, total).empty());
    EXPECT_EQ(total.runs, 0);
    EXPECT_EQ(total.PassRate(), 0.0);
}

TEST(HistorySince, AcceptedFormsBecomeUtcTexts) {
    const system_clock::time_point now =
        system_clock::from_time_t(1797163200);  // 2026-12-13 12:00Z
    // A fixed now makes the relative forms repeatable. "36h" goes back from noon on the 13th to
    // midnight on the 12th, and "7d" gives noon on the 6th. A month of 13, an hour of 25, a unit
    // with no number, a word other than today, and a space in place of T are all refused.
    struct Case {
        const char* text;
        const char* utc;  // nullptr: refused
    } cases[] = {
        {"2026-12-13", "2026-12-13T00:00:00.000Z"},
        {"2026-12-13T08:30", "2026-12-13T08:30:00.000Z"},
        {"2026-12-13T08:30:15Z", "2026-12-13T08:30:15.000Z"},
        {"36h", "2026-12-12T00:00:00.000Z"},
        {"7d", "2026-12-06T12:00:00.000Z"},
        {"2026-13-01", nullptr},
        {"2026-12-13T25:00", nullptr},
        {"yesterday", nullptr},
        {"h", nullptr},
        {"2026-12-13 08:30", nullptr},
    };
    // For refused cases only the return value is compared. utc is checked only when parsing
    // succeeded.
    for (const Case& c : cases) {
        std::string utc;
        const bool ok = ParseHistorySince(c.text, now, utc);
        EXPECT_EQ(ok, c.utc != nullptr) << c.text;
        if (ok && c.utc != nullptr) {
            EXPECT_EQ(utc, c.utc) << c.text;
        }
    }
    // The start of "today" is not pinned. It is only bounded to no later than now and later than
    // 25 hours before it.
    std::string today;
    ASSERT_TRUE(ParseHistorySince("today", now, today));
    EXPECT_LE(today, "2026-12-13T12:00:00.000Z");
    EXPECT_GT(today, "2026-12-12T11:00:00.000Z");
}

TEST(HistoryCommandLine, ParsesTheQuestionsAndRefusesWhatTheyDoNotTake) {
    HistoryCommand c;
    std::string error;
    // The command word selects kList, the double-dash flags fill the filter, and -csv sets the
    // output format.
    ASSERT_TRUE(ParseHistoryCommand(
        {"uafwtool", "-history", "--serial", "S1", "--port", "1-2", "--verdict", "fail", "-csv"}, c,
        error))
        << error;
    EXPECT_EQ(c.kind, HistoryCommand::Kind::kList);
    EXPECT_EQ(c.filter.serial, "S1");
    EXPECT_EQ(c.filter.port, "1-2");
    EXPECT_EQ(c.filter.verdict, "fail");
    EXPECT_EQ(c.format, HistoryCommand::Format::kCsv);
    // The same HistoryCommand is parsed again, and --since goes through the same conversion as
    // ParseHistorySince, becoming a UTC text with milliseconds.
    ASSERT_TRUE(ParseHistoryCommand({"uafwtool", "-yield", "--by", "day", "--since", "2026-12-01"},
                                    c, error));
    EXPECT_EQ(c.by, YieldBy::kDay);
    EXPECT_EQ(c.filter.since, "2026-12-01T00:00:00.000Z");
    ASSERT_TRUE(ParseHistoryCommand({"uafwtool", "-history-sync"}, c, error));
    EXPECT_EQ(c.kind, HistoryCommand::Kind::kSync);
    // Each of these is refused: --by on a list, -json with -yield, an unknown verdict, a flag with
    // no value, two output formats at once, and a filter on the sync command.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"uafwtool", "-history", "--by", "day"},
             {"uafwtool", "-yield", "-json"},
             {"uafwtool", "-history", "--verdict", "maybe"},
             {"uafwtool", "-history", "--serial"},
             {"uafwtool", "-history", "-json", "-csv"},
             {"uafwtool", "-history-sync", "--since", "7d"},
         }) {
        EXPECT_FALSE(ParseHistoryCommand(bad, c, error)) << bad[1] << " " << bad[2];
    }
}

// The CSV field holding a comma and quotes is wrapped in quotes with each inner quote doubled.
// JSON escapes the quote and writes the newline as \n, and vid is written as the decimal number
// 4617 (0x1209).
TEST(HistoryOutput, CsvAndJsonQuoteWhatTheyMust) {
    HistoryRecord r;
    r.id = "x";
    r.manufacturer = "Tav, \"enic\"";
    r.resultText = "line\nbreak";
    r.vid = 0x1209;
    EXPECT_NE(HistoryCsvLine(r).find(",\"Tav, \"\"enic\"\"\","), std::string::npos)
        << HistoryCsvLine(r);
    const std::string json = HistoryJsonLine(r);
    EXPECT_NE(json.find("\"manufacturer\":\"Tav, \\\"enic\\\"\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"result_text\":\"line\\nbreak\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"vid\":4617"), std::string::npos) << json;
    // The header has exactly one comma fewer than HistoryColumns has entries, so the header and
    // the column list stay the same length.
    const std::string header = HistoryCsvHeader();
    EXPECT_EQ(std::count(header.begin(), header.end(), ','),
              static_cast<long>(HistoryColumns().size() - 1));
}

// Each input is compared with a fixed lowercase hex digest: an empty span, three bytes, a
// two-block input and a million bytes.
TEST(ImageDigest, KnownSha256Values) {
    EXPECT_EQ(ImageSha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(ImageSha256({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(ImageSha256({reinterpret_cast<const std::uint8_t*>(two.data()), two.size()}),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::vector<std::uint8_t> million(1000000, 'a');
    EXPECT_EQ(ImageSha256(million),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // 55 and 56 bytes: the length still fits the last block, or needs one more.
    const std::vector<std::uint8_t> b55(55, 'a');
    // FileSha256 returns an empty text for a path that does not exist, for an empty device file
    // and for a directory. An empty result therefore means no digest, not the digest of empty
    // input.
    const std::vector<std::uint8_t> b56(56, 'a');
    EXPECT_EQ(ImageSha256(b55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(ImageSha256(b56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(FileSha256("/nonexistent/file"), "");
    EXPECT_EQ(FileSha256("/dev/null"), "");
    EXPECT_EQ(FileSha256("/"), "");
}

// Every id is 36 characters long, has the version digit 4 at index 14, and has one of 8, 9, a or b
// at index 19. The set shows that 1000 draws gave no repeats.
TEST(HistoryRecordId, RandomVersionFourUuids) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = NewHistoryRecordId();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

// The start text "0009" is four characters long, so each number is padded to four digits: 9
// becomes SN-0009. A start above the end, a start that is not a number, and an empty start are all
// refused.
TEST(SerialRanges, StartWidthPadsTheNumbers) {
    SerialRange range;
    std::string error;
    ASSERT_TRUE(ParseSerialRange("SN-", "0009", "1200", range, error));
    EXPECT_EQ(range.Format(9), "SN-0009");
    EXPECT_EQ(range.Format(1200), "SN-1200");
    EXPECT_FALSE(ParseSerialRange("SN", "10", "9", range, error));
    EXPECT_FALSE(ParseSerialRange("SN", "1a", "9", range, error));
    EXPECT_FALSE(ParseSerialRange("SN", "", "9", range, error));
}

class SqliteFile : public ::testing::Test {
protected:
    // Each test gets its own directory named by process id and test name, so parallel runs do not
    // collide. Anything left from an earlier run is removed first.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("uafw_history_logic_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "history.db").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // Each call opens and closes its own connection, so the store under test sees the change the
    // way another process would.
    void Sql(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }
    // Count returns the first column of the first row, or -1 if the statement cannot be prepared
    // or yields no row.
    int Count(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(m_path.c_str(), &db);
        sqlite3_stmt* stmt = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return n;
    }
    fs::path m_dir;
    std::string m_path;
};

TEST_F(SqliteFile, VersionOneFileIsMigratedAndKeepsItsRecords) {
    // A version-1 file is built by hand: the version table holding 1, the first migration's
    // statements joined by semicolons into one script, and one old record.
    std::string sql =
        "CREATE TABLE history_schema (version INTEGER NOT NULL);"
        "INSERT INTO history_schema VALUES (1);";
    for (const std::string& statement : HistoryMigrations()[0])
        sql += statement + ";";
    sql += "INSERT INTO records (id, start_utc, verdict) VALUES ('old', '2026-01-01', 'pass');";
    Sql(sql);
    std::string error;
    // Opening the file must migrate it up to kHistorySchemaVersion, leave the records_start index
    // in place and keep the old record readable.
    auto store = CSqliteHistoryStore::Open(m_path, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(Count("SELECT version FROM history_schema"), kHistorySchemaVersion);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = "
                    "'records_start'"),
              1);
    std::vector<HistoryRecord> records;
    ASSERT_TRUE(store->Records({}, records, error));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, "old");
}

TEST_F(SqliteFile, NewerSchemaIsRefusedAndTheFileRunsInWalMode) {
    std::string error;
    // The first Open creates the file. journal_mode is read through a separate connection to show
    // that WAL mode is stored in the file itself.
    ASSERT_TRUE(CSqliteHistoryStore::Open(m_path, error)) << error;
    sqlite3* db = nullptr;
    sqlite3_open(m_path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // With the stored version raised above what the code knows, Open fails, and the error names
    // the version it found.
    Sql("UPDATE history_schema SET version = 99");
    EXPECT_FALSE(CSqliteHistoryStore::Open(m_path, error));
    EXPECT_NE(error.find("schema version 99"), std::string::npos) << error;
}

TEST_F(SqliteFile, RunIsAWarningUnlessTheHistoryIsRequired) {
    // The file is created and then made owner-read only. When required is true, UAFW_HISTORY names
    // that file. Otherwise the variable is unset, and a read-only copy is placed at the default
    // location under XDG_STATE_HOME.
    fs::create_directories(m_dir / "ro");
    const std::string path = (m_dir / "ro" / "history.db").string();
    std::string error;
    ASSERT_TRUE(CSqliteHistoryStore::Open(path, error)) << error;
    fs::permissions(path, fs::perms::owner_read);
    for (const bool required : {false, true}) {
        ::setenv("UAFW_HISTORY", path.c_str(), 1);
        if (!required)
            ::unsetenv("UAFW_HISTORY");
        ::setenv("XDG_STATE_HOME", (m_dir / "ro-state").c_str(), 1);
        if (!required) {
            fs::create_directories(m_dir / "ro-state" / "uafwtool");
            fs::copy_file(path, m_dir / "ro-state" / "uafwtool" / "history.db",
                          fs::copy_options::overwrite_existing);
            fs::permissions(m_dir / "ro-state" / "uafwtool" / "history.db", fs::perms::owner_read);
        }
        CHistoryRun run;
        std::string message;
        // Start returns true with only a warning when the history is optional, and false when it
        // is required. Both cases report read-only in the message.
        EXPECT_EQ(run.Start(message), !required) << required;
        EXPECT_NE(message.find("read-only"), std::string::npos) << message;
    }
    ::unsetenv("UAFW_HISTORY");
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
