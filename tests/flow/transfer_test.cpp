// SPDX-License-Identifier: MIT
// The chunked transfers against the virtual chip: what lands in the chip's memories, the device
// address rule of each chip code, status words and progress bands, chunk retries, cancel after k
// chunks, and the SPI empty check's 16 KiB pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "flow/MpFlow4.h"
#include "flow_fixture.h"
#include "platform/OperationLog.h"

namespace {

using uafw::flowtest::FlowSimFixture;
using uafw::flowtest::Posted;

// Each byte is (i * 7 + seed + i / 4096) & 0xFF, so each 4 KiB chunk is shifted from the one
// before. For seed 1, byte 4097 is (28679 + 1 + 1) & 0xFF = 9. The first byte of each chunk is
// then forced to 0x5A, so no chunk reads as all 0xFF.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed = 1) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i * 7 + seed + i / 4096) & 0xFF);
    // Never all-erased within a chunk.
    for (std::size_t i = 0; i < size; i += 4096)
        data[i] = 0x5A;
    return data;
}

// Progress words of a band after each chunk of a transfer.
std::vector<std::uintptr_t> Band(int start, int width, std::uint32_t chunk, std::uint32_t total) {
    // Each step advances done by one chunk, capped at total, and yields start + done * width /
    // total, computed in 64 bits so large lengths cannot overflow. For start 35, width 30, chunk
    // 4096 and total 12388 the words are 44, 54, 64 and 65. A total of 0 gives no words.
    std::vector<std::uintptr_t> words;
    for (std::uint32_t done = 0; done < total;) {
        done = std::min(done + chunk, total);
        words.push_back(static_cast<std::uintptr_t>(start + std::uint64_t{done} * width / total));
    }
    return words;
}

class Transfers : public FlowSimFixture {
protected:
    // Opens a flash chip with the given id, appends optional fault text to its configuration and
    // assigns the chip code through UseChipCode. Write protection is switched off so later writes
    // can land, and the setup's posts are cleared.
    void StartFlashChip(std::uint16_t chipId, int chipCode, const char* faults = "") {
        char chip[160];
        std::snprintf(chip, sizeof(chip), "[chip]\nid = 0x%04X\n%s", chipId, faults);
        Start({chip});
        UseChipCode(chipId, chipCode);
        ASSERT_EQ(m_flow.MP_OpenDevice(0), 1);
        ASSERT_EQ(m_flow.MP_SPIWriteProtectOff(), 1);
        m_window.Clear();
    }
    // Opens a chip whose memory kind is named in its configuration; there is no write-protect
    // step.
    void StartEepromChip(const char* memory) {
        char chip[64];
        std::snprintf(chip, sizeof(chip), "[chip]\nmemory = %s\n", memory);
        Start({chip});
        ASSERT_EQ(m_flow.MP_OpenDevice(0), 1);
        m_window.Clear();
    }
    // Writes straight through DA_SpiWrite at the current node, not through the flow, to place data
    // before a check. The window is cleared so this write's posts do not mix with the flow's.
    void ProgramFlash(std::uint32_t address, const std::vector<std::uint8_t>& data) {
        ASSERT_EQ(DA_SpiWrite(DA_GetDeviceNode(), address, static_cast<std::uint32_t>(data.size()),
                              data.data(), 0),
                  1);
        m_window.Clear();
    }
    // Copies length bytes from a snapshot of the chip's flash; address plus length must lie within
    // it.
    std::vector<std::uint8_t> FlashAt(std::uint32_t address, std::uint32_t length) {
        const auto flash = Chip().FlashBytes();
        return std::vector<std::uint8_t>(flash.begin() + address, flash.begin() + address + length);
    }

    CMpFlow4 m_flow;
};

// ---- SPI write -------------------------------------------------------------------------------

struct AddressCase {
    // Passed to UseChipCode; together with the length it decides where the flow places the image.
    int chipCode;
    std::uint16_t chipId;
    std::uint32_t length;
    std::uint32_t base;  // where the image lands
};

class SpiWriteAddress : public Transfers, public ::testing::WithParamInterface<AddressCase> {};

// Chip code 25 writes at 0, code 23 at 0x10000, and code 26 at an address equal to the length. The
// flash before the base and the 0x100 bytes after the image must still read 0xFF. Only the
// download status is posted, ahead of all progress, and progress runs from 35 to 65 in 4 KiB
// steps.
TEST_P(SpiWriteAddress, ImageLandsAtTheChipCodesAddressWithDownloadBand) {
    const AddressCase& c = GetParam();
    StartFlashChip(c.chipId, c.chipCode);
    const auto data = Pattern(c.length);
    EXPECT_EQ(m_flow.MP_SPIWrite(data, c.length), 1);
    EXPECT_EQ(FlashAt(c.base, c.length), data);
    // Nothing before or behind it.
    if (c.base > 0) {
        EXPECT_EQ(FlashAt(0, 0x100), std::vector<std::uint8_t>(0x100, 0xFF));
    }
    EXPECT_EQ(FlashAt(c.base + c.length, 0x100), std::vector<std::uint8_t>(0x100, 0xFF));

    EXPECT_EQ(m_window.Words(kMsgStatus), (std::vector<std::uintptr_t>{kStatusDownload}));
    EXPECT_EQ(m_window.Words(kMsgProgress), Band(35, 30, 4096, c.length));
    EXPECT_EQ(m_window.Posts().front(), (Posted{kMsgStatus, kStatusDownload}));
}

// Test names read Code<chip code>Length<length>, for example Code25Length12388.
INSTANTIATE_TEST_SUITE_P(ChipCodes, SpiWriteAddress,
                         ::testing::Values(AddressCase{25, 0xD011, 3 * 4096 + 100, 0},
                                           AddressCase{23, 0xE011, 3 * 4096 + 100, 0x10000},
                                           AddressCase{26, 0x1011, 0x20000, 0x20000},
                                           AddressCase{26, 0x1011, 5000, 5000}),
                         [](const auto& info) {
                             return "Code" + std::to_string(info.param.chipCode) + "Length" +
                                    std::to_string(info.param.length);
                         });

// A zero length still posts the download status, then returns 0 with no progress and no write.
TEST_F(Transfers, SpiWriteOfLengthZeroPostsOnlyItsStatusWord) {
    StartFlashChip(0xD011, 25);
    const auto data = Pattern(4096);
    EXPECT_EQ(m_flow.MP_SPIWrite(data, 0), 0);
    EXPECT_EQ(m_window.Posts(), (std::vector<Posted>{{kMsgStatus, kStatusDownload}}));
    EXPECT_EQ(FlashAt(0, 4096), std::vector<std::uint8_t>(4096, 0xFF));
}

// Asking for 4097 bytes from a 4096-byte buffer is refused before anything reaches the flash.
TEST_F(Transfers, SpiWriteLongerThanItsBufferWritesNothing) {
    StartFlashChip(0xD011, 25);
    const auto data = Pattern(4096);
    EXPECT_EQ(m_flow.MP_SPIWrite(data, 4097), 0);
    EXPECT_EQ(FlashAt(0, 4096), std::vector<std::uint8_t>(4096, 0xFF));
}

// The hook counts progress posts and raises stop on the k-th, so the flow ends after writing k
// chunks. The shared counter stays alive inside the copied callback.
TEST_F(Transfers, CancelAfterKChunksStopsThere) {
    StartFlashChip(0xD011, 25);
    constexpr int k = 3;
    auto progress = std::make_shared<int>(0);
    m_window.OnPost([this, progress](const Posted& p) {
        if (p.message == kMsgProgress && ++*progress == k)
            m_window.SetStop(true);
    });
    const auto data = Pattern(8 * 4096);
    EXPECT_EQ(m_flow.MP_SPIWrite(data, 8 * 4096), 0);
    EXPECT_EQ(FlashAt(0, k * 4096),
              std::vector<std::uint8_t>(data.begin(), data.begin() + k * 4096));
    EXPECT_EQ(FlashAt(k * 4096, 5 * 4096), std::vector<std::uint8_t>(5 * 4096, 0xFF));
    // The last progress posted is the k-th chunk's.
    const auto words = m_window.Words(kMsgProgress);
    ASSERT_EQ(words.size(), static_cast<std::size_t>(k));
    // For k = 3 of 8 chunks this is 35 + 90 / 8 = 46 in integer arithmetic, the word Band gives
    // for the third step.
    EXPECT_EQ(words.back(), 35u + k * 30u / 8u);
}

// failures is how many times the virtual chip fails the write request; result is what the flow
// must return.
struct RetryCase {
    std::uint32_t failures;
    int result;
};

class ChunkRetry : public Transfers, public ::testing::WithParamInterface<RetryCase> {};

// The given number of failures of request 0x2F come before normal answers. Seven failures still
// leave the chunk its eighth attempt; eight use up every attempt, so nothing lands and no progress
// is posted.
TEST_P(ChunkRetry, AChunkGetsEightAttempts) {
    char faults[96];
    // SPI write is vendor request 0x2F on the virtual chip.
    std::snprintf(faults, sizeof(faults), "[faults]\nfail_request = 0x2F\nfail_times = %u\n",
                  GetParam().failures);
    StartFlashChip(0xD011, 25, faults);
    const auto data = Pattern(2 * 4096);
    EXPECT_EQ(m_flow.MP_SPIWrite(data, 2 * 4096), GetParam().result);
    if (GetParam().result == 1) {
        EXPECT_EQ(FlashAt(0, 2 * 4096), data);
    } else {
        EXPECT_EQ(FlashAt(0, 2 * 4096), std::vector<std::uint8_t>(2 * 4096, 0xFF));
        EXPECT_TRUE(m_window.Words(kMsgProgress).empty());
    }
}

// The names are Fails7 and Fails8.
INSTANTIATE_TEST_SUITE_P(Failures, ChunkRetry, ::testing::Values(RetryCase{7, 1}, RetryCase{8, 0}),
                         [](const auto& info) {
                             return "Fails" + std::to_string(info.param.failures);
                         });

// ---- SPI empty check ---------------------------------------------------------------------------

TEST_F(Transfers, EmptyCheckReadsOnlyTheFirst4KiBOfEvery16KiB) {
    // Only chunks at multiples of 0x4000 are read, so the zero bytes at 0x1005 and 0x6007 go
    // unseen. Progress still has one word per 4 KiB step, 16 words for 0x10000, in the band 5 to
    // 35.
    StartFlashChip(0xD011, 25);
    // Not erased inside a skipped chunk: the check does not see it.
    ProgramFlash(0x1000 + 5, {0x00});
    ProgramFlash(0x6000 + 7, {0x00});
    EXPECT_EQ(m_flow.MP_CheckSPIFlashEmpty(0x10000), 1);
    EXPECT_EQ(m_window.Words(kMsgStatus), (std::vector<std::uintptr_t>{kStatusCheckEmpty}));
    EXPECT_EQ(m_window.Words(kMsgProgress), Band(5, 30, 4096, 0x10000));

    // Inside a read chunk it fails the check, also when a later chunk is erased.
    ProgramFlash(0x4000 + 9, {0x00});
    // 0x4009 lies in the chunk at 0x4000, which is read, so the check fails.
    EXPECT_EQ(m_flow.MP_CheckSPIFlashEmpty(0x10000), 0);
    // Behind the checked length it is not seen.
    EXPECT_EQ(m_flow.MP_CheckSPIFlashEmpty(0x4000), 1);
}

TEST_F(Transfers, EmptyCheckOfTheBankedChipReadsEverythingAtItsAddress) {
    // For chip code 23 the check starts at 0x10000 and reads every chunk of the length. So 0x1005
    // lies outside the range while 0x11005 lies inside it.
    StartFlashChip(0xE011, 23);
    ProgramFlash(0x1000 + 5, {0x00});  // the first bank is not checked
    EXPECT_EQ(m_flow.MP_CheckSPIFlashEmpty(0x8000), 1);
    ProgramFlash(0x10000 + 0x1005, {0x00});  // bit 12 set, still read for chip code 23
    EXPECT_EQ(m_flow.MP_CheckSPIFlashEmpty(0x8000), 0);
}

TEST_F(Transfers, EmptyCheckLogsAChunkThatCannotBeRead) {
    // SPI read is vendor request 0x2E; it fails for good.
    StartFlashChip(0xD011, 25, "[faults]\nfail_request = 0x2E\nfail_times = 1000\n");
    std::vector<std::string> lines;
    uafw::ScopedLogObserver observer(
        [&](const std::u16string& line) { lines.emplace_back(line.begin(), line.end()); });
    // With the read request failing 1000 times, every retry is used up; the check returns 0 and
    // writes the failure line to the log.
    EXPECT_EQ(m_flow.MP_CheckSPIFlashEmpty(0x4000), 0);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("----------------: Read Flash Code Fail") != std::string::npos;
    }));
}

// ---- SPI verify read and read ----------------------------------------------------------------

TEST_F(Transfers, VerifyReadComparesEachChunkBlankOnesIncluded) {
    StartFlashChip(0xD011, 25);
    const auto flash = Pattern(3 * 4096, 9);
    ProgramFlash(0, flash);
    // The middle chunk of the reference is erased while the flash holds data there (an erase
    // that left it): the chunk is read and the difference found.
    auto reference = flash;
    // The blank middle chunk of the reference makes sure the verify reads chunks that are blank in
    // the reference and still finds the data the flash holds there.
    std::fill(reference.begin() + 4096, reference.begin() + 2 * 4096, 0xFF);
    bool same = true;
    // The return value only says whether the reads worked. The comparison result goes into same,
    // which starts true so that its clearing shows. Progress runs from 65 to 95.
    EXPECT_EQ(m_flow.MP_SPIVerifyRead(reference, 3 * 4096, same), 1);
    EXPECT_FALSE(same);
    EXPECT_EQ(m_window.Words(kMsgStatus), (std::vector<std::uintptr_t>{kStatusVerify}));
    EXPECT_EQ(m_window.Words(kMsgProgress), Band(65, 30, 4096, 3 * 4096));
    reference = flash;
    EXPECT_EQ(m_flow.MP_SPIVerifyRead(reference, 3 * 4096, same), 1);
    EXPECT_TRUE(same);

    // One byte of the last chunk differs: every chunk is still read, and the result says so.
    reference[2 * 4096 + 77] ^= 0x01;
    EXPECT_EQ(m_flow.MP_SPIVerifyRead(reference, 3 * 4096, same), 1);
    EXPECT_FALSE(same);
    // A length beyond the reference reads nothing.
    EXPECT_EQ(m_flow.MP_SPIVerifyRead(reference, 4 * 4096, same), 0);
}

TEST_F(Transfers, ReadTakesTheFlashFromAddressZeroWhateverTheChipCode) {
    // Chip code 23 writes at 0x10000, yet the read starts at flash address 0. The last chunk holds
    // only 10 bytes, so progress reads 49, 89 and 90 in the band 10 to 90.
    StartFlashChip(0xE011, 23);
    const auto flash = Pattern(2 * 4096 + 10);
    ProgramFlash(0, flash);
    // Filled with 0x00 so only a real read can make it equal the flash.
    std::vector<std::uint8_t> buffer(flash.size(), 0x00);
    EXPECT_EQ(m_flow.MP_SPIRead(buffer, static_cast<std::uint32_t>(buffer.size())), 1);
    EXPECT_EQ(buffer, flash);
    EXPECT_EQ(m_window.Words(kMsgStatus), (std::vector<std::uintptr_t>{kStatusRead}));
    EXPECT_EQ(m_window.Words(kMsgProgress), Band(10, 80, 4096, 2 * 4096 + 10));
}

// ---- EEPROM transfers --------------------------------------------------------------------------

TEST_F(Transfers, Eeprom16WriteVerifyAndReadIn8ByteChunks) {
    // Writes go in 8-byte chunks, so 21 bytes post 57, 65 and 70 in the band 50 to 70, and EEPROM
    // byte 21 stays 0xFF.
    StartEepromChip("eeprom16");
    const auto data = Pattern(21);
    EXPECT_EQ(m_flow.MP_EEP16Write(data, 21), 1);
    const auto eeprom = Chip().EepromBytes();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), eeprom.begin()));
    EXPECT_EQ(eeprom[21], 0xFF);
    EXPECT_EQ(m_window.Words(kMsgProgress), Band(50, 20, 8, 21));

    m_window.Clear();
    std::vector<std::uint8_t> buffer = data;
    // Verify posts its own status word and the band 70 to 90 over the same three chunks, and the
    // buffer still equals the data afterwards.
    EXPECT_EQ(m_flow.MP_EEP16VerifyRead(buffer, 21), 1);
    EXPECT_EQ(buffer, data);
    EXPECT_EQ(m_window.Words(kMsgStatus), (std::vector<std::uintptr_t>{kStatusVerify}));
    EXPECT_EQ(m_window.Words(kMsgProgress), Band(70, 20, 8, 21));

    m_window.Clear();
    std::vector<std::uint8_t> read(21, 0x00);
    EXPECT_EQ(m_flow.MP_EEP16Read(read, 21), 1);
    EXPECT_EQ(read, data);
    EXPECT_EQ(m_window.Words(kMsgStatus), (std::vector<std::uintptr_t>{kStatusRead}));
    EXPECT_EQ(m_window.Words(kMsgProgress), Band(10, 80, 8, 21));
}

TEST_F(Transfers, Eeprom8WriteEmptyCheckAndRead) {
    StartEepromChip("eeprom8");
    std::vector<std::uint8_t> buffer(64, 0x00);
    // The empty check covers 64 bytes in eight 8-byte chunks, posting the band 30 to 50; a 63-byte
    // buffer is refused.
    EXPECT_EQ(m_flow.MP_EEP8CheckEmpty(buffer), 1);
    EXPECT_EQ(m_window.Words(kMsgStatus), (std::vector<std::uintptr_t>{kStatusCheckEmpty}));
    EXPECT_EQ(m_window.Words(kMsgProgress), Band(30, 20, 8, 64));
    std::vector<std::uint8_t> small(63, 0xFF);
    EXPECT_EQ(m_flow.MP_EEP8CheckEmpty(small), 0);  // must hold the 64 bytes

    m_window.Clear();
    const auto data = Pattern(70);
    EXPECT_EQ(m_flow.MP_EEP8Write(data, 70), 1);
    const auto eeprom = Chip().EepromBytes();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), eeprom.begin()));
    EXPECT_EQ(m_window.Words(kMsgStatus), (std::vector<std::uintptr_t>{kStatusDownload}));
    EXPECT_EQ(m_window.Words(kMsgProgress), Band(50, 20, 8, 70));

    // After the 70-byte write the first 64 bytes are no longer erased, so the check fails.
    EXPECT_EQ(m_flow.MP_EEP8CheckEmpty(buffer), 0);

    std::vector<std::uint8_t> read(70, 0x00);
    EXPECT_EQ(m_flow.MP_EEP8Read(read, 70), 1);
    EXPECT_EQ(read, data);
}

class EepromTag : public Transfers, public ::testing::WithParamInterface<std::string> {};

// For either width the tag write sets EEPROM byte 1 to 0xA5 and posts only the write-tag status,
// with no progress.
TEST_P(EepromTag, TagWritePostsWriteTagAndMarksTheEeprom) {
    StartEepromChip(GetParam().c_str());
    ASSERT_NE(Chip().EepromBytes()[1], 0xA5);
    const int result =
        GetParam() == "eeprom16" ? m_flow.MP_EEP16WriteTag() : m_flow.MP_EEP8WriteTag();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Chip().EepromBytes()[1], 0xA5);
    EXPECT_EQ(m_window.Posts(), (std::vector<Posted>{{kMsgStatus, kStatusWriteTag}}));
}

// Test names are the memory kinds themselves.
INSTANTIATE_TEST_SUITE_P(Widths, EepromTag, ::testing::Values("eeprom16", "eeprom8"),
                         [](const auto& info) { return info.param; });

}  // namespace
