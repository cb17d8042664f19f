// SPDX-License-Identifier: MIT
#include "config/DescriptorKinds7040.h"

#include <algorithm>

namespace uafw {

namespace {

// Builds the block kinds shared by chip codes 21 and 24. Most are CDescFixedLayout blocks whose
// layouts are built once here. The UAC top and inter-codec blocks clamp one field at a fixed block
// offset before the base serializer writes them. The small-cachecode block parses and writes its
// own long-form header with a data offset, a data length and optional inline data, and can be
// written only while it holds data.
constexpr std::uint16_t kUacPhyOffset = 8;
// Block offset 8 falls in a run of single bytes in both layouts: the fifth of eight in UAC top
// (bytes at 4..11) and the seventh of twelve in inter-codec (bytes at 2..13).
constexpr std::uint16_t kCodecButtonWindowOffset = 8;

const std::vector<FieldLayout>& SlbLayout() {
    // 2 + 4 + 2 + 3 + 2 = 13 field bytes, using little-endian words, unlike the big-endian layouts
    // below.
    static const std::vector<FieldLayout> layout =
        LayoutBuilder().U8(2).Le32().Le16().U8(3).Le16().Build();
    return layout;
}
const std::vector<FieldLayout>& UacTopLayout() {
    static const std::vector<FieldLayout> layout = LayoutBuilder().Be16().U8(8).Be16(3).Build();
    return layout;
}
const std::vector<FieldLayout>& PlaybackLayout() {
    // One byte, a 16-bit value, one byte and five 16-bit values make 14 field bytes; the record
    // layout adds a final byte, making 15.
    static const std::vector<FieldLayout> layout = LayoutBuilder().U8().Be16().U8().Be16(5).Build();
    return layout;
}
const std::vector<FieldLayout>& RecordLayout() {
    static const std::vector<FieldLayout> layout =
        LayoutBuilder().U8().Be16().U8().Be16(5).U8().Build();
    return layout;
}
const std::vector<FieldLayout>& Bytes(int count) {
    static const std::vector<FieldLayout> six = LayoutBuilder().U8(6).Build();
    static const std::vector<FieldLayout> ten = LayoutBuilder().U8(10).Build();
    static const std::vector<FieldLayout> twelve = LayoutBuilder().U8(12).Build();
    // Only 6 and 10 have their own layouts; every other count gives twelve bytes.
    return count == 6 ? six : count == 10 ? ten : twelve;
}
const std::vector<FieldLayout>& UartLayout() {
    static const std::vector<FieldLayout> layout = LayoutBuilder().U8(4).Be32().Build();
    return layout;
}

// Clamps the field at the block offset into [low, high] before the block is written.
void ClampField(CDescFixedLayout& block, std::uint16_t offset, std::uint32_t low,
                std::uint32_t high) {
    // When no field starts at the offset, the block is left unchanged.
    const auto index = block.FieldAt(offset);
    if (index)
        block.SetField(*index, std::clamp(block.Field(*index), low, high));
}

}  // namespace

CDescSLB::CDescSLB() : CDescFixedLayout(14, SlbLayout()) {}

CDescSmallCachecode::CDescSmallCachecode() : CDescriptor(kTypeSmallCachecode) {
    m_wLength = kHeaderBytes;
    m_wExtLength = kHeaderBytes;
}

bool CDescSmallCachecode::Parse(std::span<const std::uint8_t> block) {
    if (!CDescriptor::Parse(block))
        return false;
    const auto header = DecodeBlockHeader(block);
    // Only the long header form is accepted, and the span must hold the whole length it declares.
    if (!header || !header->longForm || m_wLength < kHeaderBytes || block.size() < m_wLength)
        return false;
    // The data offset at [4-5] and the data length at [6-7] are little-endian.
    m_wDataOffset = GetLe16(block, 4);
    m_wDataLength = GetLe16(block, 6);
    if (m_wDataLength > kMaxData)
        return false;
    m_data.clear();
    m_bHasData = false;
    // Data is kept only when the block holds all of it after the header. Otherwise the block
    // parses without data, and Serialize refuses it until SetData is called.
    if (std::size_t{m_wLength} - kHeaderBytes >= m_wDataLength) {
        m_data.assign(block.begin() + kHeaderBytes, block.begin() + kHeaderBytes + m_wDataLength);
        m_bHasData = true;
    }
    return true;
}

bool CDescSmallCachecode::SetData(std::span<const std::uint8_t> data) {
    if (data.size() > kMaxData)
        return false;
    m_data.assign(data.begin(), data.end());
    m_bHasData = true;
    m_wDataLength = static_cast<std::uint16_t>(data.size());
    // Both length fields become the header plus the data size.
    m_wExtLength = static_cast<std::uint16_t>(kHeaderBytes + data.size());
    m_wLength = m_wExtLength;
    return true;
}

bool CDescSmallCachecode::Serialize(std::span<std::uint8_t> out) {
    const std::size_t length = EncodedLength();
    if (!m_bHasData || out.size() < length)
        return false;
    // The lengths are refreshed from the held data, so the written header matches the bytes copied
    // after it.
    m_wExtLength = static_cast<std::uint16_t>(length);
    m_wLength = m_wExtLength;
    m_wDataLength = static_cast<std::uint16_t>(m_data.size());
    // Byte 0 is 0xFF, and byte 1 holds the type in its low six bits with both top bits set. Then
    // come the length, offset and data length, little-endian.
    out[0] = 0xFF;
    out[1] = static_cast<std::uint8_t>(0xC0 | (kTypeSmallCachecode & 0x3F));
    PutLe16(out, 2, m_wExtLength);
    PutLe16(out, 4, m_wDataOffset);
    PutLe16(out, 6, m_wDataLength);
    std::copy(m_data.begin(), m_data.end(), out.begin() + kHeaderBytes);
    return true;
}

CDescUACTop::CDescUACTop() : CDescFixedLayout(64, UacTopLayout()) {}

bool CDescUACTop::Serialize(std::span<std::uint8_t> out) {
    // A value below 1 is written as 1 and one above 15 as 15; the clamped value also stays in the
    // block after writing.
    ClampField(*this, kUacPhyOffset, 1, 15);
    return CDescFixedLayout::Serialize(out);
}

CDescRecordEPInfo::CDescRecordEPInfo(std::uint8_t type) : CDescFixedLayout(type, RecordLayout()) {}

CDescPlaybackEPInfo::CDescPlaybackEPInfo(std::uint8_t type)
    : CDescFixedLayout(type, PlaybackLayout()) {}

CDescInterCodecInfo::CDescInterCodecInfo() : CDescFixedLayout(71, Bytes(12)) {}

bool CDescInterCodecInfo::Serialize(std::span<std::uint8_t> out) {
    // Clamped to 2..127 before writing; e.g. 0 becomes 2 and 200 becomes 127.
    ClampField(*this, kCodecButtonWindowOffset, 2, 127);
    return CDescFixedLayout::Serialize(out);
}

CDescInterSPDIFInfo::CDescInterSPDIFInfo() : CDescFixedLayout(72, Bytes(6)) {}

CDescInterUartInfo::CDescInterUartInfo() : CDescFixedLayout(73, UartLayout()) {}

CDescGPIODrivingInfo::CDescGPIODrivingInfo() : CDescFixedLayout(74, Bytes(10)) {}

std::unique_ptr<CDescriptor> CreateDescriptor7040(std::uint8_t type) {
    switch (type) {
        case 14:
            return std::make_unique<CDescSLB>();
        case kTypeSmallCachecode:
            return std::make_unique<CDescSmallCachecode>();
        case 64:
            return std::make_unique<CDescUACTop>();
        case 65:
            return std::make_unique<CDescEPAInfo>();
        case 66:
            return std::make_unique<CDescEPBInfo>();
        case 67:
            return std::make_unique<CDescEPCInfo>();
        case 68:
            return std::make_unique<CDescEPGInfo>();
        case 69:
            return std::make_unique<CDescEPHInfo>();
        case 70:
            return std::make_unique<CDescEPIInfo>();
        case 71:
            return std::make_unique<CDescInterCodecInfo>();
        case 72:
            return std::make_unique<CDescInterSPDIFInfo>();
        case 73:
            return std::make_unique<CDescInterUartInfo>();
        case 74:
            return std::make_unique<CDescGPIODrivingInfo>();
        default:
            // nullptr lets CreateDescriptor fall back to CDescDummy.
            return nullptr;
    }
}

}  // namespace uafw
