// SPDX-License-Identifier: MIT
#pragma once
// The history of a line: the shared PostgreSQL server, with a local SQLite spool for the records
// written while the server cannot be reached. Spooled records are sent once each, oldest first,
// before the next record goes to the server and by "-history-sync"; the record id makes a resend
// harmless, and a record leaves the spool only once the server has it.
#include <memory>
#include <string>

#include "app/history/PgHistoryStore.h"
#include "app/history/SqliteHistoryStore.h"

class CLineHistoryStore final : public IHistoryStore {
public:
    // `uri` names the server, `spoolPath` the local spool file. The server is tried at once;
    // nullptr with the reason only when neither the server nor the spool can be written.
    static std::unique_ptr<CLineHistoryStore> Open(const std::string& uri,
                                                   const std::string& spoolPath,
                                                   std::string& error);

    bool Write(const HistoryRecord& record, std::string& error) override;
    // Serial numbers come from the server only: a spool cannot know what other stations took.
    bool TakeSerial(const SerialRange& range, const std::string& recordId, std::string& serial,
                    std::string& error) override;
    bool Records(const HistoryFilter& filter, std::vector<HistoryRecord>& records,
                 std::string& error) override;
    bool YieldRows(const HistoryFilter& filter, YieldBy by, std::vector<YieldRow>& rows,
                   std::string& error) override;
    bool Sync(int& sent, std::string& error) override;
    std::string Where() const override;

    // Whether the last write went to the spool.
    bool Spooled() const { return m_bSpooled; }

private:
    CLineHistoryStore(std::string uri, std::string spoolPath)
        : m_uri(std::move(uri)), m_spoolPath(std::move(spoolPath)) {}
    // The server connection, made anew when it dropped; nullptr when the server is away.
    CPgHistoryStore* Server(std::string& error);
    CSqliteHistoryStore* Spool(std::string& error);
    // Sends the spooled records to the server; false when the server went away meanwhile.
    bool SendSpool(CPgHistoryStore& server, int& sent, std::string& error);

    std::string m_uri;
    std::string m_spoolPath;
    std::unique_ptr<CPgHistoryStore> m_server;
    std::unique_ptr<CSqliteHistoryStore> m_spool;
    bool m_bSpooled = false;
};
