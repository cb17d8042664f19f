// SPDX-License-Identifier: MIT
#pragma once
// The history in one SQLite file (the default on one PC, and the spool of a line's server while
// it is away). WAL mode, so that the station's workers write while a reader asks; writers wait
// for each other up to a busy timeout. The schema is brought to this program's version when the
// file is opened.
#include <memory>
#include <string>

#include "app/history/HistoryStore.h"

struct sqlite3;
struct sqlite3_stmt;

class CSqliteHistoryStore final : public IHistoryStore {
public:
    // Opens (and creates, with its directory) the file; nullptr with the reason when it cannot be
    // opened for writing or its schema is newer than this program's.
    static std::unique_ptr<CSqliteHistoryStore> Open(const std::string& path, std::string& error);
    ~CSqliteHistoryStore() override;
    CSqliteHistoryStore(const CSqliteHistoryStore&) = delete;
    CSqliteHistoryStore& operator=(const CSqliteHistoryStore&) = delete;

    bool Write(const HistoryRecord& record, std::string& error) override;
    bool TakeSerial(const SerialRange& range, const std::string& recordId, std::string& serial,
                    std::string& error) override;
    bool Records(const HistoryFilter& filter, std::vector<HistoryRecord>& records,
                 std::string& error) override;
    bool YieldRows(const HistoryFilter& filter, YieldBy by, std::vector<YieldRow>& rows,
                   std::string& error) override;
    std::string Where() const override { return m_path; }

    // Removes the record (the spool, once the server has it).
    bool Remove(const std::string& id, std::string& error);
    // Many records in one transaction (tests and the benchmark fill a history quickly).
    bool WriteMany(const std::vector<HistoryRecord>& records, std::string& error);

private:
    CSqliteHistoryStore(sqlite3* db, std::string path) : m_db(db), m_path(std::move(path)) {}
    bool Migrate(std::string& error);
    bool Exec(const std::string& sql, std::string& error);
    bool WriteOne(const HistoryRecord& record, std::string& error);
    // The statement in `slot`, prepared on first use and reset for the next.
    sqlite3_stmt* Cached(sqlite3_stmt*& slot, const std::string& sql, std::string& error);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
    sqlite3_stmt* m_serialState = nullptr;
    std::string m_path;
};
