// SPDX-License-Identifier: MIT
#pragma once
// The history of a whole line in one PostgreSQL server (libpq), named by a "postgresql://" URI.
// The same schema as the SQLite file; migrations run under an advisory lock so that stations
// starting together do not race; serial numbers are taken under the row lock of their prefix.
#include <memory>
#include <string>

#include "app/history/HistoryStore.h"

struct pg_conn;

class CPgHistoryStore final : public IHistoryStore {
public:
    // Connects and brings the schema to this program's version; nullptr with the reason when the
    // server cannot be reached or refuses.
    static std::unique_ptr<CPgHistoryStore> Open(const std::string& uri, std::string& error);
    ~CPgHistoryStore() override;
    CPgHistoryStore(const CPgHistoryStore&) = delete;
    CPgHistoryStore& operator=(const CPgHistoryStore&) = delete;

    bool Write(const HistoryRecord& record, std::string& error) override;
    bool TakeSerial(const SerialRange& range, const std::string& recordId, std::string& serial,
                    std::string& error) override;
    bool Records(const HistoryFilter& filter, std::vector<HistoryRecord>& records,
                 std::string& error) override;
    bool YieldRows(const HistoryFilter& filter, YieldBy by, std::vector<YieldRow>& rows,
                   std::string& error) override;
    std::string Where() const override;

    // Whether the connection is still up (after a failed statement: false when the server went).
    bool Connected() const;

private:
    CPgHistoryStore(pg_conn* conn, std::string uri) : m_conn(conn), m_uri(std::move(uri)) {}
    bool Migrate(std::string& error);

    pg_conn* m_conn = nullptr;
    std::string m_uri;
};

// The URI without its password, for messages.
std::string HistoryUriForDisplay(const std::string& uri);
