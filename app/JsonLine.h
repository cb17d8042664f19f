// SPDX-License-Identifier: MIT
#pragma once
// One JSON object on one line, for the machine-readable lines of the station, -list and the
// history.
#include <cstdint>
#include <string>

// The text as the inside of a JSON string: quote, backslash and control characters escaped,
// valid UTF-8 kept as it is, every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string JsonEscape(const std::string& text);

// Builds {"key":value,...} member by member, in the order the members are added.
class JsonObjectLine {
public:
    JsonObjectLine& Add(const char* key, const std::string& value);
    JsonObjectLine& Add(const char* key, const char* value);
    JsonObjectLine& Add(const char* key, std::int64_t value);
    JsonObjectLine& Add(const char* key, bool value);
    // The object, without a line end.
    std::string Text() const { return "{" + m_members + "}"; }

private:
    void Key(const char* key);

    std::string m_members;
};
