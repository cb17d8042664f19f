// SPDX-License-Identifier: MIT
#pragma once
// Where this station's history is and how much it matters, from the environment and settings:
//
//  UAFW_HISTORY      a file path (SQLite) or a "postgresql://" URI (the line's server); naming
//                    it makes the history required
//  setting "History" the same, when UAFW_HISTORY is not set
//  default           $XDG_STATE_HOME/uafwtool/history.db; without XDG_STATE_HOME
//                    /var/lib/uafwtool/history.db for root, else ~/.local/state/uafwtool/...
//  UAFW_HISTORY_SPOOL the spool file of a server history (default: history-spool.db in the
//                    default directory)
//  "RequireHistory"  non-zero: a history that cannot be written fails the run before the chip
//                    is touched; otherwise it is a warning
//  UAFW_STATION / setting "StationName"  the station's name (default: the host name)
#include <memory>
#include <string>

#include "app/history/HistoryStore.h"

struct HistoryPlace {
    std::string target;  // file path or server URI
    std::string spool;   // the spool file of a server history
    bool required = false;
    bool IsServer() const;
};

HistoryPlace FindHistoryPlace();
// Opens the store the place names; nullptr with the reason.
std::unique_ptr<IHistoryStore> OpenHistoryStore(const HistoryPlace& place, std::string& error);
// The station's name: UAFW_STATION, the setting "StationName", or the host name.
std::string HistoryStationName();
// The serial number range of the settings "SNRangePrefix", "SNRangeStart" and "SNRangeEnd";
// empty when "SNRangeStart" is not set. False with the reason when the settings are malformed.
bool SettingsSerialRange(SerialRange& range, std::string& error);
