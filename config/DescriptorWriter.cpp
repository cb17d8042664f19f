// SPDX-License-Identifier: MIT
#include "config/DescriptorWriter.h"

#include <algorithm>

#include "config/DescriptorKinds.h"
#include "config/DescriptorKinds7040.h"

namespace uafw {

namespace {

// The block count is a single byte, so it caps the chain at 255 blocks.
constexpr std::size_t kMaxBlocks = 255;

}  // namespace

// Unknown chip codes give 0; for example chip code 21 gives 0x7040.
std::uint16_t HardwareIdOfChip(std::uint8_t chipCode) {
    switch (chipCode) {
        case 17:
            return 0x7020;
        case 21:
            return 0x7040;
        case 22:
            return 0x7030;
        case 23:
            return 0x7032;
        case 24:
            return 0x7042;
        case 25:
            return 0x7050;
        case 26:
            return 0x7080;
        // Further chips of the family.
        case 27:
            return 0x7060;
        case 28:
            return 0x7070;
        case 29:
            return 0x7090;
        case 30:
            return 0x70A0;
        case 31:
            return 0x70B0;
        default:
            return 0;
    }
}

bool DescriptorWriter::Begin(const CDescGlobal& source, const DescFixedValues& fixed,
                             bool regenerate) {
    // Unwritten bytes stay 0xFF.
    m_out.assign(kMaxBlockBytes + 1, 0xFF);
    m_bBegun = true;
    // The header bytes are written only in Finish, once the count and total length are known.
    m_dwPosition = CDescGlobal::kSize;
    m_header = CDescGlobal();
    m_header.m_byMemoryKind = source.m_byMemoryKind;
    m_header.m_bySignature = kAreaSignature;
    m_header.m_byBootOption = source.m_byBootOption;
    m_header.m_byChipCode = source.m_byChipCode;
    m_header.m_wTotalLength = CDescGlobal::kSize;
    m_header.m_byCount = 0;
    m_blob.clear();
    // Clearing the blob-offset place lets the new area take one code-info block again.
    m_codeInfoOffsetField.reset();

    bool ok = true;
    if (regenerate) {
        CDescHWAPVersion version;
        version.Set(HardwareIdOfChip(source.m_byChipCode),
                    fixed.apVersion != 0 ? fixed.apVersion : kDefaultApVersion);
        // Putting Append before "&& ok" keeps every fixed block written even after an earlier one
        // failed.
        ok = Append(version) && ok;
    }
    if (fixed.hasEepInfo) {
        CDescEEPInfo eep;
        eep.SetValue(fixed.eepInfo);
        ok = Append(eep) && ok;
    }
    // Only chip codes 25 and 26 carry a bank-copy block, matching what the reader takes.
    if (HasBankCopyBlock(source.m_byChipCode) && fixed.hasBankCopy) {
        CDescBankCopyInfo bank;
        bank.SetValue(fixed.bankCopy);
        ok = Append(bank) && ok;
    }
    if (fixed.hasForceUpdate) {
        CDescForceUpdateInfo force;
        force.SetValue(fixed.forceUpdate);
        ok = Append(force) && ok;
    }
    return ok;
}

bool DescriptorWriter::Append(CDescriptor& block) {
    if (!m_bBegun || m_header.m_byCount >= kMaxBlocks)
        return false;
    // The area carries one code blob, placed behind the chain for the one code-info block; a
    // second one would keep an offset that points into the rebuilt chain.
    if (m_codeInfoOffsetField && dynamic_cast<CDescCodeInfo*>(&block) != nullptr)
        return false;
    const std::size_t length = block.EncodedLength();
    // For example, a 0x20-byte block at position 0xFFF0 is refused when it would end past
    // kMaxBlockBytes.
    if (length < kMinBlockLength || m_dwPosition + length > kMaxBlockBytes)
        return false;
    const auto out = std::span<std::uint8_t>(m_out).subspan(m_dwPosition);
    if (!block.Serialize(out))
        return false;
    // The offset counts from the start of the area: a block at position 40 gets offset 48, written
    // little-endian at its bytes 4-5.
    if (auto* cache = dynamic_cast<CDescSmallCachecode*>(&block)) {
        // The data lies right behind the block's eight header bytes.
        const auto offset =
            static_cast<std::uint16_t>(m_dwPosition + CDescSmallCachecode::kHeaderBytes);
        cache->SetDataOffset(offset);
        PutLe16(out, 4, offset);
    }
    m_dwPosition += length;
    // The sum fits in 16 bits because the position was checked against kMaxBlockBytes.
    m_header.m_wTotalLength = static_cast<std::uint16_t>(m_header.m_wTotalLength + length);
    ++m_header.m_byCount;
    if (auto* code = dynamic_cast<CDescCodeInfo*>(&block)) {
        m_blob = code->Blob();
        // The code-info block's blob-offset field starts four bytes before its end; Finish fills
        // it once the chain's end is known.
        m_codeInfoOffsetField = m_dwPosition - 4;
    }
    return true;
}

bool DescriptorWriter::Finish(std::span<std::uint8_t> destination, std::size_t capacity) {
    if (!m_bBegun)
        return false;
    const std::size_t n = m_dwPosition + m_blob.size();
    // The whole area, blob included, must stay expressible in 16 bits.
    if (n > kMaxBlockBytes)
        return false;
    if (m_codeInfoOffsetField) {
        // The blob starts exactly where the chain ends, so its offset equals the final position.
        PutLe16(m_out, *m_codeInfoOffsetField, static_cast<std::uint16_t>(m_dwPosition));
        if (m_out.size() < n)
            m_out.resize(n, 0xFF);
        std::copy(m_blob.begin(), m_blob.end(),
                  m_out.begin() + static_cast<std::ptrdiff_t>(m_dwPosition));
    }
    // The header is written last, carrying the final count and the chain's total length, which
    // leaves the blob out.
    if (!m_header.Serialize(m_out))
        return false;
    // For example, with a capacity of 4096 and n of 4000, 4128 exceeds the capacity and nothing is
    // copied.
    if (n + kAreaReserveBytes > capacity || n > destination.size())
        return false;
    std::copy(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(n), destination.begin());
    return true;
}

}  // namespace uafw
