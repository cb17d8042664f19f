// SPDX-License-Identifier: MIT
#include "device/DeviceReset.h"

#include <algorithm>
#include <cstdint>

#include "device/CurrentDevice.h"
#include "device/DeviceApi.h"
#include "device/DeviceDiscovery.h"
#include "device/DirectExtUnit.h"
#include "device/DriverChannel.h"
#include "device/VendorRequestV2.h"
#include "platform/Clock.h"
#include "platform/OperationLog.h"

namespace {

constexpr std::uint32_t kNotReadyRetryMs = 300;
constexpr std::uint32_t kNoDevicesWaitMs = 200;
constexpr std::uint32_t kPastListWaitMs = 500;
constexpr std::uint32_t kExtraWaitMs = 2000;
constexpr std::uint32_t kSettleSliceMs = 50;
constexpr std::uint16_t kChipIdAddress = 0xFE21;
constexpr std::uint16_t kPokeAddress = 0xFF92;

struct Capabilities {
    std::int32_t unitId = -1;
    bool statusByte = false;
    bool vendor = false;
};

// The time charged against the budget: the clock's time since the reset procedure began, so
// that the time spent inside open attempts and transfers counts as well as the pauses between
// them (type 10 starts with its parameter already charged). The settle wait and the extra wait
// are granted on top of the budget in full, also when a removal ends the settle wait early, so
// that a device has the whole settle time plus the budget to come back.
class Budget {
public:
    Budget(std::int32_t budgetMs, std::uint32_t chargedMs)
        : m_budget(budgetMs), m_start(uafw::Clock().NowMs()), m_charged(chargedMs) {}
    bool Limited() const { return m_budget > 0; }
    bool Exceeded() const { return Limited() && Elapsed() > Allowed(); }
    // What is left of the budget; 0 once it is spent.
    std::uint32_t LeftMs() const {
        const std::uint64_t elapsed = Elapsed();
        const std::uint64_t allowed = Allowed();
        return elapsed >= allowed ? 0
                                  : static_cast<std::uint32_t>(
                                        std::min<std::uint64_t>(allowed - elapsed, UINT32_MAX));
    }
    void Grant(std::uint32_t ms) { m_granted += ms; }
    void Sleep(std::uint32_t ms) { uafw::Clock().SleepMs(ms); }

private:
    std::uint64_t Elapsed() const { return uafw::Clock().NowMs() - m_start + m_charged; }
    std::uint64_t Allowed() const { return static_cast<std::uint64_t>(m_budget) + m_granted; }

    std::int32_t m_budget;
    std::uint64_t m_start;
    std::uint64_t m_charged;
    std::uint64_t m_granted = 0;
};

bool Probe(const DeviceRecord& record, Capabilities& caps) {
    std::vector<std::uint8_t> config;
    if (!ReadConfigurationFromDevice(record, config))
        return false;

    CVendorRequestV2 vendor(record);
    std::uint8_t status[32] = {};
    caps.vendor = vendor.GetDevStatus(0, status, sizeof status) == S_OK &&
                  std::equal(kDeviceSignature.begin(), kDeviceSignature.end(), status + 24);
    if (!caps.vendor) {
        std::uint8_t byte = 0;
        caps.statusByte = vendor.ReadStatusByte(byte) == S_OK;
    }
    bool qualified = false;
    std::uint8_t unitId = 0;
    if ((record.interfaceKind == 0 || record.interfaceKind == 1) &&
        FindExtensionUnit(config, unitId)) {
        caps.unitId = unitId;
        qualified = CDirectExtUnit(record, unitId).Qualify();
    }
    return caps.vendor || qualified;
}

// Reads the chip ID (unless the caller holds it) and pokes the pre-reset byte; true when the
// chip needs the extra wait.
bool PreResetPoke(const DeviceRecord& record, const Capabilities& caps,
                  const std::optional<std::array<std::uint8_t, 2>>& knownId) {
    std::uint8_t id[2] = {};
    if (knownId) {
        id[0] = (*knownId)[0];
        id[1] = (*knownId)[1];
    }
    const std::uint8_t one = 0x01;
    if (caps.vendor) {
        CVendorRequestV2 vendor(record);
        if (!knownId)
            vendor.ReadMem(kChipIdAddress, 2, id, nullptr, nullptr);
        vendor.WriteMem(kPokeAddress, 1, &one, nullptr, nullptr);
    } else if (caps.unitId >= 0) {
        CDirectExtUnit eu(record, static_cast<std::uint8_t>(caps.unitId));
        if (!knownId)
            eu.CommandIn(ExtUnitCmd{0x00, 0xC2, kChipIdAddress, 2, 0}, id, 2);
        eu.CommandOut(ExtUnitCmd{0x00, 0x82, kPokeAddress, 1, 0}, &one, 1);
    }
    const std::uint16_t chip = static_cast<std::uint16_t>(((id[1] & 0xF0) << 8) | id[0]);
    return chip == 0xB013 || chip == 0xB014;
}

std::uint32_t SendReset(const DeviceRecord& record, const Capabilities& caps, std::int16_t type,
                        std::uint16_t g) {
    CDriverChannel& channel = CDriverChannel::Instance();
    if (caps.vendor) {
        const std::uint8_t request = type == kResetToUpdateMode    ? 0x20
                                     : type == kResetAlternateKind ? 0x21
                                                                   : 0x22;
        return channel.SubmitVendor(record.driverHandle, 0x40, request, g, 0, nullptr, 0).error;
    }
    if (caps.statusByte)
        return channel
            .SubmitVendor(record.driverHandle, 0x40, 0x01, g, static_cast<std::uint16_t>(type),
                          nullptr, 0)
            .error;
    if (caps.unitId < 0)
        return uafw::usb::kErrNotSupported;
    const std::uint16_t p1 = type == kResetToRomKind ? 0 : g;
    return CDirectExtUnit(record, static_cast<std::uint8_t>(caps.unitId))
        .Command(ExtUnitCmd{0x00, static_cast<std::uint8_t>(type), p1, 0, 0});
}

// Waits at most `ms` for the reconnect event, looking at the backend's notifications meanwhile
// (a removal of the device sets the event).
void SettleWait(uafw::Event* reconnect, std::uint32_t ms) {
    if (!reconnect) {
        uafw::Clock().SleepMs(ms);
        return;
    }
    const std::uint64_t start = uafw::Clock().NowMs();
    for (;;) {
        if (uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend())
            backend->PollEvents();
        const std::uint64_t waited = uafw::Clock().NowMs() - start;
        if (waited >= ms)
            return;
        const auto slice =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kSettleSliceMs, ms - waited));
        if (reconnect->Wait(slice))
            return;
    }
}

// Waits for the device to come back: at most `pollMs`, ended early by the backend's arrival
// notification. Where no notification comes (a host without udevd), the backend is first told to
// look at the bus afresh, so the next look finds a device that is back.
void WaitForReturn(std::uint32_t pollMs) {
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    if (!backend) {
        uafw::Clock().SleepMs(pollMs);
        return;
    }
    backend->Rescan();
    backend->WaitForEvents(pollMs);
}

bool IsSystemRegistered(std::uint32_t node) {
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    uafw::usb::UsbOsIdentity identity;
    return backend && backend->OsIdentity(node, identity);
}

std::uint32_t AnswerOnce(const DeviceRecord& record, const Capabilities& caps,
                         std::uint16_t pPrime) {
    if (caps.vendor || caps.statusByte) {
        std::uint8_t byte = 0;
        return CDriverChannel::Instance()
            .SubmitVendor(record.driverHandle, 0xC0, 0x06, pPrime, 0, &byte, 1)
            .error;
    }
    if (caps.unitId < 0)
        return 0;
    std::uint8_t status[8] = {};
    return CDirectExtUnit(record, static_cast<std::uint8_t>(caps.unitId))
        .CommandIn(ExtUnitCmd{0x00, 0xCD, 0, 8, 0}, status, 8);
}

}  // namespace

std::uint32_t ResetAndReconnect(DeviceRecord& record, const ResetRequest& request,
                                std::unique_ptr<DeviceRecord>& reconnected) {
    LogScope scope("ResetAndReconnect", false, uafw::kLogDevice);
    reconnected.reset();
    if (!record.Usable())
        return uafw::usb::kErrInvalidParam;

    std::int16_t type = request.type;
    Capabilities caps;
    std::uint16_t g = 0;
    std::uint16_t pPrime = 0;
    bool extraWait = false;
    Budget budget(request.budgetMs, 0);
    if (type == kResetToRomByVendor) {
        caps.vendor = true;
        g = pPrime = request.parameter;
        type = kResetToRomKind;
        budget = Budget(request.budgetMs, request.parameter);
    } else {
        if (request.given) {
            caps = {request.unitId, request.statusByte, request.vendor};
        } else if (!Probe(record, caps)) {
            scope.Fail("probe before the reset failed\n");
            return E_FAIL;
        }
        if (request.forceExtUnit && caps.unitId > 0)
            caps.vendor = caps.statusByte = false;
        const std::uint16_t p = request.parameter;
        if (p == 2)
            g = 2;
        else if (caps.vendor || caps.statusByte)
            g = p;
        else
            g = p == 0 ? 1 : p == 1 ? 0 : p;
        pPrime = p == 2 ? 1 : p;
        extraWait = PreResetPoke(record, caps, request.chipId);
    }
    const bool settle = g != 2 && g != 5;

    // The event is reset before the reset goes out, so that a quick removal is not lost.
    if (settle && request.reconnect)
        request.reconnect->Reset();
    for (;;) {
        const std::uint32_t sent = SendReset(record, caps, type, g);
        if (sent == 0)
            break;
        if (sent != uafw::usb::kErrNotReady) {
            scope.Fail("reset failed: %u\n", sent);
            return sent;
        }
        if (budget.Exceeded())
            return uafw::usb::kErrTimeout;
        budget.Sleep(kNotReadyRetryMs);
    }

    const std::string oldLocation = record.location;
    record.Close();
    if (settle) {
        SettleWait(request.reconnect, request.settleMs);
        budget.Grant(request.settleMs);
    }
    if (extraWait) {
        uafw::Clock().SleepMs(kExtraWaitMs);
        budget.Grant(kExtraWaitMs);
    }
    if (record.interfaceKind == 1)
        record.interfaceKind = 0;

    std::unique_ptr<DeviceRecord> found;
    for (;;) {
        if (budget.Exceeded()) {
            scope.Fail("device did not come back\n");
            return uafw::usb::kErrTimeout;
        }
        // The same port gives the same path: only the entry with an equal path can be the same
        // device. Other devices are not opened: another program may be working with them.
        std::vector<DeviceListEntry> list;
        EnumerateDeviceList(list);
        const auto same = std::find_if(list.begin(), list.end(), [&](const DeviceListEntry& e) {
            return e.location == oldLocation;
        });
        if (same == list.end()) {
            WaitForReturn(list.empty() ? kNoDevicesWaitMs : kPastListWaitMs);
            continue;
        }
        auto candidate = std::make_unique<DeviceRecord>();
        // A device that answers "not ready" is waited for no longer than the budget lasts.
        const std::uint32_t opened =
            budget.Limited() ? OpenDeviceRecord(same->deviceNode, *candidate, budget.LeftMs())
                             : OpenDeviceRecord(same->deviceNode, *candidate);
        if (opened == 0 && (!settle || IsSystemRegistered(candidate->deviceNode))) {
            found = std::move(candidate);
            break;
        }
        // Not usable yet, or the list still shows the device that left (no notification took
        // it out): look again after a while, at the bus afresh.
        candidate.reset();
        WaitForReturn(kNoDevicesWaitMs);
    }

    for (;;) {
        const std::uint32_t answer = AnswerOnce(*found, caps, pPrime);
        if (answer != uafw::usb::kErrNotConnected)
            break;
        if (budget.Exceeded()) {
            found->Close();
            return uafw::usb::kErrTimeout;
        }
        budget.Sleep(kNotReadyRetryMs);
    }
    found->interfaceKind = record.interfaceKind;
    reconnected = std::move(found);
    return 0;
}

namespace {

int ResetCurrent(std::uint32_t& node, ResetRequest request) {
    LogScope scope("ResetCurrent", false, uafw::kLogDevice);
    CCurrentDevice& current = CCurrentDevice::Instance();
    CZynCam* device = current.Get();
    if (!device) {
        node = 0;
        return 0;
    }
    request.reconnect = &device->ReconnectEvent();
    // The device object's capabilities come from the probe of its current record, which asked
    // the device the same questions the reset's own probe would ask (vendor signature, status
    // byte, extension unit): they are used instead of asking again.
    std::array<std::uint8_t, 2> id{};
    if (device->ReadCache().ReadRegisters(kChipIdAddress, id))
        request.chipId = id;
    const CapabilityRecord& known = device->Capabilities();
    if (!request.given && known.hasExtUnit) {
        request.given = true;
        request.unitId = known.extUnitId;
        request.statusByte = known.statusByteWorks;
        request.vendor = known.hasVendorRequests;
    }
    std::unique_ptr<DeviceRecord> reconnected;
    const std::uint32_t r = ResetAndReconnect(device->Record(), request, reconnected);
    if (r == 0 && ProbeCapabilities(*reconnected)) {
        const std::uint32_t newNode = reconnected->deviceNode;
        device->ReplaceRecord(std::move(reconnected));
        current.SetNode(newNode);
        if (device->ExtUnit() || device->VendorRequest()) {
            node = newNode;
            return 1;
        }
        return 0;
    }
    scope.Fail("reset with reconnection failed: %u\n", r);
    current.Close();
    node = DA_OpenByIndex(0);
    return 0;
}

ResetRequest RomRequest(std::int16_t type, std::uint32_t flags, std::uint32_t settleMs) {
    ResetRequest request;
    request.type = type;
    request.parameter = 0;
    request.forceExtUnit = (flags & kAccessForceExtUnit) != 0;
    request.settleMs = settleMs;
    if (CZynCam* device = CCurrentDevice::Instance().Get()) {
        device->Record().interfaceKind = 0;
        if (flags & kAccessReuseCapabilities) {
            const CapabilityRecord& caps = device->Capabilities();
            request.given = true;
            request.unitId = caps.hasExtUnit ? caps.extUnitId : -1;
            request.statusByte = caps.statusByteWorks;
            request.vendor = caps.hasVendorRequests;
        }
    }
    return request;
}

}  // namespace

int DA_ResetToUpdateFW(std::uint32_t& node, std::uint16_t parameter, std::uint32_t flags,
                       std::uint32_t settleMs) {
    ResetRequest request;
    request.type = kResetToUpdateMode;
    request.parameter = parameter;
    request.forceExtUnit = (flags & kAccessForceExtUnit) != 0;
    request.settleMs = settleMs;
    return ResetCurrent(node, request);
}

int DA_ResetToRomReconnect(std::uint32_t& node, std::uint32_t flags, std::uint32_t settleMs) {
    return ResetCurrent(node, RomRequest(kResetToRomKind, flags, settleMs));
}

int DA_ResetToRomVendor(std::uint32_t& node, std::uint32_t flags, std::uint32_t settleMs) {
    return ResetCurrent(node, RomRequest(kResetToRomByVendor, flags, settleMs));
}
