// SPDX-License-Identifier: MIT
#include "config/ICTypeTables.h"

namespace uafw {

// Compares the name with each table entry in order and returns the id of the first equal one; no
// index is built.
std::optional<std::int32_t> FirmwareResourceId(std::string_view name) {
    for (const FirmwareResourceEntry& entry : kFirmwareResources) {
        if (entry.name == name)
            return entry.binaryId;
    }
    return std::nullopt;
}

}  // namespace uafw
