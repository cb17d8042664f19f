// SPDX-License-Identifier: MIT
// The device half of the command-line run: open the device, load and accept the image, run the
// action on the flow object and leave the verdict in Result.txt and burn_result.txt.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "app/ResultMessages.h"
#include "app/cli/ParseArg.h"
#include "config/Descriptor.h"
#include "config/EepromConfigInfo.h"
#include "config/FirmwareImage.h"
#include "config/ICTypeIni.h"
#include "config/Settings.h"
#include "device/CurrentDevice.h"
#include "device/DeviceDiscovery.h"
#include "device/DeviceOpenRefusal.h"
#include "flow/BootMemory.h"
#include "flow/DevFlow.h"
#include "flow/FlowFactory.h"
#include "flow/OtpSpace.h"
#include "platform/AppState.h"
#include "platform/OperationLog.h"
#include "platform/UiLink.h"
#include "platform/usb/UsbBackend.h"

namespace {

constexpr std::int32_t kLoadFileFailId = 41530;  // "Load File Data Fail!"
constexpr std::int32_t kNotSupportId = 41500;    // "Not Support!"
constexpr std::uint32_t kMinBuiltinImage = 0x10000;
constexpr std::size_t kMaxAreaBytes = 0x200000;
constexpr const char* kLoadFileFailText = "Load File Data Fail!\n";
constexpr std::int32_t kParseFileFailId = 41531;  // "Parse FW File Fail!"
constexpr const char* kParseFileFailText = "Parse FW File Fail!\n";
constexpr const char* kOtpEraseText = "An OTP cannot be erased\r\n";
// The version read of a chip that runs its ROM loader: there is no firmware to tell a version of.
constexpr const char* kNoFirmwareText = "no firmware (ROM loader)";
// The parts the ROM loader reports in the place of a firmware version ("B.BBB.BBBB-BBBB.BBBB").
constexpr std::array<std::uint16_t, 6> kRomLoaderVersion = {0x000B, 0x000B, 0x00BB,
                                                            0xBBBB, 0xBBBB, 0xBBBB};

// Memory-kind codes a configuration area may carry for the command line to accept it.
bool IsAcceptedMemoryKind(std::uint8_t kind) {
    switch (kind) {
        case 0x55:
        case 0x12:
        case 0x11:
        case 0x40:
        case 0x60:
            return true;
        default:
            return false;
    }
}

// The area header at `offset`, when six bytes are held there.
std::optional<uafw::CDescGlobal> HeaderAt(const std::vector<std::uint8_t>& image,
                                          std::size_t offset) {
    if (offset >= image.size())
        return std::nullopt;
    const std::size_t length = std::min(image.size() - offset, kMaxAreaBytes);
    uafw::CDescGlobal header;
    if (!header.Parse(std::span<const std::uint8_t>(image.data() + offset, length))) {
        return std::nullopt;
    }
    return header;
}

// The first area header in the image that carries the signature.
std::optional<uafw::CDescGlobal> SearchSignedHeader(const std::vector<std::uint8_t>& image) {
    for (std::size_t offset = 0; offset + uafw::CDescGlobal::kSize <= image.size(); ++offset) {
        if (image[offset + 1] != uafw::kAreaSignature)
            continue;
        auto header = HeaderAt(image, offset);
        if (header && header->HasSignature())
            return header;
    }
    return std::nullopt;
}

// The header of the image's configuration area, looked for at "ConfigAddress", when the command
// line accepts the area: signature 0xA5 and a known memory kind; nothing otherwise. An area without
// the signature there is searched for in the whole image. When the image is shorter than
// "ConfigAddress" the area is read from the image start; a signed area with an unknown kind there
// rejects the entry, since a search would only find the same area again.
std::optional<uafw::CDescGlobal> AcceptedArea(const std::vector<std::uint8_t>& image,
                                              std::uint32_t configAddress) {
    const std::size_t start = image.size() < configAddress ? 0 : configAddress;
    auto header = HeaderAt(image, start);
    if (!header || !header->HasSignature())
        header = SearchSignedHeader(image);
    if (header && header->HasSignature() && IsAcceptedMemoryKind(header->m_byMemoryKind))
        return header;
    return std::nullopt;
}

// "FFU_vvvv_pppp" from an identity text "VID_vvvv&PID_pppp&REV_rrrr": cut before the last "&",
// put "FFU" in front and remove every "VID" and every "&PID".
std::string BuiltinImageName(const std::string& identity) {
    const auto amp = identity.rfind('&');
    std::string name = "FFU" + (amp == std::string::npos ? identity : identity.substr(0, amp));
    for (const char* part : {"VID", "&PID"}) {
        const std::string cut(part);
        for (auto pos = name.find(cut); pos != std::string::npos; pos = name.find(cut)) {
            name.erase(pos, cut.size());
        }
    }
    return name;
}

}  // namespace

int CParseArg::GetICInfo() {
    LogScope scope("CParseArg::GetICInfo");
    OpenResultFile();
    m_nLogType = ReadSettingInt(0, "LogType");
    m_strChipLocation.clear();
    m_bChipGone = false;
    if (LoadICTypeIni() && g_pFlow != nullptr) {
        g_pFlow->DEV_ReadDeviceInfo();
        if (CZynCam* device = CCurrentDevice::Instance().Get())
            m_strChipLocation = device->Record().location;
        g_ErrCode = 0;
        return 1;
    }
    // A chip that left the bus while it was being opened is named as gone, not by whichever
    // check its absence made fail.
    if (CZynCam* device = CCurrentDevice::Instance().Get())
        m_strChipLocation = device->Record().location;
    else if (m_seenLocations.size() == 1)
        m_strChipLocation = m_seenLocations.front();
    NameVanishedChip();
    // The run failed: burn_result.txt gets its line with the failure, like every other run.
    CVerdictFiles files(&m_resultFile, m_nLogType != 0 ? BurnResultPath() : "");
    files.Commit(false, g_pFlow != nullptr ? g_pFlow->m_strDevManufacturer : "", g_ErrCode);
    m_nExitStatus = kExitFail;
    PrintFailureReason();
    PrintMsg("Get IC Info Fail\n");
    PrintPrompt();
    return 0;
}

bool CParseArg::OpenDevice() {
    if (g_pFlow == nullptr)
        return false;
    const auto first = static_cast<std::uint32_t>(std::max(m_nFirstDevPos, 0));
    if (ReadSettingInt(0, "CheckVIDPID_INI") != 0)
        return g_pFlow->DEV_OpenDeviceByVIDPID(first) != 0;
    ClearOpenRefusal();
    for (std::uint32_t position = first; position < first + 3; ++position) {
        if (g_pFlow->DEV_OpenDeviceByICIni(position))
            return true;
    }
    g_pFlow->ReportOpenRefusal();
    return false;
}

int CParseArg::LoadICTypeIni() {
    LogScope scope("CParseArg::LoadICTypeIni");
    if (m_bFileGiven && m_strFile.empty() && TakesImage()) {
        // An empty name (a script's unset variable) names no file that could be read: the run
        // fails before the device is opened, instead of taking the built-in image in its place.
        ReportImageLoadFailure();
        return 0;
    }
    NoteAttachedChips();
    if (!OpenDevice())
        return 0;
    switch (m_cAction) {
        case kActionVersion:
        case kActionDumpSpi:
            return 1;
        case kActionErase:
            // An image file after "-erase" names the memory to erase: an EEPROM image hands the
            // erase to the EEPROM flow. Without one the erase takes the memory the chip boots.
            if (m_strFile.empty()) {
                SelectBootMemoryForErase();
                return 1;
            }
            break;
        case kActionDumpOtp:
            g_nProjectType = kProjectOtp;
            RecreateFlowObject(kProjectOtp, g_nBusType);
            return 1;
        default:
            break;
    }
    bool fromFile = false;
    if (!LoadActionImage(fromFile))
        return 0;
    if (SelectChipTypeForImage())
        return 1;
    if (m_cAction == kActionErase) {
        // An image no chip description accepts names no memory: nothing is erased.
        PostUIMessage(0x414, kParseFileFailId, 0);
        scope.Fail("%s", kParseFileFailText);
        PrintMsg(kParseFileFailText);
        return 0;
    }
    return fromFile ? 1 : 0;
}

void CParseArg::SelectBootMemoryForErase() {
    // The erase works by the chip's description (dual-image chips, the special erase of others).
    SelectDescriptionOfChip();
    switch (FindBootMemory(*g_pFlow)) {
        case BootMemory::kEeprom8:
            g_nProjectType = kProjectEeprom8;
            break;
        case BootMemory::kEeprom16:
            g_nProjectType = kProjectEeprom16;
            break;
        case BootMemory::kOtp:
            g_nProjectType = kProjectOtp;
            break;
        case BootMemory::kFlash:
            return;
    }
    RecreateFlowObject(g_nProjectType, g_nBusType);
}

bool CParseArg::LoadActionImage(bool& fromFile) {
    LogScope scope("CParseArg::LoadICTypeIni");
    CImageRecord& record = g_pFlow->m_ImageRecord;
    record.m_strImageFile = m_strFile;
    record.m_image.clear();
    m_heldImage.Release();
    fromFile = m_bFileGiven;
    if (fromFile) {
        // A named image is the one the operator wants: when it cannot be read, nothing else is
        // written, verified or erased in its place. "-" names standard input.
        if (m_strFile == kStandardInputImageName) {
            if (ReadImageStream(stdin, record.m_image) && m_heldImage.Hold(record.m_image))
                return true;
        } else if (!m_strFile.empty() && LoadImageFile(record) && !record.m_image.empty()) {
            return true;
        }
        ReportImageLoadFailure();
        return false;
    }

    const std::string name = BuiltinImageName(g_pFlow->m_strDevIdentity);
    std::int32_t id = 0;
    if (g_pICTypeIni != nullptr && g_pICTypeIni->FirmwareIdByName(name, id)) {
        LoadImageResource(record, id);
    } else {
        // The default image must be the one of the attached chip, not of whichever description
        // start-up selected: select the description that identifies the chip first.
        SelectDescriptionOfChip();
        LoadDefaultImage(record);
    }
    record.m_image = std::move(record.m_secondary);
    record.m_secondary.clear();
    if (record.m_image.size() < kMinBuiltinImage) {
        PostUIMessage(0x414, kLoadFileFailId, 0);
        scope.Fail("%s", kLoadFileFailText);
        PrintMsg(kLoadFileFailText);
        return false;
    }
    // The verify and the OTP report read their image by name: the built-in image is handed to
    // them as a file of its own.
    if ((m_cAction == kActionVerify || m_cAction == kActionDetect) &&
        !m_heldImage.Hold(record.m_image)) {
        PostUIMessage(0x414, kLoadFileFailId, 0);
        PrintMsg(kLoadFileFailText);
        return false;
    }
    return true;
}

bool CParseArg::TakesImage() const {
    return m_cAction == kActionWrite || m_cAction == kActionVerify || m_cAction == kActionErase ||
           m_cAction == kActionDetect;
}

void CParseArg::ReportImageLoadFailure() {
    LogScope scope("CParseArg::LoadICTypeIni");
    std::fprintf(stderr, "uafwtool: cannot read the image '%s'\n", m_strFile.c_str());
    g_ErrCode = kLoadFileFailId;
    PostUIMessage(0x414, kLoadFileFailId, 0);
    scope.Fail("%s", kLoadFileFailText);
    PrintMsg(kLoadFileFailText);
}

void CParseArg::NoteAttachedChips() {
    m_seenLocations.clear();
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    if (backend == nullptr)
        return;
    for (const uafw::usb::UsbDeviceInfo& info : backend->Enumerate()) {
        if (PortFilter().empty() || info.locationPath == PortFilter())
            m_seenLocations.push_back(info.locationPath);
    }
}

bool CParseArg::ChipGone() const {
    if (m_strChipLocation.empty())
        return false;
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    if (backend == nullptr)
        return false;
    backend->Rescan();
    for (const uafw::usb::UsbDeviceInfo& info : backend->Enumerate()) {
        if (info.locationPath == m_strChipLocation)
            return false;
    }
    return true;
}

void CParseArg::NameVanishedChip() {
    m_bChipGone = ChipGone();
    if (!m_bChipGone)
        return;
    LogScope scope("CParseArg::NameVanishedChip");
    scope.Fail("the chip on %s left the bus: %s\n", m_strChipLocation.c_str(), kNoUsbAudioText);
    PrintMsg(std::string(kNoUsbAudioText) + "\n");
}

bool CParseArg::SelectDescriptionOfChip() {
    if (g_pICTypeIni == nullptr)
        return false;
    for (int position = 0; position < g_pICTypeIni->IniNameCount(); ++position) {
        if (g_pICTypeIni->SelectIniByChipId(g_pFlow->m_byChipId1, g_pFlow->m_byChipId2, position))
            return true;
    }
    return false;
}

bool CParseArg::SelectChipTypeForImage() {
    if (g_pICTypeIni == nullptr)
        return false;
    const std::uint8_t id1 = g_pFlow->m_byChipId1;
    const std::uint8_t id2 = g_pFlow->m_byChipId2;
    const int entries = g_pICTypeIni->IniNameCount();
    for (int position = 0; position < entries; ++position) {
        if (!g_pICTypeIni->SelectIniByChipId(id1, id2, position))
            continue;
        std::int32_t configAddress = 0;
        g_pICTypeIni->GetVendorValue("ConfigAddress", configAddress);
        g_pICTypeIni->ReadChipTypeInfo();
        const std::vector<std::uint8_t>& image = g_pFlow->m_ImageRecord.m_image;
        const auto area = AcceptedArea(image, static_cast<std::uint32_t>(configAddress));
        if (!area)
            continue;
        if (!g_pFlow->OpPrepare(image))
            continue;
        // The accepted area names the memory the image is for, also where the prepare step does
        // not read the area (a configuration-only EEPROM image shorter than "ConfigAddress").
        CEepromConfigInfo::ApplyConfigHeader(*area);
        if (g_nProjectType != kProjectFlash) {
            // The image is for another memory kind: its flow takes over the open device, the
            // image file name and the image bytes, and prepares the image again.
            std::vector<std::uint8_t> bytes = image;
            if (RecreateFlowObject(g_nProjectType, g_nBusType) == nullptr)
                return false;
            g_pFlow->m_ImageRecord.m_image = std::move(bytes);
            g_pFlow->OpPrepare(g_pFlow->m_ImageRecord.m_image);
        }
        return true;
    }
    return false;
}

int CParseArg::Excute_Arg() {
    LogScope scope("CParseArg::Excute_Arg");
    if (g_pFlow != nullptr)
        g_pFlow->DEV_ApplyResetSettings();
    m_nLogType = ReadSettingInt(0, "LogType");
    // The verdict is decided once, with every verdict file known to be writable, and then
    // written into every file alike.
    CVerdictFiles files(&m_resultFile, m_nLogType != 0 ? BurnResultPath() : "");
    m_pVerdictFiles = &files;
    const int actionPassed = Excute_Arg_Normal();
    m_pVerdictFiles = nullptr;
    const std::string manufacturer = g_pFlow != nullptr ? g_pFlow->m_strDevManufacturer : "";
    const bool pass = files.Commit(actionPassed != 0, manufacturer, g_ErrCode);
    m_nExitStatus = pass ? kExitPass : kExitFail;
    return pass ? 1 : 0;
}

bool CParseArg::VerdictFilesReady() {
    return m_pVerdictFiles == nullptr || m_pVerdictFiles->Prepare();
}

int CParseArg::Excute_Arg_Normal() {
    LogScope scope("CParseArg::Excute_Arg_Normal");
    struct ActionTexts {
        char code;
        const char* begin;
        const char* pass;
        const char* fail;
    };
    static constexpr std::array<ActionTexts, 5> kTexts{{
        {kActionErase, "Begin to Erase!\r\n", "Erase pass!\r\n", "Erase fail!\r\n"},
        {kActionVerify, "Begin to Verify fw!\r\n", "Verify fw pass!\r\n", "Verify fw fail!\r\n"},
        {kActionWrite, "Begin to Write fw!\r\n", "Write fw pass!\r\n", "Write fw fail!\r\n"},
        {kActionDumpOtp, "Begin to Dump OTP!\r\n", "Dump OTP pass!\r\n", "Dump OTP fail!\r\n"},
        {kActionDumpSpi, "Begin to Dump SPI!\r\n", "Dump SPI pass!\r\n", "Dump SPI fail!\r\n"},
    }};

    if (m_cAction == kActionVersion) {
        PrintMsg("Begin to Get FW Ver!\r\n");
        // A chip that runs its ROM loader runs no firmware: its status block holds the loader's
        // placeholder, not a version.
        const bool romLoader =
            g_pFlow != nullptr &&
            (g_pFlow->m_byRomMode != 0 || g_pFlow->m_deviceVersion.parts == kRomLoaderVersion);
        const std::string version = g_pFlow == nullptr ? "N/A"
                                    : romLoader        ? kNoFirmwareText
                                                       : g_pFlow->m_strFwVersion;
        char line[300];
        std::snprintf(line, sizeof line, "Current FW Version: %s!\r\n", version.c_str());
        PrintMsg(line);
        if (romLoader)
            std::fprintf(stderr, "uafwtool: the chip runs no firmware (ROM loader)\n");
        // The version passes when it came from the firmware's status block.
        int result =
            g_pFlow != nullptr && g_pFlow->DeviceOpen() && g_pFlow->m_bStatusRead && !romLoader ? 1
                                                                                                : 0;
        if (!result) {
            NameVanishedChip();
        } else if (!VerdictFilesReady()) {
            g_ErrCode = kUnwrittenVerdictFileCode;
            result = 0;
        }
        PrintPrompt();
        return result;
    }
    const auto texts = std::find_if(kTexts.begin(), kTexts.end(),
                                    [this](const ActionTexts& t) { return t.code == m_cAction; });
    if (texts != kTexts.end())
        PrintMsg(texts->begin);
    // A flow that returns success but leaves a failure code behind did not pass.
    int result = RunDeviceCommand() && g_ErrCode == 0 ? 1 : 0;
    if (!result) {
        NameVanishedChip();
        PrintFailureReason();
    } else if (!VerdictFilesReady()) {
        // The action passed but its verdict cannot be recorded: not a pass for the line.
        g_ErrCode = kUnwrittenVerdictFileCode;
        result = 0;
    }
    if (m_cAction == kActionDetect) {
        if (result) {
            PrintMsg("Begin to Check OTP Status!\r\n");
            PrintMsg(m_strOtpReport + "\r\n");
        }
        PrintPrompt();
        return result;
    }
    if (texts != kTexts.end())
        PrintMsg(result ? texts->pass : texts->fail);
    PrintPrompt();
    return result;
}

void CParseArg::PrintFailureReason() const {
    // Standard output and Result.txt keep their fixed texts; the reason goes to standard error,
    // so that an operator knows what to fix. A chip that left the bus is named as gone, not by
    // the check its absence made fail.
    if (m_bChipGone) {
        std::fprintf(stderr, "uafwtool: %s: the chip on %s left the bus\n", kNoUsbAudioText,
                     m_strChipLocation.c_str());
        return;
    }
    const auto refusal = LastOpenRefusal();
    if (refusal && g_ErrCode == static_cast<std::int32_t>(refusal->error)) {
        std::fprintf(stderr, "uafwtool: %s\n", OpenRefusalText(*refusal).c_str());
        return;
    }
    const std::string text = ResultMessageText(g_ErrCode);
    if (text.empty())
        return;
    std::fprintf(stderr, "uafwtool: %s (%d)\n", text.c_str(), static_cast<int>(g_ErrCode));
    // The operation log (and with "Debug Log" DebugLog.txt) keeps the reason too.
    LogScope scope("CParseArg::PrintFailureReason");
    scope.Fail("%s (%d)\n", text.c_str(), static_cast<int>(g_ErrCode));
}

int CParseArg::RunDeviceCommand() {
    g_ErrCode = 0;
    if (g_pFlow == nullptr) {
        g_ErrCode = kNotSupportId;
        return 0;
    }
    switch (m_cAction) {
        case kActionWrite:
            // The flow object may have been made anew for the image's memory: the serial number
            // goes to the one that writes.
            g_pFlow->m_strSerialNumber = m_strSerial;
            return g_pFlow->OpSilentWrite(FlowImagePath());
        case kActionVerify:
            return g_pFlow->OpSilentVerify(FlowImagePath());
        case kActionErase:
            if (g_nProjectType == kProjectOtp) {
                // Programmed OTP bits cannot be cleared: there is nothing an erase could do.
                PrintMsg(kOtpEraseText);
                g_ErrCode = kNotSupportId;
                return 0;
            }
            return g_pFlow->OpEraseWithRestart(1);
        case kActionDumpSpi:
            g_dwReadLength = m_dwReadLength;
            return g_pFlow->OpReadToBinFile(m_strFile);
        case kActionDumpOtp:
            return g_pFlow->OpReadToBinFile(m_strFile);
        case kActionDetect:
            return OtpUsageReport(m_strOtpReport);
        default:
            g_ErrCode = kNotSupportId;
            return 0;
    }
}

int CParseArg::OtpUsageReport(std::string& report) {
    report.clear();
    CImageRecord& record = g_pFlow->m_ImageRecord;
    record.m_strImageFile = FlowImagePath();
    if (!LoadImageFile(record)) {
        g_ErrCode = kLoadFileFailId;
        return 0;
    }
    const COtpSpace space = COtpSpace::Query(*g_pFlow);
    g_pFlow->m_iOtpUsedSize = static_cast<std::int32_t>(space.used);
    char text[160];
    std::snprintf(text, sizeof text,
                  "Used OTP Space: %0.2f KB\nFree OTP Space: %0.2f KB\nRemaining Programmable "
                  "Times: %d.",
                  static_cast<double>(space.UsedKB()), static_cast<double>(space.FreeKB()),
                  static_cast<int>(space.RemainingTimes(COtpDownloadNeed::Of(record.m_image))));
    report = text;
    return 1;
}
