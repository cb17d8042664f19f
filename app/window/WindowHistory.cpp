// SPDX-License-Identifier: MIT
#include "app/window/WindowHistory.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/ResultMessages.h"
#include "app/history/HistoryCommand.h"
#include "app/history/HistoryRun.h"
#include "app/history/ImageDigest.h"
#include "flow/DevFlow.h"
#include "flow/FlowFactory.h"
#include "platform/AppState.h"
#include "platform/usb/UsbBackend.h"

namespace {

// The port path of the first attached device with the identity.
std::string PortOf(std::uint16_t vid, std::uint16_t pid, std::uint16_t rev, std::string& product,
                   std::string& serial) {
    // Returns an empty port when there is no backend or no attached device matches all three of
    // vid, pid and rev. The first match wins.
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    if (backend == nullptr)
        return "";
    for (const uafw::usb::UsbDeviceInfo& info : backend->Enumerate()) {
        if (info.vendorId != vid || info.productId != pid || info.bcdDevice != rev)
            continue;
        uafw::usb::UsbOsIdentity os;
        // When the OS identity cannot be read, `product` and `serial` keep what the caller had in
        // them, but the port is still returned.
        if (backend->OsIdentity(info.nodeId, os)) {
            product = os.product;
            serial = os.serial;
        }
        return info.locationPath;
    }
    return "";
}

}  // namespace

std::string HistoryTodayText(std::int64_t runs, std::int64_t passed) {
    // Zero or negative runs show as no runs, which also keeps the division below from dividing by
    // zero.
    if (runs <= 0)
        return "Today: no runs";
    char text[80];
    // Example: 12 runs with 11 passed gives 100*11/12 = 91.66..., printed as "Today: 12 runs,
    // 91.7% pass". Exactly one run drops the "s".
    std::snprintf(text, sizeof text, "Today: %lld run%s, %.1f%% pass", static_cast<long long>(runs),
                  runs == 1 ? "" : "s",
                  100.0 * static_cast<double>(passed) / static_cast<double>(runs));
    return text;
}

bool CWindowHistory::Start(const std::string& imageText, std::string& reason) {
    // Replaces any run still held from an earlier Start. The new record starts as a write.
    m_pRun = std::make_unique<CHistoryRun>();
    HistoryRecord& record = m_pRun->Record();
    record.action = "write";
    const char* sim = std::getenv("UAFW_SIM");
    // Any non-empty UAFW_SIM marks the record as made with a virtual chip.
    record.virtualChip = sim != nullptr && *sim != '\0';
    if (g_pFlow != nullptr) {
        std::error_code ec;
        // An existing regular file is recorded by absolute path and file hash. Otherwise the hash
        // is taken of the image the flow holds in memory. The error_code forms keep filesystem
        // failures from throwing.
        if (!imageText.empty() && std::filesystem::is_regular_file(imageText, ec)) {
            record.imagePath = std::filesystem::absolute(imageText, ec).string();
            record.imageSha256 = FileSha256(imageText);
        } else {
            record.imageSha256 = ImageSha256(g_pFlow->m_ImageRecord.m_image);
        }
        // Refreshes m_strUpdateFwVersion before it is copied. A leading kUpdateFwVersionPrefix is
        // then stripped, since rfind at 0 tests for a prefix.
        g_pFlow->RecordImageVersion();
        record.imageVersion = g_pFlow->m_strUpdateFwVersion;
        const std::string prefix = kUpdateFwVersionPrefix;
        if (record.imageVersion.rfind(prefix, 0) == 0)
            record.imageVersion.erase(0, prefix.size());
        record.manufacturer = g_pFlow->m_strDevManufacturer;
        unsigned vid = 0;
        unsigned pid = 0;
        unsigned rev = 0;
        // All three fields must parse. Otherwise vid, pid, rev and port stay unset here, and
        // Finish may fill them from the device snapshot.
        if (std::sscanf(g_pFlow->m_strDevIdentity.c_str(), "VID_%4X&PID_%4X&REV_%4X", &vid, &pid,
                        &rev) == 3) {
            record.vid = static_cast<std::int32_t>(vid);
            record.pid = static_cast<std::int32_t>(pid);
            record.rev = static_cast<std::int32_t>(rev);
            record.port =
                PortOf(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid),
                       static_cast<std::uint16_t>(rev), record.product, record.serialRead);
        }
        // Two bytes as four hex digits plus the terminator fit in the eight characters.
        char chipId[8];
        std::snprintf(chipId, sizeof chipId, "%02X%02X", g_pFlow->m_byChipId1,
                      g_pFlow->m_byChipId2);
        record.chipId = chipId;
        record.memory = HistoryMemoryName(g_nProjectType.load());
        // "N/A" stands for no value, so fwBefore stays empty instead of holding it.
        if (g_pFlow->m_strFwVersion != "N/A")
            record.fwBefore = g_pFlow->m_strFwVersion;
        // The product from the OS identity is preferred, and the flow's name is only a fallback.
        if (record.product.empty() && g_pFlow->m_strProductName != "N/A")
            record.product = g_pFlow->m_strProductName;
        record.serialWritten = g_pFlow->m_strSerialNumber;
    }
    std::string message;
    const bool go = m_pRun->Start(message);
    // Set whether or not the run goes ahead, so an empty message clears a warning left from
    // before.
    m_strWarning = message;
    if (!go) {
        reason = message;
        // Dropped so that the following Finish does nothing for a download that never started.
        m_pRun.reset();
    }
    return go;
}

void CWindowHistory::Finish(bool pass, std::int32_t resultId, const CDeviceSnapshot& device) {
    // There is no run when Start failed or was never called.
    if (!m_pRun)
        return;
    HistoryRecord& record = m_pRun->Record();
    // Fills in an identity found only now, when Start could not parse one from the flow.
    if (device.vid != 0 && record.vid == 0) {
        record.vid = device.vid;
        record.pid = device.pid;
        record.rev = device.rev;
        record.port = PortOf(device.vid, device.pid, device.rev, record.product, record.serialRead);
    }
    if (pass && !device.fwVersion.empty() && device.fwVersion != "N/A")
        record.fwAfter = device.fwVersion;
    // A failure whose id has no message text is recorded as "failure <id>". A pass records id 0.
    const std::string text = pass ? "pass" : ResultMessageText(resultId);
    std::string message;
    m_pRun->Finish(pass, pass ? 0 : resultId,
                   text.empty() ? "failure " + std::to_string(resultId) : text, message);
    m_strWarning = message;
    // Released so that a second Finish for the same download writes nothing.
    m_pRun.reset();
}

std::string CWindowHistory::TodayText() {
    // A warning from the last Start or Finish hides the day's figures until a later write clears
    // it.
    if (!m_strWarning.empty())
        return "History: " + m_strWarning;
    HistoryCommand command;
    command.kind = HistoryCommand::Kind::kYield;
    command.by = YieldBy::kStation;
    // Returns an empty line when the since time for today cannot be worked out.
    if (!ParseHistorySince("today", std::chrono::system_clock::now(), command.filter.since))
        return "";
    command.filter.station = HistoryStationName();
    std::string error;
    const std::unique_ptr<IHistoryStore> store = OpenHistoryStore(FindHistoryPlace(), error);
    std::vector<YieldRow> rows;
    if (!store || !store->YieldRows(command.filter, command.by, rows, error))
        return "History: " + error;
    std::int64_t passed = 0;
    // Each yield row counts as one run, and only rows whose verdict is kHistoryPass count as
    // passed.
    for (const YieldRow& row : rows)
        passed += row.verdict == kHistoryPass ? 1 : 0;
    return HistoryTodayText(static_cast<std::int64_t>(rows.size()), passed);
}
