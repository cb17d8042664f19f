// SPDX-License-Identifier: MIT
#include "app/history/HistoryCommand.h"

#include <cstdio>
#include <ctime>

#include "app/JsonLine.h"
#include "app/history/HistoryPlace.h"
#include "app/history/HistorySchema.h"
#include "app/history/HistoryYield.h"

namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "YYYY-MM-DD[THH:MM[:SS]][Z]" as UTC, filled out to milliseconds.
bool ParseUtcText(std::string text, std::string& utc) {
    // A trailing "Z" or "z" is dropped first, so "2026-12-13Z" is measured as the ten-character
    // date form.
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z'))
        text.pop_back();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    int fields = 0;
    // The text's length alone picks the form: 10 is a date, 16 adds hours and minutes, 19 adds
    // seconds. The trailing "%c" is filled only when characters are left after the last number, so
    // the exact field count rejects a match that stopped early.
    if (text.size() == 10) {
        fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail);
        if (fields != 3)
            return false;
    } else if (text.size() == 16) {
        fields = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%c", &y, &mo, &d, &h, &mi, &tail);
        if (fields != 5)
            return false;
    } else if (text.size() == 19) {
        fields =
            std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail);
        if (fields != 6)
            return false;
    } else {
        return false;
    }
    // Each field is checked only against a fixed range: day 1 to 31 in any month, seconds up to
    // 60, years 1970 to 9999.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 60 || y < 1970 || y > 9999)
        return false;
    char out[96];
    // Missing parts stay zero, so "2026-12-13T08:00" becomes "2026-12-13T08:00:00.000Z".
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", y, mo, d, h, mi, s);
    utc = out;
    return true;
}

std::string JsonText(const std::string& text) {
    return "\"" + JsonEscape(text) + "\"";
}

// A field is quoted only when it holds a comma, quote, CR or LF. Inner quotes are doubled, so a"b
// becomes "a""b".
std::string CsvText(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// The serial number a line shows: the one written, else the one read.
const std::string& ShownSerial(const HistoryRecord& r) {
    return r.serialWritten.empty() ? r.serialRead : r.serialWritten;
}

// Builds one human-readable line with fields separated by two spaces; an empty station, port,
// serial or image version shows as "-".
std::string TextLine(const HistoryRecord& r) {
    char identity[32];
    // VID and PID are printed as four uppercase hex digits, so vid 0x4B4 reads "VID_04B4".
    std::snprintf(identity, sizeof identity, "VID_%04X&PID_%04X", static_cast<unsigned>(r.vid),
                  static_cast<unsigned>(r.pid));
    std::string line = r.startUtc + "  " + (r.station.empty() ? "-" : r.station) + "  " +
                       (r.port.empty() ? "-" : r.port) + "  " + identity + "  " +
                       (ShownSerial(r).empty() ? "-" : ShownSerial(r)) + "  " + r.action + "  " +
                       (r.imageVersion.empty() ? "-" : r.imageVersion) + "  ";
    // Only a failed run shows its result id and text. Any verdict other than pass or fail reads
    // UNFINISHED and gets no duration.
    if (r.verdict == kHistoryPass)
        line += "PASS";
    else if (r.verdict == kHistoryFail)
        line += "FAIL  " + std::to_string(r.resultId) + " " + r.resultText;
    else
        line += "UNFINISHED";
    if (r.verdict != kHistoryUnfinished)
        line += "  " + std::to_string(r.durationMs) + " ms";
    return line + "\n";
}

// Gives the word that heads the yield table; a value outside the four cases falls back to "image".
const char* ByName(YieldBy by) {
    switch (by) {
        case YieldBy::kImage:
            return "image";
        case YieldBy::kResult:
            return "result";
        case YieldBy::kStation:
            return "station";
        case YieldBy::kDay:
            return "day";
    }
    return "image";
}

}  // namespace

bool IsHistoryCommandWord(const std::string& word) {
    return word == "-history" || word == "-yield" || word == "-history-sync";
}

bool ParseHistorySince(const std::string& text, std::chrono::system_clock::time_point now,
                       std::string& utc) {
    using namespace std::chrono;
    // "today" means local midnight. tm_isdst -1 lets mktime decide whether daylight time applies
    // before the result is turned into UTC text.
    if (text == "today") {
        const std::time_t t = system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&t, &local);
        local.tm_hour = local.tm_min = local.tm_sec = 0;
        local.tm_isdst = -1;
        utc = HistoryUtcText(system_clock::from_time_t(std::mktime(&local)));
        return true;
    }
    // An age is 1 to 6 digits followed by "h" or "d", so "36h" is 36 hours back and "7d" is 168
    // hours back. The digit limit keeps stol within range.
    if (text.size() >= 2 && AllDigits(text.substr(0, text.size() - 1)) && text.size() <= 7 &&
        (text.back() == 'h' || text.back() == 'd')) {
        const long count = std::stol(text.substr(0, text.size() - 1));
        const hours age = hours(text.back() == 'd' ? count * 24 : count);
        utc = HistoryUtcText(now - age);
        return true;
    }
    // Any other text must be an absolute UTC date or time.
    return ParseUtcText(text, utc);
}

bool ParseHistoryCommand(const std::vector<std::string>& args, HistoryCommand& command,
                         std::string& error, std::chrono::system_clock::time_point now) {
    // The command is reset first, so a failed parse never leaves options from an earlier call.
    command = HistoryCommand{};
    // args[0] is skipped; args[1] must be one of the three command words.
    if (args.size() < 2 || !IsHistoryCommandWord(args[1])) {
        error = "not a history command";
        return false;
    }
    const std::string& word = args[1];
    command.kind = word == "-history" ? HistoryCommand::Kind::kList
                   : word == "-yield" ? HistoryCommand::Kind::kYield
                                      : HistoryCommand::Kind::kSync;
    bool formatGiven = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        const bool list = command.kind == HistoryCommand::Kind::kList;
        const bool yield = command.kind == HistoryCommand::Kind::kYield;
        // Only "-history" takes a format, and only once: a second "-json" or "-csv" falls through
        // to the unexpected-argument error.
        if ((option == "-json" || option == "-csv") && list && !formatGiven) {
            command.format =
                option == "-json" ? HistoryCommand::Format::kJson : HistoryCommand::Format::kCsv;
            formatGiven = true;
            continue;
        }
        // "--since" and "--station" belong to listing and yield. "--serial", "--port" and
        // "--verdict" belong only to listing, and "--by" only to yield. "-history-sync" accepts no
        // options.
        const bool takesValue =
            ((list || yield) && (option == "--since" || option == "--station")) ||
            (list && (option == "--serial" || option == "--port" || option == "--verdict")) ||
            (yield && option == "--by");
        if (!takesValue) {
            error = "unexpected argument '" + option + "' after " + word;
            return false;
        }
        // A missing or empty value fails rather than consuming the next option as the value.
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            error = option + " needs a value";
            return false;
        }
        // The pre-increment consumes the value, so the loop resumes at the word after it.
        const std::string& value = args[++i];
        if (option == "--since") {
            if (!ParseHistorySince(value, now, command.filter.since)) {
                error =
                    "--since takes a date (2026-12-13), a UTC time (2026-12-13T08:00), "
                    "\"today\" or an age (36h, 7d), not '" +
                    value + "'";
                return false;
            }
        } else if (option == "--station") {
            command.filter.station = value;
        } else if (option == "--serial") {
            command.filter.serial = value;
        } else if (option == "--port") {
            command.filter.port = value;
        } else if (option == "--verdict") {
            // The verdict filter must equal one of the three stored verdict texts exactly.
            if (value != kHistoryPass && value != kHistoryFail && value != kHistoryUnfinished) {
                error = "--verdict takes pass, fail or unfinished";
                return false;
            }
            command.filter.verdict = value;
        } else if (option == "--by") {
            if (value == "image")
                command.by = YieldBy::kImage;
            else if (value == "result")
                command.by = YieldBy::kResult;
            else if (value == "station")
                command.by = YieldBy::kStation;
            else if (value == "day")
                command.by = YieldBy::kDay;
            else {
                error = "--by takes image, result, station or day";
                return false;
            }
        }
    }
    return true;
}

// Column names and field texts are paired by index. vid, pid, rev, result_id and duration_ms are
// written as bare JSON numbers. virtual_chip is a boolean taken from the record itself, and every
// other field is a JSON string.
std::string HistoryJsonLine(const HistoryRecord& r) {
    const std::vector<std::string>& columns = HistoryColumns();
    const std::vector<std::string> fields = HistoryFieldTexts(r);
    std::string line = "{";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string& c = columns[i];
        line += (i ? "," : "") + JsonText(c) + ":";
        if (c == "vid" || c == "pid" || c == "rev" || c == "result_id" || c == "duration_ms")
            line += fields[i];
        else if (c == "virtual_chip")
            line += r.virtualChip ? "true" : "false";
        else
            line += JsonText(fields[i]);
    }
    return line + "}";
}

// The header is the column names joined by commas, in the same order HistoryCsvLine writes the
// fields.
std::string HistoryCsvHeader() {
    std::string line;
    for (const std::string& c : HistoryColumns())
        line += (line.empty() ? "" : ",") + c;
    return line;
}

std::string HistoryCsvLine(const HistoryRecord& r) {
    std::string line;
    bool first = true;
    for (const std::string& field : HistoryFieldTexts(r)) {
        line += (first ? "" : ",") + CsvText(field);
        first = false;
    }
    return line;
}

// Appends the command's output to out and returns 0 on success or 1 with error set. A store
// failure returns before anything is added for listing or yield.
int RunHistoryCommand(const HistoryCommand& command, IHistoryStore& store, std::string& out,
                      std::string& error) {
    switch (command.kind) {
        case HistoryCommand::Kind::kList: {
            std::vector<HistoryRecord> records;
            if (!store.Records(command.filter, records, error))
                return 1;
            // The CSV output ends each line, header included, with CRLF; JSON and text lines end
            // with LF alone.
            if (command.format == HistoryCommand::Format::kCsv)
                out += HistoryCsvHeader() + "\r\n";
            for (const HistoryRecord& r : records) {
                if (command.format == HistoryCommand::Format::kJson)
                    out += HistoryJsonLine(r) + "\n";
                else if (command.format == HistoryCommand::Format::kCsv)
                    out += HistoryCsvLine(r) + "\r\n";
                else
                    out += TextLine(r);
            }
            return 0;
        }
        case HistoryCommand::Kind::kYield: {
            std::vector<YieldRow> rows;
            if (!store.YieldRows(command.filter, command.by, rows, error))
                return 1;
            YieldGroup total;
            // ComputeYield takes the rows by move and fills the overall total alongside the
            // per-group results.
            const std::vector<YieldGroup> groups = ComputeYield(std::move(rows), total);
            out += YieldText(groups, total, ByName(command.by));
            return 0;
        }
        case HistoryCommand::Kind::kSync: {
            // The count of sent records is reported even when the sync stops partway, and the
            // return value still reports the failure.
            int sent = 0;
            const bool done = store.Sync(sent, error);
            out += std::to_string(sent) + (sent == 1 ? " record" : " records") +
                   " sent to the history server\n";
            return done ? 0 : 1;
        }
        // kNone reaches the same error as an unknown kind below the switch.
        case HistoryCommand::Kind::kNone:
            break;
    }
    error = "not a history command";
    return 1;
}

int RunHistoryCommand(const HistoryCommand& command) {
    const HistoryPlace place = FindHistoryPlace();
    // Syncing is refused before the store is opened when the history place is not a server.
    if (command.kind == HistoryCommand::Kind::kSync && !place.IsServer()) {
        std::fprintf(stderr,
                     "uafwtool: -history-sync needs UAFW_HISTORY to name a "
                     "postgresql:// server\n");
        return 1;
    }
    std::string error;
    std::unique_ptr<IHistoryStore> store = OpenHistoryStore(place, error);
    if (!store) {
        std::fprintf(stderr, "uafwtool: the history cannot be read: %s\n", error.c_str());
        return 1;
    }
    std::string out;
    const int status = RunHistoryCommand(command, *store, out, error);
    // Whatever output was gathered is written and flushed to standard output before any error goes
    // to standard error, so a partial listing still appears.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (status != 0)
        std::fprintf(stderr, "uafwtool: %s: %s\n", store->Where().c_str(), error.c_str());
    return status;
}

// The option names and value forms shown here match the ones ParseHistoryCommand and
// ParseHistorySince accept.
std::string HistoryUsageText() {
    return "  uafwtool -history [--since <time>] [--serial <s>] [--port <path>]\n"
           "                    [--verdict pass|fail|unfinished] [--station <name>] [-json|-csv]\n"
           "                                          list the chip runs of the history\n"
           "  uafwtool -yield [--since <time>] [--by image|result|station|day] [--station <name>]\n"
           "                                          runs, pass rate, median duration and the\n"
           "                                          top failure ids\n"
           "  uafwtool -history-sync                  send the records spooled while the line's\n"
           "                                          history server was away\n";
}
