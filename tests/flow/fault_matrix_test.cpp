// SPDX-License-Identifier: MIT
// The fault matrix: a write of the virtual chip with one fault injected at each control transfer
// of the run in turn (a refused transfer, a "not ready" answer, the chip leaving the bus). In
// every cell the write either really did its work or failed with a reason, never a false
// success; a chip still attached is left write-protected; and the next write without the fault
// succeeds. The flash write is faulted at every transfer, the EEPROM and OTP writes at a sample.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flow/EepromInfo.h"
#include "flow/OtpBlockLayout.h"
#include "flow/OtpInfo.h"
#include "flow/SPIFlashInfoUSB.h"
#include "flow_fixture.h"

namespace {

using uafw::flowtest::BuiltInImage;
using uafw::flowtest::FlowSimFixture;
using Bytes = std::vector<std::uint8_t>;

enum class Fault { Refused, NotReady, Unplug };

const char* FaultName(Fault f) {
    return f == Fault::Refused ? "refused" : f == Fault::NotReady ? "not ready" : "unplug";
}

std::string FaultLines(Fault f, std::uint32_t transfer) {
    const std::string n = std::to_string(transfer);
    switch (f) {
        case Fault::Refused:
            return "fail_transfer = " + n + "\nfail_code = 31\n";
        case Fault::NotReady:
            return "fail_transfer = " + n + "\nfail_code = 21\n";
        case Fault::Unplug:
            return "unplug_after = " + n + "\n";
    }
    return "";
}

void PutFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// One state directory whose chip is started afresh for every run, with the faults of the run.
class FaultMatrix : public FlowSimFixture {
protected:
    void SetUp() override {
        FlowSimFixture::SetUp();
        m_savedCmdLine = g_bCmdLineMode;
        g_bCmdLineMode = 1;
        m_dir = (std::filesystem::temp_directory_path() / "uafw-matrix-XXXXXX").string();
        ASSERT_NE(mkdtemp(m_dir.data()), nullptr);
        m_dirs.push_back(m_dir);
    }
    void TearDown() override {
        StopChip();
        g_bCmdLineMode = m_savedCmdLine;
        FlowSimFixture::TearDown();
    }

    void StartChip(const std::string& chipLines, const std::string& faults) {
        StopChip();
        std::ofstream(m_dir + "/chip.ini") << "[chip]\n" << chipLines << "[faults]\n" << faults;
        std::string error;
        m_backend = uafw::sim::SimBackend::FromStateDirs(m_dir, error);
        ASSERT_TRUE(m_backend) << error;
        uafw::usb::SetCurrentUsbBackend(m_backend.get());
        ASSERT_TRUE(DeviceLibraryStartup(0));
    }
    void StopChip() {
        m_flow.reset();
        CCurrentDevice::Instance().Close();
        DeviceLibraryShutdown(0);
        uafw::usb::SetCurrentUsbBackend(nullptr);
        m_backend.reset();
    }

    // A silent write of the file through a new flow object of the class: 1 on success, 0 on a
    // failure, kNotOpened when the device could not even be opened (nothing was written).
    static constexpr int kNotOpened = -1;
    template <typename Flow>
    int Write(const std::string& path) {
        m_flow = std::make_unique<Flow>();
        g_ErrCode = 0;
        m_window.Clear();
        if (!m_flow->MP_OpenDevice(0))
            return kNotOpened;
        m_flow->MP_RefreshDeviceInfo();
        return m_flow->OpSilentWrite(path);
    }

    std::string File(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
    std::unique_ptr<CFlowConfigLayer> m_flow;

private:
    std::int32_t m_savedCmdLine = 0;
};

// One flash chip of the matrix: the image it runs, the newer image written, where that goes.
struct FlashCell {
    const char* name;
    const char* chipLines;
    std::uint16_t chipId;
    int chipCode;
    int oldImage;  // built-in image ids
    int newImage;
    std::size_t length;
    std::size_t bank;
};

class FlashFaultMatrix : public FaultMatrix, public ::testing::WithParamInterface<FlashCell> {};

// The image's head (start byte, version, the word at +0x1010) is programmed last: whatever the
// fault, the chip booted afresh runs either an older image or the whole new one, never a half
// image that reports the new version.
TEST_P(FlashFaultMatrix, WriteAtEveryTransfer) {
    const FlashCell& cell = GetParam();
    const std::string chip = cell.chipLines;
    Bytes flash(0x100000, 0xFF);
    const Bytes oldImage = BuiltInImage(cell.oldImage);
    std::copy(oldImage.begin(), oldImage.end(), flash.begin());
    Bytes image = BuiltInImage(cell.newImage);
    ASSERT_FALSE(image.empty());
    image.resize(cell.length, 0xFF);
    PutFile(File("fw.bin"), image);
    PutFile(File("spi.bin"), flash);
    ASSERT_NO_FATAL_FAILURE(StartChip(chip, ""));
    UseChipCode(cell.chipId, cell.chipCode);
    ASSERT_EQ(Write<CSPIFlashInfo_USB>(File("fw.bin")), 1);
    const std::uint32_t transfers = Chip().TransferCount();
    ASSERT_GT(transfers, 20u);
    // The chip runs the image's eight bytes at +0x100C as its version.
    uafw::sim::ImageVersion newVersion{};
    std::copy_n(image.begin() + 0x100C, newVersion.size(), newVersion.begin());
    const auto inPlace = [&](const Bytes& memory) {
        return memory.size() >= cell.bank + image.size() &&
               std::equal(image.begin(), image.end(), memory.begin() + cell.bank);
    };

    for (const Fault fault : {Fault::Refused, Fault::NotReady, Fault::Unplug}) {
        for (std::uint32_t n = 1; n <= transfers; ++n) {
            SCOPED_TRACE(std::string(FaultName(fault)) + " at transfer " + std::to_string(n));
            PutFile(File("spi.bin"), flash);
            ASSERT_NO_FATAL_FAILURE(StartChip(chip, FaultLines(fault, n)));
            const int result = Write<CSPIFlashInfo_USB>(File("fw.bin"));
            const Bytes after = Chip().FlashBytes();
            if (result == 1) {
                EXPECT_EQ(g_ErrCode, 0);
                EXPECT_TRUE(inPlace(after));
                EXPECT_TRUE(Chip().RunningCode());
            } else if (result == kNotOpened) {
                EXPECT_EQ(after, flash);
            } else {
                EXPECT_NE(g_ErrCode, 0);
                if (Chip().Attached()) {
                    EXPECT_NE(Chip().FlashStatus() & 0x1C, 0);
                }
            }
            // Powered on afresh, the chip reports the new version only with the image in place.
            ASSERT_NO_FATAL_FAILURE(StartChip(chip, ""));
            if (Chip().RunningVersion() == newVersion) {
                EXPECT_TRUE(inPlace(after));
            }
            // The chip on the bus again without the fault takes the write.
            ASSERT_EQ(Write<CSPIFlashInfo_USB>(File("fw.bin")), 1);
            EXPECT_TRUE(inPlace(Chip().FlashBytes()));
            EXPECT_EQ(Chip().FlashStatus(), 0x8C);
            if (HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, FlashFaultMatrix,
                         ::testing::Values(FlashCell{"Ksc7050", "type = KSC7050\nreenum_ms = 20\n",
                                                     0xD011, 25, 3021, 3023, 0x10000, 0},
                                           FlashCell{"Ksc7032", "type = KSC7032\nreenum_ms = 20\n",
                                                     0xE011, 23, 3045, 3038, 0x10000, 0x10000},
                                           FlashCell{"Ksc7080", "type = KSC7080\nreenum_ms = 20\n",
                                                     0x1011, 26, 3046, 3039, 0x20000, 0x20000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 16-bit EEPROM image: its configuration area at offset 0 and a pattern behind it.
Bytes EepromImage(std::size_t length) {
    Bytes image(length, 0xFF);
    const Bytes header{0x12, 0xA5, 25 << 3, 6, 0, 0};
    std::copy(header.begin(), header.end(), image.begin());
    for (std::size_t i = 6; i < length; ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return image;
}

TEST_F(FaultMatrix, EepromWriteAtASampleOfTransfers) {
    const std::string chip = "type = KSC7050\nmemory = eeprom16\nreenum_ms = 20\n";
    const Bytes image = EepromImage(0x400);
    PutFile(File("fw.bin"), image);
    g_nProjectType = kProjectEeprom16;
    ASSERT_NO_FATAL_FAILURE(StartChip(chip, ""));
    UseChipCode(0xD011, 25);
    ASSERT_EQ(Write<CEepromInfo16_USB>(File("fw.bin")), 1);
    const std::uint32_t transfers = Chip().TransferCount();

    for (const Fault fault : {Fault::Refused, Fault::NotReady, Fault::Unplug}) {
        for (std::uint32_t n = 1; n <= transfers; n += 7) {
            SCOPED_TRACE(std::string(FaultName(fault)) + " at transfer " + std::to_string(n));
            PutFile(File("eeprom.bin"), Bytes(0x10000, 0xFF));
            ASSERT_NO_FATAL_FAILURE(StartChip(chip, FaultLines(fault, n)));
            const int result = Write<CEepromInfo16_USB>(File("fw.bin"));
            const Bytes eeprom = Chip().EepromBytes();
            if (result == 1) {
                EXPECT_TRUE(std::equal(image.begin(), image.end(), eeprom.begin()));
            } else {
                EXPECT_TRUE(result == kNotOpened || g_ErrCode != 0);
                // A tag marks a whole, verified image (the failure came later, at the restart);
                // otherwise the EEPROM carries no tag the chip would boot.
                if (eeprom[1] == 0xA5) {
                    EXPECT_TRUE(std::equal(image.begin(), image.end(), eeprom.begin()));
                }
            }
            ASSERT_NO_FATAL_FAILURE(StartChip(chip, ""));
            ASSERT_EQ(Write<CEepromInfo16_USB>(File("fw.bin")), 1);
            const Bytes after = Chip().EepromBytes();
            EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
            if (HasFailure())
                return;
        }
    }
}

// An OTP image of the chip: header, version and EEPROM-info blocks, a code descriptor and a
// VID/PID block.
Bytes OtpImage(std::size_t codeData) {
    Bytes image{0x60, 0xA5, 25 << 3 | 2, 0, 0, 4, 6, 0x2F, 0x50, 0x70, 0x60, 0x10, 3, 8, 0xC2};
    const std::size_t n = codeData + 8;
    image.insert(
        image.end(),
        {0xFF, 0xE7, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 23, 0,
         static_cast<std::uint8_t>(codeData), static_cast<std::uint8_t>(codeData >> 8)});
    for (std::size_t i = 0; i < codeData; ++i)
        image.push_back(static_cast<std::uint8_t>(i * 7 % 251 + 1));
    image.insert(image.end(), {8, 4, 9, 0x12, 0x50, 0x70, 0x00, 0x01});
    image[3] = static_cast<std::uint8_t>(image.size());
    image[4] = static_cast<std::uint8_t>(image.size() >> 8);
    return image;
}

// After each cell the next write must succeed, also after a block cut off by an unplug, and a
// read gives back the newest good image.
TEST_F(FaultMatrix, OtpWriteAtASampleOfTransfers) {
    const std::string chip = "memory = otp\nreenum_ms = 20\n";
    const Bytes image = OtpImage(300);
    ASSERT_TRUE(COtpBlockLayout::Validate(image));
    PutFile(File("fw.bin"), image);
    g_nProjectType = kProjectOtp;
    ASSERT_NO_FATAL_FAILURE(StartChip(chip, ""));
    UseChipCode(0xD011, 25);
    ASSERT_EQ(Write<COTPInfo_USB>(File("fw.bin")), 1);
    const std::uint32_t transfers = Chip().TransferCount();

    for (const Fault fault : {Fault::Refused, Fault::NotReady, Fault::Unplug}) {
        for (std::uint32_t n = 1; n <= transfers; n += 9) {
            SCOPED_TRACE(std::string(FaultName(fault)) + " at transfer " + std::to_string(n));
            PutFile(File("otp.bin"), Bytes(0x4000, 0x00));
            ASSERT_NO_FATAL_FAILURE(StartChip(chip, FaultLines(fault, n)));
            const int result = Write<COTPInfo_USB>(File("fw.bin"));
            if (result == 0) {
                EXPECT_NE(g_ErrCode, 0);
            }
            ASSERT_NO_FATAL_FAILURE(StartChip(chip, ""));
            ASSERT_EQ(Write<COTPInfo_USB>(File("fw.bin")), 1);
            m_flow = std::make_unique<COTPInfo_USB>();
            ASSERT_EQ(m_flow->MP_OpenDevice(0), 1);
            ASSERT_EQ(m_flow->OpRead(), 1);
            EXPECT_EQ(m_flow->m_ImageRecord.m_dump, image);
            if (HasFailure())
                return;
        }
    }
}

}  // namespace

namespace {

// A write that fails on a chip still attached never leaves the image wholly in place: a failure
// that came after the image went in is found by the write's own read-back and turned into a
// pass, so the operator's retry does not spend the OTP again.
TEST_F(FaultMatrix, OtpWriteNeverFailsWithTheImageInPlace) {
    const std::string chip = "memory = otp\nreenum_ms = 20\n";
    const Bytes image = OtpImage(300);
    PutFile(File("fw.bin"), image);
    g_nProjectType = kProjectOtp;
    ASSERT_NO_FATAL_FAILURE(StartChip(chip, ""));
    UseChipCode(0xD011, 25);
    ASSERT_EQ(Write<COTPInfo_USB>(File("fw.bin")), 1);
    const std::uint32_t transfers = Chip().TransferCount();

    for (const Fault fault : {Fault::Refused, Fault::NotReady}) {
        for (std::uint32_t n = 1; n <= transfers; ++n) {
            SCOPED_TRACE(std::string(FaultName(fault)) + " at transfer " + std::to_string(n));
            PutFile(File("otp.bin"), Bytes(0x4000, 0x00));
            ASSERT_NO_FATAL_FAILURE(StartChip(chip, FaultLines(fault, n)));
            const int result = Write<COTPInfo_USB>(File("fw.bin"));
            const std::int32_t reason = g_ErrCode;
            if (result != 0 || !Chip().Attached())
                continue;
            ASSERT_NO_FATAL_FAILURE(StartChip(chip, ""));
            m_flow = std::make_unique<COTPInfo_USB>();
            ASSERT_EQ(m_flow->MP_OpenDevice(0), 1);
            ASSERT_EQ(m_flow->OpRead(), 1);
            EXPECT_NE(m_flow->m_ImageRecord.m_dump, image)
                << "failed with " << reason << " of " << transfers;
            if (HasFailure())
                return;
        }
    }
}

}  // namespace
