// SPDX-License-Identifier: MIT
// Obtaining images (file, resource, a chip's default image) and the dump buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "config/FirmwareImage.h"
#include "image_test_support.h"
#include "platform/Resources.h"

namespace uafw::test {
namespace {

// Each test gets its own directory under the system temp path. ImageTest::SetUp runs before the
// directory is made, and ImageTest::TearDown runs after it is removed, so the base fixture's state
// brackets the directory's whole life.
class FirmwareImageTest : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        // The process id keeps concurrently running test processes apart. Tests within one process
        // reuse the same path, which is safe only because TearDown empties it each time.
        m_dir = std::filesystem::temp_directory_path() /
                ("uafw_image_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown and
        // skipping the base fixture's teardown.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        ImageTest::TearDown();
    }
    // Creates or truncates the file and writes the bytes verbatim. An empty Bytes yields a
    // zero-length file, which the EmptyFile case relies on. Returns the full path as a string,
    // ready for the record's file-name fields.
    std::string WriteFile(const std::string& name, const Bytes& bytes) {
        const auto path = m_dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    Bytes ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // istreambuf_iterator reads raw bytes without skipping whitespace. An unopenable path
        // yields an empty vector.
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::path m_dir;
};

TEST_F(FirmwareImageTest, LoadImageFileTakesTheWholeFile) {
    const Bytes bytes{0x02, 0x01, 0x00, 0x55, 0xAA};
    CImageRecord record;
    record.m_strImageFile = WriteFile("fw.bin", bytes);
    ASSERT_TRUE(LoadImageFile(record));
    EXPECT_EQ(record.m_image, bytes);
}

// Each case starts from a record holding {1, 2, 3}. An empty name or a missing file must fail with
// the old image kept. An empty file or a directory must fail with the image emptied.
TEST_F(FirmwareImageTest, LoadImageFileFailures) {
    struct Case {
        const char* name;
        std::string file;
        bool previousStays;
    };
    const Case cases[] = {
        {"EmptyName", "", true},
        {"MissingFile", (m_dir / "missing.bin").string(), true},
        {"EmptyFile", WriteFile("empty.bin", {}), false},
        {"Directory", m_dir.string(), false},
    };
    for (const Case& c : cases) {
        CImageRecord record;
        record.m_image = {1, 2, 3};
        record.m_strImageFile = c.file;
        EXPECT_FALSE(LoadImageFile(record)) << c.name;
        // The image is expected to be empty exactly when previousStays is false.
        EXPECT_EQ(record.m_image.empty(), !c.previousStays) << c.name;
    }
}

// For both bus types, the resource bytes go to m_secondary, never to m_image. g_dwReadLength is
// overwritten with the resource size, replacing the sentinel 0x1234.
TEST_F(FirmwareImageTest, LoadImageResourceSetsTheTargetMemorySize) {
    for (std::int32_t bus : {kBusUsb, kBusMipi}) {
        g_nBusType = bus;
        g_dwReadLength = 0x1234;
        CImageRecord record;
        LoadImageResource(record, 3046);
        const auto resource = FindResource("BINARY", 3046);
        ASSERT_TRUE(resource.has_value());
        EXPECT_EQ(record.m_secondary, Bytes(resource->begin(), resource->end()));
        EXPECT_EQ(g_dwReadLength.load(), resource->size());
        EXPECT_TRUE(record.m_image.empty());
    }
}

// Id 2999 has no BINARY resource. The call must leave both the secondary image and the read length
// at their prior values.
TEST_F(FirmwareImageTest, MissingResourceChangesNothing) {
    g_dwReadLength = 0x1234;
    CImageRecord record;
    record.m_secondary = {7, 7};
    LoadImageResource(record, 2999);
    EXPECT_EQ(record.m_secondary, (Bytes{7, 7}));
    EXPECT_EQ(g_dwReadLength.load(), 0x1234u);
}

// While m_strSecondFile names a file, LoadDefaultImage keeps m_secondary as it is. Once the name
// is cleared, it loads the BINARY resource named by the description's default, which for
// description 2033 is 3023.
TEST_F(FirmwareImageTest, DefaultImageOnlyWhileNoFurtherFileIsNamed) {
    UseDescription(2033);
    // The descriptions must be listed first. Test 112 shows that without listing, the default
    // image cannot be resolved and the secondary image is emptied.
    m_catalogue.ListIniNames();
    CImageRecord record;
    record.m_secondary = {7};
    record.m_strSecondFile = "second.bin";
    LoadDefaultImage(record);
    EXPECT_EQ(record.m_secondary, (Bytes{7}));
    record.m_strSecondFile.clear();
    LoadDefaultImage(record);
    const auto resource = FindResource("BINARY", 3023);
    ASSERT_TRUE(resource.has_value());
    EXPECT_EQ(record.m_secondary, Bytes(resource->begin(), resource->end()));
}

TEST_F(FirmwareImageTest, NoDefaultImageEmptiesTheSecondaryImage) {
    // No description listed.
    UseDescription(2033);
    CImageRecord record;
    record.m_secondary = {7};
    LoadDefaultImage(record);
    EXPECT_TRUE(record.m_secondary.empty());
    // A description whose "Def Bin" names no image.
    m_catalogue.ListIniNames();
    UseLayout("KSC7040", 0xF000, 4096);
    record.m_secondary = {7};
    LoadDefaultImage(record);
    EXPECT_TRUE(record.m_secondary.empty());
}

// AllocDumpBuffer replaces any old contents with 0x100 bytes of 0xFF. WriteDumpFile writes the
// whole buffer, and the 0x400-byte file written beforehand must be truncated to the buffer's
// length.
TEST_F(FirmwareImageTest, DumpBufferIsErasedAndSavedWhole) {
    CImageRecord record;
    record.m_dump = {1, 2, 3};
    ASSERT_TRUE(AllocDumpBuffer(record, 0x100));
    EXPECT_EQ(record.m_dump, Bytes(0x100, 0xFF));
    record.m_dump[0] = 0x02;
    record.m_strDumpFile = (m_dir / "dump.bin").string();
    WriteFile("dump.bin", Bytes(0x400, 0x11));  // an older, longer file is truncated
    ASSERT_TRUE(WriteDumpFile(record));
    EXPECT_EQ(ReadFile(record.m_strDumpFile), record.m_dump);

    // Writing into a directory that does not exist fails, because WriteDumpFile does not create
    // parent directories.
    record.m_strDumpFile = (m_dir / "no-such-dir" / "dump.bin").string();
    EXPECT_FALSE(WriteDumpFile(record));
}

}  // namespace
}  // namespace uafw::test
