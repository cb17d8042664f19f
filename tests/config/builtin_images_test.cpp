// SPDX-License-Identifier: MIT
// The built-in "BINARY" images: one per firmware-resource name, laid out as the table says, each
// found by its name and carrying the configuration area its chip's description expects.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "config/BuiltInImages.h"
#include "config/EepromConfigInfo.h"
#include "config/ICTypeTables.h"
#include "image_test_support.h"
#include "platform/Resources.h"

namespace uafw::test {
namespace {

using BuiltInImages = ImageTest;

// Copies the "BINARY" resource with this id into an owned buffer, or returns an empty buffer when
// no such resource exists, so a missing image shows up as a failed size check instead of a
// dereferenced null.
Bytes ResourceBytes(std::int32_t id) {
    const auto bytes = FindResource("BINARY", id);
    if (!bytes)
        return {};
    return Bytes(bytes->begin(), bytes->end());
}

// The "ICINI" id of the built-in description whose register sections carry the chip code.
std::map<std::uint8_t, std::int32_t> DescriptionsByChipCode() {
    std::map<std::uint8_t, std::int32_t> ids;
    for (const ChipTypeEntry& chip : kChipTypes) {
        CICTypeIni description;
        EXPECT_TRUE(description.LoadIniResource(chip.iniId));
        // The chip code is cut to its low byte, and a missing key reads as 0; if two descriptions
        // carry the same code, the later one in kChipTypes wins.
        ids[static_cast<std::uint8_t>(description.GetInt("Camera_Register_00", "ChipInfo", 0))] =
            chip.iniId;
    }
    return ids;
}

TEST_F(BuiltInImages, TableFollowsTheCatalogue) {
    const auto& table = BuiltInImageTable();
    // The table must match the firmware-resource catalogue entry for entry, in the same order, by
    // both name and binary id.
    ASSERT_EQ(table.size(), kFirmwareResources.size());
    std::multiset<std::uint32_t> lengths;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, kFirmwareResources[i].name);
        EXPECT_EQ(table[i].id, kFirmwareResources[i].binaryId);
        lengths.insert(table[i].length);
    }
    // Only these three lengths are counted (54 + 1 + 1 = 56 entries); an entry of any other length
    // would not fail this test.
    EXPECT_EQ(lengths.count(65536), 54u);
    EXPECT_EQ(lengths.count(65533), 1u);
    EXPECT_EQ(lengths.count(262144), 1u);
}

TEST_F(BuiltInImages, EveryImageIsFoundByNameAndCarriesItsArea) {
    m_catalogue.ListIniNames();
    const auto descriptions = DescriptionsByChipCode();
    for (const BuiltInImageEntry& entry : BuiltInImageTable()) {
        SCOPED_TRACE(entry.name);
        std::int32_t id = 0;
        ASSERT_TRUE(m_catalogue.FirmwareIdByName(entry.name, id));
        EXPECT_EQ(id, entry.id);
        const Bytes image = ResourceBytes(id);
        // Asserting the length first keeps the fixed offsets below in range: even the shortest
        // image (65533 = 0xFFFD bytes) reaches past 0xEFFF and the 0xF000 header.
        ASSERT_EQ(image.size(), entry.length);
        // What the build embedded is what the table lays out.
        EXPECT_TRUE(image == BuildBuiltInImage(entry));
        EXPECT_EQ(image[0], 0x02);
        // Both bytes are still 0xFF in an unpatched image; a serial-number patch sets them to 0x55
        // 0xAA, as SerialNumberPatchOfABuiltInImage checks.
        EXPECT_EQ(image[0xEFFE], 0xFF);
        EXPECT_EQ(image[0xEFFF], 0xFF);
        EXPECT_EQ(Bytes(image.begin() + 0x100C, image.begin() + 0x1014),
                  Bytes(entry.version.begin(), entry.version.end()));
        const CDescGlobal header = HeaderAt(image, 0xF000);
        EXPECT_EQ(header.m_byMemoryKind, 0x55);
        EXPECT_EQ(header.m_bySignature, 0xA5);

        // Located with the description of its chip.
        const auto description = descriptions.find(entry.chipCode);
        ASSERT_NE(description, descriptions.end());
        UseDescription(description->second);
        EXPECT_EQ(m_catalogue.GetInt("Camera_Register_00", "ChipInfo", 0), entry.chipCode);
        // The global read length is set to this image's size before each locate, so no length left
        // over from an earlier image in the loop stays in place.
        g_dwReadLength = static_cast<std::uint32_t>(image.size());
        CEepromConfigInfo info;
        const auto at = info.LocateConfigArea(image);
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(*at, 0xF000u);
        EXPECT_EQ(info.m_byChipCode, entry.chipCode);
        char vidPid[32];
        // Four upper-case hex digits each, so vid 0x1209 with pid 0x7020 gives
        // "VID_1209&PID_7020".
        std::snprintf(vidPid, sizeof vidPid, "VID_%04X&PID_%04X", entry.vid, entry.pid);
        EXPECT_EQ(info.m_strVidPid, vidPid);
        EXPECT_EQ(info.m_strManufacturer, entry.manufacturer);
        EXPECT_EQ(info.m_strSerialText, entry.serial);
        EXPECT_EQ(g_nProjectType.load(), kProjectFlash);
        // Locating a built-in image must not raise any message box.
        EXPECT_TRUE(m_boxes.texts.empty());
    }
}

TEST_F(BuiltInImages, DeviceImagesCarryTheMakersVidAndTheirPid) {
    for (const BuiltInImageEntry& entry : BuiltInImageTable()) {
        // A per-chip name such as "FFU_1209_7020" has exactly 13 characters; any entry whose name
        // has another length is skipped.
        if (entry.name.size() != 13)
            continue;  // the per-chip images
        char name[16];
        std::snprintf(name, sizeof name, "FFU_%04X_%04X", entry.vid, entry.pid);
        EXPECT_EQ(entry.name, name);
        EXPECT_EQ(entry.vid, 0x1209);
    }
}

TEST_F(BuiltInImages, DefaultImageOfEachDescriptionCarriesItsChipCode) {
    m_catalogue.ListIniNames();
    for (const ChipTypeEntry& chip : kChipTypes) {
        SCOPED_TRACE(chip.model);
        UseDescription(chip.iniId);
        CImageRecord record;
        LoadDefaultImage(record);
        // Every description's default image, whatever its chip, is 64 KiB, and the global read
        // length must match it.
        ASSERT_EQ(record.m_secondary.size(), 0x10000u);
        EXPECT_EQ(g_dwReadLength.load(), 0x10000u);
        const CDescGlobal header = HeaderAt(record.m_secondary, 0xF000);
        EXPECT_EQ(header.m_byChipCode, m_catalogue.GetInt("Camera_Register_00", "ChipInfo", -1));
    }
}

TEST_F(BuiltInImages, KSC7020ImageIsReadAtItsConfigAddressToo) {
    UseDescription(2030);
    const Bytes image = ResourceBytes(3012);
    // For this chip the configuration header is also read at 0xAE00, not only at the usual 0xF000.
    const CDescGlobal header = HeaderAt(image, 0xAE00);
    EXPECT_TRUE(header.HasSignature());
    EXPECT_EQ(header.m_byChipCode, 17);
    CEepromConfigInfo info;
    ASSERT_TRUE(info.LoadImageConfig(image));
    EXPECT_TRUE(info.CheckImageConfig(image));
    EXPECT_EQ(info.m_strVidPid, "VID_1209&PID_7020");
}

TEST_F(BuiltInImages, SerialNumberPatchOfABuiltInImage) {
    UseDescription(2033);
    Bytes image = ResourceBytes(3023);
    CEepromConfigInfo info;
    ASSERT_TRUE(info.PatchImageSNEx(image, "LINE-4-0001"));
    ASSERT_TRUE(info.LocateConfigArea(image).has_value());
    EXPECT_EQ(info.m_strSerialText, "LINE-4-0001");
    EXPECT_EQ(image[0xEFFE], 0x55);
    EXPECT_EQ(image[0xEFFF], 0xAA);

    // The 65,533-byte image is located, but its reserved range does not fit for a patch.
    const BuiltInImageEntry* shortEntry = nullptr;
    for (const BuiltInImageEntry& entry : BuiltInImageTable())
        shortEntry = entry.length == 65533 ? &entry : shortEntry;
    ASSERT_NE(shortEntry, nullptr);
    Bytes shortImage = ResourceBytes(shortEntry->id);
    const Bytes original = shortImage;
    // A refused patch must leave every byte of the image as it was.
    EXPECT_FALSE(info.PatchImageSNEx(shortImage, "LINE-4-0002"));
    EXPECT_EQ(shortImage, original);
}

}  // namespace
}  // namespace uafw::test
