// SPDX-License-Identifier: MIT
#include "app/history/HistorySchema.h"

#include <cstdlib>

namespace {

// Version 1: the records and the serial numbers handed out. Version 2: the indexes the
// questions use.
const std::vector<std::vector<std::string>> kMigrations = {
    {
        "CREATE TABLE records ("
        " id TEXT PRIMARY KEY,"
        " start_utc TEXT NOT NULL,"
        " end_utc TEXT NOT NULL DEFAULT '',"
        " host TEXT NOT NULL DEFAULT '',"
        " station TEXT NOT NULL DEFAULT '',"
        " port TEXT NOT NULL DEFAULT '',"
        " vid INTEGER NOT NULL DEFAULT 0,"
        " pid INTEGER NOT NULL DEFAULT 0,"
        " rev INTEGER NOT NULL DEFAULT 0,"
        " manufacturer TEXT NOT NULL DEFAULT '',"
        " product TEXT NOT NULL DEFAULT '',"
        " serial_read TEXT NOT NULL DEFAULT '',"
        " serial_written TEXT NOT NULL DEFAULT '',"
        " chip_type TEXT NOT NULL DEFAULT '',"
        " chip_id TEXT NOT NULL DEFAULT '',"
        " memory TEXT NOT NULL DEFAULT '',"
        " action TEXT NOT NULL DEFAULT '',"
        " image_path TEXT NOT NULL DEFAULT '',"
        " image_sha256 TEXT NOT NULL DEFAULT '',"
        " image_version TEXT NOT NULL DEFAULT '',"
        " fw_before TEXT NOT NULL DEFAULT '',"
        " fw_after TEXT NOT NULL DEFAULT '',"
        " verdict TEXT NOT NULL,"
        " result_id INTEGER NOT NULL DEFAULT 0,"
        " result_text TEXT NOT NULL DEFAULT '',"
        " duration_ms BIGINT NOT NULL DEFAULT 0,"
        " program_version TEXT NOT NULL DEFAULT '',"
        " virtual_chip INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE serials ("
        " prefix TEXT NOT NULL,"
        " number BIGINT NOT NULL,"
        " serial TEXT NOT NULL,"
        " record_id TEXT NOT NULL,"
        " state TEXT NOT NULL,"
        " PRIMARY KEY (prefix, number))",
        // One row per prefix: the row a taker locks while it picks the next number.
        "CREATE TABLE serial_prefixes (prefix TEXT PRIMARY KEY)",
    },
    {
        "CREATE INDEX records_start ON records (start_utc)",
        "CREATE INDEX records_serial ON records (serial_written)",
        "CREATE INDEX serials_record ON serials (record_id)",
    },
};

// This order is the order of the upsert's $n placeholders, of HistoryFieldTexts and of
// HistoryRecordFromTexts. The three must change together, and a new column also needs a migration
// that adds it.
const std::vector<std::string> kColumns = {
    "id",
    "start_utc",
    "end_utc",
    "host",
    "station",
    "port",
    "vid",
    "pid",
    "rev",
    "manufacturer",
    "product",
    "serial_read",
    "serial_written",
    "chip_type",
    "chip_id",
    "memory",
    "action",
    "image_path",
    "image_sha256",
    "image_version",
    "fw_before",
    "fw_after",
    "verdict",
    "result_id",
    "result_text",
    "duration_ms",
    "program_version",
    "virtual_chip",
};

std::string Placeholder(std::size_t n) {
    return "$" + std::to_string(n);
}

// Gives "id, start_utc, ..., virtual_chip", with separators only between names.
std::string ColumnList() {
    std::string list;
    for (std::size_t i = 0; i < kColumns.size(); ++i)
        list += (i ? ", " : "") + kColumns[i];
    return list;
}

// Each condition's placeholders are numbered after the binds already pushed. With since and port
// set, the text is " WHERE start_utc >= $1 AND port = $2" and binds holds the since, then the
// port. With no filter set, the text is "" and binds is untouched.
std::string WhereClause(const HistoryFilter& filter, std::vector<std::string>& binds) {
    std::string where;
    auto add = [&](const std::string& condition, const std::string& value) {
        binds.push_back(value);
        std::string text = condition;
        // Every '?' in the condition gets the same number, the one of the value just pushed.
        for (auto at = text.find('?'); at != std::string::npos; at = text.find('?'))
            text.replace(at, 1, Placeholder(binds.size()));
        where += (where.empty() ? " WHERE " : " AND ") + text;
    };
    if (!filter.since.empty())
        add("start_utc >= ?", filter.since);
    if (!filter.serial.empty()) {
        // Both places name the same value: one placeholder for each.
        binds.push_back(filter.serial);
        // Pushing once and reusing p keeps one bind per number. A record matches whether the
        // serial was written to the chip or read from it.
        const std::string p = Placeholder(binds.size());
        where += (where.empty() ? " WHERE " : " AND ") +
                 ("(serial_written = " + p + " OR serial_read = " + p + ")");
    }
    if (!filter.port.empty())
        add("port = ?", filter.port);
    if (!filter.verdict.empty())
        add("verdict = ?", filter.verdict);
    if (!filter.station.empty())
        add("station = ?", filter.station);
    return where;
}

// Leading digits are taken and anything else gives 0: "12ab" gives 12, "" gives 0.
std::int64_t Number(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

const std::vector<std::vector<std::string>>& HistoryMigrations() {
    return kMigrations;
}

const std::vector<std::string>& HistoryColumns() {
    return kColumns;
}

// With 28 columns, the values run "$1" to "$28". The SET list skips column 0, so the id is never
// rewritten. A conflicting row is updated only while its stored verdict is "unfinished", so once a
// pass or fail is stored, later writes of that id change nothing.
std::string HistoryUpsertSql() {
    std::string values;
    std::string updates;
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        values += (i ? ", " : "") + Placeholder(i + 1);
        // The SET list starts at column 1, so its separator is added only from column 2 on.
        if (i != 0)
            updates += (i > 1 ? ", " : "") + kColumns[i] + " = excluded." + kColumns[i];
    }
    return "INSERT INTO records (" + ColumnList() + ") VALUES (" + values +
           ") ON CONFLICT (id) DO UPDATE SET " + updates + " WHERE records.verdict = 'unfinished'";
}

// $1 is the new state and $2 the record id. Rows already in that state are left out of the update.
std::string HistorySerialStateSql() {
    return "UPDATE serials SET state = $1 WHERE record_id = $2 AND state <> $1";
}

// Rows come in start order, and the id orders runs that started in the same millisecond.
std::string HistorySelectSql(const HistoryFilter& filter, std::vector<std::string>& binds) {
    return "SELECT " + ColumnList() + " FROM records" + WhereClause(filter, binds) +
           " ORDER BY start_utc, id";
}

std::string HistoryYieldSql(const HistoryFilter& filter, YieldBy by,
                            std::vector<std::string>& binds) {
    std::string key;
    switch (by) {
        case YieldBy::kImage:
            key = "image_version || ' ' || substr(image_sha256, 1, 12)";
            break;
        case YieldBy::kResult:
            key = "CAST(result_id AS TEXT) || ' ' || result_text";
            break;
        case YieldBy::kStation:
            key = "station";
            break;
        case YieldBy::kDay:
            key = "substr(start_utc, 1, 10)";
            break;
    }
    return "SELECT " + key + ", verdict, duration_ms, result_id, result_text FROM records" +
           WhereClause(filter, binds);
}

// Integers become decimal text and virtualChip becomes "1" or "0", so every value binds as text in
// column order.
std::vector<std::string> HistoryFieldTexts(const HistoryRecord& r) {
    return {r.id,
            r.startUtc,
            r.endUtc,
            r.host,
            r.station,
            r.port,
            std::to_string(r.vid),
            std::to_string(r.pid),
            std::to_string(r.rev),
            r.manufacturer,
            r.product,
            r.serialRead,
            r.serialWritten,
            r.chipType,
            r.chipId,
            r.memory,
            r.action,
            r.imagePath,
            r.imageSha256,
            r.imageVersion,
            r.fwBefore,
            r.fwAfter,
            r.verdict,
            std::to_string(r.resultId),
            r.resultText,
            std::to_string(r.durationMs),
            r.programVersion,
            r.virtualChip ? "1" : "0"};
}

// A vector of any length other than the column count gives a default record, with an empty id and
// verdict "unfinished", rather than a partial one.
HistoryRecord HistoryRecordFromTexts(const std::vector<std::string>& t) {
    HistoryRecord r;
    if (t.size() != kColumns.size())
        return r;
    std::size_t i = 0;
    r.id = t[i++];
    r.startUtc = t[i++];
    r.endUtc = t[i++];
    r.host = t[i++];
    r.station = t[i++];
    r.port = t[i++];
    r.vid = static_cast<std::int32_t>(Number(t[i++]));
    r.pid = static_cast<std::int32_t>(Number(t[i++]));
    r.rev = static_cast<std::int32_t>(Number(t[i++]));
    r.manufacturer = t[i++];
    r.product = t[i++];
    r.serialRead = t[i++];
    r.serialWritten = t[i++];
    r.chipType = t[i++];
    r.chipId = t[i++];
    r.memory = t[i++];
    r.action = t[i++];
    r.imagePath = t[i++];
    r.imageSha256 = t[i++];
    r.imageVersion = t[i++];
    r.fwBefore = t[i++];
    r.fwAfter = t[i++];
    r.verdict = t[i++];
    r.resultId = static_cast<std::int32_t>(Number(t[i++]));
    r.resultText = t[i++];
    r.durationMs = Number(t[i++]);
    r.programVersion = t[i++];
    // Only "1" counts as true; any other text reads as a real chip.
    r.virtualChip = t[i++] == "1";
    return r;
}

// The number is left-padded with zeros to the width but never cut. With prefix "SN" and width 4,
// 42 gives "SN0042" and 123456 gives "SN123456".
std::string SerialRange::Format(std::int64_t number) const {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return prefix + digits;
}

bool ParseSerialRange(const std::string& prefix, const std::string& start, const std::string& end,
                      SerialRange& range, std::string& error) {
    // At most 18 digits keeps the number below 10^18, inside int64. Signs, spaces and empty text
    // are refused.
    auto digits = [](const std::string& text) {
        return !text.empty() && text.size() <= 18 &&
               text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(start) || !digits(end)) {
        error = "the start and end of a serial number range are decimal numbers";
        return false;
    }
    range.prefix = prefix;
    range.start = Number(start);
    range.end = Number(end);
    // The width is the digit count of start as written, so a start of "0001" pads every serial to
    // four digits; leading zeros on the end do not matter.
    range.width = static_cast<int>(start.size());
    if (range.start > range.end) {
        error = "the serial number range ends before it starts";
        return false;
    }
    return true;
}
