// SPDX-License-Identifier: MIT
#pragma once
// The history record of one chip run from its start to its verdict. The front ends (the command
// line, the window) fill in what they know; the run writes the record marked "unfinished" when it
// starts, again when the chip is known, and finished with the verdict. A history that cannot be
// written is a warning, or, when the history is required, a refusal before the chip is touched.
#include <cstdint>
#include <memory>
#include <string>

#include "app/history/HistoryPlace.h"
#include "app/history/HistoryRecord.h"
#include "app/history/HistoryStore.h"

class CHistoryRun {
public:
    CHistoryRun() = default;
    // Uses `store` in the place of the one the environment names (tests).
    explicit CHistoryRun(std::unique_ptr<IHistoryStore> store, bool required = false);

    // Opens the history (when no store was given), fills in the id, start time, host, station and
    // program version, and writes the unfinished record. False only when the history is required
    // and cannot be written: the run must not go on. `message` receives the warning or the reason.
    bool Start(std::string& message);
    // Takes the next serial number of the range for this record and records it as the serial
    // written. False with the reason: the run must not go on.
    bool TakeSerial(const SerialRange& range, std::string& serial, std::string& message);
    // Writes the record as it stands, still unfinished (the chip became known). False with a
    // warning only when a required history cannot be written.
    bool Save(std::string& message);
    // Writes the verdict: the end time, the duration, the result id and text. False with the
    // reason when the record could not be written (a failure only when the history is required).
    bool Finish(bool pass, std::int32_t resultId, const std::string& resultText,
                std::string& message);

    HistoryRecord& Record() { return m_record; }
    const HistoryRecord& Record() const { return m_record; }
    bool Required() const { return m_bRequired; }
    bool Started() const { return m_bStarted; }
    bool Finished() const { return m_bFinished; }
    // Whether a store is open (the history is being written).
    bool Writing() const { return m_pStore != nullptr; }

private:
    bool Put(std::string& message);

    std::unique_ptr<IHistoryStore> m_pStore;
    bool m_bRequired = false;
    bool m_bStoreGiven = false;
    bool m_bStarted = false;
    bool m_bFinished = false;
    std::uint64_t m_startMs = 0;
    HistoryRecord m_record;
};

// The memory a record names ("flash", "eeprom", "mtp", "otp") for the flow's project type; empty
// for none.
const char* HistoryMemoryName(std::int32_t projectType);
