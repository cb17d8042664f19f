// SPDX-License-Identifier: MIT
#include "app/cli/CommandLineHistory.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/ResultMessages.h"
#include "app/history/HistoryRun.h"
#include "app/history/ImageDigest.h"
#include "config/ICTypeIni.h"
#include "flow/DevFlow.h"
#include "flow/FlowFactory.h"
#include "platform/AppState.h"
#include "platform/usb/UsbBackend.h"

namespace {

// Gives the record's action name. Any code not listed gives an empty name.
const char* ActionName(char action) {
    switch (action) {
        case CParseArg::kActionWrite:
            return "write";
        case CParseArg::kActionVerify:
            return "verify";
        case CParseArg::kActionErase:
            return "erase";
        case CParseArg::kActionVersion:
            return "version";
        case CParseArg::kActionDetect:
            return "detect";
        case CParseArg::kActionDumpOtp:
            return "dumpotp";
        case CParseArg::kActionDumpSpi:
            return "dumpspi";
        default:
            return "";
    }
}

// The actions whose file argument is an image the chip is compared with or receives.
bool ImageAction(char action) {
    // Erase and detect count too, so their file argument is also hashed and its version recorded.
    return action == CParseArg::kActionWrite || action == CParseArg::kActionVerify ||
           action == CParseArg::kActionErase || action == CParseArg::kActionDetect;
}

// The version text of the flow's image, without its prefix.
std::string ImageVersion() {
    // RecordImageVersion runs first so that m_strUpdateFwVersion describes the flow's current
    // image. The prefix is removed only where it starts the text.
    g_pFlow->RecordImageVersion();
    std::string version = g_pFlow->m_strUpdateFwVersion;
    const std::string prefix = kUpdateFwVersionPrefix;
    if (version.rfind(prefix, 0) == 0)
        version.erase(0, prefix.size());
    return version;
}

// The attached device the flow opened: the one on the port of "-port", else the first with the
// opened identity.
bool FindOpenedDevice(const std::string& port, const std::string& identity,
                      uafw::usb::UsbDeviceInfo& found, uafw::usb::UsbOsIdentity& os) {
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    if (backend == nullptr)
        return false;
    for (const uafw::usb::UsbDeviceInfo& info : backend->Enumerate()) {
        // Builds the identity as four-digit uppercase hex. Vendor 0x1d6b, product 2, revision
        // 0x0100 give "VID_1D6B&PID_0002&REV_0100", which fits easily in 48 bytes.
        char text[48];
        std::snprintf(text, sizeof text, "VID_%04X&PID_%04X&REV_%04X", info.vendorId,
                      info.productId, info.bcdDevice);
        // With "-port" given, only the location path is compared and the identity is ignored. The
        // first match ends the search, and the result of OsIdentity becomes the return value.
        if (port.empty() ? identity == text : info.locationPath == port) {
            found = info;
            return backend->OsIdentity(info.nodeId, os);
        }
    }
    return false;
}

}  // namespace

void CCommandLineHistory::Warn(const std::string& message) const {
    if (!message.empty())
        std::fprintf(stderr, "uafwtool: %s\n", message.c_str());
}

bool CCommandLineHistory::Start(CParseArg& parse) {
    // Set before anything can fail, so DeviceKnown and Finish act on this record whatever Start
    // returns.
    m_bStarted = true;
    HistoryRecord& record = m_run.Record();
    record.port = parse.PortPath();
    record.action = ActionName(parse.ActionCode());
    const char* sim = std::getenv("UAFW_SIM");
    // An empty UAFW_SIM is recorded as real hardware, as the backend choice treats it.
    record.virtualChip = sim != nullptr && *sim != '\0';
    if (ImageAction(parse.ActionCode()) && !parse.FileArgument().empty()) {
        std::error_code ec;
        // When the absolute path cannot be formed, the argument's own text is recorded. The hash
        // is always taken from the path as given.
        const std::filesystem::path absolute = std::filesystem::absolute(parse.FileArgument(), ec);
        record.imagePath = ec ? parse.FileArgument() : absolute.string();
        record.imageSha256 = FileSha256(parse.FileArgument());
    }
    std::string message;
    // The history's message is warned about even when the run may go on; Warn skips empty text.
    bool go = m_run.Start(message);
    Warn(message);
    if (go && parse.ActionCode() == CParseArg::kActionWrite) {
        SerialRange range = parse.SerialNumberRange();
        std::string error;
        // The serial source is chosen in order: "-sn-range", then an explicit serial number, then
        // the settings range. Only when the settings range cannot be read does the run stop.
        if (range.Empty() && parse.SerialNumber().empty() && !SettingsSerialRange(range, error)) {
            Warn(error);
            go = false;
        }
        std::string serial;
        if (go && !range.Empty()) {
            // The serial taken from the history replaces the command line's, so the write programs
            // exactly the one reserved.
            if (m_run.TakeSerial(range, serial, message)) {
                parse.SetSerialNumber(serial);
            } else {
                Warn(message);
                go = false;
            }
        } else if (go) {
            // With no range, the serial from the command line, possibly empty, is recorded as
            // written.
            record.serialWritten = parse.SerialNumber();
        }
    }
    if (go)
        return true;
    // Nothing was touched: the run fails as a run that could not record itself.
    parse.OpenResultFile();
    // A refused start still leaves Result.txt saying "fail", so no earlier pass survives in it.
    parse.FinishResultFile("fail");
    if (m_run.Writing()) {
        std::string ignored;
        // The open record is closed as failed with id 0, taking the last message or, when there is
        // none, a fixed reason.
        m_run.Finish(false, 0, message.empty() ? "the run could not start" : message, ignored);
    }
    return false;
}

void CCommandLineHistory::DeviceKnown(const CParseArg& parse) {
    // Does nothing unless Start ran and a flow object exists.
    if (!m_bStarted || g_pFlow == nullptr)
        return;
    HistoryRecord& record = m_run.Record();
    uafw::usb::UsbDeviceInfo info;
    uafw::usb::UsbOsIdentity os;
    if (FindOpenedDevice(parse.PortPath(), g_pFlow->m_strDevIdentity, info, os)) {
        // The port becomes the opened device's real location path, even when "-port" was not
        // given.
        record.port = info.locationPath;
        record.vid = info.vendorId;
        record.pid = info.productId;
        record.rev = info.bcdDevice;
        record.product = os.product;
        record.serialRead = os.serial;
    }
    record.manufacturer = g_pFlow->m_strDevManufacturer;
    // "N/A" from the flow is treated as no value, so it never overwrites or fills a field.
    if (record.product.empty() && g_pFlow->m_strProductName != "N/A")
        record.product = g_pFlow->m_strProductName;
    char chipId[8];
    // Two chip id bytes become four hex digits; for example 0x12 and 0x3A give "123A".
    std::snprintf(chipId, sizeof chipId, "%02X%02X", g_pFlow->m_byChipId1, g_pFlow->m_byChipId2);
    record.chipId = chipId;
    if (g_pICTypeIni != nullptr)
        record.chipType = g_pICTypeIni->ChipName();
    record.memory = HistoryMemoryName(g_nProjectType.load());
    if (g_pFlow->m_strFwVersion != "N/A")
        record.fwBefore = g_pFlow->m_strFwVersion;
    if (ImageAction(parse.ActionCode()) && !g_pFlow->m_ImageRecord.m_image.empty()) {
        record.imageVersion = ImageVersion();
        // A hash of the file from Start is kept. Only without one is the flow's loaded image
        // hashed.
        if (record.imageSha256.empty())
            record.imageSha256 = ImageSha256(g_pFlow->m_ImageRecord.m_image);
    }
    std::string message;
    // Saves the record, still unfinished, now with the device details.
    m_run.Save(message);
    Warn(message);
}

void CCommandLineHistory::Finish(const CParseArg& parse) {
    if (!m_bStarted)
        return;
    HistoryRecord& record = m_run.Record();
    const bool pass = parse.ExitStatus() == CParseArg::kExitPass;
    if (g_pFlow != nullptr) {
        record.memory = HistoryMemoryName(g_nProjectType.load());
        // After a passed write, fwAfter takes the image's version instead of the version the flow
        // last read.
        if (pass && parse.ActionCode() == CParseArg::kActionWrite)
            record.fwAfter = record.imageVersion;
        else if (g_pFlow->m_strFwVersion != "N/A")
            record.fwAfter = g_pFlow->m_strFwVersion;
    }
    // A pass is saved with id 0. A failure uses g_ErrCode and its table text; without table text,
    // 7 becomes "failure 7", and id 0 means the verdict files could not be written.
    const std::int32_t id = pass ? 0 : static_cast<std::int32_t>(g_ErrCode);
    std::string text = pass ? "pass" : ResultMessageText(id);
    if (!pass && text.empty())
        text = id != 0 ? "failure " + std::to_string(id) : "the verdict files could not be written";
    // The verdict files are written already: a history that cannot take the verdict now is a
    // warning (the record stays unfinished), also when the history is required.
    std::string message;
    m_run.Finish(pass, id, text, message);
    Warn(message);
}
