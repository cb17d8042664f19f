// SPDX-License-Identifier: MIT
#pragma once
// The device models after whose download the window offers to restart the computer: 45 identity
// fragments "VID_vvvv&PID_pppp" of four customer model groups.
#include <array>
#include <string>
#include <string_view>

inline constexpr std::size_t kRestartListSize = 45;

// The list in the order it is searched.
const std::array<std::string_view, kRestartListSize>& RestartList();

// True when the identity text contains an entry of the list (plain, case-sensitive).
bool NeedsRestartQuestion(const std::string& identity);
