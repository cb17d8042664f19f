// SPDX-License-Identifier: MIT
#include "app/history/SqliteHistoryStore.h"

#include <sqlite3.h>

#include <filesystem>

#include "app/history/HistorySchema.h"

namespace {

// How long a writer waits for another one (the station's workers finish at the same time).
constexpr int kBusyTimeoutMs = 15000;

// "$n" placeholders as SQLite writes them: "?n".
std::string SqliteText(std::string sql) {
    for (std::size_t at = sql.find('$'); at != std::string::npos; at = sql.find('$', at + 1))
        sql[at] = '?';
    return sql;
}

// A prepared statement that finalises itself.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : m_db(db) {
        const std::string text = SqliteText(sql);
        if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &m_stmt, nullptr) !=
            SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_stmt != nullptr; }
    void Bind(int index, const std::string& value) {
        sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    void Bind(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    int Step() { return sqlite3_step(m_stmt); }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(m_stmt, column);
        return text != nullptr
                   ? std::string(reinterpret_cast<const char*>(text),
                                 static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                   : std::string();
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string Error() const { return sqlite3_errmsg(m_db); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Rolls back a transaction that was not committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : m_db(db) {}
    ~Transaction() {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // BEGIN IMMEDIATE: the write lock is taken at once, so that a read and the write after it
    // see the same history.
    bool Begin(std::string& error) {
        m_open = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!m_open)
            error = sqlite3_errmsg(m_db);
        return m_open;
    }
    bool Commit(std::string& error) {
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(m_db);
            return false;
        }
        m_open = false;
        return true;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

}  // namespace

std::unique_ptr<CSqliteHistoryStore> CSqliteHistoryStore::Open(const std::string& path,
                                                               std::string& error) {
    const std::filesystem::path file(path);
    std::error_code ec;
    // A file without write permission is one the history must not go into, also for root, whom
    // the permission bits do not stop.
    const auto status = std::filesystem::status(file, ec);
    if (!ec && std::filesystem::exists(status) &&
        (status.permissions() & std::filesystem::perms::owner_write) ==
            std::filesystem::perms::none) {
        error = path + ": the history file is read-only";
        return nullptr;
    }
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    if (rc != SQLITE_OK) {
        error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<CSqliteHistoryStore> store(new CSqliteHistoryStore(db, path));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::string why;
    // Each chip run is a process of its own that opens and closes the history: the closing one
    // leaves the write-ahead log for a later commit to fold in, instead of doing it every time.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A run writes a few rows: a small page cache and no lookaside arena keep the history's
    // share of the program's memory small.
    sqlite3_db_config(db, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 0, 0);
    // FULL: a commit is on the disk when it returns, so that the start of a run survives a power
    // loss during the run and leaves it unfinished rather than missing.
    if (!store->Exec("PRAGMA synchronous=FULL", why) ||
        !store->Exec("PRAGMA cache_size=-256", why) || !store->Migrate(why)) {
        error = path + ": " + why;
        return nullptr;
    }
    return store;
}

CSqliteHistoryStore::~CSqliteHistoryStore() {
    sqlite3_finalize(m_upsert);
    sqlite3_finalize(m_serialState);
    sqlite3_close(m_db);
}

bool CSqliteHistoryStore::Exec(const std::string& sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = message != nullptr ? message : sqlite3_errmsg(m_db);
    sqlite3_free(message);
    return false;
}

bool CSqliteHistoryStore::Migrate(std::string& error) {
    {
        // The usual case, a file of this program's version, needs no write lock.
        Statement current(m_db, "SELECT version FROM history_schema");
        if (current.Ok() && current.Step() == SQLITE_ROW && current.Int(0) == kHistorySchemaVersion)
            return true;
    }
    // WAL mode stays with the file once set: the station's workers write while a reader asks.
    if (!Exec("PRAGMA journal_mode=WAL", error))
        return false;
    Transaction transaction(m_db);
    if (!transaction.Begin(error) ||
        !Exec("CREATE TABLE IF NOT EXISTS history_schema (version INTEGER NOT NULL)", error))
        return false;
    int version = 0;
    {
        Statement read(m_db, "SELECT version FROM history_schema");
        if (!read.Ok()) {
            error = read.Error();
            return false;
        }
        if (read.Step() == SQLITE_ROW)
            version = static_cast<int>(read.Int(0));
        else if (!Exec("INSERT INTO history_schema (version) VALUES (0)", error))
            return false;
    }
    if (version > kHistorySchemaVersion) {
        error = "the history has schema version " + std::to_string(version) +
                "; this program knows up to " + std::to_string(kHistorySchemaVersion);
        return false;
    }
    const auto& migrations = HistoryMigrations();
    for (int v = version; v < kHistorySchemaVersion; ++v) {
        for (const std::string& sql : migrations[static_cast<std::size_t>(v)]) {
            if (!Exec(sql, error))
                return false;
        }
    }
    if (version != kHistorySchemaVersion &&
        !Exec("UPDATE history_schema SET version = " + std::to_string(kHistorySchemaVersion),
              error))
        return false;
    return transaction.Commit(error);
}

sqlite3_stmt* CSqliteHistoryStore::Cached(sqlite3_stmt*& slot, const std::string& sql,
                                          std::string& error) {
    if (slot == nullptr) {
        const std::string text = SqliteText(sql);
        if (sqlite3_prepare_v3(m_db, text.c_str(), static_cast<int>(text.size()),
                               SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(m_db);
            sqlite3_finalize(slot);
            slot = nullptr;
            return nullptr;
        }
    }
    sqlite3_reset(slot);
    sqlite3_clear_bindings(slot);
    return slot;
}

bool CSqliteHistoryStore::WriteOne(const HistoryRecord& record, std::string& error) {
    // The two statements of every write are prepared once per connection: parsing the upsert
    // costs more than running it.
    sqlite3_stmt* upsert = Cached(m_upsert, HistoryUpsertSql(), error);
    sqlite3_stmt* state = Cached(m_serialState, HistorySerialStateSql(), error);
    if (upsert == nullptr || state == nullptr)
        return false;
    const std::vector<std::string> fields = HistoryFieldTexts(record);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        sqlite3_bind_text(upsert, static_cast<int>(i + 1), fields[i].data(),
                          static_cast<int>(fields[i].size()), SQLITE_TRANSIENT);
    }
    sqlite3_bind_text(state, 1, record.verdict.data(), static_cast<int>(record.verdict.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(state, 2, record.id.data(), static_cast<int>(record.id.size()),
                      SQLITE_TRANSIENT);
    const bool done = sqlite3_step(upsert) == SQLITE_DONE && sqlite3_step(state) == SQLITE_DONE;
    if (!done)
        error = sqlite3_errmsg(m_db);
    sqlite3_reset(upsert);
    sqlite3_reset(state);
    return done;
}

bool CSqliteHistoryStore::Write(const HistoryRecord& record, std::string& error) {
    Transaction transaction(m_db);
    return transaction.Begin(error) && WriteOne(record, error) && transaction.Commit(error);
}

bool CSqliteHistoryStore::WriteMany(const std::vector<HistoryRecord>& records, std::string& error) {
    Transaction transaction(m_db);
    if (!transaction.Begin(error))
        return false;
    for (const HistoryRecord& record : records) {
        if (!WriteOne(record, error))
            return false;
    }
    return transaction.Commit(error);
}

bool CSqliteHistoryStore::Remove(const std::string& id, std::string& error) {
    Statement remove(m_db, "DELETE FROM records WHERE id = $1");
    if (!remove.Ok()) {
        error = remove.Error();
        return false;
    }
    remove.Bind(1, id);
    if (remove.Step() != SQLITE_DONE) {
        error = remove.Error();
        return false;
    }
    return true;
}

bool CSqliteHistoryStore::TakeSerial(const SerialRange& range, const std::string& recordId,
                                     std::string& serial, std::string& error) {
    Transaction transaction(m_db);
    if (!transaction.Begin(error))
        return false;
    std::int64_t next = range.start;
    {
        // Numbers are never handed out twice: the next one follows the highest ever taken in
        // the range, whatever became of it.
        Statement highest(m_db,
                          "SELECT MAX(number) FROM serials WHERE prefix = $1 AND number >= $2 "
                          "AND number <= $3");
        if (!highest.Ok()) {
            error = highest.Error();
            return false;
        }
        highest.Bind(1, range.prefix);
        highest.Bind(2, range.start);
        highest.Bind(3, range.end);
        if (highest.Step() == SQLITE_ROW && !highest.Text(0).empty())
            next = highest.Int(0) + 1;
    }
    if (next > range.end) {
        error = "the serial number range " + range.Format(range.start) + " to " +
                range.Format(range.end) + " is used up";
        return false;
    }
    serial = range.Format(next);
    Statement insert(m_db,
                     "INSERT INTO serials (prefix, number, serial, record_id, state) VALUES "
                     "($1, $2, $3, $4, 'unfinished')");
    if (!insert.Ok()) {
        error = insert.Error();
        return false;
    }
    insert.Bind(1, range.prefix);
    insert.Bind(2, next);
    insert.Bind(3, serial);
    insert.Bind(4, recordId);
    if (insert.Step() != SQLITE_DONE) {
        error = insert.Error();
        return false;
    }
    return transaction.Commit(error);
}

bool CSqliteHistoryStore::Records(const HistoryFilter& filter, std::vector<HistoryRecord>& records,
                                  std::string& error) {
    std::vector<std::string> binds;
    Statement select(m_db, HistorySelectSql(filter, binds));
    if (!select.Ok()) {
        error = select.Error();
        return false;
    }
    for (std::size_t i = 0; i < binds.size(); ++i)
        select.Bind(static_cast<int>(i + 1), binds[i]);
    const int columns = static_cast<int>(HistoryColumns().size());
    std::vector<std::string> texts(static_cast<std::size_t>(columns));
    int rc = SQLITE_ROW;
    while ((rc = select.Step()) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c)
            texts[static_cast<std::size_t>(c)] = select.Text(c);
        records.push_back(HistoryRecordFromTexts(texts));
    }
    if (rc != SQLITE_DONE) {
        error = select.Error();
        return false;
    }
    return true;
}

bool CSqliteHistoryStore::YieldRows(const HistoryFilter& filter, YieldBy by,
                                    std::vector<YieldRow>& rows, std::string& error) {
    std::vector<std::string> binds;
    Statement select(m_db, HistoryYieldSql(filter, by, binds));
    if (!select.Ok()) {
        error = select.Error();
        return false;
    }
    for (std::size_t i = 0; i < binds.size(); ++i)
        select.Bind(static_cast<int>(i + 1), binds[i]);
    int rc = SQLITE_ROW;
    while ((rc = select.Step()) == SQLITE_ROW) {
        YieldRow row;
        row.key = select.Text(0);
        row.verdict = select.Text(1);
        row.durationMs = select.Int(2);
        row.resultId = static_cast<std::int32_t>(select.Int(3));
        row.resultText = select.Text(4);
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        error = select.Error();
        return false;
    }
    return true;
}
