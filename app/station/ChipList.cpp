// SPDX-License-Identifier: MIT
#include "app/station/ChipList.h"

#include <cstdio>

#include "app/UsbBackendChoice.h"
#include "app/JsonLine.h"
#include "config/ICTypeIni.h"
#include "device/DeviceDiscovery.h"
#include "device/DeviceOpenRefusal.h"
#include "flow/BootMemory.h"
#include "flow/DevFlow.h"
#include "flow/FlowFactory.h"
#include "flow/IdentityLists.h"
#include "platform/AppState.h"
#include "platform/usb/UsbBackend.h"

namespace {

// Four upper-case hex digits with leading zeros, so 0x1A2 gives "01A2"; the buffer holds the four
// digits and the terminator.
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Builds the key looked up in the built-in identity list: vid 0x1234, pid 0x0005 and rev 0x0100
// give "VID_1234&PID_0005&REV_0100".
std::string Identity(const ChipListEntry& entry) {
    return "VID_" + Hex4(entry.vid) + "&PID_" + Hex4(entry.pid) + "&REV_" + Hex4(entry.rev);
}

// kFlash, and any value not named in the switch, falls through to "SPI flash", so every call
// returns a name.
const char* BootMemoryName(BootMemory memory) {
    switch (memory) {
        case BootMemory::kEeprom8:
            return "EEPROM (8-bit addresses)";
        case BootMemory::kEeprom16:
            return "EEPROM (16-bit addresses)";
        case BootMemory::kOtp:
            return "OTP";
        case BootMemory::kFlash:
            break;
    }
    return "SPI flash";
}

// An empty field prints as "-" so that a text line keeps the same number of columns.
std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

}  // namespace

// Columns are separated by two spaces; a refused entry ends with its reason, an accepted one with
// chip type, firmware and boot memory.
std::string ChipListLine(const ChipListEntry& entry) {
    std::string line = entry.port + "  " + Hex4(entry.vid) + ":" + Hex4(entry.pid) + ":" +
                       Hex4(entry.rev) + "  " + OrDash(entry.manufacturer) + "  " +
                       OrDash(entry.product) + "  " + OrDash(entry.serial) + "  ";
    if (!entry.accepted)
        return line + "refused: " + entry.reason;
    return line + "accepted  " + OrDash(entry.chipType) + "  firmware " +
           OrDash(entry.firmwareVersion) + "  boots from " + OrDash(entry.bootMemory);
}

// Unlike the text line, empty strings stay empty here; "reason" appears only for a refused entry,
// and "virtual" is added last to every object.
std::string ChipListJsonLine(const ChipListEntry& entry, bool virtualChips) {
    JsonObjectLine json;
    json.Add("port", entry.port)
        .Add("vid", "0x" + Hex4(entry.vid))
        .Add("pid", "0x" + Hex4(entry.pid))
        .Add("rev", "0x" + Hex4(entry.rev))
        .Add("manufacturer", entry.manufacturer)
        .Add("product", entry.product)
        .Add("serial", entry.serial)
        .Add("accepted", entry.accepted);
    if (entry.accepted) {
        json.Add("chip", entry.chipType)
            .Add("firmware_version", entry.firmwareVersion)
            .Add("boot_memory", entry.bootMemory);
    } else {
        json.Add("reason", entry.reason);
    }
    return json.Add("virtual", virtualChips).Text();
}

std::vector<ChipListEntry> CChipList::Collect() {
    std::vector<ChipListEntry> entries;
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    // Without a backend the list is empty, which Run reports as no device attached.
    if (backend == nullptr)
        return entries;
    for (const uafw::usb::UsbDeviceInfo& device : backend->Enumerate()) {
        ChipListEntry entry;
        entry.port = device.locationPath;
        entry.vid = device.vendorId;
        entry.pid = device.productId;
        entry.rev = device.bcdDevice;
        uafw::usb::UsbOsIdentity identity;
        // When the OS identity cannot be read, the names stay empty and the device cannot pass the
        // extension-unit check below.
        const bool known = backend->OsIdentity(device.nodeId, identity);
        if (known) {
            entry.manufacturer = identity.manufacturer;
            entry.product = identity.product;
            entry.serial = identity.serial;
        }
        std::uint8_t unit = 0;
        // The checks run in order, identity list first, so the first failing check gives the
        // reason; only a device passing both is opened.
        if (!uafw::IdentityInBuiltinList(uafw::BuiltinIdListText(), Identity(entry))) {
            entry.reason = "identity not in the list";
        } else if (!known || !FindExtensionUnit(identity.configurationDescriptor, unit)) {
            entry.reason = "no extension unit";
        } else {
            entry.accepted = true;
            ReadAcceptedChip(entry);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void CChipList::ReadAcceptedChip(ChipListEntry& entry) {
    if (g_pFlow == nullptr) {
        entry.accepted = false;
        entry.reason = "no access";
        return;
    }
    // The current port filter is saved and narrowed to this entry's port, so that the open below
    // reaches this device; both return paths restore the saved filter.
    const std::string filter = PortFilter();
    SetPortFilter(entry.port);
    // Clearing first keeps a refusal left from an earlier device out of this entry's reason.
    ClearOpenRefusal();
    if (!g_pFlow->DEV_OpenDeviceByICIni(0)) {
        const auto refusal = LastOpenRefusal();
        entry.accepted = false;
        entry.reason =
            "no access: " + (refusal ? OpenRefusalReason(refusal->error) : "it cannot be opened");
        SetPortFilter(filter);
        return;
    }
    g_pFlow->DEV_ReadDeviceInfo();
    entry.firmwareVersion = g_pFlow->m_strFwVersion;
    if (g_pICTypeIni != nullptr) {
        // The first ini whose chip ids match names the chip; if none matches, chipType stays empty
        // and prints as "-".
        for (int position = 0; position < g_pICTypeIni->IniNameCount(); ++position) {
            if (g_pICTypeIni->SelectIniByChipId(g_pFlow->m_byChipId1, g_pFlow->m_byChipId2,
                                                position)) {
                g_pICTypeIni->ReadChipTypeInfo();
                entry.chipType = g_pICTypeIni->ChipName();
                break;
            }
        }
    }
    entry.bootMemory = BootMemoryName(FindBootMemory(*g_pFlow));
    // The chip is closed before the filter is restored, so the next device starts without this one
    // open.
    g_pFlow->DEV_CloseDevice();
    SetPortFilter(filter);
}

int CChipList::Run(bool json) {
    const std::vector<ChipListEntry> entries = Collect();
    // Read once, so every JSON line carries the same "virtual" value.
    const bool virtualChips = CUsbBackendChoice::VirtualChipsChosen();
    for (const ChipListEntry& entry : entries) {
        const std::string line = json ? ChipListJsonLine(entry, virtualChips) : ChipListLine(entry);
        std::printf("%s\n", line.c_str());
    }
    // Flushed so that all listed lines are out before any message on standard error.
    std::fflush(stdout);
    if (entries.empty()) {
        std::fprintf(stderr, "uafwtool: no USB audio device is attached\n");
        return 1;
    }
    return 0;
}
