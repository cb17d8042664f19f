// SPDX-License-Identifier: MIT
#include "flow/DevFlow.h"

#include <array>
#include <cstdio>
#include <span>

#include "config/ICTypeIni.h"
#include "config/Settings.h"
#include "device/DeviceApi.h"
#include "device/DeviceOpenRefusal.h"
#include "flow/ConsoleOutput.h"
#include "flow/DeviceListView.h"
#include "flow/IdentityLists.h"
#include "platform/AppState.h"
#include "platform/MessageBox.h"
#include "platform/OperationLog.h"
#include "platform/ProgramPath.h"
#include "platform/UiLink.h"

// Null when no main window exists; every use in this file checks for null, so the flows also run
// without a device list box.
IDeviceListView* g_pDeviceListView = nullptr;

namespace {

constexpr std::uint32_t kChipIdAddress = 0xFE21;
// Keeps only the high nibble of each chip ID byte, so a read of 0x56 is recorded as 0x50.
constexpr std::uint8_t kChipIdMask = 0xF0;
// Where the eight version bytes of a firmware image lie: images of 64 KiB and more carry them at
// 0x100C, shorter ones at 0x11B.
constexpr std::size_t kLongImageLength = 0x10000;
constexpr std::size_t kVersionBytesLong = 0x100C;
constexpr std::size_t kVersionBytesShort = 0x11B;
constexpr std::size_t kVersionByteCount = 8;
// "CheckVIDPID_INI" value that asks for the list file instead of the built-in list.
constexpr std::int32_t kCheckListFile = 2;

// Output longer than 127 characters is cut, because snprintf stops at the 128-byte buffer and
// always terminates it.
std::string Format(const char* format, auto... args) {
    char text[128];
    std::snprintf(text, sizeof(text), format, args...);
    return text;
}

// Chip codes 8 and 9 name the same chip.
bool SameChipCode(std::uint8_t a, std::uint8_t b) {
    // 9 is folded to 8 before comparing, so (8, 9), (9, 8) and (9, 9) all match, while every other
    // pair of codes must be equal.
    const auto fold = [](std::uint8_t code) { return code == 9 ? std::uint8_t{8} : code; };
    return fold(a) == fold(b);
}

// "FFU_vvvv_pppp" from "VID_vvvv&PID_pppp&REV_rrrr": the REV tail cut before its last '&', "FFU"
// put in front, and every "VID" and "&PID" removed.
std::string FirmwareResourceName(const std::string& identity) {
    std::string name = identity;
    // Trace: "VID_1234&PID_5678&REV_0100" is cut to "VID_1234&PID_5678", prefixed to
    // "FFUVID_1234&PID_5678", then becomes "FFU_1234&PID_5678" and finally "FFU_1234_5678"; a text
    // without '&' is not cut.
    const std::size_t last = name.rfind('&');
    if (last != std::string::npos)
        name.resize(last);
    name = "FFU" + name;
    // After each erase the search starts again from the beginning, so every occurrence of the part
    // is removed.
    for (const char* part : {"VID", "&PID"}) {
        const std::string cut(part);
        for (std::size_t at = name.find(cut); at != std::string::npos; at = name.find(cut))
            name.erase(at, cut.size());
    }
    return name;
}

void ResetAutoRunEvent() {
    // The event is touched only when "AutoRun" is set and a list box exists; otherwise the call
    // does nothing.
    if (ReadSettingInt(0, "AutoRun") != 0 && g_pDeviceListView != nullptr)
        g_pDeviceListView->ResetAutoRunEvent();
}

void SetAutoRunEvent() {
    if (ReadSettingInt(0, "AutoRun") != 0 && g_pDeviceListView != nullptr)
        g_pDeviceListView->SetAutoRunEvent();
}

// Selects the chosen entry and makes its text the device-identity text.
void ShowChosenEntry(std::int32_t entry) {
    if (g_pDeviceListView == nullptr)
        return;
    g_pDeviceListView->SelectDeviceListItem(entry);
    // A negative entry, meaning the chosen device has no list-box item, clears the identity text
    // instead of reading an item.
    g_pDeviceListView->SetDeviceIdentityText(
        entry >= 0 ? g_pDeviceListView->DeviceListItemText(entry) : std::string());
}

}  // namespace

// The list file defaults to VidPidList.ini in the program's directory; SetVidPidListFile can
// change it.
CDevFlow::CDevFlow() : m_strVidPidListFile(uafw::ProgramDirectory() + "VidPidList.ini") {}

// ---- device data -------------------------------------------------------------------------------

void CDevFlow::ReadIdentity() {
    // Each value is printed as four uppercase hex digits, so VID 0x1234, PID 0xAB and REV 1 give
    // "VID_1234&PID_00AB&REV_0001".
    DA_GetIdsAndManufacturer(m_hDevice, m_wVid, m_wPid, m_wRev, m_strDevManufacturer);
    m_strDevVidPid = Format("VID_%04X&PID_%04X", m_wVid, m_wPid);
    m_strDevIdentity = Format("VID_%04X&PID_%04X&REV_%04X", m_wVid, m_wPid, m_wRev);
}

CDevFlow::DeviceIdentity CDevFlow::SaveIdentity() const {
    // The braced list fills DeviceIdentity in its declaration order, so adding or reordering a
    // field there must be matched here.
    return {m_wVid,           m_wPid,   m_wRev,  m_strDevManufacturer, m_strDevVidPid,
            m_strDevIdentity, m_dwPort, m_dwHub, m_byChipId1,          m_byChipId2};
}

void CDevFlow::RestoreIdentity(const DeviceIdentity& saved) {
    // Writes back every field SaveIdentity captured, so identity reads made on other candidates
    // after the snapshot leave no trace.
    m_wVid = saved.vid;
    m_wPid = saved.pid;
    m_wRev = saved.rev;
    m_strDevManufacturer = saved.manufacturer;
    m_strDevVidPid = saved.vidPid;
    m_strDevIdentity = saved.identity;
    m_dwPort = saved.port;
    m_dwHub = saved.hub;
    m_byChipId1 = saved.chipId1;
    m_byChipId2 = saved.chipId2;
}

void CDevFlow::ReadPortAndHub() {
    DA_GetPortAndHub(m_hDevice, m_dwPort, m_dwHub);
}

void CDevFlow::ReadChipIdBytes() {
    std::array<std::uint8_t, 2> id = {0xFF, 0xFF};
    // Resetting makes a failed read always yield 0xFF before masking, whatever ReadMem left in the
    // array.
    if (!ReadMem(kChipIdAddress, id))
        id = {0xFF, 0xFF};
    // Bytes 0x56 and 0xFF, for example, are recorded as 0x50 and 0xF0.
    m_byChipId1 = id[0] & kChipIdMask;
    m_byChipId2 = id[1] & kChipIdMask;
}

void CDevFlow::StoreDeviceInfo(std::uint32_t port, std::uint32_t hub) {
    m_dwStoredPort = port;
    m_dwStoredHub = hub;
    // The pair is kept in the flow for runs without a main window and is also handed to the main
    // window.
    SetUIDeviceInfo(static_cast<std::int32_t>(port), static_cast<std::int32_t>(hub));
}

void CDevFlow::StoredDeviceInfo(std::uint32_t& port, std::uint32_t& hub) const {
    port = m_dwStoredPort;
    hub = m_dwStoredHub;
    // When a list box exists, its pair overrides the flow's own copy.
    if (g_pDeviceListView != nullptr) {
        std::int32_t viewPort = 0;
        std::int32_t viewHub = 0;
        g_pDeviceListView->GetDeviceInfo(viewPort, viewHub);
        port = static_cast<std::uint32_t>(viewPort);
        hub = static_cast<std::uint32_t>(viewHub);
    }
}

void CDevFlow::ClearList() {
    m_nListItems = 0;
    if (g_pDeviceListView != nullptr)
        g_pDeviceListView->ClearDeviceList();
}

int CDevFlow::AddListItem(const std::string& identity) {
    if (g_pDeviceListView == nullptr)
        return -1;
    // The count grows only when a list box exists; DEV_GetDeviceListForAllInOne needs it above 0
    // to report success.
    ++m_nListItems;
    // This overwrites m_dwPort and m_dwHub with the open candidate's values, so the entry shows
    // where that device sits.
    ReadPortAndHub();
    return g_pDeviceListView->AddDeviceListEntry(identity, m_dwPort, m_dwHub);
}

void CDevFlow::CloseCandidate() {
    DA_Close();
    // Clearing the handle keeps the "already open" checks (m_hDevice != 0) from seeing a closed
    // device as open.
    m_hDevice = 0;
}

// ---- identity checks ---------------------------------------------------------------------------

bool CDevFlow::IsInBuiltinIdList(const std::string& identity) const {
    return uafw::IdentityInBuiltinList(uafw::BuiltinIdListText(), identity);
}

bool CDevFlow::IsInVidPidListFile(const std::string& identity) const {
    // A missing or unreadable file is reported to the operator in a message box and counts as not
    // listed; a file without a match fails silently.
    switch (uafw::IdentityInListFile(m_strVidPidListFile, identity)) {
        case uafw::ListFileResult::kMatch:
            return true;
        case uafw::ListFileResult::kMissing:
            uafw::ShowMessage(Format("%s does not exist", m_strVidPidListFile.c_str()));
            return false;
        case uafw::ListFileResult::kUnreadable:
            uafw::ShowMessage(Format("Fail to open file %s", m_strVidPidListFile.c_str()));
            return false;
        case uafw::ListFileResult::kNoMatch:
            break;
    }
    return false;
}

bool CDevFlow::IsSameVidPidAsImage() const {
    const std::string image = ImageVidPidText();
    // An empty device text never matches, even when the image's text is empty as well, as it is in
    // this base class.
    return !m_strDevVidPid.empty() && m_strDevVidPid == image;
}

bool CDevFlow::ListCheck(const std::string& identity) const {
    // "CheckVIDPID_INI" takes priority over "CheckVIDPID_BIN": value 2 uses the list file and any
    // other nonzero value uses the built-in list; when both are 0 every identity passes.
    const std::int32_t checkIni = ReadSettingInt(0, "CheckVIDPID_INI");
    if (checkIni != 0)
        return checkIni == kCheckListFile ? IsInVidPidListFile(identity)
                                          : IsInBuiltinIdList(identity);
    if (ReadSettingInt(0, "CheckVIDPID_BIN") != 0)
        return IsSameVidPidAsImage();
    return true;
}

// ---- production-line opens ---------------------------------------------------------------------

bool CDevFlow::ReportOpenRefusal() {
    // A device the system would not open is named with what happened to it: its identity was
    // never read, so it must not be blamed for a mismatch.
    const auto refusal = LastOpenRefusal();
    // No refusal was recorded since the last ClearOpenRefusal, so the caller reports its own
    // failure instead.
    if (!refusal)
        return false;
    g_ErrCode = static_cast<std::int32_t>(refusal->error);
    PostUIMessage(kMsgFailure, g_ErrCode, 0);
    uafw::PrintConsole(OpenRefusalText(*refusal) + "\n");
    return true;
}

int CDevFlow::DEV_OpenDeviceByICIni(std::uint32_t index) {
    LogScope scope("CDevFlow::DEV_OpenDeviceByICIni", false, uafw::kLogDevice);
    // A device that is already open counts as success and is not opened again.
    if (m_hDevice != 0)
        return 1;
    // No identity check is made here: the entry at `index` is taken as it is.
    const int opened = MP_OpenDevice(index);
    if (!opened) {
        PostUIMessage(kMsgDeviceState, kDetectDeviceFailCode, 0);
        return 0;
    }
    ReadPortAndHub();
    StoreDeviceInfo(m_dwPort, m_dwHub);
    ReadChipIdBytes();
    ReadIdentity();
    if (g_pICTypeIni != nullptr)
        g_pICTypeIni->ReadChipTypeInfo();
    PostUIMessage(kMsgDeviceOpened, 0, 0);
    // Returns MP_OpenDevice's own nonzero result, which need not be exactly 1.
    return opened;
}

int CDevFlow::DEV_OpenDeviceByVIDPID(std::uint32_t firstIndex) {
    LogScope scope("CDevFlow::DEV_OpenDeviceByVIDPID", false, uafw::kLogDevice);
    if (m_hDevice != 0)
        return 1;
    // Both settings are read once per search, so a "PortNo" learned below takes effect from the
    // next search on.
    const bool lockPort = ReadSettingInt(0, "LockPort") != 0;
    const auto portNo = static_cast<std::uint32_t>(ReadSettingInt(0, "PortNo"));

    // Clearing here means ReportOpenRefusal only sees refusals from this search.
    ClearOpenRefusal();
    const std::uint8_t count = DA_CountDevices();
    // A `firstIndex` at or beyond the count, including the case of no device at all, fails before
    // any device is opened.
    if (count <= firstIndex) {
        PostUIMessage(kMsgDeviceState, kDetectDeviceFailCode, 0);
        scope.Fail("%s", kNoDeviceText);
        uafw::PrintConsole(kNoDeviceText);
        PostUIMessage(kMsgDeviceOpened, 0, 0);
        g_ErrCode = kDetectDeviceFailCode;
        return 0;
    }

    bool accepted = false;
    // The loop stops at the first accepted device; every rejected candidate is closed, so only the
    // accepted one stays open.
    for (std::uint32_t index = firstIndex; index < count && !accepted; ++index) {
        if (!MP_OpenDevice(index))
            continue;
        ReadPortAndHub();
        StoreDeviceInfo(m_dwPort, m_dwHub);
        ReadIdentity();
        // Only the built-in list is checked here; the settings' list checks (ListCheck) are not
        // used on this path.
        if (IsInBuiltinIdList(m_strDevIdentity)) {
            if (!lockPort) {
                accepted = true;
            } else if (portNo == 0) {
                // The first accepted device teaches the port; it holds for the rest of the run.
                WriteSettingInt(static_cast<std::int32_t>(m_dwPort), "PortNo");
                accepted = true;
            } else {
                // With "PortNo" set to 3, for example, a listed device on port 5 is closed and the
                // search moves on.
                accepted = portNo == m_dwPort;
            }
        }
        if (!accepted)
            CloseCandidate();
    }

    // A refusal report replaces the mismatch report, and g_ErrCode then holds the refusal's code.
    if (!accepted && ReportOpenRefusal())
        return 0;
    if (!accepted) {
        PostUIMessage(kMsgFailure, kVidPidMismatchCode, 0);
        g_ErrCode = kVidPidMismatchCode;
        scope.Fail("%s", kMismatchText);
        uafw::PrintConsole(kMismatchText);
        return 0;
    }
    // The chip ID is read only from the accepted device, after the search has ended.
    ReadChipIdBytes();
    if (g_pICTypeIni != nullptr)
        g_pICTypeIni->ReadChipTypeInfo();
    PostUIMessage(kMsgDeviceOpened, 0, 0);
    g_ErrCode = 0;
    return 1;
}

// ---- main window lists -------------------------------------------------------------------------

bool CDevFlow::SelectDefaultDevice(std::uint8_t count, DeviceIdentity& chosenIdentity) {
    // When no check is set, the first device that opens is taken; otherwise it is the first one
    // that passes ListCheck.
    const bool checkSet =
        ReadSettingInt(0, "CheckVIDPID_INI") != 0 || ReadSettingInt(0, "CheckVIDPID_BIN") != 0;
    bool chosen = false;
    std::int32_t opened = 0;
    for (std::uint32_t index = 0; index < count; ++index) {
        if (!MP_OpenDevice(index))
            continue;
        ReadIdentity();
        // Every opened device in the built-in list gets an item, including those after the choice,
        // so the list box shows them all.
        const int item = IsInBuiltinIdList(m_strDevIdentity) ? AddListItem(m_strDevIdentity) : -1;
        if (!chosen) {
            bool take = !checkSet;
            if (checkSet) {
                // This is updated for each candidate until one passes, so it ends as 0 when
                // devices opened but none passed.
                m_nListCheck = ListCheck(m_strDevIdentity) ? 1 : 0;
                take = m_nListCheck != 0;
            }
            if (take) {
                // The candidate is taken up while it is still open, so its chip ID and image come
                // from that device.
                DEV_TakeUpDevice();
                ReadPortAndHub();
                StoreDeviceInfo(m_dwPort, m_dwHub);
                // `opened` counts only devices that opened: if entry 1 fails to open, entry 2 gets
                // ordinal 1.
                m_nSelOrdinal = opened;
                // The entry is the chosen device's own item; a device the list box does not show
                // has none, so no other device's text becomes the chosen identity.
                m_nSelEntry = item;
                // A snapshot is needed because ReadIdentity on later candidates overwrites the
                // identity fields.
                chosenIdentity = SaveIdentity();
                chosen = true;
            }
        }
        // Every candidate is closed, the chosen one included; it is found again later by its port
        // and hub.
        CloseCandidate();
        ++opened;
    }
    return chosen;
}

int CDevFlow::DEV_GetDefaultDeviceForAllInOne() {
    LogScope scope("CDevFlow::DEV_GetDefaultDeviceForAllInOne", false, uafw::kLogDevice);
    // An open device ends the call with success, leaving the list box untouched.
    if (m_hDevice != 0)
        return 1;
    ResetAutoRunEvent();
    const std::uint8_t count = DA_CountDevices();
    m_nSelOrdinal = -1;
    m_nSelEntry = -1;
    ClearList();

    DeviceIdentity chosenIdentity;
    const bool chosen = SelectDefaultDevice(count, chosenIdentity);
    // Puts back the chosen device's fields, which the later candidates overwrote.
    if (chosen)
        RestoreIdentity(chosenIdentity);
    if (!chosen) {
        PostUIMessage(kMsgDeviceState, kDetectDeviceFailCode, 0);
    } else {
        ShowChosenEntry(m_nSelEntry);
        PostUIMessage(kMsgDeviceState, kCheckDeviceInfoOkCode, 0);
    }
    SetAutoRunEvent();
    return chosen ? 1 : 0;
}

int CDevFlow::DEV_GetDeviceListForAllInOne(std::intptr_t argument) {
    LogScope scope("CDevFlow::DEV_GetDeviceListForAllInOne", false, uafw::kLogDevice);
    ResetAutoRunEvent();
    const std::uint8_t count = DA_CountDevices();
    m_nSelOrdinal = -1;
    ClearList();

    // First pass: the device on the remembered port and hub.
    std::uint32_t storedPort = 0;
    std::uint32_t storedHub = 0;
    StoredDeviceInfo(storedPort, storedHub);
    DeviceIdentity chosenIdentity;
    bool chosen = false;
    std::int32_t opened = 0;
    // Unlike the other operations, this one does not return early when a device is open.
    for (std::uint32_t index = 0; index < count; ++index) {
        if (!MP_OpenDevice(index))
            continue;
        ReadPortAndHub();
        ReadIdentity();
        const int item = IsInBuiltinIdList(m_strDevIdentity) ? AddListItem(m_strDevIdentity) : -1;
        // A device on the remembered pair is chosen even when it is not in the built-in list; its
        // entry is then -1.
        if (!chosen && m_dwPort == storedPort && m_dwHub == storedHub) {
            m_nSelOrdinal = opened;
            m_nSelEntry = item;
            DEV_TakeUpDevice();
            chosenIdentity = SaveIdentity();
            chosen = true;
        }
        CloseCandidate();
        SetAutoRunEvent();
        ++opened;
    }

    if (!chosen) {
        // Second pass with the default rules; the list box is rebuilt so that every device shows
        // once, and the stored pair ends as the chosen device's.
        StoreDeviceInfo(0, 0);
        ClearList();
        m_nSelEntry = -1;
        chosen = SelectDefaultDevice(count, chosenIdentity);
    }
    if (chosen)
        RestoreIdentity(chosenIdentity);

    // Success needs both a choice and at least one list-box item, so without a list box, or with
    // no opened device in the built-in list, the call fails even with a choice.
    if (chosen && m_nListItems > 0) {
        ShowChosenEntry(m_nSelEntry);
        PostUIMessage(kMsgDeviceState, kCheckDeviceInfoOkCode, argument);
        g_ErrCode = kCheckDeviceInfoOkCode;
        return 1;
    }
    PostUIMessage(kMsgDeviceState, kDetectDeviceFailCode, argument);
    g_ErrCode = kDetectDeviceFailCode;
    return 0;
}

int CDevFlow::DEV_GetDeviceListAfterReset() {
    LogScope scope("CDevFlow::DEV_GetDeviceListAfterReset", false, uafw::kLogDevice);
    // A device must have been chosen before; m_nSelOrdinal stays -1 until a list operation chooses
    // one.
    if (m_nSelOrdinal == -1) {
        PostUIMessage(kMsgDeviceState, kDetectDeviceFailCode, 0);
        return 0;
    }
    // Without a list box the target is empty, and no device can match.
    const std::string target =
        g_pDeviceListView != nullptr ? g_pDeviceListView->DeviceIdentityText() : std::string();
    std::uint32_t chosenPortNo = 0;
    std::uint32_t chosenHub = 0;
    StoredDeviceInfo(chosenPortNo, chosenHub);
    const std::uint8_t count = DA_CountDevices();
    std::int32_t opened = 0;
    for (std::uint32_t index = 0; index < count; ++index) {
        if (!MP_OpenDevice(index))
            continue;
        ReadIdentity();
        ReadPortAndHub();
        // Two chips of one identity are told apart by the port of the entry the operator chose.
        const bool chosenPort = (chosenPortNo == 0 && chosenHub == 0) ||
                                (m_dwPort == chosenPortNo && m_dwHub == chosenHub);
        if (!target.empty() && m_strDevIdentity == target && chosenPort) {
            m_nSelOrdinal = opened;
            StoreDeviceInfo(m_dwPort, m_dwHub);
            SetAutoRunEvent();
            DEV_TakeUpDevice();
            // The list check runs after take-up, on the identity that was just matched.
            m_nListCheck = ListCheck(m_strDevIdentity) ? 1 : 0;
            // The matched device is closed too; Dev_OpenDeviceForMultiCamera opens it again by its
            // port and hub.
            CloseCandidate();
            PostUIMessage(kMsgDeviceState, kCheckDeviceInfoOkCode, 0);
            g_ErrCode = kCheckDeviceInfoOkCode;
            return 1;
        }
        CloseCandidate();
        ++opened;
    }
    PostUIMessage(kMsgDeviceState, kDetectDeviceFailCode, 0);
    g_ErrCode = kDetectDeviceFailCode;
    return 0;
}

int CDevFlow::Dev_OpenDeviceForMultiCamera() {
    LogScope scope("CDevFlow::Dev_OpenDeviceForMultiCamera", false, uafw::kLogDevice);
    if (m_hDevice != 0)
        return 1;
    if (m_nSelOrdinal == -1) {
        PostUIMessage(kMsgDeviceState, kDetectDeviceFailCode, 0);
        return 0;
    }
    std::uint32_t storedPort = 0;
    std::uint32_t storedHub = 0;
    StoredDeviceInfo(storedPort, storedHub);
    const std::uint8_t count = DA_CountDevices();
    // The ordinal counts only devices that opened, so while the list is unchanged it never exceeds
    // the device's list index, and starting there cannot skip it.
    for (std::uint32_t index = static_cast<std::uint32_t>(m_nSelOrdinal); index < count; ++index) {
        if (!MP_OpenDevice(index))
            continue;
        ReadPortAndHub();
        // The match is by port and hub only; the found device stays open and its identity is read
        // again.
        if (m_dwPort == storedPort && m_dwHub == storedHub) {
            ReadIdentity();
            return 1;
        }
        CloseCandidate();
    }
    // Every candidate that did not match was closed; this failure posts no message and leaves
    // g_ErrCode unchanged.
    return 0;
}

int CDevFlow::DEV_CloseDevice() {
    LogScope scope("CDevFlow::DEV_CloseDevice", false, uafw::kLogDevice);
    // Close is called only for an open handle; the call returns 1 either way.
    if (m_hDevice != 0)
        DA_Close();
    m_hDevice = 0;
    return 1;
}

int CDevFlow::DEV_ReadDeviceInfo() {
    LogScope scope("CDevFlow::DEV_ReadDeviceInfo", false, uafw::kLogDevice);
    // Unlike the open operations, this one always reports success.
    MP_RefreshDeviceListInfo();
    PostUIMessage(kMsgDeviceState, 0, 0);
    g_ErrCode = 0;
    return 1;
}

// ---- taking a device up ------------------------------------------------------------------------

int CDevFlow::DEV_IdentifyChip(std::uint8_t id1, std::uint8_t id2) {
    LogScope scope("CDevFlow::DEV_IdentifyChip", false, uafw::kLogDevice);
    bool identified = false;
    for (int position = 0;; ++position) {
        // Every try starts from a fresh catalogue with its descriptions listed.
        delete g_pICTypeIni;
        g_pICTypeIni = new CICTypeIni();
        g_pICTypeIni->ListIniNames();
        if (position >= g_pICTypeIni->IniNameCount())
            break;
        // The first position whose description matches the two ID bytes wins.
        if (g_pICTypeIni->SelectIniByChipId(id1, id2, position)) {
            identified = true;
            break;
        }
    }
    if (!identified)
        return 0;
    std::vector<std::uint8_t>& image = m_ImageRecord.m_image;
    // An empty image or a failed preparation clears the image file name and counts as no match.
    if (image.empty() || !OpPrepare(image)) {
        m_ImageRecord.m_strImageFile.clear();
        return 0;
    }
    // With the base class's 0xFF, the codes match only when the description's code is also 0xFF.
    return SameChipCode(g_pICTypeIni->ChipCode(), PreparedImageChipCode()) ? 1 : 0;
}

void CDevFlow::TakeUpBuiltinImage() {
    std::int32_t id = 0;
    // The name comes from the device identity (for example "FFU_1234_5678"); without a catalogue,
    // or when the name is unknown, the default image is loaded.
    if (g_pICTypeIni != nullptr &&
        g_pICTypeIni->FirmwareIdByName(FirmwareResourceName(m_strDevIdentity), id))
        LoadImageResource(m_ImageRecord, id);
    else
        LoadDefaultImage(m_ImageRecord);
    // The loaded image becomes the flow's firmware image; the loader's slot is emptied.
    m_ImageRecord.m_image = std::move(m_ImageRecord.m_secondary);
    m_ImageRecord.m_secondary.clear();
}

std::optional<FirmwareVersionParts> CDevFlow::ImageVersionOf(std::span<const std::uint8_t> image) {
    // An image of 0x8000 bytes has its version read from 0x11B to 0x122; one of 0x20000 bytes has
    // it read from 0x100C to 0x1013.
    const std::size_t at = image.size() < kLongImageLength ? kVersionBytesShort : kVersionBytesLong;
    // An image shorter than 0x123 bytes fails; an image of 0x10000 bytes or more needs at least
    // 0x1014.
    if (image.size() < at + kVersionByteCount)
        return std::nullopt;
    const auto b = image.subspan(at, kVersionByteCount);
    FirmwareVersionParts version;
    // Bytes 12 34 56 78 9A BC DE F0 give the parts 1, 2, 0x34, 0x5678, 0x9ABC and 0xDEF0.
    version.parts = {static_cast<std::uint16_t>(b[0] >> 4),
                     static_cast<std::uint16_t>(b[0] & 0x0F),
                     b[1],
                     static_cast<std::uint16_t>(b[2] << 8 | b[3]),
                     static_cast<std::uint16_t>(b[4] << 8 | b[5]),
                     static_cast<std::uint16_t>(b[6] << 8 | b[7])};
    return version;
}

void CDevFlow::RecordImageVersion() {
    const auto version = ImageVersionOf(m_ImageRecord.m_image);
    if (!version) {
        // No image, or one too short to carry its version: there is no version to offer.
        m_imageVersion = {};
        m_strUpdateFwVersion.clear();
        return;
    }
    m_imageVersion = *version;
    const auto& p = m_imageVersion.parts;
    // The parts 1, 2, 0x34, 0x5678, 0x9ABC and 0xDEF0 give "Update FW
    // version:1.234.5678-9ABC.DEF0".
    m_strUpdateFwVersion =
        std::string(kUpdateFwVersionPrefix) +
        Format("%01X.%01X%02X.%04X-%04X.%04X", p[0], p[1], p[2], p[3], p[4], p[5]);
}

int CDevFlow::DEV_TakeUpDevice() {
    LogScope scope("CDevFlow::DEV_TakeUpDevice", false, uafw::kLogDevice);
    ReadChipIdBytes();
    // The identification result is ignored; take-up goes on and returns 1 either way.
    DEV_IdentifyChip(m_byChipId1, m_byChipId2);
    MP_RefreshDeviceListInfo();
    // The OTP space text is refreshed only for OTP projects, and otherwise keeps its earlier
    // value.
    if (g_nProjectType == kProjectOtp)
        m_strOtpSpace = OtpSpaceText();
    // The image name is looked up in the catalogue that DEV_IdentifyChip just rebuilt.
    TakeUpBuiltinImage();
    RecordImageVersion();
    // The new image is prepared again, because DEV_IdentifyChip prepared the image that was held
    // before this one.
    if (!m_ImageRecord.m_image.empty())
        OpPrepare(m_ImageRecord.m_image);
    DEV_ApplyResetSettings();
    return 1;
}

int CDevFlow::DEV_ApplyResetSettings() {
    LogScope scope("CDevFlow::DEV_ApplyResetSettings", false, uafw::kLogDevice);
    // With "ResetToCache" 0 and "Normal Reset" 0, kOptionRestart is cleared, kOptionAltReset is
    // added and the reset mode is 5; with a nonzero "Normal Reset" the mode is 6 and the alternate
    // flag is not added.
    std::uint32_t option = kDownloadOptionInitial;
    if (ReadSettingInt(1, "ResetToCache") == 0)
        option &= ~kOptionRestart;
    if (ReadSettingInt(1, "Normal Reset") == 0) {
        option |= kOptionAltReset;
        m_byResetMode = 5;
    } else {
        m_byResetMode = 6;
    }
    // Each call replaces the whole global option word instead of merging into it.
    g_dwDownloadOption = option;
    return 1;
}
