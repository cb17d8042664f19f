// SPDX-License-Identifier: MIT
// The OTP block layout of an arbitrary image. Properties, for an image that Parse accepts:
// - MakeBlock gives a code block exactly when the layout has code and a configuration block
//   exactly when it has configuration; the code block is the prefix and the code descriptor;
// - for an image that Validate accepts (what the flows program), CombineBlocks joins the two
//   blocks back to the image's area: its bytes, with the header's chip byte, total length and
//   count made for the joined area; the joined area parses to the same layout and validates;
// - MakeFlashImage (on the image padded to the OTP's size) lays the same blocks out from address
//   0 and records them in VD entries 15 (and 14), or refuses and leaves the image unchanged.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "flow/OtpBlockLayout.h"
#include "flow/OtpMemoryMap.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kPrefix = COtpBlockLayout::kPrefixLength;

// Equal except for the header bytes 2 to 5 (chip byte, total length, count).
bool SameBesideHeader(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((i < 2 || i > 5) && a[i] != b[i])
            return false;
    }
    return true;
}

// The 16-bit little-endian total length of a block or area header.
std::size_t TotalLength(std::span<const std::uint8_t> bytes) {
    return static_cast<std::size_t>(bytes[3] | bytes[4] << 8);
}

struct VdEntry {
    std::uint32_t start;
    std::uint32_t length;
    std::uint8_t flag;
};

VdEntry EntryAt(const Bytes& otp, int index) {
    const std::size_t at = OtpVdEntryAddress(index);
    return {static_cast<std::uint32_t>(otp[at] << 8 | otp[at + 1]),
            static_cast<std::uint32_t>(otp[at + 2] << 8 | otp[at + 3]), otp[at + 4]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image(data, size);
    const auto layout = COtpBlockLayout::Parse(image);
    Bytes code;
    Bytes config;
    const int codeResult = COtpBlockLayout::MakeBlock(1, image, code);
    const int configResult = COtpBlockLayout::MakeBlock(0, image, config);
    if (!layout) {
        UAFW_FUZZ_CHECK(codeResult == kOtpBlockUnreadable && code.empty());
        UAFW_FUZZ_CHECK(configResult == kOtpBlockUnreadable && config.empty());
        // Padded to the OTP's size the image may hold what it lacked; refused as it is.
        Bytes copy(image.begin(), image.end());
        copy.resize(std::max<std::size_t>(copy.size(), kOtpSize), 0xFF);
        if (!COtpBlockLayout::Parse(copy)) {
            const Bytes before = copy;
            UAFW_FUZZ_CHECK(!COtpBlockLayout::MakeFlashImage(copy));
            UAFW_FUZZ_CHECK(copy == before);
        }
        return 0;
    }
    UAFW_FUZZ_CHECK(codeResult == (layout->hasCode ? kOtpBlockPrepared : kOtpBlockAbsent));
    UAFW_FUZZ_CHECK(configResult == (layout->hasConfig ? kOtpBlockPrepared : kOtpBlockAbsent));
    if (layout->hasCode) {
        UAFW_FUZZ_CHECK(code.size() == kPrefix + layout->codeLength);
        UAFW_FUZZ_CHECK(SameBesideHeader(code, image.first(code.size())));
        UAFW_FUZZ_CHECK(TotalLength(code) == code.size());
    }
    if (layout->hasConfig)
        UAFW_FUZZ_CHECK(TotalLength(config) == config.size());

    // Split and joined back: the image's area. The flows program only images that Validate
    // accepts (Parse alone also takes images whose 15-byte prefix is not the header and two fixed
    // leading blocks, which the blocks' counts assume).
    const Bytes joined = COtpBlockLayout::CombineBlocks(code, config);
    if (COtpBlockLayout::Validate(image)) {
        UAFW_FUZZ_CHECK(layout->hasCode || layout->hasConfig);
        if (layout->hasCode && layout->hasConfig) {
            const auto area = image.first(layout->totalLength);
            UAFW_FUZZ_CHECK(SameBesideHeader(joined, area));
            UAFW_FUZZ_CHECK(TotalLength(joined) == layout->totalLength);
            UAFW_FUZZ_CHECK(joined[5] == area[5]);
            const auto again = COtpBlockLayout::Parse(joined);
            UAFW_FUZZ_CHECK(again.has_value());
            UAFW_FUZZ_CHECK(again->hasCode && again->hasConfig);
            UAFW_FUZZ_CHECK(again->codeLength == layout->codeLength);
            UAFW_FUZZ_CHECK(again->totalLength == layout->totalLength);
            UAFW_FUZZ_CHECK(again->chipCode == layout->chipCode);
            UAFW_FUZZ_CHECK(again->count == layout->count);
            UAFW_FUZZ_CHECK(COtpBlockLayout::Validate(joined));
        }
    }
    if (layout->hasCode && !layout->hasConfig)
        UAFW_FUZZ_CHECK(joined == code);
    // A configuration block too short for its prefix adds nothing.
    if (!layout->hasCode && layout->hasConfig)
        UAFW_FUZZ_CHECK(joined == (config.size() >= kPrefix ? config : Bytes()));

    // The OTP memory image of a flash chip.
    Bytes otp(image.begin(), image.end());
    otp.resize(std::max<std::size_t>(otp.size(), kOtpSize), 0xFF);
    const Bytes before = otp;
    const std::size_t codeBytes = layout->hasCode ? code.size() : 0;
    const std::size_t configBytes = layout->hasConfig ? config.size() : 0;
    if (!COtpBlockLayout::MakeFlashImage(otp)) {
        UAFW_FUZZ_CHECK(otp == before);
        UAFW_FUZZ_CHECK(codeBytes + configBytes > kOtpBlockCapacity);
        return 0;
    }
    UAFW_FUZZ_CHECK(otp.size() == before.size());
    UAFW_FUZZ_CHECK(codeBytes + configBytes <= kOtpBlockCapacity);
    if (layout->hasCode) {
        const VdEntry e = EntryAt(otp, 15);
        UAFW_FUZZ_CHECK(e.start == 0 && e.length == codeBytes && e.flag == kVdCode);
        UAFW_FUZZ_CHECK(
            SameBesideHeader(std::span<const std::uint8_t>(otp).first(codeBytes), code));
    }
    if (layout->hasConfig) {
        const VdEntry e = EntryAt(otp, layout->hasCode ? 14 : 15);
        UAFW_FUZZ_CHECK(e.start == codeBytes && e.length == configBytes && e.flag == kVdConfig);
        UAFW_FUZZ_CHECK(SameBesideHeader(
            std::span<const std::uint8_t>(otp).subspan(codeBytes, configBytes), config));
    }
    for (std::size_t i = codeBytes + configBytes; i < kOtpBlockCapacity; ++i)
        UAFW_FUZZ_CHECK(otp[i] == 0xFF);
    return 0;
}
