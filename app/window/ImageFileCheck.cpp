// SPDX-License-Identifier: MIT
#include "app/window/ImageFileCheck.h"

#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "app/ResultMessages.h"
#include "config/Descriptor.h"
#include "config/FirmwareImage.h"
#include "platform/AppState.h"

namespace {

// Message ids looked up through ResultMessageText for the two failures InspectImageFile reports.
constexpr std::int32_t kLoadFileFailId = 41530;   // "Load File Data Fail!"
constexpr std::int32_t kParseFileFailId = 41531;  // "Parse FW File Fail!"
// The eight version bytes: at 0x100C in an image of 64 KiB or more, at 0x11B in a shorter one.
constexpr std::size_t kLongImageLength = 0x10000;
constexpr std::size_t kVersionBytesLong = 0x100C;
constexpr std::size_t kVersionBytesShort = 0x11B;
// Eight bytes are read from that offset. VersionText gives an empty version when the image ends
// before them.
constexpr std::size_t kVersionByteCount = 8;
constexpr const char* kEllipsis = "…";

// One entry of the table below: the area's memory-kind byte, the memory name shown and the project
// type it selects.
struct MemoryKind {
    std::uint8_t code;
    const char* name;
    std::int32_t projectType;
};

// The memory kinds of a configuration area that a flow writes.
constexpr MemoryKind kMemoryKinds[] = {
    {0x55, "SPI flash", kProjectFlash},          {0x30, "SPI flash", kProjectFlash},
    {0x61, "SPI flash", kProjectFlash},          {0x11, "EEPROM (8-bit)", kProjectEeprom8},
    {0x12, "EEPROM (16-bit)", kProjectEeprom16}, {0x60, "OTP", kProjectOtp},
};

// Linear search in table order. Null for a code that is not in the table.
const MemoryKind* FindKind(std::uint8_t code) {
    for (const MemoryKind& kind : kMemoryKinds) {
        if (kind.code == code)
            return &kind;
    }
    return nullptr;
}

std::optional<uafw::CDescGlobal> SignedHeaderAt(const std::vector<std::uint8_t>& image,
                                                std::size_t offset) {
    // Null when the header would run past the image's end, so Parse never reads outside the
    // vector.
    if (offset + uafw::CDescGlobal::kSize > image.size())
        return std::nullopt;
    uafw::CDescGlobal header;
    // A header is taken only when it both parses and carries the signature.
    if (!header.Parse(
            std::span<const std::uint8_t>(image.data() + offset, uafw::CDescGlobal::kSize)) ||
        !header.HasSignature())
        return std::nullopt;
    return header;
}

// The configuration area's header: at the chip's configuration address (the image start when the
// image is shorter), else the first signed header in the image.
std::optional<uafw::CDescGlobal> FindArea(const std::vector<std::uint8_t>& image,
                                          std::uint32_t configAddress) {
    // A signed header at this start is returned whatever its memory kind. InspectImageFile then
    // rejects an unknown kind, and the scan below does not look further.
    const std::size_t start = image.size() < configAddress ? 0 : configAddress;
    if (auto header = SignedHeaderAt(image, start))
        return header;
    for (std::size_t offset = 0; offset + uafw::CDescGlobal::kSize <= image.size(); ++offset) {
        // A one-byte test before the full parse keeps the byte-by-byte scan cheap. Only a header
        // with a known memory kind ends the scan.
        if (image[offset + 1] != uafw::kAreaSignature)
            continue;
        if (auto header = SignedHeaderAt(image, offset); header && FindKind(header->m_byMemoryKind))
            return header;
    }
    return std::nullopt;
}

std::string VersionText(const std::vector<std::uint8_t>& image) {
    // Example: an image of 0x8000 bytes is read at 0x11B and needs at least 0x123 bytes.
    const std::size_t at = image.size() < kLongImageLength ? kVersionBytesShort : kVersionBytesLong;
    if (image.size() < at + kVersionByteCount)
        return {};
    const std::uint8_t* b = image.data() + at;
    char text[64];
    // Example: the bytes 12 34 00 05 AB CD 00 01 give "1.234.0005-ABCD.0001". The first byte is
    // split into its two nibbles.
    std::snprintf(text, sizeof(text), "%01X.%01X%02X.%04X-%04X.%04X", b[0] >> 4, b[0] & 0x0F, b[1],
                  (b[2] << 8) | b[3], (b[4] << 8) | b[5], (b[6] << 8) | b[7]);
    return text;
}

}  // namespace

CImageFileFacts InspectImageFile(const std::string& path, std::uint32_t configAddress) {
    CImageFileFacts facts;
    CImageRecord record;
    record.m_strImageFile = path;
    // An unreadable or empty file stops here with the load failure, and no other field is filled.
    if (!LoadImageFile(record) || record.m_image.empty()) {
        facts.reason = ResultMessageText(kLoadFileFailId);
        return facts;
    }
    const std::vector<std::uint8_t>& image = record.m_image;
    const std::optional<uafw::CDescGlobal> area = FindArea(image, configAddress);
    const MemoryKind* kind = area ? FindKind(area->m_byMemoryKind) : nullptr;
    // Both an area that cannot be found and an area with an unknown kind report the parse failure.
    if (kind == nullptr) {
        facts.reason = ResultMessageText(kParseFileFailId);
        return facts;
    }
    // usable is set only on this path. An empty version text does not make the image unusable.
    facts.usable = true;
    facts.memory = kind->name;
    facts.projectType = kind->projectType;
    facts.version = VersionText(image);
    return facts;
}

std::string ElideMiddle(const std::string& text, std::size_t limit) {
    // Counted in characters, not bytes, so that a cut never splits one.
    std::vector<std::size_t> starts;
    // Records the index of each byte that is not a UTF-8 continuation byte, that is, the start of
    // each character.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    }
    // Text that is already short enough, or a limit below 3, comes back unchanged.
    if (starts.size() <= limit || limit < 3)
        return text;
    // One character is left for the ellipsis. Example: 10 characters with a limit of 7 keep 3 at
    // the start and 3 at the end, 7 in all. When the split is uneven, the end gets the extra
    // character.
    const std::size_t keep = limit - 1;
    const std::size_t head = keep / 2;
    const std::size_t tail = keep - head;
    return text.substr(0, starts[head]) + kEllipsis + text.substr(starts[starts.size() - tail]);
}
