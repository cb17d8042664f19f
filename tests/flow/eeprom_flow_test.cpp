// SPDX-License-Identifier: MIT
// The EEPROM flows against virtual chips with 16-bit and 8-bit I2C EEPROMs: the tag written last,
// the 64 bytes the 8-bit download erases and checks, the write-protect pin registers after
// success and failure, the erases, the silent write and verify, the read whose restart fails,
// the updates of the secondary image, the dumps and the serial-number countdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flow/DumpFile.h"
#include "flow/EepromInfo.h"
#include "flow_fixture.h"

namespace uafw::flowtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Width = CEepromInfo::Width;

constexpr std::uint16_t kChipId = 0xD011;  // a KSC7050
constexpr int kChipCode = 25;

// The extension-unit opcodes and vendor requests of the EEPROM commands, for injected faults.
constexpr int kEep16WriteOpcode = 0x91;
constexpr int kEep16ReadOpcode = 0xD1;
constexpr int kEep8ReadOpcode = 0xCB;
constexpr int kEep8WriteOpcode = 0x8B;
constexpr int kEep8WriteRequest = 0x36;
constexpr int kEep8ReadRequest = 0x35;

// An EEPROM image: a configuration area at offset 0 (memory kind, signature 0xA5 at byte 1, chip
// code, no blocks) followed by data that differs from byte to byte.
Bytes EepromImage(Width width, std::size_t length, int chipCode = kChipCode, int seed = 1) {
    // Starts fully erased, so any byte the header and fill loop do not set stays 0xFF.
    Bytes image(length, 0xFF);
    // The chip code sits above the low three bits of byte 2. For example the default 25 << 3 = 200
    // (0xC8); codes below 32 fit the byte. Byte 3 holds 6, the header's own length, and the last
    // byte's count is 0, so the chain ends at the header.
    const std::uint8_t header[6] = {static_cast<std::uint8_t>(width == Width::k16 ? 0x12 : 0x11),
                                    0xA5,
                                    static_cast<std::uint8_t>(chipCode << 3),
                                    6,
                                    0,
                                    0};
    std::copy(std::begin(header), std::end(header), image.begin());
    // Fill starts after the header, so the header bytes are never overwritten. Each byte is i * 7
    // + seed, truncated to 8 bits: with seed 1, byte 6 is 43 and byte 40 is 25. A different seed
    // shifts every data byte, which lets a test tell an old image from a new one.
    for (std::size_t i = sizeof(header); i < length; ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed));
    return image;
}

// The caller keeps offset + length within `bytes`; nothing here checks the range.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// An empty vector counts as all `value`, because std::all_of is true on an empty range.
bool AllAre(const Bytes& bytes, std::uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [=](std::uint8_t b) { return b == value; });
}

// `more` is appended after the memory line, so callers can add further keys or a whole "[faults]"
// section to the chip description.
std::string ChipIni(Width width, const std::string& more = "") {
    return std::string("[chip]\ntype = KSC7050\nmemory = ") +
           (width == Width::k16 ? "eeprom16" : "eeprom8") + "\n" + more;
}

const char* WidthName(Width width) {
    return width == Width::k16 ? "16-bit" : "8-bit";
}

class EepromFlowTest : public FlowSimFixture {
protected:
    // The two globals are saved because tests below change them. Command-line mode is forced off
    // so the flows post to the test window, which the countdown tests depend on.
    void SetUp() override {
        FlowSimFixture::SetUp();
        m_savedReadLength = g_dwReadLength;
        m_savedCmdLine = g_bCmdLineMode;
        g_bCmdLineMode = 0;
    }
    // Restores the globals and drops the flow before the base teardown, the reverse of the order
    // SetUp and Open build them in.
    void TearDown() override {
        g_dwReadLength = m_savedReadLength;
        g_bCmdLineMode = m_savedCmdLine;
        m_flow.reset();
        FlowSimFixture::TearDown();
    }

    // A chip with an EEPROM holding `eeprom` when it powers on, a chip description with the chip
    // code and "ConfigAddress", and an open flow of the width holding `image` prepared.
    void Open(Width width, const std::string& chipIni, const Bytes& eeprom, const Bytes& image,
              int chipCode = kChipCode, std::uint32_t configAddress = 0xF000,
              std::uint32_t configSize = 4096) {
        // mkdtemp replaces the trailing XXXXXX in place, which is why a writable std::string
        // buffer is passed. It returns null on failure. The directory is kept in m_dirs, so later
        // tests can build file paths from m_dirs.front().
        std::string dir = (std::filesystem::temp_directory_path() / "uafw-eep-XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        m_dirs.push_back(dir);
        std::ofstream(dir + "/chip.ini") << chipIni;
        // With an empty `eeprom` no file is written, and the simulated chip starts blank; later
        // tests expect all 0xFF from such a chip.
        if (!eeprom.empty())
            std::ofstream(dir + "/eeprom.bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(eeprom.data()),
                       static_cast<std::streamsize>(eeprom.size()));
        std::string error;
        // The simulated backend reads chip.ini and eeprom.bin from this directory. It must be set
        // as the current USB backend before the device library starts, so the library talks to the
        // simulator.
        m_backend = uafw::sim::SimBackend::FromStateDirs(dir, error);
        ASSERT_TRUE(m_backend) << error;
        uafw::usb::SetCurrentUsbBackend(m_backend.get());
        ASSERT_TRUE(DeviceLibraryStartup(0));

        // snprintf truncates silently at 512 bytes. The catalogue text takes the project type from
        // the width. Its two register values are the chip id's low and high bytes masked with
        // 0xF0: 0xD011 gives 0x10 and 0xD0. Chip code, configuration address and size are written
        // in decimal.
        char text[512];
        std::snprintf(text, sizeof(text),
                      "[Vorlo Config]\nIc Name=TEST\nBus Type=USB\nProject Type=%s\n"
                      "[Camera_Register_00]\nICRegister1=0x%02X\nICRegister2=0x%02X\n"
                      "ChipInfo=%d\n[Vendor Info M1]\nConfigAddress=%u\nConfigSize=%u\n"
                      "TagAddress=0xEFFE\n",
                      width == Width::k16 ? "EEPROM16" : "EEPROM8", kChipId & 0xF0,
                      (kChipId >> 8) & 0xF0, chipCode, configAddress, configSize);
        // A fresh catalogue is loaded each time, so nothing from an earlier load carries over.
        // Matching with the same two register values selects the section just written.
        m_catalogue = CICTypeIni();
        ASSERT_TRUE(m_catalogue.LoadFromText(text));
        ASSERT_TRUE(m_catalogue.MatchChipId(kChipId & 0xF0, (kChipId >> 8) & 0xF0));

        // The width picks the flow class; everything after this goes through the CEepromInfo
        // interface.
        if (width == Width::k16)
            m_flow = std::make_unique<CEepromInfo16_USB>();
        else
            m_flow = std::make_unique<CEepromInfo8_USB>();
        ASSERT_NO_FATAL_FAILURE(OpenWithImage(*m_flow, image));
        // The generation is taken after the flow is open, so Appearances() counts only the chip's
        // reappearances during the operation under test.
        m_generation = Chip().Generation();
    }

    // An EEPROM of the chip's size holding `image` at 0 and `fill` behind it.
    Bytes EepromWith(Width width, const Bytes& image, std::uint8_t fill = 0x00) {
        // 0x10000 bytes for the 16-bit part and 0x800 for the 8-bit one. `image` must fit, since
        // std::copy does not check. The default fill 0x00 differs from the erased value 0xFF, so
        // erased bytes stand out.
        Bytes eeprom(width == Width::k16 ? 0x10000 : 0x800, fill);
        std::copy(image.begin(), image.end(), eeprom.begin());
        return eeprom;
    }

    // Records the pin registers when the restart into the new code begins (the restart powers
    // the registers up afresh), then runs `also` for every post.
    void WatchPinsAtRestart(std::function<void(const Posted&)> also = {}) {
        // The pins are read at the moment the restart status is posted. After the operation they
        // no longer show what the flow set. The vector is cleared on each restart, so only the
        // last restart's values stay, in the order FEA0, FEA1, FEA6, FEA7.
        m_window.OnPost([this, also](const Posted& p) {
            if (p == Posted{kMsgStatus, kStatusResetNewCode}) {
                m_pinsAtRestart.clear();
                for (std::uint32_t address : {0xFEA0u, 0xFEA1u, 0xFEA6u, 0xFEA7u})
                    m_pinsAtRestart.push_back(ChipByte(address));
            }
            // `also` runs for every post, after the pin capture, so a test can watch other
            // statuses through the same single OnPost hook.
            if (also)
                also(p);
        });
    }
    // The pins recorded at the restart show the protection on.
    void ExpectProtectedAtRestart() {
        // Asserting the count first keeps the indexing below from reading an empty vector when no
        // restart was posted.
        ASSERT_EQ(m_pinsAtRestart.size(), 4u) << "no restart seen";
        // Same bits as ExpectWriteProtected: bit 5 of FEA0 and bit 1 of FEA1 clear, bit 0 of FEA6
        // and FEA7 set.
        EXPECT_EQ(m_pinsAtRestart[0] & 0x20, 0);
        EXPECT_EQ(m_pinsAtRestart[1] & 0x02, 0);
        EXPECT_EQ(m_pinsAtRestart[2] & 0x01, 0x01);
        EXPECT_EQ(m_pinsAtRestart[3] & 0x01, 0x01);
    }

    // The write-protect pin released: output enables cleared, level bit 0 set.
    void ExpectWriteProtected() {
        EXPECT_EQ(ChipByte(0xFEA0) & 0x20, 0);
        EXPECT_EQ(ChipByte(0xFEA1) & 0x02, 0);
        EXPECT_EQ(ChipByte(0xFEA6) & 0x01, 0x01);
        EXPECT_EQ(ChipByte(0xFEA7) & 0x01, 0x01);
    }
    // The pin driven low: output enables set, level bits cleared.
    void ExpectWritable() {
        // This checks bit 5 of FEA6 and bit 1 of FEA7 cleared, while ExpectWriteProtected checks
        // bit 0 of the same two registers set.
        EXPECT_EQ(ChipByte(0xFEA0) & 0x20, 0x20);
        EXPECT_EQ(ChipByte(0xFEA1) & 0x02, 0x02);
        EXPECT_EQ(ChipByte(0xFEA6) & 0x20, 0);
        EXPECT_EQ(ChipByte(0xFEA7) & 0x02, 0);
    }

    // Both return the words of every post with that message, in posting order.
    std::vector<std::uintptr_t> Failures() { return m_window.Words(kMsgFailure); }
    std::vector<std::uintptr_t> Statuses() { return m_window.Words(kMsgStatus); }
    // Counts chip reappearances since Open; for example 2 means into the ROM loader and back into
    // the new code.
    std::uint32_t Appearances() { return Chip().Generation() - m_generation; }

    // Set by Open and released in TearDown; tests reach the image record and the device handle
    // through it.
    std::unique_ptr<CEepromInfo> m_flow;
    std::uint32_t m_generation = 0;
    // Filled only by WatchPinsAtRestart; empty when no restart was posted.
    std::vector<std::uint8_t> m_pinsAtRestart;

private:
    std::uint32_t m_savedReadLength = 0;
    std::int32_t m_savedCmdLine = 0;
};

// ---- the 16-bit download -----------------------------------------------------------------

TEST_F(EepromFlowTest, SixteenBitDownloadWritesTheTagLastAndRunsTheNewCode) {
    // The old image is 0x300 bytes with seed 9, longer than the 0x200-byte new one. Its bytes from
    // 0x200 on can only survive if the download does not erase past the new image.
    const Bytes oldImage = EepromImage(Width::k16, 0x300, kChipCode, 9);
    const Bytes image = EepromImage(Width::k16, 0x200);
    ASSERT_NO_FATAL_FAILURE(
        Open(Width::k16, ChipIni(Width::k16), EepromWith(Width::k16, oldImage), image));
    // Checking RunningCode before the download shows the flow must first take the chip from its
    // own code into the ROM loader.
    ASSERT_TRUE(Chip().RunningCode());  // the old image carries its tag
    Bytes eepromAtTag;
    // The EEPROM and the pins are taken at the tag status, the last point before the tag write.
    // This shows the image is complete and the pin writable at that moment.
    WatchPinsAtRestart([&](const Posted& p) {
        if (p == Posted{kMsgStatus, kStatusWriteTag}) {
            eepromAtTag = Chip().EepromBytes();
            ExpectWritable();
        }
    });

    // OpDownload returns 1 on success and 0 on failure, as the fault tests below expect.
    EXPECT_EQ(m_flow->OpDownload(), 1);

    // Everything but the tag was in place before the tag command.
    Bytes blank = image;
    // Byte 1 is the signature 0xA5 that EepromImage writes, and the download leaves it erased
    // until the tag step.
    blank[1] = 0xFF;
    ASSERT_FALSE(eepromAtTag.empty());
    // The tag status is posted after verify, so the whole image minus its tag was already written
    // and checked.
    EXPECT_EQ(Slice(eepromAtTag, 0, image.size()), blank);
    const Bytes eeprom = Chip().EepromBytes();
    EXPECT_EQ(Slice(eeprom, 0, image.size()), image);
    EXPECT_EQ(eeprom[1], 0xA5);
    // No erase: the old image's bytes behind the new one stay.
    EXPECT_EQ(Slice(eeprom, image.size(), 0x100), Slice(oldImage, image.size(), 0x100));
    // The image was changed the way it was written.
    EXPECT_EQ(m_flow->m_ImageRecord.m_image, blank);

    // The status order fixes the sequence: reset wait, write, verify, tag, restart.
    EXPECT_EQ(Statuses(),
              (std::vector<std::uintptr_t>{kStatusWaitReset, kStatusDownload, kStatusVerify,
                                           kStatusWriteTag, kStatusResetNewCode}));
    // Progress must never go back and must end at 100. The 70 and 90 marks are required to appear.
    const auto progress = m_window.Words(kMsgProgress);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100u);
    EXPECT_NE(std::find(progress.begin(), progress.end(), 70u), progress.end());
    EXPECT_NE(std::find(progress.begin(), progress.end(), 90u), progress.end());
    // The success message must be the very last post.
    EXPECT_EQ(m_window.Posts().back(), (Posted{kMsgSuccess, kEepDownloadSucceedCode}));
    EXPECT_TRUE(Failures().empty());
    EXPECT_EQ(g_ErrCode, 0);
    // The pins at the restart show protection was switched on again before the chip restarted.
    ExpectProtectedAtRestart();
    // Into the ROM loader and back into the new code.
    EXPECT_EQ(Appearances(), 2u);
    // The new image carries its tag, so after the restart the chip runs code rather than its ROM
    // loader.
    EXPECT_TRUE(Chip().RunningCode());
}

// One fault case per step of the 16-bit download. `name` becomes the test-name suffix and
// `failure` is the code expected both posted and in g_ErrCode.
struct UpdateFault {
    const char* name;
    std::string faults;  // [faults] keys; {chunks} is replaced by the image's chunk count
    std::int32_t failure;
};

class SixteenBitUpdateFault : public EepromFlowTest,
                              public ::testing::WithParamInterface<UpdateFault> {};

TEST_P(SixteenBitUpdateFault, LeavesNoTagAndTheEepromProtected) {
    // The old and new images have the same length and differ only by seed, so only the tag byte
    // tells which one the chip boots.
    const Bytes oldImage = EepromImage(Width::k16, 0x200, kChipCode, 9);
    const Bytes image = EepromImage(Width::k16, 0x200);
    std::string faults = GetParam().faults;
    const auto at = faults.find("{chunks}");
    if (at != std::string::npos)
        faults.replace(at, 8, std::to_string(image.size() / 8));
    ASSERT_NO_FATAL_FAILURE(Open(Width::k16, ChipIni(Width::k16, "[faults]\n" + faults),
                                 EepromWith(Width::k16, oldImage), image));

    // Every fault case must end in failure, whichever step it hits.
    EXPECT_EQ(m_flow->OpDownload(), 0);

    // The old tag went with the first chunk; the new one was never written.
    EXPECT_EQ(Chip().EepromBytes()[1], 0xFF);
    // Exactly one failure is posted, and it names the failing step.
    EXPECT_EQ(Failures(),
              (std::vector<std::uintptr_t>{static_cast<std::uintptr_t>(GetParam().failure)}));
    EXPECT_EQ(g_ErrCode, GetParam().failure);
    EXPECT_TRUE(m_window.Words(kMsgSuccess).empty());
    const auto statuses = Statuses();
    // No restart status after a failure, so the chip is not restarted into a half-written EEPROM.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kStatusResetNewCode), 0);
    // Protection must be on again even though the operation failed.
    ExpectWriteProtected();
}

// 0x91 and 0xD1 are the 16-bit write and read opcodes. The Write case lets four commands through
// and then fails eight, the VerifyRead case fails eight reads, and the Tag case lets every chunk
// write through so the next write fails.
INSTANTIATE_TEST_SUITE_P(
    Steps, SixteenBitUpdateFault,
    ::testing::Values(UpdateFault{"Write", "fail_opcode = 0x91\nfail_skip = 4\nfail_times = 8\n",
                                  41804},
                      UpdateFault{"VerifyRead", "fail_opcode = 0xD1\nfail_times = 8\n", 41802},
                      UpdateFault{"Tag", "fail_opcode = 0x91\nfail_skip = {chunks}\n", 41712}),
    [](const auto& info) { return std::string(info.param.name); });

// A 0x100-byte image is 32 chunks of 8 bytes, so skipping 32 write commands puts the fault on the
// tag write. The chip starts blank, so nothing of an old image interferes.
TEST_F(EepromFlowTest, SixteenBitTagFailureLeavesTheVerifiedImageWithoutItsTag) {
    const Bytes image = EepromImage(Width::k16, 0x100);
    ASSERT_NO_FATAL_FAILURE(
        Open(Width::k16,
             ChipIni(Width::k16, "[faults]\nfail_opcode = " + std::to_string(kEep16WriteOpcode) +
                                     "\nfail_skip = 32\n"),
             {}, image));

    EXPECT_EQ(m_flow->OpDownload(), 0);

    Bytes blank = image;
    blank[1] = 0xFF;
    // The verified image stays in place with its tag byte still erased.
    EXPECT_EQ(Slice(Chip().EepromBytes(), 0, image.size()), blank);
    EXPECT_EQ(g_ErrCode, kWriteTagFailCode);
    // The chip stays in its ROM loader: no restart after a failure.
    EXPECT_FALSE(Chip().RunningCode());
}

// The old and new images differ by seed, so an unchanged EEPROM shows nothing was written.
TEST_F(EepromFlowTest, SixteenBitDownloadWithoutProgramStepOnlyRestarts) {
    const Bytes oldImage = EepromImage(Width::k16, 0x100, kChipCode, 9);
    ASSERT_NO_FATAL_FAILURE(Open(Width::k16, ChipIni(Width::k16), EepromWith(Width::k16, oldImage),
                                 EepromImage(Width::k16, 0x100)));
    // kOptionRestart alone skips programming; the status list below holds only the reset wait and
    // the restart.
    g_dwDownloadOption = kOptionRestart;
    WatchPinsAtRestart();

    EXPECT_EQ(m_flow->OpDownload(), 1);

    EXPECT_EQ(Slice(Chip().EepromBytes(), 0, 0x100), oldImage);
    EXPECT_EQ(Statuses(), (std::vector<std::uintptr_t>{kStatusWaitReset, kStatusResetNewCode}));
    ExpectProtectedAtRestart();
    EXPECT_EQ(g_ErrCode, 0);
}

TEST_F(EepromFlowTest, SixteenBitDownloadCancelledBeforeTheUpdateWritesNothing) {
    // A blank EEPROM: the chip runs its ROM loader, so nothing checks the stop flag earlier.
    ASSERT_NO_FATAL_FAILURE(
        Open(Width::k16, ChipIni(Width::k16), {}, EepromImage(Width::k16, 0x100)));
    // The stop flag is set before the call, so the first place the flow checks it is during the
    // reset wait. That check is reported as a reset failure.
    m_window.SetStop(true);

    EXPECT_EQ(m_flow->OpDownload(), 0);

    EXPECT_EQ(Failures(), (std::vector<std::uintptr_t>{kResetDeviceFailCode}));
    EXPECT_EQ(g_ErrCode, kResetDeviceFailCode);
    // Nothing was written, not even an erase mark, since the chip started blank and still reads
    // all 0xFF.
    EXPECT_TRUE(AllAre(Chip().EepromBytes(), 0xFF));
    // The stop flag is cleared again so it does not linger past this test.
    m_window.SetStop(false);
}

// Same image length and different seeds, so every written chunk is visible against the old data.
TEST_F(EepromFlowTest, SixteenBitDownloadCancelledDuringTheWriteLeavesNoTag) {
    const Bytes oldImage = EepromImage(Width::k16, 0x100, kChipCode, 9);
    ASSERT_NO_FATAL_FAILURE(Open(Width::k16, ChipIni(Width::k16), EepromWith(Width::k16, oldImage),
                                 EepromImage(Width::k16, 0x100)));
    // Stop once the first chunk is written (progress 50 of the write band).
    m_window.StopAfter({kMsgProgress, 50}, 1);

    // A stop during the write fails the download with the update error code.
    EXPECT_EQ(m_flow->OpDownload(), 0);

    const Bytes eeprom = Chip().EepromBytes();
    // The first chunk covers bytes 0 to 7 and carries the new image's erased tag byte, so the old
    // tag is gone.
    EXPECT_EQ(eeprom[1], 0xFF);
    EXPECT_EQ(Slice(eeprom, 8, 0xF8), Slice(oldImage, 8, 0xF8));  // one chunk written
    // Cancellation is reported with the update failure code, not a reset failure.
    EXPECT_EQ(g_ErrCode, kEepUpdateFailCode);
    m_window.SetStop(false);
    // Protection is back on after the cancelled write.
    ExpectWriteProtected();
}

// ---- the 8-bit download ------------------------------------------------------------------

TEST_F(EepromFlowTest, EightBitDownloadErasesAndChecksOnlyTheFirst64Bytes) {
    // The EEPROM is filled with 0x00, so the 64 erased bytes show as 0xFF and everything else as
    // 0x00.
    const Bytes image = EepromImage(Width::k8, 0x100);
    ASSERT_NO_FATAL_FAILURE(Open(Width::k8, ChipIni(Width::k8), Bytes(0x800, 0x00), image));
    Bytes eepromAtWrite;
    Bytes eepromAtTag;
    WatchPinsAtRestart([&](const Posted& p) {
        // At the write status the erase and the empty check are done but nothing of the image is
        // written yet.
        if (p == Posted{kMsgStatus, kStatusDownload})
            eepromAtWrite = Chip().EepromBytes();
        if (p == Posted{kMsgStatus, kStatusWriteTag})
            eepromAtTag = Chip().EepromBytes();
    });

    EXPECT_EQ(m_flow->OpDownload(), 1);

    ASSERT_EQ(eepromAtWrite.size(), 0x800u);
    EXPECT_TRUE(AllAre(Slice(eepromAtWrite, 0, 64), 0xFF));
    // Only the first 64 bytes were erased; bytes 64 on still hold the zero fill.
    EXPECT_TRUE(AllAre(Slice(eepromAtWrite, 64, 0x800 - 64), 0x00));
    // Until the verified image is in place the EEPROM carries no tag.
    ASSERT_EQ(eepromAtTag.size(), 0x800u);
    // At the tag status the whole image is in place except its tag byte.
    EXPECT_EQ(eepromAtTag[1], 0xFF);
    Bytes blank = image;
    blank[1] = 0xFF;
    EXPECT_EQ(Slice(eepromAtTag, 0, image.size()), blank);
    const Bytes eeprom = Chip().EepromBytes();
    // Then the tag completes the image; the rest was never touched.
    EXPECT_EQ(Slice(eeprom, 0, image.size()), image);
    // The 8-bit flow leaves the record's image with its tag, unlike the 16-bit flow, which keeps
    // the blanked copy.
    EXPECT_EQ(m_flow->m_ImageRecord.m_image, image);
    EXPECT_TRUE(AllAre(Slice(eeprom, image.size(), 0x800 - image.size()), 0x00));

    // The 8-bit flow adds an empty check before the write and reads back after it, before the tag.
    EXPECT_EQ(Statuses(),
              (std::vector<std::uintptr_t>{kStatusCheckEmpty, kStatusDownload, kStatusRead,
                                           kStatusWriteTag, kStatusResetNewCode}));
    // The empty check reads 64 bytes in 8-byte chunks, progress 30 to 50.
    std::vector<std::uintptr_t> checkProgress;
    // Collects only the progress posted while the most recent status was the empty check. Any
    // later status switches collection off.
    bool inCheck = false;
    for (const Posted& p : m_window.Posts()) {
        if (p.message == kMsgStatus)
            inCheck = p.word == static_cast<std::uintptr_t>(kStatusCheckEmpty);
        else if (inCheck && p.message == kMsgProgress)
            checkProgress.push_back(p.word);
    }
    // 64 bytes in 8-byte chunks gives eight steps across the 30 to 50 band. The values match 30 +
    // 20 * k / 8 rounded down for k = 1 to 8: 32.5 gives 32 and 37.5 gives 37.
    EXPECT_EQ(checkProgress, (std::vector<std::uintptr_t>{32, 35, 37, 40, 42, 45, 47, 50}));
    EXPECT_EQ(m_window.Posts().back(), (Posted{kMsgSuccess, kEepDownloadSucceedCode}));
    EXPECT_EQ(g_ErrCode, 0);
    ExpectProtectedAtRestart();
    EXPECT_TRUE(Chip().RunningCode());
}

// Eight failed reads on the 8-bit read opcode and request make the empty check fail.
TEST_F(EepromFlowTest, EightBitDownloadFailureSwitchesProtectionOnAgain) {
    const Bytes image = EepromImage(Width::k8, 0x100);
    ASSERT_NO_FATAL_FAILURE(
        Open(Width::k8,
             ChipIni(Width::k8, "[faults]\nfail_opcode = " + std::to_string(kEep8ReadOpcode) +
                                    "\nfail_request = " + std::to_string(kEep8ReadRequest) +
                                    "\nfail_times = 8\n"),
             {}, image));

    EXPECT_EQ(m_flow->OpDownload(), 0);

    EXPECT_EQ(Failures(), (std::vector<std::uintptr_t>{kCheckEmptyFailCode}));
    EXPECT_EQ(g_ErrCode, kCheckEmptyFailCode);
    // Even though the check failed before any write, protection is switched on again.
    ExpectWriteProtected();
    EXPECT_TRUE(AllAre(Chip().EepromBytes(), 0xFF));
}

// A write that fails part-way must not leave a tagged, half-written EEPROM that the chip boots.
TEST_F(EepromFlowTest, EightBitWriteFailingPartWayLeavesNoTag) {
    // Same length, different seed, so the chunks that got in can be told apart from the old image.
    const Bytes oldImage = EepromImage(Width::k8, 0x100, kChipCode, 9);
    const Bytes image = EepromImage(Width::k8, 0x100);
    // Four 8-bit write commands pass before the eight failures begin.
    ASSERT_NO_FATAL_FAILURE(
        Open(Width::k8,
             ChipIni(Width::k8, "[faults]\nfail_opcode = " + std::to_string(kEep8WriteOpcode) +
                                    "\nfail_request = " + std::to_string(kEep8WriteRequest) +
                                    "\nfail_skip = 4\nfail_times = 8\n"),
             EepromWith(Width::k8, oldImage), image));

    EXPECT_EQ(m_flow->OpDownload(), 0);

    const Bytes eeprom = Chip().EepromBytes();
    // The tag byte is erased, so the chip cannot boot the half-written image.
    EXPECT_EQ(eeprom[1], 0xFF);
    // Bytes 2 to 15 span the first two 8-byte chunks; bytes 0 and 1 are left out, since byte 0 is
    // the same in both images and byte 1 is the tag.
    EXPECT_EQ(Slice(eeprom, 2, 14), Slice(image, 2, 14));  // the first chunks went in
    EXPECT_EQ(g_ErrCode, kEepUpdateFailCode);
    // The record's image still carries its tag; only the EEPROM lacks it.
    EXPECT_EQ(m_flow->m_ImageRecord.m_image, image);
    ExpectWriteProtected();
    // Without a tag the chip stays in its ROM loader.
    EXPECT_FALSE(Chip().RunningCode());
}

TEST_F(EepromFlowTest, EightBitDownloadOfAnImageShorterThanTheCheckedPart) {
    // Only 24 bytes, less than the 64 the 8-bit flow erases and checks.
    const Bytes image = EepromImage(Width::k8, 24);
    ASSERT_NO_FATAL_FAILURE(Open(Width::k8, ChipIni(Width::k8), Bytes(0x800, 0x00), image));

    EXPECT_EQ(m_flow->OpDownload(), 1);

    const Bytes eeprom = Chip().EepromBytes();
    EXPECT_EQ(Slice(eeprom, 0, 24), image);
    // Bytes 24 to 63 were erased but never written, so they stay 0xFF; the zero fill starts at 64.
    EXPECT_TRUE(AllAre(Slice(eeprom, 24, 40), 0xFF));
    EXPECT_EQ(g_ErrCode, 0);
}

// ---- write protection ----------------------------------------------------------------------

TEST_F(EepromFlowTest, WriteProtectionTouchesOnlyThePinBits) {
    // No image and a blank chip; only the pin registers matter here.
    ASSERT_NO_FATAL_FAILURE(Open(Width::k16, ChipIni(Width::k16), {}, {}));
    // Seeding 0x5A (bits 1, 3, 4 and 6 set) shows which bits each call changes and which it keeps.
    for (std::uint32_t address : {0xFEA0u, 0xFEA1u, 0xFEA6u, 0xFEA7u})
        SetChipByte(address, 0x5A);

    // Off sets FEA0 bit 5 (0x5A to 0x7A) and clears FEA7 bit 1 (0x5A to 0x58). FEA1 bit 1 was
    // already set, so it stays 0x5A, and FEA6 bit 5 was already clear.
    ASSERT_EQ(m_flow->EE_GpioWriteProtectOff(), 1);
    EXPECT_EQ(ChipByte(0xFEA0), 0x7A);
    EXPECT_EQ(ChipByte(0xFEA6), 0x5A & ~0x20);
    EXPECT_EQ(ChipByte(0xFEA1), 0x5A);
    EXPECT_EQ(ChipByte(0xFEA7), 0x58);

    // On clears FEA0 bit 5 (back to 0x5A) and FEA1 bit 1 (0x5A to 0x58). It sets bit 0 of FEA6
    // (0x5A to 0x5B) and FEA7 (0x58 to 0x59).
    ASSERT_EQ(m_flow->EE_GpioWriteProtectOn(), 1);
    EXPECT_EQ(ChipByte(0xFEA0), 0x5A);
    EXPECT_EQ(ChipByte(0xFEA6), 0x5B);
    EXPECT_EQ(ChipByte(0xFEA1), 0x58);
    EXPECT_EQ(ChipByte(0xFEA7), 0x59);
}

TEST_F(EepromFlowTest, WriteProtectionWithoutDeviceFails) {
    ASSERT_NO_FATAL_FAILURE(Open(Width::k16, ChipIni(Width::k16), {}, {}));
    // With a zero device handle neither call reaches the chip and both report failure.
    m_flow->m_hDevice = 0;
    EXPECT_EQ(m_flow->EE_GpioWriteProtectOff(), 0);
    EXPECT_EQ(m_flow->EE_GpioWriteProtectOn(), 0);
}

// ---- erases --------------------------------------------------------------------------------

class EepromEraseTest : public EepromFlowTest, public ::testing::WithParamInterface<Width> {};

TEST_P(EepromEraseTest, EraseFillsTheReadLengthAndSucceeds) {
    const Width width = GetParam();
    // A 0x300-byte image with the read length set to 0x100, so an erase limited to the read length
    // leaves the last 0x200 bytes intact.
    const Bytes image = EepromImage(width, 0x300);
    ASSERT_NO_FATAL_FAILURE(Open(width, ChipIni(width), EepromWith(width, image), {}));
    g_dwReadLength = 0x100;

    // Argument 0 erases without restarting, so the chip stays in its ROM loader and appears once.
    EXPECT_EQ(m_flow->OpEraseWithRestart(0), 1);

    const Bytes eeprom = Chip().EepromBytes();
    EXPECT_TRUE(AllAre(Slice(eeprom, 0, 0x100), 0xFF));
    EXPECT_EQ(Slice(eeprom, 0x100, 0x200), Slice(image, 0x100, 0x200));
    // The erase posts only two progress values, 30 and 100.
    EXPECT_EQ(m_window.Words(kMsgProgress), (std::vector<std::uintptr_t>{30, 100}));
    EXPECT_EQ(m_window.Words(kMsgSuccess), (std::vector<std::uintptr_t>{kEepEraseSucceedCode}));
    EXPECT_TRUE(Failures().empty());
    EXPECT_EQ(g_ErrCode, 0);
    EXPECT_EQ(Appearances(), 1u);  // into the ROM loader only
    // Only the 16-bit erase switches protection back on; the 8-bit branch checks the pins were
    // never driven.
    if (width == Width::k16) {
        ExpectWriteProtected();
    } else {
        // The 8-bit erase leaves the pin alone.
        EXPECT_EQ(ChipByte(0xFEA0) & 0x20, 0);
        EXPECT_EQ(ChipByte(0xFEA6), 0);
    }
}

TEST_P(EepromEraseTest, EraseWithRestartRestartsTheChip) {
    const Width width = GetParam();
    // The 0x40 erased bytes include the tag byte at offset 1.
    ASSERT_NO_FATAL_FAILURE(
        Open(width, ChipIni(width), EepromWith(width, EepromImage(width, 0x100)), {}));
    g_dwReadLength = 0x40;

    // Argument 1 restarts after the erase; the chip appears twice, into the ROM loader and back
    // out.
    EXPECT_EQ(m_flow->OpEraseWithRestart(1), 1);

    EXPECT_EQ(Statuses(), (std::vector<std::uintptr_t>{kStatusWaitReset, kStatusResetNewCode}));
    EXPECT_EQ(Appearances(), 2u);
    // The tag is gone: the chip stays in its ROM loader.
    EXPECT_FALSE(Chip().RunningCode());
    EXPECT_EQ(g_ErrCode, 0);
}

TEST_P(EepromEraseTest, FailedEraseIsRetriedThreeTimesAndReported) {
    const Width width = GetParam();
    // Three failures on the width's write command: the opcode alone for 16-bit, opcode and request
    // for 8-bit.
    const std::string faults = width == Width::k16
                                   ? "[faults]\nfail_opcode = 0x91\nfail_times = 3\n"
                                   : "[faults]\nfail_opcode = 0x8B\nfail_request = 0x36\n"
                                     "fail_times = 3\n";
    ASSERT_NO_FATAL_FAILURE(
        Open(width, ChipIni(width, faults), EepromWith(width, EepromImage(width, 0x100)), {}));
    g_dwReadLength = 0x40;
    // Time is read from the fixture's clock, not the wall clock.
    const std::uint64_t start = m_clock.NowMs();

    // Three failed attempts are enough to fail the erase and report it once.
    EXPECT_EQ(m_flow->OpEraseWithRestart(0), 0);

    EXPECT_EQ(Failures(), (std::vector<std::uintptr_t>{kEepEraseFailCode}));
    EXPECT_EQ(g_ErrCode, kEepEraseFailCode);
    // At least 128 ms per failed attempt on the fixture clock: 3 * 128 = 384 ms.
    EXPECT_GE(m_clock.NowMs() - start, 3u * 128u);
    if (width == Width::k16)
        ExpectWriteProtected();
}

INSTANTIATE_TEST_SUITE_P(Widths, EepromEraseTest, ::testing::Values(Width::k16, Width::k8),
                         [](const auto& info) {
                             return std::string(info.param == Width::k16 ? "SixteenBit"
                                                                         : "EightBit");
                         });

// ---- reads, dumps, verify ------------------------------------------------------------------

class EepromReadTest : public EepromFlowTest, public ::testing::WithParamInterface<Width> {};

// The read result must outlive a failed restart.
TEST_P(EepromReadTest, ReadKeepsTheDataWhenTheRestartFails) {
    const Width width = GetParam();
    const Bytes image = EepromImage(width, 0x100);
    // The chip starts in its ROM loader, so the only reset is the restart after the read.
    ASSERT_NO_FATAL_FAILURE(Open(width,
                                 ChipIni(width, "boot_rom = 1\n[faults]\nnever_return = 1\n"),
                                 EepromWith(width, image), {}));
    // The read length equals the image length, so the dump equals the image exactly.
    g_dwReadLength = 0x100;

    // The restart after the read fails, so the operation reports failure.
    EXPECT_EQ(m_flow->OpRead(), 0);

    // Even so, the data read before the restart stays in the record's dump.
    EXPECT_EQ(m_flow->m_ImageRecord.m_dump, image);
    EXPECT_EQ(Failures(), (std::vector<std::uintptr_t>{kResetDeviceFailCode}));
    EXPECT_EQ(g_ErrCode, kResetDeviceFailCode);
    EXPECT_TRUE(m_window.Words(kMsgSuccess).empty());
}

TEST_P(EepromReadTest, ReadRestartsTheChipAndSucceeds) {
    const Width width = GetParam();
    const Bytes image = EepromImage(width, 0x100);
    ASSERT_NO_FATAL_FAILURE(Open(width, ChipIni(width), EepromWith(width, image), {}));
    // 0x180 bytes is past the 0x100-byte image, so the dump also holds the 0x80 fill bytes behind
    // it.
    g_dwReadLength = 0x180;

    EXPECT_EQ(m_flow->OpRead(), 1);

    EXPECT_EQ(m_flow->m_ImageRecord.m_dump, Slice(EepromWith(width, image), 0, 0x180));
    EXPECT_EQ(Statuses(),
              (std::vector<std::uintptr_t>{kStatusWaitReset, kStatusRead, kStatusResetNewCode}));
    EXPECT_EQ(m_window.Posts().back(), (Posted{kMsgSuccess, kEepReadSucceedCode}));
    EXPECT_EQ(g_ErrCode, 0);
    EXPECT_EQ(Appearances(), 2u);
    EXPECT_TRUE(Chip().RunningCode());
}

// The image is read back and compared against a file on disk.
TEST_P(EepromReadTest, SilentVerifyFindsADifferingByte) {
    const Width width = GetParam();
    const Bytes image = EepromImage(width, 0x100);
    ASSERT_NO_FATAL_FAILURE(Open(width, ChipIni(width), EepromWith(width, image), {}));
    Bytes differing = image;
    // Flipping bit 0 of byte 0x80 makes the file differ by one bit at one offset.
    differing[0x80] ^= 0x01;

    EXPECT_EQ(m_flow->OpSilentVerify(WriteFile("same.bin", image)), 1);
    EXPECT_EQ(g_ErrCode, 0);
    // Silent verify sets the read length to the file's size, 0x100.
    EXPECT_EQ(g_dwReadLength, 0x100u);

    // The window's posts are cleared so the checks below see only the second verify.
    m_window.Clear();
    EXPECT_EQ(m_flow->OpSilentVerify(WriteFile("differing.bin", differing)), 0);
    // The read itself succeeded and restarted the chip; the difference is the result.
    EXPECT_EQ(m_window.Words(kMsgSuccess), (std::vector<std::uintptr_t>{kEepReadSucceedCode}));
    EXPECT_TRUE(Failures().empty());
    // A difference is reported only through g_ErrCode, with no failure post.
    EXPECT_EQ(g_ErrCode, kCompareFailCode);
    EXPECT_TRUE(Chip().RunningCode());

    // A missing file fails with the load error before anything is read.
    EXPECT_EQ(m_flow->OpSilentVerify(m_dirs.front() + "/missing.bin"), 0);
    EXPECT_EQ(g_ErrCode, kLoadFileFailCode);
}

TEST_P(EepromReadTest, DumpsWriteWhatWasRead) {
    const Width width = GetParam();
    const Bytes image = EepromImage(width, 0x20);
    ASSERT_NO_FATAL_FAILURE(Open(width, ChipIni(width), EepromWith(width, image), {}));
    g_dwReadLength = 0x20;
    // The "out" subdirectory is not created here, so for both dumps to succeed the dump calls must
    // create it.
    const std::string bin = m_dirs.front() + "/out/dump.bin";
    const std::string hex = m_dirs.front() + "/out/dump.txt";

    EXPECT_EQ(m_flow->OpReadToBinFile(bin), 1);
    EXPECT_EQ(m_flow->OpReadToHexFile(hex), 1);

    std::ifstream binFile(bin, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(binFile), {}), image);
    std::ifstream hexFile(hex, std::ios::binary);
    // The text dump must match CDumpFile::HexText of the same bytes.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(hexFile), {}), CDumpFile::HexText(image));
    EXPECT_EQ(g_ErrCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, EepromReadTest, ::testing::Values(Width::k16, Width::k8),
                         [](const auto& info) {
                             return std::string(info.param == Width::k16 ? "SixteenBit"
                                                                         : "EightBit");
                         });

// ---- silent write ----------------------------------------------------------------------------

struct ChipCodeCase {
    // Width of the flow under test.
    Width width;
    // Chip code written into byte 2 of the image file.
    int imageCode;
    // Chip code written into the catalogue through Open.
    int catalogueCode;
    // Whether the write should go ahead.
    bool accepted;
};

class SilentWriteChipCode : public EepromFlowTest,
                            public ::testing::WithParamInterface<ChipCodeCase> {};

TEST_P(SilentWriteChipCode, OnlyTheExactChipCodeIsAccepted) {
    const ChipCodeCase c = GetParam();
    // The catalogue code reaches the flow as "ChipInfo" in the catalogue text.
    ASSERT_NO_FATAL_FAILURE(Open(c.width, ChipIni(c.width), {}, {}, c.catalogueCode));
    const Bytes image = EepromImage(c.width, 0x80, c.imageCode);
    const std::string path = WriteFile("fw.bin", image);

    // Only equal codes pass; a smaller or a larger code in the image is refused alike.
    EXPECT_EQ(m_flow->OpSilentWrite(path), c.accepted ? 1 : 0) << WidthName(c.width);

    const Bytes eeprom = Chip().EepromBytes();
    if (c.accepted) {
        EXPECT_EQ(Slice(eeprom, 0, image.size()), image);
        EXPECT_EQ(g_ErrCode, 0);
    } else {
        // A refused image leaves the chip blank and unreset (no appearances), so the code check
        // happens before the device is touched.
        EXPECT_TRUE(AllAre(eeprom, 0xFF));
        EXPECT_EQ(Failures(), (std::vector<std::uintptr_t>{kWrongFirmwareCode}));
        EXPECT_EQ(g_ErrCode, kWrongFirmwareCode);
        EXPECT_EQ(Appearances(), 0u);
    }
}

// 16-bit mismatches are tried in both directions and 8-bit in one. The matches use codes 9 (9 << 3
// = 72 in byte 2) and 8 (64).
INSTANTIATE_TEST_SUITE_P(Codes, SilentWriteChipCode,
                         ::testing::Values(ChipCodeCase{Width::k16, 8, 9, false},
                                           ChipCodeCase{Width::k16, 9, 8, false},
                                           ChipCodeCase{Width::k8, 8, 9, false},
                                           ChipCodeCase{Width::k16, 9, 9, true},
                                           ChipCodeCase{Width::k8, 8, 8, true}));

TEST_F(EepromFlowTest, SilentWriteRefusesMissingAndUnparsableFiles) {
    ASSERT_NO_FATAL_FAILURE(Open(Width::k16, ChipIni(Width::k16), {}, {}));
    // A held image does not stand in for a missing file.
    m_flow->m_ImageRecord.m_image = EepromImage(Width::k16, 0x10000);
    EXPECT_EQ(m_flow->OpSilentWrite(m_dirs.front() + "/missing.bin"), 0);
    EXPECT_EQ(g_ErrCode, kLoadFileFailCode);
    // The serial-number variant refuses a missing file the same way.
    EXPECT_EQ(m_flow->OpSilentWriteSN(m_dirs.front() + "/missing.bin", "1"), 0);
    EXPECT_EQ(g_ErrCode, kLoadFileFailCode);

    // A file of all 0x33 bytes lacks the header EepromImage builds, so parsing fails and the chip
    // stays blank.
    EXPECT_EQ(m_flow->OpSilentWrite(WriteFile("plain.bin", Bytes(0x100, 0x33))), 0);
    EXPECT_EQ(g_ErrCode, kParseFileFailCode);
    EXPECT_TRUE(AllAre(Chip().EepromBytes(), 0xFF));
}

// ---- updates of the secondary image ------------------------------------------------------

TEST_F(EepromFlowTest, SixteenBitUpdateProgramsTheSecondaryImage) {
    ASSERT_NO_FATAL_FAILURE(Open(Width::k16, ChipIni(Width::k16), {}, {}));
    // The secondary image is placed straight into the record, with seed 3 so it differs from the
    // other test images.
    const Bytes secondary = EepromImage(Width::k16, 0x80, kChipCode, 3);
    m_flow->m_ImageRecord.m_secondary = secondary;
    WatchPinsAtRestart();

    // The update writes the secondary image rather than the main one, which is empty here.
    EXPECT_EQ(m_flow->OpUpdate(), 1);

    EXPECT_EQ(Slice(Chip().EepromBytes(), 0, secondary.size()), secondary);
    EXPECT_EQ(m_window.Words(kMsgSuccess), (std::vector<std::uintptr_t>{kEepUpdateSucceedCode}));
    EXPECT_EQ(g_ErrCode, 0);
    EXPECT_TRUE(Chip().RunningCode());
    ExpectProtectedAtRestart();
}

TEST_F(EepromFlowTest, EightBitUpdateAlwaysRestarts) {
    ASSERT_NO_FATAL_FAILURE(Open(Width::k8, ChipIni(Width::k8), Bytes(0x800, 0x00), {}));
    const Bytes secondary = EepromImage(Width::k8, 0x80, kChipCode, 3);
    m_flow->m_ImageRecord.m_secondary = secondary;
    // No restart bit is set, yet the status list below still ends with the restart.
    g_dwDownloadOption = kOptionProgram;  // no restart bit
    WatchPinsAtRestart();

    EXPECT_EQ(m_flow->OpUpdate(), 1);

    const Bytes eeprom = Chip().EepromBytes();
    EXPECT_EQ(Slice(eeprom, 0, secondary.size()), secondary);
    // Bytes from 0x80 on keep the zero fill, so the update wrote only the secondary image's
    // length.
    EXPECT_TRUE(AllAre(Slice(eeprom, 0x80, 0x780), 0x00));
    // No empty check in this path.
    EXPECT_EQ(Statuses(), (std::vector<std::uintptr_t>{kStatusDownload, kStatusRead,
                                                       kStatusWriteTag, kStatusResetNewCode}));
    EXPECT_TRUE(Chip().RunningCode());
    EXPECT_EQ(g_ErrCode, 0);
    ExpectProtectedAtRestart();
}

// ---- serial number --------------------------------------------------------------------------

class SerialNumberDownload : public EepromFlowTest, public ::testing::WithParamInterface<Width> {
protected:
    // The reserved size of the area, and the image length: the area fills the whole image.
    static constexpr std::uint32_t kSnImageLength = 0x200;
};

TEST_P(SerialNumberDownload, PatchesTheSerialAndCountsDownOnTheWindow) {
    const Width width = GetParam();
    // The EEPROM chips keep their configuration area at offset 0.
    const Bytes image = EepromImage(width, kSnImageLength);
    // Configuration address 0 and size 0x200 make the configuration area the whole image, where
    // the serial number is placed.
    ASSERT_NO_FATAL_FAILURE(Open(width, ChipIni(width), {}, image, kChipCode, 0, kSnImageLength));
    // SaveSN turns on patching of m_strSerialNumber into the image.
    SetSetting("SaveSN", 1);
    m_flow->m_strSerialNumber = "SN-0042";
    std::vector<std::uint64_t> countdownAt;
    // Status word 0 marks each countdown step; its fixture-clock time is recorded.
    m_window.OnPost([&](const Posted& p) {
        if (p == Posted{kMsgStatus, 0})
            countdownAt.push_back(m_clock.NowMs());
    });

    EXPECT_EQ(m_flow->OpDownload(), 1);

    // The countdown shows "2" and then "1" on the window's verdict.
    EXPECT_EQ(m_window.VerdictTexts(), (std::vector<std::string>{"2", "1"}));
    ASSERT_EQ(countdownAt.size(), 2u);
    // Steps are exactly 1000 ms apart on the fixture clock.
    EXPECT_EQ(countdownAt[1] - countdownAt[0], 1000u);
    const Bytes eeprom = Chip().EepromBytes();
    // The whole configuration area is searched as text, since the test does not fix where the
    // serial lands.
    const std::string text(eeprom.begin(), eeprom.begin() + kSnImageLength);
    EXPECT_NE(text.find("SN-0042"), std::string::npos);
    // The patched image is still tagged.
    EXPECT_EQ(eeprom[1], 0xA5);
    EXPECT_EQ(m_window.Posts().back(), (Posted{kMsgSuccess, kEepDownloadSucceedCode}));
    EXPECT_EQ(g_ErrCode, 0);
}

TEST_P(SerialNumberDownload, NoCountdownOnTheCommandLine) {
    const Width width = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(width, ChipIni(width), {}, EepromImage(width, kSnImageLength),
                                 kChipCode, 0, kSnImageLength));
    SetSetting("SaveSN", 1);
    m_flow->m_strSerialNumber = "SN-0042";
    // Command-line mode suppresses the countdown; TearDown restores the saved value.
    g_bCmdLineMode = 1;

    EXPECT_EQ(m_flow->OpDownload(), 1);

    EXPECT_TRUE(m_window.VerdictTexts().empty());
    const auto statuses = Statuses();
    // No countdown status word 0 is posted at all.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0u), 0);
}

TEST_P(SerialNumberDownload, FailedPatchStopsBeforeTheDevice) {
    const Width width = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(width, ChipIni(width), {}, EepromImage(width, kSnImageLength),
                                 kChipCode, 0, kSnImageLength));
    SetSetting("SaveSN", 1);
    // The overlong serial makes the patch step fail before the device is reached.
    m_flow->m_strSerialNumber = std::string(49, 'x');  // longer than a string block holds

    EXPECT_EQ(m_flow->OpDownload(), 0);

    // The failure is the only post, so no status or reset came before it.
    EXPECT_EQ(m_window.Posts(), (std::vector<Posted>{{kMsgFailure, kSaveSnFailCode}}));
    EXPECT_EQ(g_ErrCode, kSaveSnFailCode);
    // The chip stays blank, so the patch is attempted before anything is sent to the device.
    EXPECT_TRUE(AllAre(Chip().EepromBytes(), 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Widths, SerialNumberDownload, ::testing::Values(Width::k16, Width::k8),
                         [](const auto& info) {
                             return std::string(info.param == Width::k16 ? "SixteenBit"
                                                                         : "EightBit");
                         });

}  // namespace
}  // namespace uafw::flowtest
