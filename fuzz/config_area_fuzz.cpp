// SPDX-License-Identifier: MIT
// The configuration area of an arbitrary firmware image as the flows read and patch it, under one
// of the built-in chip descriptions. Input: description choice, project type, settings bits, a
// serial-number length, the serial number, then the image. Properties:
// - locating, loading and checking the area and finding the cache-code end never read outside
//   the image, and what they report lies inside it;
// - the serial-number patch (both forms) either leaves the image unchanged or changes only the
//   reserved area and the tag, and the patched area holds exactly the new text;
// - the pre-download patch of an OTP image gives an image no longer than the OTP's block area,
//   or fails with "Save SN Fail" and leaves the image as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "config/EepromConfigInfo.h"
#include "config/FirmwareImage.h"
#include "config/ICTypeIni.h"
#include "config/Settings.h"
#include "fuzz/ConfigAreaChecks.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AppState.h"

namespace {

struct GlobalsGuard {
    CICTypeIni* catalogue = g_pICTypeIni;
    CIniFile* settings = g_pSettings;
    std::int32_t project = g_nProjectType;
    std::uint32_t readLength = g_dwReadLength;
    ~GlobalsGuard() {
        g_pICTypeIni = catalogue;
        g_pSettings = settings;
        g_nProjectType = project;
        g_dwReadLength = readLength;
    }
};

constexpr std::int32_t kProjects[] = {kProjectFlash, kProjectEeprom8, kProjectEeprom16,
                                      kProjectOtp};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    uafw::fuzz::InputReader in(data, size);
    const int description = in.Byte() % 6;
    const std::int32_t project = kProjects[in.Byte() % 4];
    const std::uint8_t bits = in.Byte();
    const std::string serial = in.Text(in.Byte() % 64);
    const auto rest = in.Rest();
    const std::vector<std::uint8_t> image(rest.begin(), rest.end());
    GlobalsGuard guard;

    static CICTypeIni catalogues[6];
    static bool loaded = false;
    if (!loaded) {
        for (int i = 0; i < 6; ++i)
            catalogues[i].LoadIniResource(2030 + i);
        loaded = true;
    }
    CIniFile settings;
    settings.LoadFromText(std::string("[Vorlo Config]\nSaveSN=1\nSN Address=") +
                          ((bits & 1) ? "1" : "0") + "\nSN Function=" + ((bits & 2) ? "1" : "0") +
                          "\n");
    g_pICTypeIni = &catalogues[description];
    g_pSettings = &settings;
    g_nProjectType = project;
    g_dwReadLength = (bits & 4) ? 0x4000 : kInitialReadLength;

    CEepromConfigInfo info;
    const auto offset = info.LocateConfigArea(image);
    UAFW_FUZZ_CHECK(!offset || *offset < image.size());
    g_nProjectType = project;
    info.LoadImageConfig(image);
    g_nProjectType = project;
    info.CheckImageConfig(image);
    g_nProjectType = project;
    std::uint32_t end = 0;
    if (info.FindCacheCodeEnd(image, end))
        UAFW_FUZZ_CHECK(end <= image.size());

    g_nProjectType = project;
    uafw::fuzz::CheckSerialPatch(image, serial, false);
    g_nProjectType = project;
    uafw::fuzz::CheckSerialPatch(image, serial, true);

    // The pre-download step on the image as a flow holds it.
    g_nProjectType = project;
    std::vector<std::uint8_t> held = image;
    CEepromConfigInfo pre;
    pre.AttachImage(&held);
    pre.m_strSerialNumber = serial;
    std::int32_t code = 0;
    if (pre.PreActionForAllInOne(code)) {
        if (project == kProjectOtp)
            UAFW_FUZZ_CHECK(held.size() <= 16224);
        else
            UAFW_FUZZ_CHECK(held.size() == image.size());
    } else {
        UAFW_FUZZ_CHECK(code == kSaveSnFailCode);
        UAFW_FUZZ_CHECK(held == image);
    }
    return 0;
}
