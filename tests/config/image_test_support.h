// SPDX-License-Identifier: MIT
#pragma once
// Shared fixture of the image and configuration-area tests: a selected chip description, a
// settings document, recorded message boxes, and the process-wide state they touch, restored
// after each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config/Descriptor.h"
#include "config/DescriptorKinds.h"
#include "config/DescriptorReader.h"
#include "config/DescriptorWriter.h"
#include "config/FirmwareImage.h"
#include "config/ICTypeIni.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "platform/AppState.h"
#include "platform/MessageBox.h"

namespace uafw::test {

using Bytes = std::vector<std::uint8_t>;

// Message box port that never waits for a user: it keeps every text it is asked to show so a test
// can check afterwards which messages the code under test raised.
class RecordingMessageBox final : public IMessageBox {
public:
    // The title and buttons are ignored. Returning the caller's default result makes the code
    // under test take its default branch, as if the user had accepted it.
    MsgBoxResult Show(const std::string& text, const std::string&, MsgBoxButtons,
                      MsgBoxResult defaultResult) override {
        texts.push_back(text);
        return defaultResult;
    }
    // Texts in the order Show was called, one per call, duplicates included.
    std::vector<std::string> texts;
};

// Each test sees its own description catalogue, settings document and message box through the
// process-wide pointers. Project, bus and read length are reset to known values and put back
// afterwards, so tests cannot leak state into one another.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old values are saved before anything is redirected, because TearDown writes these
        // saved copies back unconditionally.
        m_savedCatalogue = g_pICTypeIni;
        m_savedSettings = g_pSettings;
        m_savedProject = g_nProjectType;
        m_savedBus = g_nBusType;
        m_savedReadLength = g_dwReadLength;
        g_pICTypeIni = &m_catalogue;
        g_pSettings = &m_settings;
        g_nProjectType = kProjectFlash;
        g_nBusType = kBusUsb;
        g_dwReadLength = kInitialReadLength;
        SetMessageBoxPort(&m_boxes);
        // The settings document starts with one empty "Vorlo Config" section, the section
        // SetSetting writes into.
        m_settings.AppendSection("Vorlo Config");
    }
    void TearDown() override {
        // The port is detached first, so nothing that runs after the test can reach m_boxes, which
        // is destroyed together with the fixture.
        SetMessageBoxPort(nullptr);
        g_pICTypeIni = m_savedCatalogue;
        g_pSettings = m_savedSettings;
        g_nProjectType = m_savedProject;
        g_nBusType = m_savedBus;
        g_dwReadLength = m_savedReadLength;
    }

    // Selects a built-in description ("ICINI" id).
    void UseDescription(std::int32_t iniId) {
        // The catalogue is cleared so a description selected earlier in the same test does not
        // remain mixed in. A failing ASSERT only returns from this helper, so the calling test
        // keeps running unless it checks for a fatal failure.
        m_catalogue.Clear();
        ASSERT_TRUE(m_catalogue.LoadIniResource(iniId));
    }
    // Selects a description with the given layout values.
    void UseLayout(const std::string& icName, std::uint32_t configAddress, std::uint32_t configSize,
                   std::uint32_t tagAddress = 0xEFFE) {
        m_catalogue.Clear();
        // std::to_string writes the numbers in decimal, so the default tag address 0xEFFE is
        // stored as "61438". Lines end in CR LF, like the texts the other tests load.
        const std::string text =
            "[Vorlo Config]\r\nIc Name=" + icName +
            "\r\n[Vendor Info M1]\r\nConfigAddress=" + std::to_string(configAddress) +
            "\r\nConfigSize=" + std::to_string(configSize) +
            "\r\nTagAddress=" + std::to_string(tagAddress) + "\r\n";
        ASSERT_TRUE(m_catalogue.LoadFromText(text));
    }
    void SetSetting(const std::string& key, std::int32_t value) {
        // The value is stored as decimal text in the section that SetUp creates.
        m_settings.PutInt("Vorlo Config", key, value);
    }

    // The objects the process-wide pointers refer to while a test runs; tests fill them through
    // the helpers above or directly.
    CICTypeIni m_catalogue;
    CIniFile m_settings;
    RecordingMessageBox m_boxes;

private:
    // Values the globals held before SetUp, put back by TearDown.
    CICTypeIni* m_savedCatalogue = nullptr;
    CIniFile* m_savedSettings = nullptr;
    std::int32_t m_savedProject = 0;
    std::int32_t m_savedBus = 0;
    std::uint32_t m_savedReadLength = 0;
};

// What an area holds; MakeArea lays it out with the block writer.
struct AreaContent {
    std::uint8_t memoryKind = 0x55;
    std::uint8_t chipCode = 25;
    std::uint16_t apVersion = 0x1060;
    std::vector<std::pair<std::uint8_t, std::string>> strings = {
        {1, "Tavenic"}, {2, "KSC7050 USB Audio"}, {3, "SN0001"}};
    bool vidPid = true;
    std::uint16_t vid = 0x1209, pid = 0x7050, revision = 0x0100;
    bool hasBankCopy = false;
    std::uint8_t bankCopy = 0;
    bool hasForceUpdate = false;
    std::uint8_t forceUpdate = 0;
    std::vector<Bytes> cacheCodes;  // small-cache-code data blocks (chip codes 21, 24)
    std::size_t fillerBytes = 0;    // an unknown block of about this size, to grow the area
    std::vector<Bytes> rawBlocks;   // blocks written as they are (header included), at the end
};

// Writes the global header and fixed values, then appends blocks in a fixed order: strings, the
// VID/PID block, cache-code blocks, filler, and raw blocks last. The result is sized by AreaLength
// and completed by Finish. EXPECT is used rather than ASSERT because a fatal assertion cannot
// return from a function that returns a value.
inline Bytes MakeArea(const AreaContent& entry) {
    CDescGlobal header;
    header.m_byMemoryKind = entry.memoryKind;
    header.m_byBootOption = 2;
    header.m_byChipCode = entry.chipCode;
    DescFixedValues fixed;
    fixed.apVersion = entry.apVersion;
    fixed.hasEepInfo = true;
    fixed.eepInfo = 0xC2;
    fixed.hasBankCopy = entry.hasBankCopy;
    fixed.bankCopy = entry.bankCopy;
    fixed.hasForceUpdate = entry.hasForceUpdate;
    fixed.forceUpdate = entry.forceUpdate;
    DescriptorWriter writer;
    EXPECT_TRUE(writer.Begin(header, fixed, true));
    for (const auto& [type, text] : entry.strings) {
        auto block = MakeStringBlock(type);
        EXPECT_TRUE(block->SetContent(Bytes(text.begin(), text.end())));
        EXPECT_TRUE(writer.Append(*block));
    }
    if (entry.vidPid) {
        CDescVIDPID id;
        id.Set(entry.vid, entry.pid, entry.revision);
        EXPECT_TRUE(writer.Append(id));
    }
    for (const Bytes& data : entry.cacheCodes) {
        auto block = CreateDescriptor(kTypeSmallCachecode, entry.chipCode);
        // Each cache-code block is an 8-byte header followed by the data. Byte 2 holds the total
        // length and byte 6 the data length; bytes 3–5 and 7 stay 0. For 4 data bytes, raw has 12
        // bytes, raw[2] = 12 and raw[6] = 4. Both lengths are cut to 8 bits.
        Bytes raw(data.size() + 8, 0);
        raw[0] = 0xFF;
        raw[1] = 0xE7;
        raw[2] = static_cast<std::uint8_t>(data.size() + 8);
        raw[6] = static_cast<std::uint8_t>(data.size());
        std::copy(data.begin(), data.end(), raw.begin() + 8);
        EXPECT_TRUE(block->Parse(raw));
        EXPECT_TRUE(writer.Append(*block));
    }
    // Filler is cut into blocks of at most 250 bytes. Byte 0 of each block is its length, byte 1
    // is 0x7E, and the rest is 0x44. A final remainder of 1 byte is dropped: 502 gives blocks of
    // 250, 250 and 2, while 501 gives only 250 and 250.
    for (std::size_t left = entry.fillerBytes; left >= 2;) {
        const std::size_t n = std::min<std::size_t>(left, 250);
        Bytes raw(n, 0x44);
        raw[0] = static_cast<std::uint8_t>(n);
        raw[1] = 0x7E;
        CDescDummy dummy;
        EXPECT_TRUE(dummy.Parse(raw));
        EXPECT_TRUE(writer.Append(dummy));
        left -= n;
    }
    for (const Bytes& raw : entry.rawBlocks) {
        CDescDummy block;
        EXPECT_TRUE(block.Parse(raw));
        EXPECT_TRUE(writer.Append(block));
    }
    // The buffer starts as 0xFF, so any byte Finish leaves untouched reads as erased. 0xFFFF is
    // handed to Finish as given.
    Bytes area(writer.AreaLength(), 0xFF);
    EXPECT_TRUE(writer.Finish(area, 0xFFFF));
    return area;
}

// An image of `length` bytes: a code image (0x02 first) unless the area lies at offset 0.
inline Bytes MakeImage(std::size_t length, std::size_t areaAt, const Bytes& area) {
    Bytes image(length, 0xFF);
    // An area at offset 0 leaves the rest of the image at 0xFF. Otherwise the first 0x2000 bytes,
    // or the whole image if it is shorter, get a non-blank pattern: i = 1 gives 38, and i = 9
    // gives 286, which wraps to 30.
    if (areaAt != 0) {
        for (std::size_t i = 0; i < std::min<std::size_t>(length, 0x2000); ++i)
            image[i] = static_cast<std::uint8_t>(i * 31 + 7);
        // Set after the pattern, because the pattern puts 7 at index 0.
        image[0] = 0x02;
    }
    // The area is copied after the pattern, so it wins where the two overlap. Bytes that would
    // fall past the image length are dropped.
    for (std::size_t i = 0; i < area.size() && areaAt + i < length; ++i)
        image[areaAt + i] = area[i];
    return image;
}

// The area header at an offset of an image.
inline CDescGlobal HeaderAt(const Bytes& image, std::size_t at) {
    CDescGlobal header;
    // The header is parsed from the offset to the end of the image. A parse failure is reported
    // but still returns the header object.
    EXPECT_TRUE(header.Parse(std::span<const std::uint8_t>(image).subspan(at)));
    return header;
}

}  // namespace uafw::test
