// SPDX-License-Identifier: MIT
#pragma once
// The OTP space of the attached chip as its VD table tells it: the end of the newest block
// (used), the block bytes left behind it (free) and the VD entries left (free entries).
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flow/MpFlowCustomize.h"
#include "flow/MpFlowOtp.h"
#include "flow/OtpBlockLayout.h"
#include "flow/OtpMemoryMap.h"

// What one download of an OTP image takes from the OTP: the bytes of its blocks (each with its
// own copy of the block prefix) and one VD entry per block.
struct COtpDownloadNeed {
    std::uint32_t bytes = 0;
    std::uint32_t entries = 0;
    // The length of the block written first (the code block when the image has one).
    std::uint32_t firstBytes = 0;

    // The need of `image`; nothing (0, 0) when its blocks cannot be made.
    static COtpDownloadNeed Of(std::span<const std::uint8_t> image) {
        COtpDownloadNeed need;
        for (const std::uint8_t kind : {kOtpBlockCode, kOtpBlockConfig}) {
            std::vector<std::uint8_t> block;
            const int result = COtpBlockLayout::MakeBlock(kind, image, block);
            if (result == kOtpBlockUnreadable)
                return {};
            if (result == kOtpBlockPrepared) {
                if (need.entries == 0)
                    need.firstBytes = static_cast<std::uint32_t>(block.size());
                need.bytes += static_cast<std::uint32_t>(block.size());
                ++need.entries;
            }
        }
        return need;
    }
};

struct COtpSpace {
    std::uint32_t used = 0;
    std::uint32_t free = 0;
    std::uint32_t freeEntries = 0;

    // Reads the VD table of the flow's device. A newest block that ends past the block area
    // leaves no free space (never a wrapped-around count).
    static COtpSpace Query(CMpFlow_Customize& flow) {
        COtpSpace space;
        space.used = flow.MP_OTPUsedSpace();
        space.free = space.used >= kOtpBlockCapacity ? 0 : kOtpBlockCapacity - space.used;
        space.freeEntries = flow.MP_OTPFreeVDNum();
        return space;
    }

    // How many more whole downloads of this need fit: limited by the free bytes and by the free
    // VD entries; 0 for an image without blocks.
    std::uint32_t RemainingTimes(const COtpDownloadNeed& need) const {
        if (need.bytes == 0 || need.entries == 0)
            return 0;
        return std::min(free / need.bytes, freeEntries / need.entries);
    }

    // Whether one download of this need fits at all.
    bool Fits(const COtpDownloadNeed& need) const {
        return need.entries != 0 && need.bytes <= free && need.entries <= freeEntries;
    }

    // Used and free space in KB, in single precision as the texts show them.
    float UsedKB() const { return static_cast<float>(used) / 1024.0f; }
    float FreeKB() const { return static_cast<float>(free) / 1024.0f; }
};
