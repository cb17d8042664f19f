// SPDX-License-Identifier: MIT
#include "app/JsonLine.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are not one
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t Utf8SequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms, and 0xF5
    // to 0xFF because they would start code points above U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before any byte past the end is read.
    if (at + length > text.size())
        return 0;
    // Each continuation byte must look like 10xxxxxx and adds six bits; E2 82 AC builds 0x20AC.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    // E0 80 80 decodes to 0, overlong for three bytes; ED A0 80 to 0xD800, a surrogate; F4 90 80
    // 80 to 0x110000, too large.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (overlong || surrogate || cp > 0x10FFFF)
        return 0;
    return length;
}

}  // namespace

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    const std::size_t length = Utf8SequenceLength(text, i);
                    // Only the first byte of a bad sequence is replaced and the scan resumes at
                    // the next byte, so a truncated E2 82 at the end becomes two U+FFFD escapes.
                    if (length == 0) {
                        out += "\\ufffd";
                        ++i;
                        continue;
                    }
                    out.append(text, i, length);
                    i += length;
                    continue;
                }
        }
        ++i;
    }
    return out;
}

// A comma goes before every member but the first; keys are escaped like values.
void JsonObjectLine::Key(const char* key) {
    if (!m_members.empty())
        m_members += ',';
    m_members += '"';
    m_members += JsonEscape(key);
    m_members += "\":";
}

JsonObjectLine& JsonObjectLine::Add(const char* key, const std::string& value) {
    Key(key);
    m_members += '"' + JsonEscape(value) + '"';
    return *this;
}

JsonObjectLine& JsonObjectLine::Add(const char* key, const char* value) {
    // A null value is written as the empty string "".
    return Add(key, std::string(value != nullptr ? value : ""));
}

JsonObjectLine& JsonObjectLine::Add(const char* key, std::int64_t value) {
    Key(key);
    m_members += std::to_string(value);
    return *this;
}

JsonObjectLine& JsonObjectLine::Add(const char* key, bool value) {
    Key(key);
    m_members += value ? "true" : "false";
    return *this;
}
