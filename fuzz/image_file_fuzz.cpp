// SPDX-License-Identifier: MIT
// Image files as the command line loads them: the file named after the action is read from
// disk, and the device-open step opens the chip, takes the file as the image and walks the chip
// descriptions for the one whose configuration area accepts it (which may hand the image to the
// EEPROM or OTP flow). Three virtual chips stand behind the USB seam: SPI flash, 16-bit EEPROM
// and OTP. Input: the action (write, verify, erase, detect) and the chip, then the file's bytes.
// Properties:
// - the image file reader gives the file whole, or nothing for an empty or missing file;
// - the device-open step passes only with the file's bytes as the flow's image; when it fails,
//   Result.txt says "fail" and, for an empty file, the reason is "Load File Data Fail!";
// - loading an image writes, erases and programs nothing in the chip.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/cli/ParseArg.h"
#include "config/FirmwareImage.h"
#include "config/ICTypeIni.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "device/CurrentDevice.h"
#include "device/DeviceLibrary.h"
#include "device/DeviceLocks.h"
#include "device/DriverChannel.h"
#include "device/ExtUnit.h"
#include "flow/FlowFactory.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AppState.h"
#include "platform/Clock.h"
#include "platform/NamedMutex.h"
#include "platform/Resources.h"
#include "platform/usb/UsbBackend.h"
#include "sim/SimBackend.h"
#include "sim/TransferTally.h"

namespace {

namespace fs = std::filesystem;
using uafw::sim::TransferPurpose;

constexpr const char* kActions[] = {"-write", "-verify", "-erase", "-detect"};
constexpr const char* kChips[] = {"[chip]\ntype = KSC7050\nmemory = flash\n",
                                  "[chip]\ntype = KSC7050\nmemory = eeprom16\n",
                                  "[chip]\ntype = KSC7050\nmemory = otp\n"};
constexpr std::int32_t kLoadFileFailId = 41530;

// The virtual chips, the device library on them, the built-in settings and chip descriptions, a
// virtual clock and a scratch directory for the image file and Result.txt; made once per
// process and removed at its end.
struct Bench {
    std::string dir;
    std::vector<std::string> chipDirs;
    std::unique_ptr<uafw::sim::SimBackend> chips;
    uafw::FakeClock clock{1000};
    std::unique_ptr<uafw::ScopedClock> useClock;
    CIniFile settings;

    Bench() {
        SetDeviceLockScope("uafwfuzzimg" + std::to_string(getpid()) + "_");
        dir = uafw::fuzz::MakeScratchDir("image");
        setenv("UAFW_RESULT_DIR", dir.c_str(), 1);
        std::string joined;
        for (const char* chipIni : kChips) {
            chipDirs.push_back(uafw::fuzz::MakeScratchDir("image"));
            std::ofstream(chipDirs.back() + "/chip.ini") << chipIni;
            joined += (joined.empty() ? "" : ":") + chipDirs.back();
        }
        std::string error;
        chips = uafw::sim::SimBackend::FromStateDirs(joined, error);
        if (!chips) {
            std::fprintf(stderr, "virtual chips: %s\n", error.c_str());
            std::abort();
        }
        uafw::usb::SetCurrentUsbBackend(chips.get());
        useClock = std::make_unique<uafw::ScopedClock>(clock);
        settings.LoadFromText(uafw::ResourceText("ICINI", 3032));
        g_pSettings = &settings;
        if (!DeviceLibraryStartup(0))
            std::abort();
    }
    ~Bench() {
        CCurrentDevice::Instance().Close();
        DeviceLibraryShutdown(0);
        uafw::usb::SetCurrentUsbBackend(nullptr);
        g_pSettings = nullptr;
        for (const char* name : {kCommandLockName, kUacSyncMutexName, kRefCountMutexName})
            uafw::NamedMutex::Remove(DeviceLockName(name));
        std::error_code ec;
        fs::remove_all(dir, ec);
        for (const std::string& d : chipDirs)
            fs::remove_all(d, ec);
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// Transfers that change a chip's memory.
std::uint32_t MemoryChanges(uafw::sim::SimBackend& chips) {
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < std::size(kChips); ++i) {
        const uafw::sim::TransferTally tally = chips.Chip(i).Tally();
        for (const TransferPurpose p : {TransferPurpose::FlashProgram, TransferPurpose::FlashErase,
                                        TransferPurpose::FlashSrWrite, TransferPurpose::EepromWrite,
                                        TransferPurpose::OtpWrite})
            count += tally.Of(p);
    }
    return count;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bench& bench = TheBench();
    uafw::fuzz::InputReader in(data, size);
    const std::uint8_t choice = in.Byte();
    const char* action = kActions[choice % std::size(kActions)];
    const std::size_t chip = (choice >> 2) % std::size(kChips);
    const auto bytes = in.Rest();

    const std::string image = bench.dir + "/image.bin";
    std::ofstream(image, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    // The reader alone.
    CImageRecord record;
    record.m_strImageFile = image;
    record.m_image = {1, 2, 3};
    const bool loaded = LoadImageFile(record);
    UAFW_FUZZ_CHECK(loaded == !bytes.empty());
    if (loaded)
        UAFW_FUZZ_CHECK(
            std::equal(record.m_image.begin(), record.m_image.end(), bytes.begin(), bytes.end()));
    record.m_strImageFile = bench.dir + "/missing.bin";
    record.m_image = {1, 2, 3};
    UAFW_FUZZ_CHECK(!LoadImageFile(record) && record.m_image.size() == 3);

    // The device-open step of the command line with the file.
    g_ErrCode = 0;
    g_nIniType = 0;
    g_nProjectType = kProjectFlash;
    g_nBusType = kBusUsb;
    g_dwReadLength = kInitialReadLength;
    CICTypeIni catalogue;
    catalogue.ListIniNames();
    catalogue.SelectIni();
    catalogue.ReadChipTypeInfo();
    g_pICTypeIni = &catalogue;
    CreateFlowObject();
    const std::uint32_t changesBefore = MemoryChanges(*bench.chips);
    int opened = 0;
    {
        CParseArg parser;
        parser.SetProgramDirectory(bench.dir);
        if (parser.Parse_Arg_Normal(
                {"uafwtool", "-f", action, image, "-d", std::to_string(chip)}) != 1)
            std::abort();
        opened = parser.GetICInfo();
        UAFW_FUZZ_CHECK(opened == 0 || opened == 1);
        if (opened == 1) {
            UAFW_FUZZ_CHECK(g_pFlow != nullptr);
            const std::vector<std::uint8_t>& taken = g_pFlow->m_ImageRecord.m_image;
            UAFW_FUZZ_CHECK(std::equal(taken.begin(), taken.end(), bytes.begin(), bytes.end()));
        } else {
            parser.CloseResultFile();
            UAFW_FUZZ_CHECK(ReadText(bench.dir + "/Result.txt").ends_with("fail"));
            if (bytes.empty())
                UAFW_FUZZ_CHECK(g_ErrCode == kLoadFileFailId);
        }
        parser.CloseResultFile();
    }
    UAFW_FUZZ_CHECK(MemoryChanges(*bench.chips) == changesBefore);
    if (g_pFlow != nullptr)
        g_pFlow->DEV_CloseDevice();
    CCurrentDevice::Instance().Close();
    ReleaseFlowObject();
    g_pICTypeIni = nullptr;
    return 0;
}
