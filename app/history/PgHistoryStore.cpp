// SPDX-License-Identifier: MIT
#include "app/history/PgHistoryStore.h"

#include <cstdlib>

#include "app/history/HistorySchema.h"
#include "app/history/PgClientLibrary.h"

namespace {

// The client library; only called once Open has loaded it.
const PgClientLibrary& Pq() {
    std::string ignored;
    return *LoadPgClientLibrary(ignored);
}

// The advisory lock key of the schema migration ("uafw" in ASCII).
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(1969317495)";
// How long a connection attempt waits for the server, in seconds.
constexpr const char* kConnectTimeout = "5";

// A result that clears itself.
class Result {
public:
    explicit Result(PGresult* result) : m_result(result) {}
    ~Result() { Pq().clear(m_result); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    bool Ok() const {
        const ExecStatusType status = Pq().resultStatus(m_result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    int Rows() const { return Pq().ntuples(m_result); }
    std::string Text(int row, int column) const {
        return std::string(Pq().getvalue(m_result, row, column),
                           static_cast<std::size_t>(Pq().getlength(m_result, row, column)));
    }
    bool Null(int row, int column) const { return Pq().getisnull(m_result, row, column) != 0; }

private:
    PGresult* m_result;
};

std::string ConnectionError(pg_conn* conn) {
    std::string text = Pq().errorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Runs `sql` with text parameters.
bool Run(pg_conn* conn, const std::string& sql, const std::vector<std::string>& params,
         std::string& error, std::unique_ptr<Result>* out = nullptr) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& p : params)
        values.push_back(p.c_str());
    auto result =
        std::make_unique<Result>(Pq().execParams(conn, sql.c_str(), static_cast<int>(values.size()),
                                                 nullptr, values.data(), nullptr, nullptr, 0));
    if (!result->Ok()) {
        error = ConnectionError(conn);
        return false;
    }
    if (out != nullptr)
        *out = std::move(result);
    return true;
}

// Rolls back a transaction that was not committed.
class Transaction {
public:
    explicit Transaction(pg_conn* conn) : m_conn(conn) {}
    ~Transaction() {
        if (m_open)
            Pq().clear(Pq().exec(m_conn, "ROLLBACK"));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool Begin(std::string& error) {
        m_open = Run(m_conn, "BEGIN", {}, error);
        return m_open;
    }
    bool Commit(std::string& error) {
        m_open = false;
        return Run(m_conn, "COMMIT", {}, error);
    }

private:
    pg_conn* m_conn;
    bool m_open = false;
};

}  // namespace

std::string HistoryUriForDisplay(const std::string& uri) {
    // postgresql://user:password@host/db: the password stays out of messages.
    const auto scheme = uri.find("://");
    const auto at = uri.find('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme)
        return uri;
    const auto colon = uri.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at)
        return uri;
    return uri.substr(0, colon) + ":***" + uri.substr(at);
}

std::unique_ptr<CPgHistoryStore> CPgHistoryStore::Open(const std::string& uri, std::string& error) {
    const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {uri.c_str(), kConnectTimeout, "uafwtool", nullptr};
    pg_conn* conn = Pq().connectdbParams(keys, values, 1);
    if (conn == nullptr || Pq().status(conn) != CONNECTION_OK) {
        error = HistoryUriForDisplay(uri) + ": " +
                (conn != nullptr ? ConnectionError(conn) : std::string("out of memory"));
        Pq().finish(conn);
        return nullptr;
    }
    std::unique_ptr<CPgHistoryStore> store(new CPgHistoryStore(conn, uri));
    Pq().clear(Pq().exec(conn, "SET client_min_messages TO warning"));
    std::string why;
    if (!store->Migrate(why)) {
        error = HistoryUriForDisplay(uri) + ": " + why;
        return nullptr;
    }
    return store;
}

CPgHistoryStore::~CPgHistoryStore() {
    Pq().finish(m_conn);
}

std::string CPgHistoryStore::Where() const {
    return HistoryUriForDisplay(m_uri);
}

bool CPgHistoryStore::Connected() const {
    return Pq().status(m_conn) == CONNECTION_OK;
}

bool CPgHistoryStore::Migrate(std::string& error) {
    Transaction transaction(m_conn);
    if (!transaction.Begin(error) || !Run(m_conn, kMigrationLock, {}, error) ||
        !Run(m_conn, "CREATE TABLE IF NOT EXISTS history_schema (version INTEGER NOT NULL)", {},
             error))
        return false;
    std::unique_ptr<Result> read;
    if (!Run(m_conn, "SELECT version FROM history_schema", {}, error, &read))
        return false;
    int version = 0;
    if (read->Rows() > 0) {
        version = std::atoi(read->Text(0, 0).c_str());
    } else if (!Run(m_conn, "INSERT INTO history_schema (version) VALUES (0)", {}, error)) {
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
            if (!Run(m_conn, sql, {}, error))
                return false;
        }
    }
    if (version != kHistorySchemaVersion && !Run(m_conn, "UPDATE history_schema SET version = $1",
                                                 {std::to_string(kHistorySchemaVersion)}, error))
        return false;
    return transaction.Commit(error);
}

bool CPgHistoryStore::Write(const HistoryRecord& record, std::string& error) {
    Transaction transaction(m_conn);
    return transaction.Begin(error) &&
           Run(m_conn, HistoryUpsertSql(), HistoryFieldTexts(record), error) &&
           Run(m_conn, HistorySerialStateSql(), {record.verdict, record.id}, error) &&
           transaction.Commit(error);
}

bool CPgHistoryStore::TakeSerial(const SerialRange& range, const std::string& recordId,
                                 std::string& serial, std::string& error) {
    Transaction transaction(m_conn);
    if (!transaction.Begin(error) ||
        !Run(m_conn,
             "INSERT INTO serial_prefixes (prefix) VALUES ($1) ON CONFLICT (prefix) DO NOTHING",
             {range.prefix}, error))
        return false;
    // The prefix's row lock: every other taker of the prefix waits here until this one commits.
    if (!Run(m_conn, "SELECT prefix FROM serial_prefixes WHERE prefix = $1 FOR UPDATE",
             {range.prefix}, error))
        return false;
    std::unique_ptr<Result> highest;
    if (!Run(m_conn,
             "SELECT MAX(number) FROM serials WHERE prefix = $1 AND number >= $2 AND number <= $3",
             {range.prefix, std::to_string(range.start), std::to_string(range.end)}, error,
             &highest))
        return false;
    std::int64_t next = range.start;
    if (highest->Rows() > 0 && !highest->Null(0, 0))
        next = std::strtoll(highest->Text(0, 0).c_str(), nullptr, 10) + 1;
    if (next > range.end) {
        error = "the serial number range " + range.Format(range.start) + " to " +
                range.Format(range.end) + " is used up";
        return false;
    }
    serial = range.Format(next);
    return Run(m_conn,
               "INSERT INTO serials (prefix, number, serial, record_id, state) VALUES ($1, $2, $3, "
               "$4, 'unfinished')",
               {range.prefix, std::to_string(next), serial, recordId}, error) &&
           transaction.Commit(error);
}

bool CPgHistoryStore::Records(const HistoryFilter& filter, std::vector<HistoryRecord>& records,
                              std::string& error) {
    std::vector<std::string> binds;
    const std::string sql = HistorySelectSql(filter, binds);
    std::unique_ptr<Result> result;
    if (!Run(m_conn, sql, binds, error, &result))
        return false;
    const int columns = static_cast<int>(HistoryColumns().size());
    std::vector<std::string> texts(static_cast<std::size_t>(columns));
    for (int row = 0; row < result->Rows(); ++row) {
        for (int c = 0; c < columns; ++c)
            texts[static_cast<std::size_t>(c)] = result->Text(row, c);
        records.push_back(HistoryRecordFromTexts(texts));
    }
    return true;
}

bool CPgHistoryStore::YieldRows(const HistoryFilter& filter, YieldBy by,
                                std::vector<YieldRow>& rows, std::string& error) {
    std::vector<std::string> binds;
    const std::string sql = HistoryYieldSql(filter, by, binds);
    std::unique_ptr<Result> result;
    if (!Run(m_conn, sql, binds, error, &result))
        return false;
    for (int row = 0; row < result->Rows(); ++row) {
        YieldRow y;
        y.key = result->Text(row, 0);
        y.verdict = result->Text(row, 1);
        y.durationMs = std::strtoll(result->Text(row, 2).c_str(), nullptr, 10);
        y.resultId =
            static_cast<std::int32_t>(std::strtol(result->Text(row, 3).c_str(), nullptr, 10));
        y.resultText = result->Text(row, 4);
        rows.push_back(std::move(y));
    }
    return true;
}
