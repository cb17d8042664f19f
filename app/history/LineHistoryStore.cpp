// SPDX-License-Identifier: MIT
#include "app/history/LineHistoryStore.h"

#include <filesystem>

std::unique_ptr<CLineHistoryStore> CLineHistoryStore::Open(const std::string& uri,
                                                           const std::string& spoolPath,
                                                           std::string& error) {
    std::unique_ptr<CLineHistoryStore> store(new CLineHistoryStore(uri, spoolPath));
    std::string serverError;
    if (store->Server(serverError) != nullptr)
        return store;
    std::string spoolError;
    if (store->Spool(spoolError) != nullptr)
        return store;
    error = serverError + "; the spool " + spoolError;
    return nullptr;
}

std::string CLineHistoryStore::Where() const {
    return HistoryUriForDisplay(m_uri);
}

CPgHistoryStore* CLineHistoryStore::Server(std::string& error) {
    if (m_server && m_server->Connected())
        return m_server.get();
    m_server = CPgHistoryStore::Open(m_uri, error);
    return m_server.get();
}

CSqliteHistoryStore* CLineHistoryStore::Spool(std::string& error) {
    if (!m_spool)
        m_spool = CSqliteHistoryStore::Open(m_spoolPath, error);
    return m_spool.get();
}

bool CLineHistoryStore::SendSpool(CPgHistoryStore& server, int& sent, std::string& error) {
    sent = 0;
    // Without a spool file there is nothing to send; none is created just to look.
    if (!m_spool && !std::filesystem::exists(m_spoolPath))
        return true;
    CSqliteHistoryStore* spool = Spool(error);
    if (spool == nullptr)
        return false;
    std::vector<HistoryRecord> waiting;
    if (!spool->Records(HistoryFilter{}, waiting, error))
        return false;
    for (const HistoryRecord& record : waiting) {
        if (!server.Write(record, error))
            return false;
        // Removed only once the server has it: a crash in between sends it again, harmlessly.
        if (!spool->Remove(record.id, error))
            return false;
        ++sent;
    }
    return true;
}

bool CLineHistoryStore::Write(const HistoryRecord& record, std::string& error) {
    m_bSpooled = false;
    std::string serverError;
    if (CPgHistoryStore* server = Server(serverError)) {
        int sent = 0;
        std::string sendError;
        if (SendSpool(*server, sent, sendError) && server->Write(record, serverError)) {
            // An earlier form of the record may wait in the spool (the start, written while the
            // server was away): the server has the newer one, the spool must not send the older.
            if (m_spool) {
                std::string ignored;
                m_spool->Remove(record.id, ignored);
            }
            return true;
        }
        if (serverError.empty())
            serverError = sendError;
    }
    CSqliteHistoryStore* spool = Spool(error);
    if (spool == nullptr || !spool->Write(record, error)) {
        error = serverError + "; the spool: " + error;
        return false;
    }
    m_bSpooled = true;
    return true;
}

bool CLineHistoryStore::TakeSerial(const SerialRange& range, const std::string& recordId,
                                   std::string& serial, std::string& error) {
    CPgHistoryStore* server = Server(error);
    if (server == nullptr) {
        error = "no serial number can be taken while the line's history server is away: " + error;
        return false;
    }
    return server->TakeSerial(range, recordId, serial, error);
}

bool CLineHistoryStore::Records(const HistoryFilter& filter, std::vector<HistoryRecord>& records,
                                std::string& error) {
    CPgHistoryStore* server = Server(error);
    return server != nullptr && server->Records(filter, records, error);
}

bool CLineHistoryStore::YieldRows(const HistoryFilter& filter, YieldBy by,
                                  std::vector<YieldRow>& rows, std::string& error) {
    CPgHistoryStore* server = Server(error);
    return server != nullptr && server->YieldRows(filter, by, rows, error);
}

bool CLineHistoryStore::Sync(int& sent, std::string& error) {
    sent = 0;
    CPgHistoryStore* server = Server(error);
    return server != nullptr && SendSpool(*server, sent, error);
}
