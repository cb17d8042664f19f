// SPDX-License-Identifier: MIT
#pragma once
// Property checks of the serial-number patch shared by the fuzz targets that reach it.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/DescriptorKinds.h"
#include "config/DescriptorReader.h"
#include "config/EepromConfigInfo.h"
#include "config/ICTypeIni.h"
#include "config/Settings.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AppState.h"

namespace uafw::fuzz {

// Patches a copy of `image` with `text` (PatchImageSNEx when `ex`, else PatchImageSN) and checks:
// a refused patch leaves the image unchanged; a patch that passes changed nothing outside the
// reserved area and the tag, marked the tag, and left an area whose chain reads to its end and
// whose string block of the patched type holds exactly the text (behind 0x07 with "SN Function").
inline void CheckSerialPatch(std::span<const std::uint8_t> image, const std::string& text,
                             bool ex) {
    CEepromConfigInfo info;
    std::vector<std::uint8_t> patched(image.begin(), image.end());
    const bool ok = ex ? info.PatchImageSNEx(patched, text) : info.PatchImageSN(patched, text);
    const std::vector<std::uint8_t> original(image.begin(), image.end());
    if (!ok) {
        UAFW_FUZZ_CHECK(patched == original);
        return;
    }
    std::vector<std::uint8_t> content;
    if (ex && ReadSettingInt(0, "SN Function") != 0)
        content.push_back(0x07);
    content.insert(content.end(), text.begin(), text.end());
    UAFW_FUZZ_CHECK(content.size() <= 48);

    std::int32_t value = 0;
    const bool otp = g_nProjectType == kProjectOtp;
    g_pICTypeIni->GetVendorValue("ConfigAddress", value);
    const std::uint64_t ca = otp ? 0 : static_cast<std::uint32_t>(value);
    g_pICTypeIni->GetConfigSize(value);
    const std::uint64_t cs = otp ? image.size() : static_cast<std::uint32_t>(value);
    g_pICTypeIni->GetVendorValue("TagAddress", value);
    const std::uint64_t ta = static_cast<std::uint32_t>(value);
    UAFW_FUZZ_CHECK(ca + cs <= image.size());
    for (std::size_t i = 0; i < image.size(); ++i) {
        const bool inArea = i >= ca && i < ca + cs;
        const bool isTag = ca != 0 && (i == ta || i == ta + 1);
        if (!inArea && !isTag)
            UAFW_FUZZ_CHECK(patched[i] == original[i]);
    }
    if (ca != 0) {
        UAFW_FUZZ_CHECK(patched[ta] == 0x55);
        UAFW_FUZZ_CHECK(patched[ta + 1] == 0xAA);
    }

    const std::uint8_t type = ex ? kDescStringSN : kDescStringManu;
    DescriptorReader reader;
    reader.Open(std::span<const std::uint8_t>(patched).subspan(ca, cs));
    const auto header = reader.ReadHeader();
    UAFW_FUZZ_CHECK(header && header->HasSignature());
    int found = 0;
    for (int i = 0; i < header->m_byCount; ++i) {
        auto block = reader.NextBlock();
        if (!block) {
            UAFW_FUZZ_CHECK(reader.SkipBlock());
            continue;
        }
        if (block->Type() != type)
            continue;
        if (auto* string = dynamic_cast<CDescString*>(block.get())) {
            UAFW_FUZZ_CHECK(string->Content() == content);
            ++found;
        }
    }
    UAFW_FUZZ_CHECK(found >= 1);
}

}  // namespace uafw::fuzz
