// SPDX-License-Identifier: MIT
#include "app/history/HistoryPlace.h"

#include <unistd.h>

#include <cstdlib>

#include "app/history/LineHistoryStore.h"
#include "app/history/SqliteHistoryStore.h"
#include "config/Settings.h"

namespace {

// An unset variable and one set to the empty string both come back as "", so every caller treats
// them alike and falls through to its next source.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The first match wins: XDG_STATE_HOME plus "/uafwtool", then "/var/lib/uafwtool" when the
// effective user id is 0, then HOME plus "/.local/state/uafwtool". With no HOME the last is
// relative to the working directory, "./.local/state/uafwtool".
std::string DefaultDirectory() {
    const std::string state = Env("XDG_STATE_HOME");
    if (!state.empty())
        return state + "/uafwtool";
    if (::geteuid() == 0)
        return "/var/lib/uafwtool";
    const std::string home = Env("HOME");
    return (home.empty() ? std::string(".") : home) + "/.local/state/uafwtool";
}

}  // namespace

bool HistoryPlace::IsServer() const {
    // rfind at position 0 matches only at the start, so a file path that merely contains a scheme
    // elsewhere is still a file.
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

HistoryPlace FindHistoryPlace() {
    HistoryPlace place;
    place.target = Env("UAFW_HISTORY");
    // Only a non-empty UAFW_HISTORY forces the history to be required. A target from the "History"
    // setting or the default is required only when "RequireHistory" reads non-zero.
    place.required = !place.target.empty() || ReadSettingInt(0, "RequireHistory") != 0;
    if (place.target.empty())
        place.target = ReadSettingText("History");
    if (place.target.empty())
        place.target = DefaultDirectory() + "/history.db";
    place.spool = Env("UAFW_HISTORY_SPOOL");
    if (place.spool.empty())
        place.spool = DefaultDirectory() + "/history-spool.db";
    return place;
}

std::unique_ptr<IHistoryStore> OpenHistoryStore(const HistoryPlace& place, std::string& error) {
    // A server target opens the line store, which also gets the spool file. Any other target opens
    // as a SQLite file, and the spool is not used.
    if (place.IsServer())
        return CLineHistoryStore::Open(place.target, place.spool, error);
    return CSqliteHistoryStore::Open(place.target, error);
}

std::string HistoryStationName() {
    std::string name = Env("UAFW_STATION");
    if (name.empty())
        name = ReadSettingText("StationName");
    if (name.empty())
        name = HistoryHostName();
    return name;
}

bool SettingsSerialRange(SerialRange& range, std::string& error) {
    // The range is reset first, so an unset "SNRangeStart" gives the caller an empty range and
    // success without reading the prefix or end.
    range = SerialRange{};
    const std::string start = ReadSettingText("SNRangeStart");
    if (start.empty())
        return true;
    return ParseSerialRange(ReadSettingText("SNRangePrefix"), start, ReadSettingText("SNRangeEnd"),
                            range, error);
}
