// SPDX-License-Identifier: MIT
#include "flow/MpFlow2.h"

#include <algorithm>
#include <array>

#include "platform/Clock.h"
#include "platform/OperationLog.h"

namespace {

// Attempts per chunk in ChunkCommand. They run back to back, with the cancel check before each one
// and no pause between them.
constexpr int kChunkAttempts = 8;
// Attempts per erase in EraseCommand. Each failed attempt is followed by a pause of
// kEraseRetryPauseMs.
constexpr int kEraseAttempts = 3;
constexpr std::uint32_t kEraseRetryPauseMs = 128;
// Bytes per SPI chunk. The empty check and the verify read each keep one chunk of this size on the
// stack at a time.
constexpr std::uint32_t kSpiChunk = 4096;
constexpr std::uint32_t kEepromChunk = 8;
// MP_EEP8CheckEmpty reads only this many leading bytes, which is 8 chunks of kEepromChunk.
constexpr std::uint32_t kEeprom8EmptyCheckBytes = 64;

// One chunked transfer: its status word, chunk size and progress band.
struct TransferPlan {
    // Run posts this before it checks its arguments, so even a rejected transfer shows its status
    // word.
    std::int32_t status;
    std::uint32_t chunk;
    // Progress at the start of the band. Run adds bandWidth scaled by the share of the whole
    // transfer done, so it reaches bandStart + bandWidth after the last chunk.
    std::int32_t bandStart;
    std::int32_t bandWidth;
};

// The SPI bands follow one another: empty check 5 to 35, write 35 to 65, verify 65 to 95. A plain
// read covers 10 to 90 on its own.
constexpr TransferPlan kSpiWritePlan{kStatusDownload, kSpiChunk, 35, 30};
constexpr TransferPlan kSpiEmptyPlan{kStatusCheckEmpty, kSpiChunk, 5, 30};
constexpr TransferPlan kSpiVerifyPlan{kStatusVerify, kSpiChunk, 65, 30};
constexpr TransferPlan kSpiReadPlan{kStatusRead, kSpiChunk, 10, 80};
// In the EEPROM bands, the 8-bit empty check takes 30 to 50, both writes take 50 to 70 and the
// 16-bit verify takes 70 to 90. Every read covers 10 to 90.
constexpr TransferPlan kEep16WritePlan{kStatusDownload, kEepromChunk, 50, 20};
constexpr TransferPlan kEep16VerifyPlan{kStatusVerify, kEepromChunk, 70, 20};
constexpr TransferPlan kEep16ReadPlan{kStatusRead, kEepromChunk, 10, 80};
constexpr TransferPlan kEep8WritePlan{kStatusDownload, kEepromChunk, 50, 20};
constexpr TransferPlan kEep8EmptyPlan{kStatusCheckEmpty, kEepromChunk, 30, 20};
constexpr TransferPlan kEep8ReadPlan{kStatusRead, kEepromChunk, 10, 80};

bool AllErased(std::span<const std::uint8_t> bytes) {
    // An empty span counts as erased, because all_of over no elements is true.
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// True when every chunk address of a transfer of `length` bytes fits the 32-bit flash address.
bool BankAddressesFit(std::uint8_t chipCode, std::uint32_t length) {
    // The start address is 0x10000 for chip code 23, the transfer length itself for 26, and 0
    // otherwise. The sum is taken in 64 bits, so SpiChunkAddress, which adds in 32 bits, is only
    // reached here once the last address fits. Example: for code 26, a length of 0x80000000 sums
    // to exactly 0x100000000 and passes, but one byte more fails.
    const std::uint64_t base = chipCode == 23 ? 0x10000 : chipCode == 26 ? length : 0;
    return base + length <= 0x100000000ull;
}

// Chip codes whose flash transfers go to the second bank and read every chunk.
bool IsBankChip(std::uint8_t chipCode) {
    return chipCode == 23 || chipCode == 26;
}

}  // namespace

// The chunk loop shared by every whole-memory transfer: status word, cancel check before each
// chunk, the chunk command with its retries, progress after each chunk.
class CChunkedTransfer {
public:
    using ChunkOp = std::function<int(std::uint32_t offset, std::uint32_t size)>;

    // The plan is held by reference; each caller in this file passes one of the namespace-scope
    // plans above.
    CChunkedTransfer(CMpFlow2& flow, const TransferPlan& plan) : m_flow(flow), m_plan(plan) {}

    // `length` bytes of a buffer of `capacity` bytes.
    int Run(std::uint32_t length, std::size_t capacity, const ChunkOp& chunk) {
        return Run(length, capacity, 0, length, chunk);
    }
    // The chunks of offsets `begin` to `end` of a transfer of `length` bytes; a quiet run posts
    // neither its status word nor progress.
    int Run(std::uint32_t length, std::size_t capacity, std::uint32_t begin, std::uint32_t end,
            const ChunkOp& chunk, bool quiet = false) {
        if (!quiet)
            CMpFlow::PostStatus(m_plan.status);
        // Rejects a zero length, a length beyond the buffer, or a range outside the transfer, and
        // returns 0 with nothing sent. If begin equals end, the call passes and returns 1 without
        // sending a chunk.
        if (length == 0 || length > capacity || begin > end || end > length)
            return 0;
        for (std::uint32_t offset = begin; offset < end;) {
            // Cancel is checked here before every chunk and again before each attempt in
            // ChunkCommand. A cancel therefore stops the transfer at the next chunk boundary with
            // 0.
            if (CMpFlow::MP_CheckCancel())
                return 0;
            // The last chunk is cut to what remains: a 10000-byte SPI transfer goes out as 4096,
            // 4096 and 1808 bytes.
            const std::uint32_t size = std::min(m_plan.chunk, end - offset);
            // A chunk that fails all its attempts ends the transfer with 0; chunks already sent
            // stay sent.
            if (!m_flow.ChunkCommand([&] { return chunk(offset, size); }))
                return 0;
            offset += size;
            if (quiet)
                continue;
            // Widened because offset times bandWidth can exceed 32 bits. Progress always divides
            // by the whole length, so a ranged run covers only its part of the band. Example: a
            // 16384-byte SPI write posts 35 + 4096 × 30 / 16384 = 42 after its first chunk, since
            // 7.5 truncates to 7.
            const auto done = static_cast<std::uint64_t>(offset);
            CMpFlow::PostProgress(m_plan.bandStart +
                                  static_cast<std::int32_t>(done * m_plan.bandWidth / length));
        }
        return 1;
    }

private:
    CMpFlow2& m_flow;
    const TransferPlan& m_plan;
};

int CMpFlow2::ChunkCommand(const std::function<int()>& command) {
    for (int attempt = 0; attempt < kChunkAttempts; ++attempt) {
        if (MP_CheckCancel())
            return 0;
        if (command())
            return 1;
    }
    return 0;
}

int CMpFlow2::EraseCommand(const std::function<int()>& command) {
    for (int attempt = 0; attempt < kEraseAttempts; ++attempt) {
        if (MP_CheckCancel())
            return 0;
        if (command())
            return 1;
        // The pause also follows the last failed attempt, so a complete failure takes at least 3 ×
        // 128 ms on top of the commands themselves.
        uafw::Clock().SleepMs(kEraseRetryPauseMs);
    }
    return 0;
}

std::uint32_t CMpFlow2::SpiChunkAddress(std::uint8_t chipCode, std::uint32_t offset,
                                        std::uint32_t total) {
    // The 32-bit sums here are not checked; callers in this file test BankAddressesFit first.
    // Example: chip code 26, offset 0x1000, total 0x20000 gives 0x21000, so a transfer of total
    // bytes lands at total through 2 × total − 1.
    if (chipCode == 23)
        return offset + 0x10000;
    if (chipCode == 26)
        return offset + total;
    return offset;
}

int CMpFlow2::MP_SPIWrite(std::span<const std::uint8_t> data, std::uint32_t length) {
    return MP_SPIWrite(data, length, 0, length);
}

int CMpFlow2::MP_SPIWrite(std::span<const std::uint8_t> data, std::uint32_t length,
                          std::uint32_t begin, std::uint32_t end, bool quiet) {
    // Read once per transfer; every chunk uses the same code.
    const std::uint8_t chipCode = CatalogueChipCode();
    CChunkedTransfer transfer(*this, kSpiWritePlan);
    return transfer.Run(
        length, data.size(), begin, end,
        [&](std::uint32_t offset, std::uint32_t size) {
            // Every write follows an erase. Programming only clears bits, so an all-erased chunk
            // would change nothing in the erased flash: the write leaves it out, and the read-back
            // proves it erased.
            const auto chunk = data.subspan(offset, size);
            // Bank chips are exempt from the skip: each of their chunks is written, blank or not.
            if (!IsBankChip(chipCode) && AllErased(chunk))
                return 1;
            // The fit test depends only on the whole length, so it fails every attempt of the
            // first chunk that reaches it, and the chunk command then gives up.
            if (!BankAddressesFit(chipCode, length))
                return 0;
            return SpiWrite(SpiChunkAddress(chipCode, offset, length), chunk);
        },
        quiet);
}

int CMpFlow2::ReadTransferChunk(std::uint8_t chipCode, std::uint32_t offset, std::uint32_t length,
                                std::span<std::uint8_t> piece) {
    if (!BankAddressesFit(chipCode, length))
        return 0;
    return SpiRead(SpiChunkAddress(chipCode, offset, length), piece);
}

int CMpFlow2::MP_CheckSPIFlashEmpty(std::uint32_t length) {
    LogScope scope("CMpFlow2::MP_CheckSPIFlashEmpty", false, uafw::kLogDevice);
    const std::uint8_t chipCode = CatalogueChipCode();
    // One buffer is reused for every read. The piece is cut to size, so bytes past a short last
    // chunk are never looked at.
    std::array<std::uint8_t, kSpiChunk> chunk{};
    bool erased = true;
    CChunkedTransfer transfer(*this, kSpiEmptyPlan);
    // The capacity passed is the length itself, so of Run's argument checks only a zero length can
    // reject the call.
    const int read = transfer.Run(length, length, [&](std::uint32_t offset, std::uint32_t size) {
        // Outside the banked chips only the first 4 KiB of every 16 KiB is read.
        if (!IsBankChip(chipCode) && (offset & 0x3000) != 0)
            return 1;
        // Only offsets with bits 12 and 13 clear get here. With 4096-byte chunks, 0x0000 and
        // 0x4000 are read, while 0x1000 to 0x3000 count as done without a read, progress included.
        const auto piece = std::span<std::uint8_t>(chunk).first(size);
        if (!ReadTransferChunk(chipCode, offset, length, piece))
            return 0;
        // Once a chunk shows a byte other than 0xFF, erased stays false, but the remaining chunks
        // are still read; the answer waits for the whole pass.
        erased = erased && AllErased(piece);
        return 1;
    });
    if (!read) {
        // A zero length or a cancel returns 0 without logging a read failure. Any other 0 from Run
        // comes from a chunk that failed all its attempts.
        if (length != 0 && !MP_CheckCancel())
            scope.Fail("Read Flash Code Fail\n");
        return 0;
    }
    return erased ? 1 : 0;
}

int CMpFlow2::MP_SPIVerifyRead(std::span<const std::uint8_t> reference, std::uint32_t length,
                               bool& same) {
    return MP_SPIVerifyRead(reference, length, 0, length, same);
}

int CMpFlow2::MP_SPIVerifyRead(std::span<const std::uint8_t> reference, std::uint32_t length,
                               std::uint32_t begin, std::uint32_t end, bool& same, bool quiet) {
    const std::uint8_t chipCode = CatalogueChipCode();
    std::array<std::uint8_t, kSpiChunk> chunk{};
    // Reset first so the flag covers only this call. After a 0 return it reflects only the chunks
    // compared before the failure.
    same = true;
    CChunkedTransfer transfer(*this, kSpiVerifyPlan);
    return transfer.Run(
        length, reference.size(), begin, end,
        [&](std::uint32_t offset, std::uint32_t size) {
            // Every chunk is read back, blank ones included: an erase that left a chunk the write
            // skipped un-erased shows here.
            const auto expected = reference.subspan(offset, size);
            const auto piece = std::span<std::uint8_t>(chunk).first(size);
            if (!ReadTransferChunk(chipCode, offset, length, piece))
                return 0;
            // expected always has size bytes, because Run only accepts end ≤ length ≤
            // reference.size().
            same = same && std::equal(piece.begin(), piece.end(), expected.begin());
            return 1;
        },
        quiet);
}

int CMpFlow2::MP_SPIRead(std::span<std::uint8_t> buffer, std::uint32_t length, std::uint32_t from) {
    // Checked before the status word, so an out-of-range read posts nothing. Reads go straight to
    // from + offset, without the chip-code address mapping used by the transfers above.
    if (std::uint64_t{from} + length > 0x100000000ull)
        return 0;
    CChunkedTransfer transfer(*this, kSpiReadPlan);
    return transfer.Run(length, buffer.size(), [&](std::uint32_t offset, std::uint32_t size) {
        return SpiRead(from + offset, buffer.subspan(offset, size));
    });
}

int CMpFlow2::MP_EEP16Write(std::span<const std::uint8_t> data, std::uint32_t length) {
    CChunkedTransfer transfer(*this, kEep16WritePlan);
    return transfer.Run(length, data.size(), [&](std::uint32_t offset, std::uint32_t size) {
        // EEPROM chunk offsets are used as device addresses as they stand, counting from 0.
        return Eep16Write(offset, data.subspan(offset, size));
    });
}

int CMpFlow2::MP_EEP16VerifyRead(std::span<std::uint8_t> buffer, std::uint32_t length) {
    CChunkedTransfer transfer(*this, kEep16VerifyPlan);
    return transfer.Run(length, buffer.size(), [&](std::uint32_t offset, std::uint32_t size) {
        return Eep16Read(offset, buffer.subspan(offset, size));
    });
}

int CMpFlow2::MP_EEP16Read(std::span<std::uint8_t> buffer, std::uint32_t length) {
    CChunkedTransfer transfer(*this, kEep16ReadPlan);
    return transfer.Run(length, buffer.size(), [&](std::uint32_t offset, std::uint32_t size) {
        return Eep16Read(offset, buffer.subspan(offset, size));
    });
}

int CMpFlow2::MP_EEP8Write(std::span<const std::uint8_t> data, std::uint32_t length) {
    CChunkedTransfer transfer(*this, kEep8WritePlan);
    return transfer.Run(length, data.size(), [&](std::uint32_t offset, std::uint32_t size) {
        return Eep8Write(offset, data.subspan(offset, size));
    });
}

int CMpFlow2::MP_EEP8CheckEmpty(std::span<std::uint8_t> buffer) {
    CChunkedTransfer transfer(*this, kEep8EmptyPlan);
    // A buffer shorter than 64 bytes makes Run return 0, so the buffer.first call below is only
    // reached when the buffer holds all 64.
    const int read = transfer.Run(kEeprom8EmptyCheckBytes, buffer.size(),
                                  [&](std::uint32_t offset, std::uint32_t size) {
                                      return Eep8Read(offset, buffer.subspan(offset, size));
                                  });
    if (!read)
        return 0;
    return AllErased(buffer.first(kEeprom8EmptyCheckBytes)) ? 1 : 0;
}

int CMpFlow2::MP_EEP8Read(std::span<std::uint8_t> buffer, std::uint32_t length) {
    CChunkedTransfer transfer(*this, kEep8ReadPlan);
    return transfer.Run(length, buffer.size(), [&](std::uint32_t offset, std::uint32_t size) {
        return Eep8Read(offset, buffer.subspan(offset, size));
    });
}

int CMpFlow2::MP_EEP16WriteTag() {
    // A single command, without the retries of ChunkCommand.
    PostStatus(kStatusWriteTag);
    return Eep16WriteTag();
}

int CMpFlow2::MP_EEP8WriteTag() {
    PostStatus(kStatusWriteTag);
    return Eep8WriteTag();
}
