// SPDX-License-Identifier: MIT
#include "app/window/RestartList.h"

// A static array of views on string literals, so the returned reference stays valid for the whole
// run of the program.
const std::array<std::string_view, kRestartListSize>& RestartList() {
    // Four model groups of customer devices that must restart the computer after a download.
    static constexpr std::array<std::string_view, kRestartListSize> kList = {
        "VID_1209&PID_7C10", "VID_1209&PID_7C11", "VID_1209&PID_7C12", "VID_1209&PID_7C13",
        "VID_1209&PID_7C14", "VID_1209&PID_7C15", "VID_1209&PID_7C16", "VID_1209&PID_7C17",
        "VID_1209&PID_7C18", "VID_1209&PID_7C19", "VID_1209&PID_7C1A", "VID_1209&PID_7C1B",
        "VID_1209&PID_7C30", "VID_1209&PID_7C31", "VID_1209&PID_7C32", "VID_1209&PID_7C33",
        "VID_1209&PID_7C34", "VID_1209&PID_7C35", "VID_1209&PID_7C36", "VID_1209&PID_7C37",
        "VID_1209&PID_7C38", "VID_1209&PID_7C39", "VID_1209&PID_7C3A", "VID_1209&PID_7C50",
        "VID_1209&PID_7C51", "VID_1209&PID_7C52", "VID_1209&PID_7C53", "VID_1209&PID_7C54",
        "VID_1209&PID_7C55", "VID_1209&PID_7C56", "VID_1209&PID_7C57", "VID_1209&PID_7C58",
        "VID_1209&PID_7C59", "VID_1209&PID_7C5A", "VID_1209&PID_7C70", "VID_1209&PID_7C71",
        "VID_1209&PID_7C72", "VID_1209&PID_7C73", "VID_1209&PID_7C74", "VID_1209&PID_7C75",
        "VID_1209&PID_7C76", "VID_1209&PID_7C77", "VID_1209&PID_7C78", "VID_1209&PID_7C79",
        "VID_1209&PID_7C7A",
    };
    return kList;
}

bool NeedsRestartQuestion(const std::string& identity) {
    for (std::string_view entry : RestartList()) {
        // A plain substring search in list order. Example: "VID_1209&PID_7C10&REV_0100" contains
        // the first entry, while the lowercase "vid_1209&pid_7c10" matches none.
        if (identity.find(entry) != std::string::npos)
            return true;
    }
    return false;
}
