// SPDX-License-Identifier: MIT
// A chip description (and the settings, which are read the same way) from arbitrary text, as
// the catalogue and the configuration-area code read it. Input: two identification register
// values, a serial-number length, then the description text. Properties:
// - the chip-ID match takes exactly a register section whose two registers match, and stores its
//   chip code; no match leaves the catalogue's values unchanged;
// - a default image id, when given, is the id of that image name in the catalogue's table;
// - a vendor value is reported present exactly when the entry exists, and reads as ParseInt;
// - a setting reads as the text's value, or the default when the key is missing;
// - the description's layout values (any numbers at all) never let the area locate or the
//   serial-number patch of a built-in image reach outside the image; a patch that passes keeps
//   everything outside the reserved area (checked by CheckSerialPatch).
#include <cstdint>
#include <string>
#include <vector>

#include "config/EepromConfigInfo.h"
#include "config/ICTypeIni.h"
#include "config/Settings.h"
#include "fuzz/ConfigAreaChecks.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AppState.h"
#include "platform/Resources.h"

namespace {

constexpr std::int32_t kBuiltInImageId = 3023;

const std::vector<std::uint8_t>& BuiltInImage() {
    static const std::vector<std::uint8_t> image = [] {
        const auto resource = uafw::FindResource("BINARY", kBuiltInImageId);
        return resource ? std::vector<std::uint8_t>(resource->begin(), resource->end())
                        : std::vector<std::uint8_t>();
    }();
    return image;
}

// Restores the process-wide state the target changes.
struct GlobalsGuard {
    CICTypeIni* catalogue = g_pICTypeIni;
    CIniFile* settings = g_pSettings;
    std::int32_t bus = g_nBusType;
    std::int32_t project = g_nProjectType;
    ~GlobalsGuard() {
        g_pICTypeIni = catalogue;
        g_pSettings = settings;
        g_nBusType = bus;
        g_nProjectType = project;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    uafw::fuzz::InputReader in(data, size);
    const std::uint8_t reg1 = in.Byte();
    const std::uint8_t reg2 = in.Byte();
    const std::size_t serialLength = in.Byte() % 64;
    const auto rest = in.Rest();
    const std::string text(rest.begin(), rest.end());
    GlobalsGuard guard;

    CICTypeIni catalogue;
    catalogue.LoadFromText(text);
    catalogue.ListIniNames();

    // Chip-ID match against an independent scan of the register sections.
    bool expectMatch = false;
    std::uint8_t expectCode = 0;
    for (int n = 0; n < 16 && !expectMatch; ++n) {
        const int si = catalogue.SectionIndex(CICTypeIni::RegisterSectionName(n));
        if (si < 0)
            continue;
        if ((catalogue.GetInt(si, "ICRegister1", 0) & 0xFF) == reg1 &&
            (catalogue.GetInt(si, "ICRegister2", 0) & 0xFF) == reg2) {
            expectMatch = true;
            expectCode = static_cast<std::uint8_t>(catalogue.GetInt(si, "ChipInfo", 0) & 0xFF);
        }
    }
    const bool matched = catalogue.MatchChipId(reg1, reg2);
    UAFW_FUZZ_CHECK(matched == expectMatch);
    if (matched) {
        UAFW_FUZZ_CHECK(catalogue.Register1() == reg1 && catalogue.Register2() == reg2);
        UAFW_FUZZ_CHECK(catalogue.ChipCode() == expectCode);
    } else {
        UAFW_FUZZ_CHECK(catalogue.Register1() == 0xFF && catalogue.Register2() == 0xFF);
        UAFW_FUZZ_CHECK(catalogue.ChipCode() == 0);
    }

    catalogue.ReadChipTypeInfo();
    UAFW_FUZZ_CHECK(catalogue.ChipName() == catalogue.GetString("Vorlo Config", "Ic Name", ""));
    std::int32_t id = -1;
    if (catalogue.DefaultFirmwareId(id)) {
        const auto& table = catalogue.FirmwareResources();
        const auto entry = table.find(catalogue.GetString("Vorlo Config", "Def Bin", ""));
        UAFW_FUZZ_CHECK(entry != table.end() && entry->second == id);
    } else {
        UAFW_FUZZ_CHECK(id == 0);
    }
    for (const char* key : {"ConfigAddress", "ConfigSize", "TagAddress", "FlashSize"}) {
        std::int32_t value = 1;
        const bool present = catalogue.GetVendorValue(key, value);
        const int si = catalogue.SectionIndex("Vendor Info M1");
        UAFW_FUZZ_CHECK(present == (catalogue.EntryIndex(si, key) >= 0));
        UAFW_FUZZ_CHECK(value ==
                        (present ? CIniFile::ParseInt(catalogue.GetString(si, key, "")) : 0));
    }

    // The same text as the settings.
    g_pSettings = &catalogue;
    for (const char* key : {"SaveSN", "SN Address", "SN Function", "Wait Time", "Lib Type"}) {
        const int si = catalogue.SectionIndex(kSettingsSection);
        const bool present = catalogue.EntryIndex(si, key) >= 0;
        const std::int32_t expect =
            present ? CIniFile::ParseInt(catalogue.GetString(si, key, "")) : -12345;
        UAFW_FUZZ_CHECK(ReadSettingInt(-12345, key) == expect);
        UAFW_FUZZ_CHECK(ReadSettingText(key, "\x01") ==
                        (present ? catalogue.GetString(si, key, "") : std::string("\x01")));
    }

    // The description's layout applied to a built-in image.
    g_pICTypeIni = &catalogue;
    g_nProjectType = kProjectFlash;
    const std::vector<std::uint8_t>& image = BuiltInImage();
    if (image.empty())
        return 0;
    CEepromConfigInfo info;
    const auto offset = info.LocateConfigArea(image);
    UAFW_FUZZ_CHECK(!offset || *offset < image.size());
    g_nProjectType = kProjectFlash;
    const std::string serial(serialLength, static_cast<char>('0' + serialLength % 10));
    uafw::fuzz::CheckSerialPatch(image, serial, false);
    uafw::fuzz::CheckSerialPatch(image, serial, true);
    return 0;
}
