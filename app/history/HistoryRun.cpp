// SPDX-License-Identifier: MIT
#include "app/history/HistoryRun.h"

#include <chrono>

#include "platform/AppState.h"
#include "platform/Clock.h"
#include "platform/Version.h"

// A store given here is never replaced by Start, and `required` stays as passed. A null store
// makes Start report the history as unwritable.
CHistoryRun::CHistoryRun(std::unique_ptr<IHistoryStore> store, bool required)
    : m_pStore(std::move(store)), m_bRequired(required), m_bStoreGiven(true) {}

// m_bStarted is set before anything can fail, so Started() is true even when Start returns false.
bool CHistoryRun::Start(std::string& message) {
    message.clear();
    m_bStarted = true;
    m_record.id = NewHistoryRecordId();
    m_record.startUtc = HistoryUtcText(std::chrono::system_clock::now());
    m_record.host = HistoryHostName();
    // A station the front end already filled in is kept; only an empty one falls back to the
    // environment, the setting or the host name.
    if (m_record.station.empty())
        m_record.station = HistoryStationName();
    m_record.programVersion = uafw::FileVersionText();
    m_record.verdict = kHistoryUnfinished;
    // This reading is the base that Finish subtracts from to get durationMs.
    m_startMs = uafw::Clock().NowMs();
    if (!m_bStoreGiven) {
        const HistoryPlace place = FindHistoryPlace();
        // The place decides whether an unopened store is fatal. Start returns true with the
        // warning in `message` unless the place is required.
        m_bRequired = place.required;
        std::string error;
        m_pStore = OpenHistoryStore(place, error);
        if (!m_pStore) {
            message = "the history cannot be written: " + error;
            return !m_bRequired;
        }
    }
    if (!m_pStore) {
        message = "the history cannot be written";
        return !m_bRequired;
    }
    return Put(message);
}

// Returns true when the record is written. On a failure it fills `message` and still returns true
// unless the history is required, so callers treat false as stop.
bool CHistoryRun::Put(std::string& message) {
    if (!m_pStore)
        return !m_bRequired;
    std::string error;
    if (m_pStore->Write(m_record, error))
        return true;
    message = "the history cannot be written: " + m_pStore->Where() + ": " + error;
    return !m_bRequired;
}

bool CHistoryRun::TakeSerial(const SerialRange& range, std::string& serial, std::string& message) {
    // Unlike the writes, a missing store fails here whether or not the history is required, since
    // only the store hands out numbers.
    if (!m_pStore) {
        message = "no serial number can be taken from the range without a history";
        return false;
    }
    std::string error;
    if (!m_pStore->TakeSerial(range, m_record.id, serial, error)) {
        message = "no serial number taken: " + error;
        return false;
    }
    // The serial is set on the record before it is rewritten, so the stored record names the
    // serial taken under its own id.
    m_record.serialWritten = serial;
    return Put(message);
}

bool CHistoryRun::Save(std::string& message) {
    message.clear();
    return Put(message);
}

bool CHistoryRun::Finish(bool pass, std::int32_t resultId, const std::string& resultText,
                         std::string& message) {
    message.clear();
    m_bFinished = true;
    m_record.endUtc = HistoryUtcText(std::chrono::system_clock::now());
    // The duration is the clock difference: a start of 5000 and a reading of 8250 give 3250.
    m_record.durationMs = static_cast<std::int64_t>(uafw::Clock().NowMs() - m_startMs);
    m_record.verdict = pass ? kHistoryPass : kHistoryFail;
    m_record.resultId = resultId;
    m_record.resultText = resultText;
    return Put(message);
}

// Both eeprom project types map to "eeprom"; any type not listed gives "".
const char* HistoryMemoryName(std::int32_t projectType) {
    switch (projectType) {
        case kProjectFlash:
            return "flash";
        case kProjectEeprom8:
        case kProjectEeprom16:
            return "eeprom";
        case kProjectMtp:
            return "mtp";
        case kProjectOtp:
            return "otp";
        default:
            return "";
    }
}
