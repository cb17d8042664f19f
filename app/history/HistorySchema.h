// SPDX-License-Identifier: MIT
#pragma once
// The history's tables, written once for both databases: the migrations in order, each taking
// the schema one version further, and the statements the stores share. Placeholders are written
// "$n"; SQLite reads them as "?n".
#include <string>
#include <vector>

#include "app/history/HistoryStore.h"

// The schema version this program writes and reads.
inline constexpr int kHistorySchemaVersion = 2;

// The statements that take the schema from version `from` to `from + 1` (index 0: from 0 to 1).
const std::vector<std::vector<std::string>>& HistoryMigrations();

// The columns of the records table in the order the statements below bind and read them.
const std::vector<std::string>& HistoryColumns();
// INSERT ... ON CONFLICT(id) DO UPDATE that never replaces a finished record.
std::string HistoryUpsertSql();
// The serial numbers of a record take its verdict.
std::string HistorySerialStateSql();
// SELECT of the columns with the filter's conditions, oldest first; `binds` receives the values
// of the placeholders in order.
std::string HistorySelectSql(const HistoryFilter& filter, std::vector<std::string>& binds);
// SELECT of key, verdict, duration, result id and text with the filter's conditions.
std::string HistoryYieldSql(const HistoryFilter& filter, YieldBy by,
                            std::vector<std::string>& binds);
// The record's fields as texts in column order (numbers in decimal, the flag "0"/"1").
std::vector<std::string> HistoryFieldTexts(const HistoryRecord& record);
// The record from texts in column order.
HistoryRecord HistoryRecordFromTexts(const std::vector<std::string>& texts);
