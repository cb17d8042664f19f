// SPDX-License-Identifier: MIT
#include "app/history/HistoryRecord.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <random>

std::string NewHistoryRecordId() {
    // std::random_device reads the kernel's random source; two stations never meet one id.
    std::random_device source;
    // Four 32-bit draws fill the 16 bytes, each word laid out low byte first.
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 4) {
        const unsigned int word = source();
        for (int j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    // The version nibble is forced to 4 and the top two bits of byte 8 to binary 10, which the
    // version 4 UUID form requires.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 dashes and the terminator make 37.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string HistoryUtcText(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // The milliseconds split into whole seconds for gmtime_r and a remainder for the fraction. For
    // example, 1700000000123 ms gives 1700000000 seconds and ".123".
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

std::string HistoryHostName() {
    char name[256] = {};
    // One byte is held back so the buffer stays terminated even when gethostname truncates the
    // name without a terminator.
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}
