// SPDX-License-Identifier: MIT
#pragma once
// The history record of a command-line run (also each worker of the programming station, which is
// one): written unfinished before the chip is touched, again once the chip is known, and with the
// verdict at the end. Takes the serial number of "-sn-range" (or of the settings "SNRangePrefix",
// "SNRangeStart", "SNRangeEnd") from the history for a write.
#include "app/cli/ParseArg.h"
#include "app/history/HistoryRun.h"

class CCommandLineHistory {
public:
    // Before any device access: opens the history, writes the unfinished record and takes the
    // serial number of the range, which the write then patches in. False when the run must not
    // go on (a required history that cannot be written, no serial number left): the reason is on
    // standard error, Result.txt says "fail", the exit status stays 1.
    bool Start(CParseArg& parse);
    // The chip is open: its identity, chip, memory and firmware version go into the record.
    void DeviceKnown(const CParseArg& parse);
    // The verdict is known: the record is finished.
    void Finish(const CParseArg& parse);

    const CHistoryRun& Run() const { return m_run; }

private:
    void Warn(const std::string& message) const;

    CHistoryRun m_run;
    bool m_bStarted = false;
};
