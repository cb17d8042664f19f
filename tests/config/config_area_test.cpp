// SPDX-License-Identifier: MIT
// The configuration area of a firmware image: where it is found, what is read out of it, the
// serial-number patch and the pre-download step.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "config/EepromConfigInfo.h"
#include "image_test_support.h"
#include "platform/OperationLog.h"
#include "platform/TextCodec.h"

namespace uafw::test {
namespace {

// Resource ids of built-in chip descriptions handed to UseDescription. The tests lean on each
// one's layout: the first puts the configuration address at 0xAE00, the other two at 0xF000, as
// the comments at their uses note.
constexpr std::int32_t kIni7020 = 2030;
constexpr std::int32_t kIni7040 = 2031;
constexpr std::int32_t kIni7050 = 2033;

using ConfigAreaTest = ImageTest;

// ---------------------------------------------------------------------------------------------
// Locating the area

TEST_F(ConfigAreaTest, ConfigurationOnlyImageIsFoundAtOffsetZero) {
    // The area is written at offset 0 although the description names 0xAE00, so finding it needs
    // the search at the start of the image. Both lengths report m_bAreaAtStart 1 and chip code 17
    // from that area, but the returned offset differs: 0 for a 48 KiB image, 0xF000 for a 64 KiB
    // one.
    UseDescription(kIni7020);  // ConfigAddress 0xAE00
    AreaContent entry;
    entry.memoryKind = 0x30;
    entry.chipCode = 17;
    struct Case {
        std::size_t length;
        std::uint32_t result;
    };
    // A fresh CEepromConfigInfo per case, so no flag or chip code left from the 48 KiB run can
    // make the 64 KiB run pass.
    for (const Case c : {Case{0xC000, 0}, Case{0x10000, 0xF000}}) {
        CEepromConfigInfo info;
        const Bytes image = MakeImage(c.length, 0, MakeArea(entry));
        const auto at = info.LocateConfigArea(image);
        ASSERT_TRUE(at.has_value()) << c.length;
        EXPECT_EQ(*at, c.result);
        EXPECT_EQ(info.m_bAreaAtStart, 1);
        EXPECT_EQ(info.m_byChipCode, 17);
    }
}

// A 64 KiB code image with its area at the description's 0xF000. The write range is the whole 4
// KiB from 0xF000, and chip code 25 comes from the default AreaContent, since none is set here.
TEST_F(ConfigAreaTest, CodeImageOf64KiBHasItsAreaAt0xF000) {
    UseDescription(kIni7050);
    CEepromConfigInfo info;
    const Bytes image = MakeImage(0x10000, 0xF000, MakeArea(AreaContent{}));
    const auto at = info.LocateConfigArea(image);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, 0xF000u);
    EXPECT_EQ(info.m_dwWriteAddress, 0xF000u);
    EXPECT_EQ(info.m_dwWriteLength, 0x1000u);
    EXPECT_EQ(info.m_bAreaAtStart, 0);
    EXPECT_EQ(info.m_byChipCode, 25);
    // The located offset is also kept in m_areaOffset, equal to the returned optional.
    EXPECT_EQ(info.m_areaOffset, at);
}

// Here the area sits at the description's own 0xAE00 inside a 48 KiB image. The write range is
// expected to start at 0xA000, the 4 KiB page that holds 0xAE00, and to run 0x1000 bytes; it does
// not start at the area itself.
TEST_F(ConfigAreaTest, CodeImageOf48KiBHasItsAreaAtConfigAddress) {
    UseDescription(kIni7020);
    AreaContent entry;
    entry.chipCode = 17;
    CEepromConfigInfo info;
    const Bytes image = MakeImage(0xC000, 0xAE00, MakeArea(entry));
    const auto at = info.LocateConfigArea(image);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, 0xAE00u);
    EXPECT_EQ(info.m_dwWriteAddress, 0xA000u);
    EXPECT_EQ(info.m_dwWriteLength, 0x1000u);
    EXPECT_EQ(info.m_byChipCode, 17);
}

// With a 16 KiB read length and an OTP memory kind (0x60), the area is taken from offset 0
// although the description says 0xF000. The returned offset is then the end of the chain, not its
// start.
TEST_F(ConfigAreaTest, Ksc7040With16KiBTargetLooksAtOffsetZero) {
    UseDescription(kIni7040);  // ConfigAddress 0xF000
    g_dwReadLength = 0x4000;
    AreaContent entry;
    entry.memoryKind = 0x60;
    entry.chipCode = 21;
    entry.cacheCodes = {Bytes(40, 0x11), Bytes(100, 0x22)};
    const Bytes area = MakeArea(entry);
    const Bytes image = MakeImage(0x4000, 0, area);

    // Behind the last cache-code block: the chain ends with the two cache-code blocks.
    const std::uint32_t end = static_cast<std::uint32_t>(area.size());
    CEepromConfigInfo info;
    const auto at = info.LocateConfigArea(image);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, end);
    EXPECT_EQ(info.m_bAreaAtStart, 1);
    EXPECT_EQ(info.m_byChipCode, 21);
    // Locating alone already switches the project type to OTP, from memory kind 0x60.
    EXPECT_EQ(g_nProjectType.load(), kProjectOtp);
    // Since end equals area.size(), the expected length reduces to 0x30. For example, a 0x1A7-byte
    // area gives write address 0x1A0 and length 0x1A0 - 0x1A0 + 0x30 = 0x30.
    EXPECT_EQ(info.m_dwWriteAddress, end & 0xFFF0);
    EXPECT_EQ(info.m_dwWriteLength, (area.size() & 0xFFF0) - (end & 0xFFF0) + 0x30);
}

// The first call succeeds, so the chip code is 25 beforehand. Each failing call must then reset it
// to 0xFF and clear m_areaOffset rather than keep the earlier result.
TEST_F(ConfigAreaTest, ImageWithoutAreaGivesNothingAndChipCodeFF) {
    UseDescription(kIni7050);
    CEepromConfigInfo info;
    ASSERT_TRUE(info.LocateConfigArea(MakeImage(0x10000, 0xF000, MakeArea(AreaContent{}))));
    ASSERT_EQ(info.m_byChipCode, 25);

    // The cases are an erased image, a valid area at 0x8000 (neither the configuration address nor
    // the start), three bytes shorter than the six-byte header, and an empty image.
    const Bytes cases[] = {Bytes(0x10000, 0xFF),
                           MakeImage(0x10000, 0x8000, MakeArea(AreaContent{})),
                           Bytes{0x55, 0xA5, 0xCA}, Bytes{}};
    for (const Bytes& image : cases) {
        EXPECT_FALSE(info.LocateConfigArea(image).has_value()) << image.size();
        EXPECT_EQ(info.m_byChipCode, 0xFF);
        EXPECT_FALSE(info.m_areaOffset.has_value());
    }
    // None of these failures shows a message box; a broken chain does (see
    // BrokenChainShowsConfigFileCorrupted).
    EXPECT_TRUE(m_boxes.texts.empty());
}

// 0x5A in the bank-copy block sets m_bBankCopyEnabled; 0x50 is 0x10 | 0x40 and sets both
// force-update flags.
TEST_F(ConfigAreaTest, FixedBlocksSetTheFlagsOfTheRecord) {
    UseDescription(kIni7050);
    AreaContent entry;
    entry.hasBankCopy = true;
    entry.bankCopy = 0x5A;
    entry.hasForceUpdate = true;
    entry.forceUpdate = 0x50;  // bits 4 and 6
    CEepromConfigInfo info;
    ASSERT_TRUE(info.LocateConfigArea(MakeImage(0x10000, 0xF000, MakeArea(entry))));
    EXPECT_EQ(info.m_bBankCopyEnabled, 1);
    EXPECT_EQ(info.m_bForceUpdateBit4, 1);
    EXPECT_EQ(info.m_bForceUpdateBit6, 1);

    // Bank copy and bit 4 stay once set; bit 6 follows the image.
    entry.bankCopy = 0x00;
    // The same object is reused with both values zeroed. Bank copy and bit 4 stay 1, while bit 6
    // is taken anew from each image, so a clean state needs a new object.
    entry.forceUpdate = 0x00;
    ASSERT_TRUE(info.LocateConfigArea(MakeImage(0x10000, 0xF000, MakeArea(entry))));
    EXPECT_EQ(info.m_bBankCopyEnabled, 1);
    EXPECT_EQ(info.m_bForceUpdateBit4, 1);
    EXPECT_EQ(info.m_bForceUpdateBit6, 0);
}

// ---------------------------------------------------------------------------------------------
// Reading the area

TEST_F(ConfigAreaTest, LoadImageConfigTakesTheTextsOut) {
    UseDescription(kIni7050);
    AreaContent entry;
    // String blocks 1, 3 and 7 are checked below as manufacturer, serial text and IAD; the
    // identity is VID 0x1209, PID 0x70AB, revision 0x01C0.
    entry.strings = {{1, "Tavenic"}, {2, "KSC7050"}, {3, "SN-42"}, {7, "Audio IAD"}};
    entry.vid = 0x1209;
    entry.pid = 0x70AB;
    entry.revision = 0x01C0;
    const Bytes area = MakeArea(entry);
    const Bytes image = MakeImage(0x10000, 0xF000, area);
    CEepromConfigInfo info;
    ASSERT_TRUE(info.LoadImageConfig(image));
    EXPECT_EQ(info.m_strManufacturer, "Tavenic");
    EXPECT_EQ(info.m_strSerialText, "SN-42");
    EXPECT_EQ(info.m_strIAD, "Audio IAD");
    // VID and PID come out as upper-case four-digit hex, the revision as lower-case: 0x70AB gives
    // "70AB", but 0x01C0 gives "01c0".
    EXPECT_EQ(info.m_strVidPid, "VID_1209&PID_70AB");
    EXPECT_EQ(info.m_strRevision, "01c0");
    char version[16];
    // The image version comes from the code bytes at 0x1003..0x1007, not from the area, in the
    // order 0x1003, 0x1005, 0x1004, 0x1007, 0x1006. The 16-byte buffer holds "0x", ten hex digits
    // and the terminator.
    std::snprintf(version, sizeof version, "0x%02X%02X%02X%02X%02X", image[0x1003], image[0x1005],
                  image[0x1004], image[0x1007], image[0x1006]);
    EXPECT_EQ(info.m_strImageVersion, version);
    // LoadImageConfig leaves the write length at the chain's length, where LocateConfigArea alone
    // gave the whole 0x1000 for this same layout.
    EXPECT_EQ(info.m_wTotalLength, area.size());
    EXPECT_EQ(info.m_dwWriteLength, area.size());
}

TEST_F(ConfigAreaTest, ImageVersionTextNeedsMoreThan0x1020Bytes) {
    // A layout with configuration address 0 puts the area at the image start. Bytes 0x1003..0x1007
    // then lie behind it in the image and are filled with the low byte of their offset.
    UseLayout("KSC7050", 0, 4096);
    const Bytes area = MakeArea(AreaContent{});
    for (std::size_t length : {std::size_t{0x1020}, std::size_t{0x1021}}) {
        Bytes image = MakeImage(length, 0, area);
        for (std::size_t i = 0x1003; i < 0x1008 && i < length; ++i)
            image[i] = static_cast<std::uint8_t>(i);
        CEepromConfigInfo info;
        ASSERT_TRUE(info.LoadImageConfig(image));
        EXPECT_EQ(info.m_strVidPid, "VID_1209&PID_7050");
        // The version text appears only for an image longer than 0x1020 bytes: 0x1020 gives an
        // empty text, 0x1021 a filled one. The VID/PID is read in both.
        EXPECT_EQ(info.m_strImageVersion.empty(), length == 0x1020) << length;
    }
}

// Memory kinds map to project types by exact value: 0x60 gives OTP but 0x61 gives flash, and the
// unknown 0x77 leaves the project type where it was.
TEST_F(ConfigAreaTest, ReadingSetsTheProjectTypeFromTheMemoryKind) {
    UseDescription(kIni7050);
    struct Case {
        std::uint8_t memoryKind;
        std::int32_t project;
    };
    const Case cases[] = {{0x11, kProjectEeprom8}, {0x12, kProjectEeprom16},
                          {0x30, kProjectFlash},   {0x55, kProjectFlash},
                          {0x61, kProjectFlash},   {0x40, kProjectMtp},
                          {0x60, kProjectOtp},     {0x77, 3}};
    for (const Case& c : cases) {
        // The project type is reset to 3 before each case, so the unknown kind shows as unchanged
        // rather than as the previous case's result.
        g_nProjectType = 3;
        AreaContent entry;
        entry.memoryKind = c.memoryKind;
        CEepromConfigInfo info;
        ASSERT_TRUE(info.LoadImageConfig(MakeImage(0x10000, 0xF000, MakeArea(entry))));
        EXPECT_EQ(g_nProjectType.load(), c.project) << int(c.memoryKind);
    }
}

TEST_F(ConfigAreaTest, ErasedImageIsNoAreaAndShowsNothing) {
    UseDescription(kIni7050);
    const Bytes image(0x10000, 0xFF);
    CEepromConfigInfo info;
    // The manufacturer text and the offset are preset so the failures can show they are cleared.
    // LoadImageConfig empties the text, and FindCacheCodeEnd writes 0 into the offset.
    info.m_strManufacturer = "old";
    std::uint32_t offset = 99;
    EXPECT_FALSE(info.LoadImageConfig(image));
    EXPECT_FALSE(info.CheckImageConfig(image));
    EXPECT_FALSE(info.FindCacheCodeEnd(image, offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_TRUE(info.m_strManufacturer.empty());
    // An erased image shows no message box.
    EXPECT_TRUE(m_boxes.texts.empty());
}

TEST_F(ConfigAreaTest, ReadingAnImageWithoutSignatureFails) {
    UseDescription(kIni7050);
    // A code image whose program bytes at offset 0 would read as a header with many blocks.
    Bytes image = MakeImage(0x10000, 0x8000, MakeArea(AreaContent{}));
    // Bytes 3 to 5 of the code at offset 0 are set like a header's total length 0x1000 and count
    // 255. The real area sits at 0x8000, which is neither the configuration address nor the start.
    image[3] = 0x00;
    image[4] = 0x10;
    image[5] = 0xFF;
    g_nProjectType = kProjectEeprom16;
    CEepromConfigInfo info;
    EXPECT_FALSE(info.LoadImageConfig(image));
    EXPECT_FALSE(info.CheckImageConfig(image));
    // A failed read must leave the project type set before it untouched and show no message.
    EXPECT_EQ(g_nProjectType.load(), kProjectEeprom16);
    EXPECT_TRUE(m_boxes.texts.empty());
}

TEST_F(ConfigAreaTest, BrokenChainShowsConfigFileCorrupted) {
    UseDescription(kIni7050);
    Bytes area = MakeArea(AreaContent{});
    // The count is raised by 3 past the real blocks, so the walk goes on behind the chain.
    area[5] = static_cast<std::uint8_t>(area[5] + 3);  // three more blocks than the chain holds
    Bytes image = MakeImage(0x10000, 0xF000, area);
    // No 0xFF filler behind the chain: the surplus count runs into a block past the end.
    image[0xF000 + area.size()] = 0x40;
    image[0xF000 + area.size() + 1] = 0x01;
    for (std::size_t i = 0xF000 + area.size() + 2; i < image.size(); ++i)
        image[i] = 0x00;
    CEepromConfigInfo info;
    EXPECT_FALSE(info.LoadImageConfig(image));
    EXPECT_FALSE(info.CheckImageConfig(image));
    // Two message boxes across the two calls, the first reading "Config file corrupted".
    ASSERT_EQ(m_boxes.texts.size(), 2u);
    EXPECT_EQ(m_boxes.texts[0], "Config file corrupted");
    // Blocks read before the break are kept.
    EXPECT_EQ(info.m_strManufacturer, "Tavenic");
}

// CheckImageConfig reads at one place only, which for this description is 0xF000, not its own
// 0xAE00.
TEST_F(ConfigAreaTest, CheckImageConfigLooksOnlyAtItsFixedPlace) {
    UseDescription(kIni7020);
    AreaContent entry;
    entry.chipCode = 17;
    CEepromConfigInfo info;
    // A 48 KiB image ends before 0xF000.
    EXPECT_FALSE(info.CheckImageConfig(MakeImage(0xC000, 0xAE00, MakeArea(entry))));
    // No fall back to offset 0.
    EXPECT_FALSE(info.CheckImageConfig(MakeImage(0x10000, 0, MakeArea(entry))));
    EXPECT_TRUE(info.CheckImageConfig(MakeImage(0x10000, 0xF000, MakeArea(entry))));

    // With an OTP project on a 0xF000 description the fixed place is offset 0, so an 8 KiB image
    // with the area at its start passes.
    UseDescription(kIni7040);
    entry.chipCode = 21;
    g_nProjectType = kProjectOtp;
    EXPECT_TRUE(info.CheckImageConfig(MakeImage(0x2000, 0, MakeArea(entry))));
}

TEST_F(ConfigAreaTest, FindCacheCodeEndIsBehindTheLastCacheBlock) {
    // Configuration address 0 and a 16 KiB image. The two cache-code blocks close the chain, so
    // their end equals the area's length.
    UseLayout("KSC7040", 0, 4096);
    AreaContent entry;
    entry.chipCode = 24;
    entry.cacheCodes = {Bytes(16, 1), Bytes(32, 2)};
    entry.strings = {{1, "Tavenic"}};
    entry.vidPid = false;
    Bytes area = MakeArea(entry);
    CEepromConfigInfo info;
    std::uint32_t offset = 0;
    ASSERT_TRUE(info.FindCacheCodeEnd(MakeImage(0x4000, 0, area), offset));
    EXPECT_EQ(offset, area.size());

    // Without cache code the offset is 0.
    entry.cacheCodes.clear();
    // Without cache code the call still succeeds, and it overwrites the previous area.size() with
    // 0.
    ASSERT_TRUE(info.FindCacheCodeEnd(MakeImage(0x4000, 0, MakeArea(entry)), offset));
    EXPECT_EQ(offset, 0u);
}

// ---------------------------------------------------------------------------------------------
// Serial-number patch

class SerialPatchTest : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        // Every serial test starts from the third description: area at 0xF000, 4096 reserved
        // bytes, tag at 0xEFFE.
        UseDescription(kIni7050);  // 0xF000, 4096, tag 0xEFFE
    }
    // A 128 KiB code image with the area at 0xF000 and marked bytes behind the reserved size.
    Bytes CodeImage(const AreaContent& entry = AreaContent{}) {
        // Bytes from 0x10000 on get the low byte of i ^ 0x5A (0x10001 gives 0x5B), so any write
        // past the reserved 4 KiB shows up in the comparisons.
        Bytes image = MakeImage(0x20000, 0xF000, MakeArea(entry));
        for (std::size_t i = 0x10000; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i ^ 0x5A);
        return image;
    }
};

TEST_F(SerialPatchTest, TagBehindTheReservedSizeIsSet) {
    // A description whose tag lies behind the area's reserved size.
    UseLayout("KSC7050", 0xF000, 0x800, 0xF900);
    const Bytes original = CodeImage();
    Bytes image = original;
    CEepromConfigInfo info;
    ASSERT_TRUE(info.PatchImageSN(image, "SN-77"));
    EXPECT_EQ(image[0xF900], 0x55);
    EXPECT_EQ(image[0xF901], 0xAA);
    // From 0xF800 on, only the two tag bytes may change: the erase behind the rebuilt area stops
    // at the reserved size and does not reach the tag.
    for (std::size_t i = 0xF800; i < image.size(); ++i) {
        if (i != 0xF900 && i != 0xF901) {
            ASSERT_EQ(image[i], original[i]) << i;
        }
    }
}

TEST_F(SerialPatchTest, FortyEightBytesAreAcceptedFortyNineRefused) {
    // 48 characters is the longest text the patch takes; without an SN Address setting the text
    // lands in the manufacturer string.
    const std::string ok(48, '7');
    Bytes image = CodeImage();
    CEepromConfigInfo info;
    ASSERT_TRUE(info.PatchImageSN(image, ok));
    ASSERT_TRUE(info.LoadImageConfig(image));
    EXPECT_EQ(info.m_strManufacturer, ok);

    Bytes before = CodeImage();
    Bytes refused = before;
    // A refused patch, through either entry point, leaves every byte of the image as it was.
    EXPECT_FALSE(info.PatchImageSN(refused, std::string(49, '7')));
    EXPECT_EQ(refused, before);
    EXPECT_FALSE(info.PatchImageSNEx(refused, std::string(49, '7')));
    EXPECT_EQ(refused, before);
}

TEST_F(SerialPatchTest, PatchRebuildsTheAreaAndSetsTheTag) {
    AreaContent entry;
    // The source area has memory kind 0x30, which the reader also maps to flash.
    entry.memoryKind = 0x30;
    const Bytes original = CodeImage(entry);
    Bytes image = original;
    CEepromConfigInfo info;
    ASSERT_TRUE(info.PatchImageSN(image, "SN-77"));
    // After the rebuild the first byte is 0x55, although the source held 0x30.
    EXPECT_EQ(image[0xF000], 0x55);  // memory kind flash
    // The tag 0x55 0xAA is written just below the area, outside the reserved range.
    EXPECT_EQ(image[0xEFFE], 0x55);
    EXPECT_EQ(image[0xEFFF], 0xAA);
    // Everything before the area other than the tag, and everything behind the reserved size,
    // keeps its bytes.
    for (std::size_t i = 0; i < 0xEFFE; ++i)
        ASSERT_EQ(image[i], original[i]) << i;
    for (std::size_t i = 0x10000; i < image.size(); ++i)
        ASSERT_EQ(image[i], original[i]) << i;
    // Behind the rebuilt area the reserved size is erased.
    const CDescGlobal header = HeaderAt(image, 0xF000);
    // The object's kept total length equals the rebuilt header's; everything from there to 0x10000
    // must be 0xFF.
    EXPECT_EQ(info.m_wTotalLength, header.m_wTotalLength);
    for (std::size_t i = 0xF000 + header.m_wTotalLength; i < 0x10000; ++i)
        ASSERT_EQ(image[i], 0xFF) << i;
    // The other blocks are carried over.
    ASSERT_TRUE(info.LoadImageConfig(image));
    EXPECT_EQ(info.m_strManufacturer, "SN-77");
    // The serial block and the VID/PID of the default content survive; only the manufacturer
    // string took the new text.
    EXPECT_EQ(info.m_strSerialText, "SN0001");
    EXPECT_EQ(info.m_strVidPid, "VID_1209&PID_7050");
}

// A block the area's reader cannot take (a product string of 54 bytes, beyond the string limit)
// would vanish from the device if the patch rebuilt the area without it: the patch is refused.
TEST_F(SerialPatchTest, PatchThatWouldDropABlockIsRefused) {
    const std::string product(54, 'P');
    // A 58-byte block: type 2, string bLength 56, descriptor type 3, then the 54 characters. A
    // bLength of 56 is above the reader's limit of 55.
    Bytes raw{58, 2, 56, 3};
    for (const char c : product)
        raw.push_back(static_cast<std::uint8_t>(c));
    AreaContent entry;
    entry.strings = {{1, "Tavenic"}, {3, "SN0001"}};
    entry.rawBlocks = {raw};
    const Bytes original = CodeImage(entry);
    // Both entry points, each with a fresh object, must refuse and leave the image byte for byte.
    for (const bool ex : {false, true}) {
        Bytes image = original;
        CEepromConfigInfo info;
        EXPECT_FALSE(ex ? info.PatchImageSNEx(image, "SN-77") : info.PatchImageSN(image, "SN-77"));
        EXPECT_EQ(image, original);
    }
}

TEST_F(SerialPatchTest, PatchExWritesBlock3WithTheSnFunctionMarker) {
    struct Case {
        std::int32_t snFunction;
        std::string text;
        bool ok;
        std::string stored;
    };
    // SN Function 1 puts a 0x07 byte before the text, and the 48-byte limit counts that byte: 47
    // characters plus the marker pass, 48 plus the marker fail. "\x07" stands apart from "ABC123"
    // because a hex escape would swallow the hex digits A, B and C.
    const Case cases[] = {
        {0, "ABC123", true, "ABC123"},
        {1, "ABC123", true,
         "\x07"
         "ABC123"},
        {1, std::string(47, 'x'), true, "\x07" + std::string(47, 'x')},
        {1, std::string(48, 'x'), false, ""},
    };
    for (const Case& c : cases) {
        SetSetting("SN Function", c.snFunction);
        Bytes image = CodeImage();
        CEepromConfigInfo info;
        ASSERT_EQ(info.PatchImageSNEx(image, c.text), c.ok) << c.text;
        if (!c.ok)
            continue;
        ASSERT_TRUE(info.LoadImageConfig(image));
        EXPECT_EQ(info.m_strSerialText, c.stored);
        // PatchImageSNEx writes block 3 and leaves the manufacturer string alone.
        EXPECT_EQ(info.m_strManufacturer, "Tavenic");
    }
}

TEST_F(SerialPatchTest, MissingStringBlockIsAppendedAsTheLastBlock) {
    AreaContent entry;
    // Only a manufacturer string, so block 3 has to be created.
    entry.strings = {{1, "Tavenic"}};
    Bytes image = CodeImage(entry);
    const CDescGlobal before = HeaderAt(image, 0xF000);
    CEepromConfigInfo info;
    const std::string text = "0123456789";
    ASSERT_TRUE(info.PatchImageSNEx(image, text));
    const CDescGlobal after = HeaderAt(image, 0xF000);
    EXPECT_EQ(after.m_byCount, before.m_byCount + 1);
    // For the 10-character text, the count grows by 1 and the total by 14.
    EXPECT_EQ(after.m_wTotalLength, before.m_wTotalLength + text.size() + 4);
    // The new block closes the chain: bLength, descriptor type 3, then the text.
    const std::size_t at = 0xF000 + before.m_wTotalLength;
    // At the old end the new block reads 14, 3, 12, 3, then the ten characters.
    EXPECT_EQ(image[at], text.size() + 4);
    EXPECT_EQ(image[at + 1], 3);
    EXPECT_EQ(image[at + 2], text.size() + 2);
    EXPECT_EQ(image[at + 3], 3);
    EXPECT_EQ(std::string(image.begin() + at + 4, image.begin() + at + 4 + text.size()), text);
}

TEST_F(SerialPatchTest, UnsafeImagesAreRefusedUnchanged) {
    struct Case {
        const char* name;
        Bytes image;
    };
    AreaContent big;
    big.fillerBytes = 3990;  // rebuilt area + 128 no longer fits 4096
    // 65533 bytes end three short of 0x10000, so the reserved range 0xF000..0xFFFF is not whole.
    Bytes shortImage = MakeImage(65533, 0xF000, MakeArea(AreaContent{}));
    Bytes noArea = MakeImage(0x10000, 0x8000, MakeArea(AreaContent{}));
    Bytes broken = MakeImage(0x10000, 0xF000, MakeArea(AreaContent{}));
    // Forty more blocks than the chain holds, and the zeros behind the chain take away the 0xFF
    // filler the reader could otherwise step over.
    broken[0xF005] = static_cast<std::uint8_t>(broken[0xF005] + 40);
    for (std::size_t i = 0xF000 + HeaderAt(broken, 0xF000).m_wTotalLength; i < 0x10000; ++i)
        broken[i] = 0;
    const Case cases[] = {
        {"ShorterThanReservedRange", shortImage},
        {"NoAreaAtConfigAddress", noArea},
        {"BrokenChain", broken},
        {"AreaTooLarge", MakeImage(0x10000, 0xF000, MakeArea(big))},
        {"Empty", Bytes{}},
    };
    // Each case is patched on a copy, which must stay equal to the case's bytes.
    for (const Case& c : cases) {
        Bytes image = c.image;
        CEepromConfigInfo info;
        EXPECT_FALSE(info.PatchImageSN(image, "SN")) << c.name;
        EXPECT_EQ(image, c.image) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Pre-download step

class PreActionTest : public ImageTest {
protected:
    // Log lines arrive as UTF-16 and are turned into UTF-8, so the search can use plain string
    // literals.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        for (const auto& l : m_lines)
            lines.push_back(Utf16ToUtf8(l));
        return lines;
    }
    // Must be called before the action whose log is checked; only lines logged while the observer
    // lives are recorded.
    void Observe() {
        m_observer = std::make_unique<ScopedLogObserver>(
            [this](const std::u16string& line) { m_lines.push_back(line); });
    }
    // A KSC7040 OTP project with "SaveSN" set and the description's "ConfigAddress"; the area
    // content of an OTP image for it.
    AreaContent OtpSaveSnEntry(std::uint32_t configAddress) {
        // Layout first, then SaveSN and the OTP project type. The returned content is an OTP
        // (0x60) area for chip code 21.
        UseLayout("KSC7040", configAddress, 4096);
        SetSetting("SaveSN", 1);
        g_nProjectType = kProjectOtp;
        AreaContent entry;
        entry.memoryKind = 0x60;
        entry.chipCode = 21;
        return entry;
    }

    std::vector<std::u16string> m_lines;
    // Declared after m_lines, so it is destroyed first and its callback cannot push into a
    // destroyed vector.
    std::unique_ptr<ScopedLogObserver> m_observer;
};

TEST_F(PreActionTest, WithoutSaveSnTheImageStaysAsItIs) {
    UseDescription(kIni7050);
    Bytes image = MakeImage(0x10000, 0xF000, MakeArea(AreaContent{}));
    const Bytes original = image;
    CEepromConfigInfo info;
    info.AttachImage(&image);
    info.m_strSerialNumber = "SN-1";
    std::int32_t code = 0;
    // Without SaveSN the step succeeds, leaves the code at 0 and keeps the image, even with a
    // serial number present.
    EXPECT_TRUE(info.PreActionForAllInOne(code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(image, original);
}

TEST_F(PreActionTest, SnAddressChoosesTheStringBlock) {
    UseDescription(kIni7050);
    SetSetting("SaveSN", 1);
    for (std::int32_t snAddress : {0, 1}) {
        // SN Address 0 writes the serial number into the manufacturer string, 1 into the serial
        // string; the tag is set in both cases.
        SetSetting("SN Address", snAddress);
        Bytes image = MakeImage(0x10000, 0xF000, MakeArea(AreaContent{}));
        CEepromConfigInfo info;
        info.AttachImage(&image);
        info.m_strSerialNumber = "SN-2024";
        std::int32_t code = 0;
        ASSERT_TRUE(info.PreActionForAllInOne(code));
        ASSERT_TRUE(info.LoadImageConfig(image));
        EXPECT_EQ(snAddress ? info.m_strSerialText : info.m_strManufacturer, "SN-2024");
        EXPECT_EQ(image[0xEFFE], 0x55);
    }
}

TEST_F(PreActionTest, SaveSnWithoutASerialNumberFailsAndKeepsTheImage) {
    UseDescription(kIni7050);
    SetSetting("SaveSN", 1);
    Bytes image = MakeImage(0x10000, 0xF000, MakeArea(AreaContent{}));
    const Bytes original = image;
    CEepromConfigInfo info;
    info.AttachImage(&image);
    std::int32_t code = 0;
    // SaveSN with an empty serial number fails with code 41713 before any byte changes.
    EXPECT_FALSE(info.PreActionForAllInOne(code));
    EXPECT_EQ(code, 41713);
    EXPECT_EQ(image, original);
}

TEST_F(PreActionTest, FailedPatchReportsSaveSnFail) {
    UseDescription(kIni7050);
    SetSetting("SaveSN", 1);
    Bytes image = MakeImage(0x10000, 0xF000, MakeArea(AreaContent{}));
    const Bytes original = image;
    CEepromConfigInfo info;
    info.AttachImage(&image);
    // 49 characters is one above the patch's limit, so the patch is refused.
    info.m_strSerialNumber = std::string(49, 'n');
    // Observe comes before the step so that its log line is caught.
    Observe();
    std::int32_t code = 0;
    EXPECT_FALSE(info.PreActionForAllInOne(code));
    EXPECT_EQ(code, 41713);
    EXPECT_EQ(image, original);
    bool logged = false;
    for (const std::string& line : LogLines())
        logged = logged || line.find("----------------: Save SN Fail") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(PreActionTest, OtpImageIsPatchedAsTheReservedSizeAndCutToTheArea) {
    AreaContent entry = OtpSaveSnEntry(0);
    // Configuration address 0 and a 1 KiB OTP image with the area at its start.
    Bytes image = MakeImage(1024, 0, MakeArea(entry));
    CEepromConfigInfo info;
    info.AttachImage(&image);
    info.m_strSerialNumber = "OTP-SN";
    std::int32_t code = 0;
    ASSERT_TRUE(info.PreActionForAllInOne(code));
    const CDescGlobal header = HeaderAt(image, 0);
    // The image is cut to the rebuilt area's total length.
    EXPECT_EQ(image.size(), header.m_wTotalLength);
    EXPECT_EQ(image[0], 0x60);  // an area at offset 0 keeps its memory kind
    // m_savedImage is left empty after this step.
    EXPECT_TRUE(info.m_savedImage.empty());
    ASSERT_TRUE(info.LoadImageConfig(image));
    EXPECT_EQ(info.m_strManufacturer, "OTP-SN");
}

// The configuration area of an OTP image lies at its start whatever "ConfigAddress" says, and
// holds the code: a whole 16 KiB OTP image is patched there and cut to its area.
TEST_F(PreActionTest, OtpImageIsPatchedAtItsStartWhateverTheConfigAddress) {
    AreaContent entry = OtpSaveSnEntry(0xF000);
    entry.cacheCodes = {Bytes(200, 0x3C)};
    // The description names 0xF000, but the 16 KiB OTP image holds its area at 0.
    Bytes image = MakeImage(0x4000, 0, MakeArea(entry));
    CEepromConfigInfo info;
    info.AttachImage(&image);
    info.m_strSerialNumber = "OTP-SN";
    std::int32_t code = 0;
    ASSERT_TRUE(info.PreActionForAllInOne(code)) << code;
    const CDescGlobal header = HeaderAt(image, 0);
    EXPECT_EQ(image.size(), header.m_wTotalLength);
    EXPECT_GT(image.size(), 200u);
    ASSERT_TRUE(info.LoadImageConfig(image));
    EXPECT_EQ(info.m_strManufacturer, "OTP-SN");
    // The code came through the rebuild unchanged.
    DescriptorReader reader;
    reader.Open(image);
    ASSERT_TRUE(reader.ReadHeader());
    bool found = false;
    // The loop stops at the first block NextBlock cannot produce, without a skip. found is
    // reassigned at each cache block, so the last one decides.
    for (auto block = reader.NextBlock(); block; block = reader.NextBlock())
        if (block->Type() == kTypeSmallCachecode)
            found = reader.Blob().size() == 200 &&
                    std::all_of(reader.Blob().begin(), reader.Blob().end(),
                                [](std::uint8_t b) { return b == 0x3C; });
    EXPECT_TRUE(found);
}

// A rebuild drops a block it cannot produce (here a code descriptor larger than the cache-code
// kind holds); for an OTP, programmed from this area alone, the code would be lost for good, so
// the patch is refused instead.
TEST_F(PreActionTest, OtpAreaTheRebuildCannotKeepWholeIsRefused) {
    AreaContent entry = OtpSaveSnEntry(0xF000);
    Bytes area = MakeArea(entry);
    // A long-form block whose 9000 data bytes exceed the cache-code limit of 8192.
    const std::size_t data = 9000;
    const std::size_t at = area.size();
    // 0xFF 0xE7 opens the long form. It is followed by the block length 9008, the data offset at +
    // 8 (right behind this 8-byte header) and the data length 9000, each little-endian.
    const Bytes code{0xFF,
                     0xE7,
                     static_cast<std::uint8_t>(data + 8),
                     static_cast<std::uint8_t>((data + 8) >> 8),
                     static_cast<std::uint8_t>(at + 8),
                     static_cast<std::uint8_t>((at + 8) >> 8),
                     static_cast<std::uint8_t>(data),
                     static_cast<std::uint8_t>(data >> 8)};
    area.insert(area.end(), code.begin(), code.end());
    area.insert(area.end(), data, 0x3C);
    // The total length and count are updated for the added block, so the chain itself is well
    // formed.
    area[3] = static_cast<std::uint8_t>(area.size());
    area[4] = static_cast<std::uint8_t>(area.size() >> 8);
    ++area[5];
    Bytes image = MakeImage(0x4000, 0, area);
    const Bytes original = image;
    CEepromConfigInfo info;
    info.AttachImage(&image);
    info.m_strSerialNumber = "OTP-SN";
    std::int32_t code41713 = 0;
    // The step fails with 41713 and leaves the image whole.
    EXPECT_FALSE(info.PreActionForAllInOne(code41713));
    EXPECT_EQ(code41713, 41713);
    EXPECT_EQ(image, original);
}

TEST_F(PreActionTest, OtpImageWithoutAWholeAreaIsRefused) {
    AreaContent entry = OtpSaveSnEntry(0);
    const Bytes area = MakeArea(entry);
    // An erased 16 KiB image, and the area's first 20 bytes alone, which cut the chain short.
    for (Bytes image : {Bytes(0x4000, 0xFF), Bytes(area.begin(), area.begin() + 20)}) {
        const Bytes original = image;
        CEepromConfigInfo info;
        info.AttachImage(&image);
        info.m_strSerialNumber = "OTP-SN";
        std::int32_t code = 0;
        EXPECT_FALSE(info.PreActionForAllInOne(code));
        EXPECT_EQ(code, 41713);
        EXPECT_EQ(image, original);
    }
}

}  // namespace
}  // namespace uafw::test
