// SPDX-License-Identifier: MIT
#include "device/DeviceDiscovery.h"

#include <algorithm>
#include <cstdio>

#include "config/VendorIds.h"
#include "device/DeviceOpenRefusal.h"
#include "device/DriverChannel.h"
#include "device/ExtUnit.h"
#include "device/VendorRequestV2.h"
#include "platform/Clock.h"
#include "platform/OperationLog.h"
#include "platform/TextCodec.h"

using uafw::usb::CurrentUsbBackend;
using uafw::usb::UsbDeviceInfo;

namespace {
// Standard USB descriptor type codes: 4 is an interface descriptor and 0x24 a class-specific
// interface descriptor. FindExtensionUnit uses them to find where the first interface's own
// descriptors begin and end.
constexpr std::uint8_t kDescriptorInterface = 4;
constexpr std::uint8_t kDescriptorClassInterface = 0x24;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

// The one port this process may work on, or empty.
std::string& PortFilterPath() {
    // This function-local static is created on first use and shared by SetPortFilter, PortFilter
    // and every enumeration and open in the process.
    static std::string path;
    return path;
}

// An empty filter passes every device. Otherwise the location path must match exactly, so a filter
// of "1-2" does not pass a device at "1-2.3".
bool PassesPortFilter(const UsbDeviceInfo& device) {
    const std::string& port = PortFilterPath();
    return port.empty() || device.locationPath == port;
}

// Looks `node` up in a fresh enumeration with the port filter applied, so a device on another port
// counts as absent. The result is also false when the channel is closed or no backend is
// installed.
bool FindDevice(std::uint32_t node, UsbDeviceInfo& info) {
    if (!CDriverChannel::Instance().IsOpen())
        return false;
    uafw::usb::IUsbBackend* backend = CurrentUsbBackend();
    if (!backend)
        return false;
    for (const UsbDeviceInfo& device : backend->Enumerate()) {
        if (device.nodeId == node && PassesPortFilter(device)) {
            info = device;
            return true;
        }
    }
    return false;
}

// A lock hold on "ICOperateSyncUac_2022": after a time-out or a failed wait the exchange goes
// on without it; an abandoned lock is owned and released at the end.
class UacSyncHold {
public:
    UacSyncHold() : m_lock(CDriverChannel::Instance().UacSyncMutex()) {
        if (!m_lock)
            return;
        const uafw::MutexWait wait = m_lock->Wait(kDeviceLockWaitMs);
        m_held = wait == uafw::MutexWait::kAcquired || wait == uafw::MutexWait::kAbandoned;
    }
    ~UacSyncHold() {
        if (m_held)
            m_lock->Release();
    }
    // Not copyable, so only one hold exists per wait, and the lock is released once at most.
    UacSyncHold(const UacSyncHold&) = delete;
    UacSyncHold& operator=(const UacSyncHold&) = delete;

private:
    uafw::NamedMutex* m_lock;
    bool m_held = false;
};
}  // namespace

void SetPortFilter(const std::string& locationPath) {
    PortFilterPath() = locationPath;
}

const std::string& PortFilter() {
    return PortFilterPath();
}

std::uint32_t EnumerateDeviceList(std::vector<DeviceListEntry>& list) {
    list.clear();
    if (!CDriverChannel::Instance().IsOpen() || !CurrentUsbBackend())
        return uafw::usb::kErrNoMoreItems;
    std::vector<UsbDeviceInfo> devices = CurrentUsbBackend()->Enumerate();
    // Filtering comes before numbering, so default names count only passing devices. With unnamed
    // devices at ports A and B and the filter on B, B's device is named "Usb Video Device #1".
    std::erase_if(devices, [](const UsbDeviceInfo& device) { return !PassesPortFilter(device); });
    for (std::size_t i = 0; i < devices.size(); ++i) {
        DeviceListEntry entry;
        entry.deviceNode = devices[i].nodeId;
        if (devices[i].displayName.empty()) {
            char name[48];
            std::snprintf(name, sizeof name, "Usb Video Device #%d", static_cast<int>(i + 1));
            entry.name = name;
        } else {
            entry.name = devices[i].displayName;
        }
        entry.location = devices[i].locationPath;
        list.push_back(std::move(entry));
    }
    return list.empty() ? uafw::usb::kErrNoMoreItems : 0;
}

std::uint32_t OpenDeviceRecord(std::uint32_t node, DeviceRecord& record,
                               std::uint32_t notReadyWaitMs) {
    LogScope scope("OpenDeviceRecord", false, uafw::kLogDevice);
    // Reset comes first, so every early return leaves a reset record, apart from the fields set
    // before that return.
    record.Reset();
    UsbDeviceInfo info;
    if (!FindDevice(node, info))
        return uafw::usb::kErrNotConnected;

    record.deviceNode = node;
    record.interfaceKind = 0;
    record.name = info.displayName;
    record.location = info.locationPath;
    // The AudioControl interface number comes as a number from the enumeration.
    record.interfaceNumber = info.audioControlInterface;

    // Walk up to the root hub: at most 31 levels.
    record.ancestors.fill(0);
    // Slot 0 of ancestors stays 0 and hubs fill slots 1 to stored. The guard keeps the highest
    // written index below kMaxAncestors, and ancestorCount includes slot 0.
    std::uint32_t stored = 0;
    bool rootFound = false;
    for (const uafw::usb::HubLink& hub : info.hubChain) {
        if (stored + 1 >= kMaxAncestors)
            break;
        record.ancestors[++stored] = hub.nodeId;
        if (hub.isRoot) {
            // A generation of 3 or more maps to kRootHubUsb3 and exactly 2 to kRootHubUsb2.
            // Anything lower maps to kRootHubOther.
            record.rootHubClass = hub.usbGeneration >= 3   ? kRootHubUsb3
                                  : hub.usbGeneration == 2 ? kRootHubUsb2
                                                           : kRootHubOther;
            rootFound = true;
            break;
        }
    }
    // A chain that ends without a root hub, or is cut off at the ancestor limit, fails here before
    // anything is attached.
    if (!rootFound) {
        scope.Fail("no root hub above device %u\n", node);
        return kErrNotFound;
    }
    record.ancestorCount = 1 + stored;

    CDriverChannel& channel = CDriverChannel::Instance();
    const auto attached = channel.Attach(node, record.driverHandle);
    if (!attached.ok()) {
        // Only access-denied and not-ready errors are kept as the last refusal. The record stays
        // with interfaceOpen false.
        RecordOpenRefusal(info, attached.error);
        return attached.error;
    }
    record.interfaceOpen = true;
    record.tag = kDeviceRecordTag;

    // Wait until the device answers; a device that stays not ready is given up after a while.
    std::uint8_t descriptor[18];
    std::uint32_t waited = 0;
    // Any reply other than not-ready ends the wait and the open returns 0, even when that reply is
    // another error.
    for (int poll = 0;; ++poll) {
        const auto r = channel.ReadDeviceDescriptor(record.driverHandle, descriptor);
        if (r.error != uafw::usb::kErrNotReady)
            break;
        // Gives up after kDescriptorWaitPolls replies or once the time budget is used. With the
        // defaults (10000 ms, 200 ms pauses), the 50th not-ready reply fails after 49 pauses,
        // which is 9800 ms.
        if (poll + 1 >= kDescriptorWaitPolls || waited >= notReadyWaitMs) {
            scope.Fail("device %u stays not ready\n", node);
            // The driver handle is closed and the tag cleared, so a timed-out record is left
            // unattached.
            record.Close();
            record.tag = 0;
            return uafw::usb::kErrTimeout;
        }
        // The last pause is clipped to the remaining budget. With notReadyWaitMs 500 the pauses
        // are 200, 200 and 100, and the fourth not-ready reply fails because waited has reached
        // 500.
        const std::uint32_t pause = std::min(kDescriptorPollMs, notReadyWaitMs - waited);
        uafw::Clock().SleepMs(pause);
        waited += pause;
    }
    return 0;
}

std::uint32_t OpenListEntry(std::uint32_t index, DeviceRecord& record,
                            std::uint32_t notReadyWaitMs) {
    // Each call enumerates afresh under the port filter, so `index` refers to the list as it is
    // now, not to an earlier listing.
    std::vector<DeviceListEntry> list;
    const std::uint32_t found = EnumerateDeviceList(list);
    if (found != 0)
        return found;
    if (index >= list.size())
        return kErrNotFound;
    return OpenDeviceRecord(list[index].deviceNode, record, notReadyWaitMs);
}

bool FindExtensionUnit(std::span<const std::uint8_t> config, std::uint8_t& unitId) {
    std::size_t offset = 0;
    bool afterInterface = false;
    // Each descriptor starts with its length byte and then its type byte. The walk skips
    // everything before the first interface descriptor.
    while (offset + 2 <= config.size()) {
        const std::uint8_t length = config[offset];
        const std::uint8_t type = config[offset + 1];
        // A length below 2 would never advance the offset, and a length running past the end would
        // read outside `config`.
        if (length < 2 || offset + length > config.size())
            return false;  // a broken descriptor ends the walk
        if (!afterInterface) {
            afterInterface = type == kDescriptorInterface;
        } else {
            // afterInterface never resets, so a second interface descriptor (type 4) also ends the
            // search.
            if (type != kDescriptorClassInterface)
                return false;  // only the first interface's own descriptors count
            const std::uint8_t subtype = length >= 3 ? config[offset + 2] : 0;
            // Only subtypes 8 and 9 that are at least 6 bytes long are checked. Bytes 4 and 5 form
            // a little-endian code that is compared with kMakerVendorId, and byte 3 is taken as
            // the unit ID.
            if ((subtype == 8 || subtype == 9) && length >= 6) {
                const auto code =
                    static_cast<std::uint16_t>(config[offset + 4] | (config[offset + 5] << 8));
                if (code == kMakerVendorId) {
                    unitId = config[offset + 3];
                    return true;
                }
            }
        }
        offset += length;
    }
    return false;
}

bool ReadConfigurationFromDevice(const DeviceRecord& record, std::vector<std::uint8_t>& config) {
    CDriverChannel& channel = CDriverChannel::Instance();
    std::uint8_t head[9];
    if (!channel.ReadConfigDescriptor(record.driverHandle, head, sizeof head).ok())
        return false;
    // wTotalLength is bytes 2 and 3, little-endian. For example, head[2]=0x6D and head[3]=0x01
    // give 365, and the second read asks for all 365 bytes.
    const auto total = static_cast<std::uint16_t>(head[2] | (head[3] << 8));
    if (total < sizeof head)
        return false;
    config.assign(total, 0);
    return channel.ReadConfigDescriptor(record.driverHandle, config.data(), total).ok();
}

namespace {

// The descriptors the system read from the device when it enumerated it, which are the device's
// answers to the same requests: taken when whole, so that the probe sends no request for them.
bool DescriptorsFromSystem(std::uint32_t node, CapabilityRecord& caps) {
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    uafw::usb::UsbOsIdentity identity;
    if (!backend || !backend->OsIdentity(node, identity))
        return false;
    const std::vector<std::uint8_t>& device = identity.deviceDescriptor;
    const std::vector<std::uint8_t>& config = identity.configurationDescriptor;
    // The device descriptor must be exactly the record's size and wTotalLength must equal the
    // bytes held. Otherwise the probe falls back to reading from the device.
    if (device.size() != caps.deviceDescriptor.size() || config.size() < 9 ||
        static_cast<std::size_t>(config[2] | (config[3] << 8)) != config.size())
        return false;
    std::copy(device.begin(), device.end(), caps.deviceDescriptor.begin());
    caps.configDescriptor = config;
    return true;
}

}  // namespace

bool ProbeCapabilities(DeviceRecord& record) {
    LogScope scope("ProbeCapabilities", false, uafw::kLogDevice);
    if (!record.Usable())
        return false;
    // The hold covers every descriptor read and vendor request of the probe. Its destructor
    // releases it on each return path.
    UacSyncHold hold;
    CDriverChannel& channel = CDriverChannel::Instance();
    // The new record is built on its own and moved in only at the end, so a failed probe leaves
    // record.capabilities unchanged.
    auto caps = std::make_unique<CapabilityRecord>();
    if (!DescriptorsFromSystem(record.deviceNode, *caps)) {
        std::uint8_t device[18];
        if (!channel.ReadDeviceDescriptor(record.driverHandle, device).ok())
            return false;
        std::copy(std::begin(device), std::end(device), caps->deviceDescriptor.begin());
        if (!ReadConfigurationFromDevice(record, caps->configDescriptor))
            return false;
    }

    caps->hasExtUnit = FindExtensionUnit(caps->configDescriptor, caps->extUnitId);
    if (caps->hasExtUnit) {
        CVendorRequestV2 vendor(record);
        const bool read =
            vendor.GetDevStatus(0, caps->statusBlock.data(),
                                static_cast<std::uint32_t>(caps->statusBlock.size())) == S_OK;
        // The signature is compared at offset 24 of the status block, and only after GetDevStatus
        // succeeded. qualified and hasVendorRequests are both set from this single result.
        const bool signedBlock =
            read && std::equal(kDeviceSignature.begin(), kDeviceSignature.end(),
                               caps->statusBlock.begin() + 24);
        caps->qualified = caps->hasVendorRequests = signedBlock;
        if (!signedBlock) {
            // The status-byte fallback is tried only for an extension-unit device whose status
            // block is unsigned or unreadable.
            std::uint8_t status = 0;
            caps->statusByteWorks = vendor.ReadStatusByte(status) == S_OK;
        }
    }
    record.capabilities = std::move(caps);
    return true;
}

bool ReadDeviceString(const DeviceRecord& record, std::uint8_t index, std::string& text) {
    // Index 0 means the device has no string for this field, so no request is sent.
    if (index == 0)
        return false;
    std::uint8_t buffer[256] = {};
    const auto r = CDriverChannel::Instance().ReadStringDescriptor(
        record.driverHandle, index, kLanguageEnglishUs, buffer, sizeof buffer);
    if (!r.ok() || r.transferred < 2)
        return false;
    // bLength counts the header; take no more characters than actually arrived.
    const std::size_t length = std::min<std::size_t>(buffer[0], r.transferred);
    std::u16string wide;
    for (std::size_t i = 2; i + 1 < length; i += 2)
        wide.push_back(static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8)));
    text = uafw::Utf16ToUtf8(wide);
    return true;
}
