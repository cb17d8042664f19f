// SPDX-License-Identifier: MIT
#include "config/DescriptorReader.h"

#include <algorithm>

#include "config/DescriptorKinds.h"
#include "config/DescriptorKinds7040.h"

namespace uafw {

namespace {

// The version block is six bytes long; its AP version is read little-endian from bytes 4-5 of the
// block.
constexpr std::uint16_t kVersionBlockLength = 6;
// EEPROM-info, bank-copy and force-update blocks are three bytes each, with their value in byte 2.
constexpr std::uint16_t kByteBlockLength = 3;

// One block fewer in the count; a count that is already 0 stays 0.
void CountDown(std::uint8_t& count) {
    // The header's count can be smaller than the number of fixed blocks found; without this guard
    // the byte would wrap to 255.
    if (count > 0)
        --count;
}

}  // namespace

void DescriptorReader::Open(std::span<const std::uint8_t> area) {
    // A larger area is cut: a 3 MiB span keeps only its first kMaxAreaBytes.
    const std::size_t n = std::min(area.size(), kMaxAreaBytes);
    m_area = area.first(n);
    m_bOpen = true;
    m_dwPosition = CDescGlobal::kSize;
    m_header = CDescGlobal();
    m_fixed = DescFixedValues();
    // Clearing the taken flags lets ReadHeader consume the new area's fixed blocks instead of only
    // counting them down.
    m_bVersionTaken = m_bEepTaken = m_bBankCopyTaken = m_bForceUpdateTaken = false;
    m_blob.clear();
}

std::optional<BlockHeader> DescriptorReader::HeaderAtPosition() const {
    if (m_dwPosition >= m_area.size())
        return std::nullopt;
    // The decoded length is checked against what remains from the position, not against the whole
    // area.
    const auto rest = m_area.subspan(m_dwPosition);
    const auto h = DecodeBlockHeader(rest);
    // A block shorter than its own header would never move the walk on.
    if (!h || h->length < kMinBlockLength || h->length > rest.size())
        return std::nullopt;
    return h;
}

void DescriptorReader::TakeByteBlock(std::uint8_t type, bool& taken, bool& present,
                                     std::uint8_t& value, std::uint8_t& count) {
    // A block taken by an earlier ReadHeader call is only counted again; the position already lies
    // behind it.
    if (taken) {
        CountDown(count);
        return;
    }
    present = false;
    const auto h = HeaderAtPosition();
    // For example, a short-form EEPROM block of length 3 at position 6 gives value area[8] and
    // moves the position to 9.
    if (h && !h->longForm && h->length == kByteBlockLength && h->type == type) {
        CountDown(count);
        present = true;
        value = m_area[m_dwPosition + 2];
        m_dwPosition += kByteBlockLength;
        taken = true;
    }
}

std::optional<CDescGlobal> DescriptorReader::ReadHeader() {
    if (!m_bOpen)
        return std::nullopt;
    CDescGlobal header;
    // The header is parsed from the start of the area, whatever the current position.
    if (!header.Parse(m_area))
        return std::nullopt;
    std::uint8_t count = header.m_byCount;

    if (m_bVersionTaken) {
        CountDown(count);
    } else {
        const auto h = HeaderAtPosition();
        // The fixed blocks are taken only in this order (version, EEPROM, bank copy, force
        // update), each one directly behind the one before.
        if (h && !h->longForm && h->length == kVersionBlockLength && h->type == kDescHWAPVersion) {
            m_fixed.apVersion = GetLe16(m_area, m_dwPosition + 4);
            CountDown(count);
            m_dwPosition += kVersionBlockLength;
            m_bVersionTaken = true;
        }
    }
    TakeByteBlock(kDescEEPInfo, m_bEepTaken, m_fixed.hasEepInfo, m_fixed.eepInfo, count);
    // For other chip codes, a bank-copy block at this place stays in the chain and NextBlock reads
    // it.
    if (HasBankCopyBlock(header.m_byChipCode)) {
        TakeByteBlock(kDescBankCopyInfo, m_bBankCopyTaken, m_fixed.hasBankCopy, m_fixed.bankCopy,
                      count);
    }
    TakeByteBlock(kDescForceUpdateInfo, m_bForceUpdateTaken, m_fixed.hasForceUpdate,
                  m_fixed.forceUpdate, count);

    // The stored header carries the remaining count; NextBlock takes its total length and chip
    // code.
    header.m_byCount = count;
    m_header = header;
    return header;
}

bool DescriptorReader::TakeBlob(std::size_t offset, std::size_t length) {
    // Comparing against size minus offset avoids overflowing offset plus length: size 100, offset
    // 90, length 20 is refused because 20 > 10.
    if (offset > m_area.size() || length > m_area.size() - offset)
        return false;
    m_blob.assign(m_area.begin() + static_cast<std::ptrdiff_t>(offset),
                  m_area.begin() + static_cast<std::ptrdiff_t>(offset + length));
    return true;
}

std::unique_ptr<CDescriptor> DescriptorReader::NextBlock() {
    if (!m_bOpen || m_dwPosition >= m_area.size() || m_dwPosition >= m_header.m_wTotalLength)
        return nullptr;
    const auto h = HeaderAtPosition();
    if (!h)
        return nullptr;
    std::unique_ptr<CDescriptor> block = CreateDescriptor(h->type, m_header.m_byChipCode);
    const auto bytes = m_area.subspan(m_dwPosition, h->length);
    // On every failure the position stays put, so the caller can still step over the block with
    // SkipBlock.
    if (!block->Parse(bytes))
        return nullptr;

    if (auto* code = dynamic_cast<CDescCodeInfo*>(block.get())) {
        if (!TakeBlob(code->BlobOffset(), code->BlobLength()))
            return nullptr;
        // A code-info block that already has a blob keeps it; the copy taken stays readable
        // through Blob().
        if (!code->HasBlob())
            code->SetBlob(m_blob);
    } else if (auto* cache = dynamic_cast<CDescSmallCachecode*>(block.get())) {
        // The data at the declared offset is what the chip loads; it replaces the inline bytes.
        if (!TakeBlob(cache->DataOffset(), cache->DataLength()))
            return nullptr;
        cache->SetData(m_blob);
    }
    // The position moves on only after the block and its blob or data were taken.
    m_dwPosition += h->length;
    return block;
}

// Unlike NextBlock, this does not stop at the header's total length.
bool DescriptorReader::SkipBlock() {
    if (!m_bOpen)
        return false;
    const auto h = HeaderAtPosition();
    if (!h)
        return false;
    m_dwPosition += h->length;
    return true;
}

}  // namespace uafw
