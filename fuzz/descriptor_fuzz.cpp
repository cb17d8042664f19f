// SPDX-License-Identifier: MIT
// The configuration-area chain reader and the area rebuild on arbitrary bytes. A chain that reads
// to its end without a block being stepped over is rebuilt (the rebuild of the serial-number
// patch: a fresh version block, the fixed leading blocks, every block in order). Properties:
// - the rebuilt area reads back to the same header values, fixed values and blocks: the same
//   types and lengths, the same bytes, the same code blob and cache-code data (their offsets
//   are the rebuild's own);
// - a rebuilt area rebuilds again to exactly the same bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "config/Descriptor.h"
#include "config/DescriptorKinds.h"
#include "config/DescriptorKinds7040.h"
#include "config/DescriptorReader.h"
#include "config/DescriptorWriter.h"
#include "fuzz/FuzzSupport.h"

namespace {

using uafw::CDescriptor;

struct Area {
    uafw::CDescGlobal header;
    uafw::DescFixedValues fixed;
    std::vector<std::unique_ptr<CDescriptor>> blocks;
    bool stepped = false;  // a block was stepped over
};

std::optional<Area> Read(std::span<const std::uint8_t> bytes) {
    uafw::DescriptorReader reader;
    reader.Open(bytes);
    const auto header = reader.ReadHeader();
    if (!header)
        return std::nullopt;
    Area area;
    area.header = *header;
    area.fixed = reader.FixedValues();
    for (int i = 0; i < header->m_byCount; ++i) {
        if (auto block = reader.NextBlock()) {
            area.blocks.push_back(std::move(block));
        } else if (reader.SkipBlock()) {
            area.stepped = true;
        } else {
            return std::nullopt;  // broken chain
        }
    }
    return area;
}

std::optional<std::vector<std::uint8_t>> Rebuild(Area& area) {
    uafw::DescriptorWriter writer;
    if (!writer.Begin(area.header, area.fixed, true))
        return std::nullopt;
    for (auto& block : area.blocks) {
        if (!writer.Append(*block))
            return std::nullopt;
    }
    std::vector<std::uint8_t> out(uafw::kMaxBlockBytes + 1 + uafw::kAreaReserveBytes, 0xFF);
    if (!writer.Finish(out, out.size()))
        return std::nullopt;
    out.resize(writer.AreaLength());
    return out;
}

std::vector<std::uint8_t> Encoded(CDescriptor& block) {
    std::vector<std::uint8_t> bytes(block.EncodedLength() + 8, 0xEE);
    UAFW_FUZZ_CHECK(block.Serialize(bytes));
    bytes.resize(block.EncodedLength());
    return bytes;
}

void CheckSameBlock(CDescriptor& a, CDescriptor& b) {
    UAFW_FUZZ_CHECK(a.Type() == b.Type());
    UAFW_FUZZ_CHECK(a.EncodedLength() == b.EncodedLength());
    if (auto* code = dynamic_cast<uafw::CDescCodeInfo*>(&a)) {
        auto* other = dynamic_cast<uafw::CDescCodeInfo*>(&b);
        UAFW_FUZZ_CHECK(other != nullptr && other->Blob() == code->Blob());
        UAFW_FUZZ_CHECK(other->BlobLength() == code->BlobLength());
    } else if (auto* cache = dynamic_cast<uafw::CDescSmallCachecode*>(&a)) {
        auto* other = dynamic_cast<uafw::CDescSmallCachecode*>(&b);
        UAFW_FUZZ_CHECK(other != nullptr && other->Data() == cache->Data());
    } else {
        UAFW_FUZZ_CHECK(Encoded(a) == Encoded(b));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<Area> first = Read(std::span<const std::uint8_t>(data, size));
    if (!first || first->stepped)
        return 0;
    const auto rebuilt = Rebuild(*first);
    if (!rebuilt)
        return 0;

    std::optional<Area> second = Read(*rebuilt);
    UAFW_FUZZ_CHECK(second.has_value());
    UAFW_FUZZ_CHECK(!second->stepped);
    const uafw::CDescGlobal& h1 = first->header;
    const uafw::CDescGlobal& h2 = second->header;
    UAFW_FUZZ_CHECK(h2.HasSignature());
    UAFW_FUZZ_CHECK(h2.m_byMemoryKind == h1.m_byMemoryKind);
    UAFW_FUZZ_CHECK(h2.m_byChipCode == h1.m_byChipCode);
    UAFW_FUZZ_CHECK(h2.m_byBootOption == h1.m_byBootOption);
    const uafw::DescFixedValues& f1 = first->fixed;
    const uafw::DescFixedValues& f2 = second->fixed;
    UAFW_FUZZ_CHECK(f2.apVersion == (f1.apVersion != 0 ? f1.apVersion : uafw::kDefaultApVersion));
    UAFW_FUZZ_CHECK(f2.hasEepInfo == f1.hasEepInfo && f2.eepInfo == f1.eepInfo);
    UAFW_FUZZ_CHECK(f2.hasForceUpdate == f1.hasForceUpdate && f2.forceUpdate == f1.forceUpdate);
    if (uafw::HasBankCopyBlock(h1.m_byChipCode))
        UAFW_FUZZ_CHECK(f2.hasBankCopy == f1.hasBankCopy && f2.bankCopy == f1.bankCopy);
    UAFW_FUZZ_CHECK(second->blocks.size() == first->blocks.size());
    for (std::size_t i = 0; i < first->blocks.size(); ++i)
        CheckSameBlock(*first->blocks[i], *second->blocks[i]);

    const auto again = Rebuild(*second);
    UAFW_FUZZ_CHECK(again.has_value());
    UAFW_FUZZ_CHECK(*again == *rebuilt);
    return 0;
}
