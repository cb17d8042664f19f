// SPDX-License-Identifier: MIT
#include "app/ResultMessages.h"

#include <map>
#include <mutex>

#include "platform/Resources.h"

namespace {

// Parses the built-in table once: lines of a decimal id, one space and the text.
const std::map<std::int32_t, std::string>& Table() {
    // call_once makes concurrent first callers parse the resource only once, and every caller sees
    // the finished table.
    static std::once_flag once;
    static std::map<std::int32_t, std::string> table;
    std::call_once(once, [] {
        const std::string_view text = uafw::ResourceText("STRING", 1);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            const std::string_view line = text.substr(start, end - start);
            const std::size_t space = line.find(' ');
            // Lines with no space, or with a space in the first column, are skipped.
            if (space != std::string_view::npos && space > 0) {
                std::int32_t id = 0;
                bool digits = true;
                // The id must be all digits. "42 Done" maps 42 to "Done", while "4a Done" is
                // dropped whole.
                for (char c : line.substr(0, space)) {
                    if (c < '0' || c > '9') {
                        digits = false;
                        break;
                    }
                    id = id * 10 + (c - '0');
                }
                if (digits)
                    table.emplace(id, std::string(line.substr(space + 1)));
            }
            // When the last line has no newline, end equals text.size(), so start moves past the
            // end and the loop stops.
            start = end + 1;
        }
    });
    return table;
}

}  // namespace

std::string ResultMessageText(std::int32_t id) {
    const auto& table = Table();
    const auto it = table.find(id);
    // An id missing from the table, or an empty resource, gives an empty string. Callers take that
    // as "no text".
    return it == table.end() ? std::string() : it->second;
}
