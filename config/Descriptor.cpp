// SPDX-License-Identifier: MIT
#include "config/Descriptor.h"

#include <algorithm>

namespace uafw {

namespace {

constexpr std::uint8_t kLongFormB0 = 0xFF;
// 0xC0 | 39 (0x27) is 0xE7. With b0 = 0xFF the ten length bits read 0x300 | 0xFF = 1023.
constexpr std::uint8_t kLongFormB1 = 0xE7;
constexpr std::uint16_t kLongFormMinLength = 1023;
constexpr std::uint16_t kShortFormMaxLength = 255;

// The caller keeps offset + size inside `b`. For bytes 0x34 0x12, little-endian gives 0x1234 and
// big-endian gives 0x3412.
std::uint32_t ReadField(std::span<const std::uint8_t> b, const FieldLayout& f) {
    std::uint32_t v = 0;
    for (std::uint8_t i = 0; i < f.size; ++i) {
        const std::uint8_t byte = b[f.offset + i];
        if (f.bigEndian)
            v = (v << 8) | byte;
        else
            v |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    return v;
}

void WriteField(std::span<std::uint8_t> b, const FieldLayout& f, std::uint32_t v) {
    for (std::uint8_t i = 0; i < f.size; ++i) {
        // This reverses ReadField. A value wider than the field keeps only its low bytes: 0x12345
        // in two bytes stores 0x2345.
        const unsigned shift = f.bigEndian ? 8u * (f.size - 1u - i) : 8u * i;
        b[f.offset + i] = static_cast<std::uint8_t>((v >> shift) & 0xFF);
    }
}

}  // namespace

std::optional<BlockHeader> DecodeBlockHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2)
        return std::nullopt;
    BlockHeader h;
    const std::uint8_t b0 = bytes[0];
    const std::uint8_t b1 = bytes[1];
    // The long form is the 10-bit length 1023 combined with type 39.
    if ((((b1 & 0xC0) << 2) | b0) == 1023 && (b1 & 0x3F) == kTypeSmallCachecode) {
        if (bytes.size() < 4)
            return std::nullopt;
        h.length = GetLe16(bytes, 2);
        h.type = kTypeSmallCachecode;
        h.longForm = true;
        return h;
    }
    // Any other pair is a short form. This includes b0 = 0xFF with b1's top bits set but a type
    // other than 39: that reads as length 255 with type b1.
    h.length = b0;
    h.type = b1;
    return h;
}

bool EncodeBlockHeader(std::span<std::uint8_t> out, std::uint16_t length, std::uint8_t type) {
    if (length >= kLongFormMinLength) {
        if (out.size() < 4)
            return false;
        out[0] = kLongFormB0;
        // For type 39 these are the bytes 0xFF 0xE7 that DecodeBlockHeader treats as a long form.
        out[1] = static_cast<std::uint8_t>(0xC0 | (type & 0x3F));
        PutLe16(out, 2, length);
        return true;
    }
    if (length > kShortFormMaxLength || out.size() < 2)
        return false;
    out[0] = static_cast<std::uint8_t>(length);
    out[1] = type;
    return true;
}

bool CDescriptor::Parse(std::span<const std::uint8_t> block) {
    const auto h = DecodeBlockHeader(block);
    if (!h)
        return false;
    m_wLength = h->length;
    m_byType = h->type;
    if (h->longForm) {
        m_wExtLength = h->length;
        // The payload is the length less the four header bytes: 1100 gives 1096. A short-form
        // header leaves m_wExtLength and m_wPayloadSize as they were.
        m_wPayloadSize = static_cast<std::uint16_t>(h->length >= 4 ? h->length - 4 : 0);
    }
    return true;
}

bool CDescGlobal::Parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kSize)
        return false;
    m_byMemoryKind = bytes[0];
    m_bySignature = bytes[1];
    // Byte 0x8A splits into boot option 2 (low three bits) and chip code 17 (0x8A >> 3).
    m_byBootOption = bytes[2] & 0x07;
    m_byChipCode = static_cast<std::uint8_t>(bytes[2] >> 3);
    m_wTotalLength = GetLe16(bytes, 3);
    m_byCount = bytes[5];
    return true;
}

bool CDescGlobal::Serialize(std::span<std::uint8_t> out) const {
    if (out.size() < kSize)
        return false;
    out[0] = m_byMemoryKind;
    out[1] = m_bySignature;
    // The chip code is masked to five bits, so codes above 31 lose their high bits.
    out[2] = static_cast<std::uint8_t>(((m_byChipCode & 0x1F) << 3) | (m_byBootOption & 0x07));
    PutLe16(out, 3, m_wTotalLength);
    out[5] = m_byCount;
    return true;
}

LayoutBuilder& LayoutBuilder::Add(int count, std::uint8_t size, bool bigEndian) {
    for (int i = 0; i < count; ++i) {
        // Fields follow one another with no gaps. U8().Le16(2) gives offsets 2, 3 and 5, and the
        // next offset becomes 7.
        m_fields.push_back(FieldLayout{m_next, size, bigEndian});
        m_next = static_cast<std::uint16_t>(m_next + size);
    }
    return *this;
}

LayoutBuilder& LayoutBuilder::U8(int count) {
    return Add(count, 1, false);
}
LayoutBuilder& LayoutBuilder::Le16(int count) {
    return Add(count, 2, false);
}
LayoutBuilder& LayoutBuilder::Be16(int count) {
    return Add(count, 2, true);
}
LayoutBuilder& LayoutBuilder::Le32(int count) {
    return Add(count, 4, false);
}
LayoutBuilder& LayoutBuilder::Be32(int count) {
    return Add(count, 4, true);
}

CDescFixedLayout::CDescFixedLayout(std::uint8_t type, const std::vector<FieldLayout>& fields)
    : CDescriptor(type), m_fields(fields), m_values(fields.size(), 0) {
    // The fixed length is the end of the furthest field, and never less than the two header bytes.
    // For the example above it is 7.
    std::uint16_t end = 2;
    for (const FieldLayout& f : m_fields)
        end = std::max<std::uint16_t>(end, static_cast<std::uint16_t>(f.offset + f.size));
    m_wFixedLength = end;
    // m_fields refers to the caller's table rather than a copy, so that table must outlive the
    // block. All values start at 0.
    m_wLength = end;
}

bool CDescFixedLayout::Parse(std::span<const std::uint8_t> block) {
    if (!CDescriptor::Parse(block))
        return false;
    // The header must give exactly the fixed length, and the bytes held must cover it. Only then
    // can every field be read.
    if (m_wLength != m_wFixedLength || block.size() < m_wFixedLength)
        return false;
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        m_values[i] = ReadField(block, m_fields[i]);
    return true;
}

bool CDescFixedLayout::Serialize(std::span<std::uint8_t> out) {
    if (out.size() < m_wFixedLength)
        return false;
    m_wLength = m_wFixedLength;
    // Fields are written before the header. A header that cannot be encoded, such as a length of
    // 256 to 1022, returns false after field bytes are already in `out`.
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        WriteField(out, m_fields[i], m_values[i]);
    return EncodeBlockHeader(out, m_wLength, m_byType);
}

std::optional<std::size_t> CDescFixedLayout::FieldAt(std::uint16_t offset) const {
    // Only an exact field start matches. An offset inside a multi-byte field finds nothing.
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].offset == offset)
            return i;
    }
    return std::nullopt;
}

}  // namespace uafw
