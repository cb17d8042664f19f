// SPDX-License-Identifier: MIT
#include "flow/DeviceDataChain.h"

#include <algorithm>

// Shared walker: starts at byte 6 and steps as many times as the count byte at byte 5 says,
// recording each descriptor's offset, whole length, type and form. With `type` given it stops,
// returning true, right after recording the first long descriptor of that type; a short descriptor
// of the same type never stops it.
bool CDeviceDataChain::WalkUntil(std::span<const std::uint8_t> block,
                                 std::optional<std::uint8_t> type, std::vector<Entry>& entries) {
    // Cleared first, so a reused vector holds only this walk's entries, on failure too.
    entries.clear();
    // Fewer than 6 bytes leave no count byte and no place for a first descriptor.
    if (block.size() < kFirstDescriptor)
        return false;
    const std::size_t count = block[kCountOffset];
    std::size_t pos = kFirstDescriptor;
    for (std::size_t i = 0; i < count; ++i) {
        if (pos + 2 > block.size())
            return false;
        Entry e;
        e.offset = pos;
        if (block[pos] == 0xFF) {
            if (pos + kLongHeader > block.size())
                return false;
            e.isLong = true;
            e.type = block[pos + 1];
            // Little-endian: bytes 0x14 0x00 give a length of 20.
            e.length = static_cast<std::size_t>(block[pos + 2] | (block[pos + 3] << 8));
            // A length below the header size would not move `pos` past the header; a length of 0
            // would read the same descriptor again.
            if (e.length < kLongHeader)
                return false;
        } else {
            e.type = block[pos + 1];
            e.length = block[pos];
            if (e.length < 2)
                return false;
        }
        // Written as a subtraction because pos + 2 <= size already holds, so a large length cannot
        // overflow a sum.
        if (e.length > block.size() - pos)
            return false;
        entries.push_back(e);
        if (type && e.isLong && e.type == *type)
            return true;
        pos += e.length;
    }
    return true;
}

bool CDeviceDataChain::Walk(std::span<const std::uint8_t> block, std::uint8_t type,
                            std::vector<Entry>& entries) {
    return WalkUntil(block, type, entries);
}

bool CDeviceDataChain::WalkAll(std::span<const std::uint8_t> block, std::vector<Entry>& entries) {
    return WalkUntil(block, std::nullopt, entries);
}

std::optional<std::vector<std::uint8_t>> CDeviceDataChain::CarriedPayload(
    std::span<const std::uint8_t> block, std::uint8_t type) {
    std::vector<Entry> entries;
    if (!Walk(block, type, entries) || entries.empty())
        return std::nullopt;
    const Entry& last = entries.back();
    // When the walk reached the count's end without a match, the last entry is some other
    // descriptor.
    if (!last.isLong || last.type != type)
        return std::nullopt;
    // Example: a long descriptor at offset 9 with length 6 yields the 2 bytes at offsets 13 and
    // 14.
    const std::size_t payloadLength = last.length - kLongHeader;
    // A payload of 20 bytes (length 24) gives 16 zeros, not its first 16 bytes.
    if (payloadLength > kMaxCarriedPayload)
        return std::vector<std::uint8_t>(kMaxCarriedPayload, 0x00);
    const auto first = block.begin() + static_cast<std::ptrdiff_t>(last.offset + kLongHeader);
    return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(payloadLength));
}

bool CDeviceDataChain::PlaceLongDescriptor(std::span<std::uint8_t> area, std::uint8_t type,
                                           std::span<const std::uint8_t> payload) {
    const std::size_t newLength = payload.size() + kLongHeader;
    if (newLength > 0xFFFF)
        return false;
    std::vector<Entry> all;
    if (!WalkAll(area, all))
        return false;
    const std::size_t chainEnd =
        all.empty() ? kFirstDescriptor : all.back().offset + all.back().length;

    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const Entry& e) { return e.isLong && e.type == type; });
    const bool append = found == all.end();
    // A count of 0xFF would wrap to 0 on the increment below.
    if (append && area[kCountOffset] == 0xFF)
        return false;  // the count cannot grow
    const std::size_t at = append ? chainEnd : found->offset;
    const std::size_t oldLength = append ? 0 : found->length;
    // Example: a chain ending at 15 in which a length-6 descriptor is replaced by a 5-byte payload
    // (length 9) gives newEnd 18, so bytes 15 to 17 must be 0xFF.
    const std::size_t newEnd = chainEnd - oldLength + newLength;
    if (newEnd > area.size())
        return false;
    if (newEnd > chainEnd && !std::all_of(area.begin() + static_cast<std::ptrdiff_t>(chainEnd),
                                          area.begin() + static_cast<std::ptrdiff_t>(newEnd),
                                          [](std::uint8_t b) { return b == 0xFF; }))
        return false;

    // Move the descriptors behind the replaced one, then write the new one.
    const std::vector<std::uint8_t> tail(area.begin() + static_cast<std::ptrdiff_t>(at + oldLength),
                                         area.begin() + static_cast<std::ptrdiff_t>(chainEnd));
    // The tail goes through a copy because source and target overlap whenever the length changes.
    std::copy(tail.begin(), tail.end(), area.begin() + static_cast<std::ptrdiff_t>(at + newLength));
    // A shrink leaves old bytes between the new and the old end; they are reset to 0xFF so they
    // read as erased.
    if (newEnd < chainEnd)
        std::fill(area.begin() + static_cast<std::ptrdiff_t>(newEnd),
                  area.begin() + static_cast<std::ptrdiff_t>(chainEnd), 0xFF);
    area[at] = 0xFF;
    area[at + 1] = type;
    area[at + 2] = static_cast<std::uint8_t>(newLength & 0xFF);
    area[at + 3] = static_cast<std::uint8_t>(newLength >> 8);
    std::copy(payload.begin(), payload.end(),
              area.begin() + static_cast<std::ptrdiff_t>(at + kLongHeader));
    if (append)
        ++area[kCountOffset];
    const std::size_t oldTotal = static_cast<std::size_t>(area[3] | (area[4] << 8));
    const std::size_t newTotal = oldTotal + newLength - oldLength;
    // The total in bytes 3-4 is rewritten only when the new value fits 16 bits; otherwise it stays
    // as it was.
    if (newTotal <= 0xFFFF) {
        area[3] = static_cast<std::uint8_t>(newTotal & 0xFF);
        area[4] = static_cast<std::uint8_t>(newTotal >> 8);
    }
    return true;
}
