// SPDX-License-Identifier: MIT
#include "app/station/StationVerdict.h"

#include <cstdio>
#include <ctime>

#include "app/UsbBackendChoice.h"
#include "app/JsonLine.h"

namespace {

// The result is four uppercase hex digits, zero-padded: 0x1209 gives "1209" and 0x7 gives "0007".
// The largest value, "FFFF", fits the buffer with its terminator.
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// The result is the id alone when the text is empty, otherwise the id and the text separated by
// one space.
std::string FailureTail(const StationChipVerdict& verdict) {
    std::string tail = std::to_string(verdict.resultId);
    if (!verdict.resultText.empty())
        tail += " " + verdict.resultText;
    return tail;
}

}  // namespace

std::string StationSummaryLine(const StationChipVerdict& verdict) {
    // Manufacturer and serial are joined by "/" only when both are present. Either one alone
    // stands by itself, and "-" fills the column when both are empty.
    std::string who = verdict.manufacturer;
    if (!verdict.serial.empty())
        who += (who.empty() ? "" : "/") + verdict.serial;
    if (who.empty())
        who = "-";
    std::string line = verdict.port + "  VID_" + Hex4(verdict.vid) + "&PID_" + Hex4(verdict.pid) +
                       "  " + who + "  " + (verdict.pass ? "PASS" : "FAIL");
    // Only a failure carries the id and the text.
    if (!verdict.pass)
        line += "  " + FailureTail(verdict);
    return line;
}

std::string StationJsonLine(const StationChipVerdict& verdict) {
    // VID and PID go out as "0x"-prefixed strings. The result id and the duration go out as 64-bit
    // numbers.
    return JsonObjectLine()
        .Add("port", verdict.port)
        .Add("vid", "0x" + Hex4(verdict.vid))
        .Add("pid", "0x" + Hex4(verdict.pid))
        .Add("serial", verdict.serial)
        .Add("manufacturer", verdict.manufacturer)
        .Add("action", verdict.action)
        .Add("image", verdict.imageFile)
        .Add("image_version", verdict.imageVersion)
        .Add("verdict", verdict.pass ? "pass" : "fail")
        .Add("result_id", static_cast<std::int64_t>(verdict.resultId))
        .Add("result_text", verdict.resultText)
        .Add("start", IsoLocalTime(verdict.start))
        .Add("end", IsoLocalTime(verdict.end))
        .Add("duration_ms", static_cast<std::int64_t>(verdict.durationMs))
        .Add("virtual", CUsbBackendChoice::VirtualChipsChosen())
        .Add("event", "chip")
        .Text();
}

std::string StationResultLine(const StationChipVerdict& verdict) {
    return verdict.port + (verdict.pass ? " pass" : " fail " + FailureTail(verdict));
}

std::string IsoLocalTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // The sub-second part is the time point minus its whole seconds. A negative remainder is
    // clamped to 0 below.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            when - std::chrono::system_clock::from_time_t(seconds))
                            .count();
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff is in seconds and becomes minutes here. For example, -16200 gives -270, which
    // prints as "-04:30", and 7200 prints as "+02:00".
    const long offset = local.tm_gmtoff / 60;
    const long absOffset = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date,
                  static_cast<int>(millis < 0 ? 0 : millis), offset < 0 ? '-' : '+', absOffset / 60,
                  absOffset % 60);
    return text;
}
