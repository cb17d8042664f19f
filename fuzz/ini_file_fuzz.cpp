// SPDX-License-Identifier: MIT
// The INI files the program reads from disk: chip descriptions in the current directory (the
// "Ini Type" 1 catalogue: listed, selected and matched by chip ID) and the accepted-identity list
// file VidPidList.ini. Input: the two chip-ID bytes, then the description file's bytes up to a
// zero byte, then the identity list file's bytes up to the next zero byte, then the identity.
// Properties:
// - a file read from disk gives what the same bytes give as text: the same answer and the same
//   sections, entries, values and notes;
// - the catalogue lists the description files of the directory (not config.ini, not a
//   directory named like one) and selects one; selected by chip ID it holds that file's
//   contents, and it matches exactly when one of its register sections names the two bytes,
//   with that section's chip code;
// - the identity list file matches exactly when one of its lines, without surrounding blanks,
//   holds "REV" and lies in the identity (ignoring case); a missing file and a directory are
//   told apart from both.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "config/ICTypeIni.h"
#include "config/IniFile.h"
#include "flow/IdentityLists.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AppState.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory holding the description files; removed when the process ends.
const std::string& ScratchDir() {
    static const std::string dir = [] {
        std::string d = uafw::fuzz::MakeScratchDir("inifile");
        // A directory named like a description, and the identity list's own folder.
        fs::create_directories(d + "/folder.ini");
        fs::create_directories(d + "/lists/folder.ini");
        return d;
    }();
    return dir;
}

void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Whether the two documents hold the same sections, entries, values and notes.
bool SameDocument(const CIniFile& a, const CIniFile& b) {
    if (a.SectionCount() != b.SectionCount() || a.FileNotes() != b.FileNotes())
        return false;
    for (int s = 0; s < a.SectionCount(); ++s) {
        if (a.SectionName(s) != b.SectionName(s) || a.EntryCount(s) != b.EntryCount(s) ||
            a.SectionNotes(s) != b.SectionNotes(s))
            return false;
        for (int e = 0; e < a.EntryCount(s); ++e) {
            const std::string_view name = a.EntryName(s, e);
            if (name != b.EntryName(s, e) || a.GetString(s, name, "") != b.GetString(s, name, ""))
                return false;
        }
    }
    return true;
}

// The chip code of the first register section (00..0F) that names the two bytes, or -1.
int ExpectedChipCode(const CIniFile& doc, std::uint8_t reg1, std::uint8_t reg2) {
    for (int n = 0; n < 16; ++n) {
        const int si = doc.SectionIndex(CICTypeIni::RegisterSectionName(n));
        if (si < 0)
            continue;
        if ((doc.GetInt(si, "ICRegister1", 0) & 0xFF) == reg1 &&
            (doc.GetInt(si, "ICRegister2", 0) & 0xFF) == reg2)
            return doc.GetInt(si, "ChipInfo", 0) & 0xFF;
    }
    return -1;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ListMatches(std::span<const std::uint8_t> list, const std::string& identity) {
    const std::string text(list.begin(), list.end());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        if (!line.empty() && Lower(line).find("rev") != std::string::npos &&
            Lower(identity).find(Lower(line)) != std::string::npos)
            return true;
    }
    return false;
}

// Runs `what` with the scratch directory as the current directory.
template <typename F>
void InScratchDir(F what) {
    std::error_code ec;
    const fs::path previous = fs::current_path(ec);
    fs::current_path(ScratchDir());
    what();
    fs::current_path(previous, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = ScratchDir();
    uafw::fuzz::InputReader in(data, size);
    const std::uint8_t reg1 = in.Byte();
    const std::uint8_t reg2 = in.Byte();
    const auto rest = in.Rest();
    const auto cut1 = std::find(rest.begin(), rest.end(), 0);
    const std::span<const std::uint8_t> description(rest.begin(), cut1);
    const auto after1 = cut1 == rest.end() ? rest.end() : cut1 + 1;
    const auto cut2 = std::find(after1, rest.end(), 0);
    const std::span<const std::uint8_t> list(after1, cut2);
    const std::string identity(cut2 == rest.end() ? rest.end() : cut2 + 1, rest.end());

    // The description: from disk as from text.
    const std::string path = dir + "/Chip.INI";
    WriteFile(path, description);
    WriteFile(dir + "/config.ini", description);
    CIniFile fromFile;
    fromFile.SetFilePath(path);
    const bool fileRead = fromFile.LoadFromFile();
    CIniFile fromText;
    const bool textRead = fromText.LoadFromText(
        std::string_view(reinterpret_cast<const char*>(description.data()), description.size()));
    UAFW_FUZZ_CHECK(fileRead == textRead);
    UAFW_FUZZ_CHECK(SameDocument(fromFile, fromText));

    // The catalogue of description files.
    const std::int32_t savedIniType = g_nIniType;
    const std::int32_t savedBus = g_nBusType;
    g_nIniType = 1;
    InScratchDir([&] {
        CICTypeIni catalogue;
        catalogue.ListIniNames();
        UAFW_FUZZ_CHECK(catalogue.IniNameCount() == 1 && catalogue.IniName(0) == "Chip.INI");
        UAFW_FUZZ_CHECK(catalogue.IniName(1).empty() && catalogue.IniName(-1).empty());
        catalogue.SelectIni();
        UAFW_FUZZ_CHECK(SameDocument(catalogue, fromText));
        const bool matched = catalogue.SelectIniByChipId(reg1, reg2, 0);
        UAFW_FUZZ_CHECK(SameDocument(catalogue, fromText));
        const int code = ExpectedChipCode(fromText, reg1, reg2);
        UAFW_FUZZ_CHECK(matched == (code >= 0));
        if (matched)
            UAFW_FUZZ_CHECK(catalogue.ChipCode() == code);
        // A position past the list selects nothing.
        UAFW_FUZZ_CHECK(!catalogue.SelectIniByChipId(reg1, reg2, 1));
        UAFW_FUZZ_CHECK(catalogue.SectionCount() == 0);
        catalogue.SelectIniByChipId(reg1, reg2, 0);
        catalogue.ReadChipTypeInfo();
        UAFW_FUZZ_CHECK(catalogue.ChipName() == fromText.GetString("Vorlo Config", "Ic Name", ""));
        std::int32_t value = 0;
        UAFW_FUZZ_CHECK(
            catalogue.GetVendorValue("ConfigAddress", value) ==
            (fromText.EntryIndex(fromText.SectionIndex("Vendor Info M1"), "ConfigAddress") >= 0));
        UAFW_FUZZ_CHECK(value == fromText.GetInt("Vendor Info M1", "ConfigAddress", 0));
        std::int32_t id = -1;
        if (!catalogue.DefaultFirmwareId(id))
            UAFW_FUZZ_CHECK(id == 0);
    });
    g_nIniType = savedIniType;
    g_nBusType = savedBus;

    // The identity list file.
    const std::string listPath = dir + "/lists/VidPidList.ini";
    WriteFile(listPath, list);
    const uafw::ListFileResult found = uafw::IdentityInListFile(listPath, identity);
    UAFW_FUZZ_CHECK(found == (ListMatches(list, identity) ? uafw::ListFileResult::kMatch
                                                          : uafw::ListFileResult::kNoMatch));
    UAFW_FUZZ_CHECK(uafw::IdentityInListFile(dir + "/lists/missing.ini", identity) ==
                    uafw::ListFileResult::kMissing);
    UAFW_FUZZ_CHECK(uafw::IdentityInListFile(dir + "/lists/folder.ini", identity) ==
                    uafw::ListFileResult::kUnreadable);
    return 0;
}
