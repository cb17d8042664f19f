// SPDX-License-Identifier: MIT
#include "fake_chip_backend.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

namespace uafw::test {

using uafw::usb::HotplugEvent;
using uafw::usb::UsbDeviceInfo;
using uafw::usb::UsbHandle;
using uafw::usb::UsbTransferResult;

namespace {
// Results pair an error code with a byte count: success reports the bytes moved, and failure
// reports a code with nothing moved. kStall is the generic failure that every unsupported request
// gets.
UsbTransferResult Moved(std::uint32_t n) {
    return {0, n};
}
UsbTransferResult Error(std::uint32_t code) {
    return {code, 0};
}
const UsbTransferResult kStall = Error(uafw::usb::kErrGenFailure);

// Appends v little-endian, low byte first, as USB descriptor fields are stored; 0x1234 becomes 34
// 12.
void Put16(std::vector<std::uint8_t>& d, std::uint16_t v) {
    d.push_back(static_cast<std::uint8_t>(v));
    d.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Each character is widened to a 16-bit little-endian unit after the length and type-3 bytes, so
// "AB" gives {6, 3, 'A', 0, 'B', 0}.
std::vector<std::uint8_t> StringDescriptor(const std::string& text) {
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text)
        Put16(d, static_cast<std::uint8_t>(c));
    return d;
}

// Copies `n` bytes of `src` from `offset` (zeros past its end) into `dst`.
void CopyOut(const std::vector<std::uint8_t>& src, std::uint32_t offset, std::uint8_t* dst,
             std::uint32_t n) {
    // Example: a 4-byte src, offset 2 and n 5 yield src[2], src[3], 0, 0, 0, so reads past the
    // backing store come back as zeros instead of failing.
    for (std::uint32_t i = 0; i < n; ++i)
        dst[i] = offset + i < src.size() ? src[offset + i] : 0;
}
}  // namespace

// Standard 18-byte device descriptor for USB 2.0 with a 64-byte endpoint-0 packet size, then vid,
// pid and bcd, string indices 1 to 3 (the ones Standard serves) and one configuration.
std::vector<std::uint8_t> FakeChip::DeviceDescriptor() const {
    std::vector<std::uint8_t> d{18, 1, 0x00, 0x02, 0, 0, 0, 64};
    Put16(d, vid);
    Put16(d, pid);
    Put16(d, bcd);
    d.insert(d.end(), {1, 2, 3, 1});
    return d;
}

// The total-length bytes start at zero and are filled in at the end; two interfaces and
// configuration value 1 are declared.
std::vector<std::uint8_t> FakeChip::ConfigDescriptor() const {
    std::vector<std::uint8_t> d{9, 2, 0, 0, 2, 1, 0, 0x80, 50};
    // AudioControl interface with its class-specific descriptors.
    d.insert(d.end(), {9, 4, acInterface, 0, 0, 1, 1, 0, 0});
    d.insert(d.end(), {9, 0x24, 1, 0x00, 0x01, 0x1E, 0x00, 1, 1});
    d.insert(d.end(), {12, 0x24, 2, 1, 0x01, 0x02, 0, 2, 0x03, 0x00, 0, 0});
    if (extUnit) {
        // The extension unit is listed only when extUnit is set, carrying unitId, which Answer
        // requires in the high byte of wIndex before it accepts class requests.
        d.insert(d.end(), {15, 0x24, 8, unitId});
        Put16(d, extCode);
        d.insert(d.end(), {1, 1, 2, 0x03, 0x00, 0, 1, 0x03, 0});
    }
    // AudioStreaming interface.
    d.insert(d.end(), {9, 4, static_cast<std::uint8_t>(acInterface + 1), 0, 0, 1, 2, 0, 0});
    d.insert(d.end(), {7, 0x24, 1, 1, 1, 0x01, 0x00});
    // Patched last because the size depends on whether the extension unit was appended; it is
    // stored little-endian in bytes 2 and 3.
    d[2] = static_cast<std::uint8_t>(d.size());
    d[3] = static_cast<std::uint8_t>(d.size() >> 8);
    return d;
}

FakeChipBackend::FakeChipBackend() = default;
FakeChipBackend::~FakeChipBackend() = default;

// Gives the chip the next node id and returns its index in m_chips, which Unplug takes.
std::size_t FakeChipBackend::Add(FakeChip chip) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    chip.node = m_nextNode++;
    // Writes the 8-byte string, terminator included, at statusBlock byte 24, where vendor request
    // 0x07 with wValue low byte 3 reads it back (3 * 8 = 24).
    if (chip.vendorRequests)
        std::memcpy(&chip.statusBlock[24], "QUORVEX", 8);
    m_chips.push_back(std::move(chip));
    return m_chips.size() - 1;
}

// Only attached chips match. Because Refresh gives a returning chip a new node, handles opened
// before a detach keep the old node and resolve to nullptr from then on.
FakeChip* FakeChipBackend::ChipOfNode(std::uint32_t node) {
    for (FakeChip& chip : m_chips)
        if (chip.attached && chip.node == node)
            return &chip;
    return nullptr;
}

// Handles map to node ids, not chips, so a stale handle yields nullptr once its chip has
// re-enumerated or been unplugged.
FakeChip* FakeChipBackend::ChipOfHandle(UsbHandle handle) {
    auto it = m_handles.find(handle);
    return it == m_handles.end() ? nullptr : ChipOfNode(it->second);
}

UsbDeviceInfo FakeChipBackend::Info(const FakeChip& chip) const {
    UsbDeviceInfo info;
    info.nodeId = chip.node;
    info.locationPath = chip.location;
    info.hubChain = chip.hubChain;
    info.audioControlInterface = chip.acInterface;
    info.parentNodeId = chip.parentNode;
    info.parentPort = chip.port;
    info.displayName = chip.displayName;
    info.vendorId = chip.vid;
    info.productId = chip.pid;
    info.bcdDevice = chip.bcd;
    return info;
}

// Runs each subscriber while the caller still holds m_lock; the recursive mutex lets a callback
// call back into the backend on the same thread.
void FakeChipBackend::Notify(HotplugEvent event, const FakeChip& chip) {
    const UsbDeviceInfo info = Info(chip);
    for (auto& [id, callback] : m_callbacks)
        callback(event, info);
}

// A chip leaving this way returns after reenumMs, once a later Refresh sees the clock pass
// returnsAtMs.
void FakeChipBackend::Leave(FakeChip& chip) {
    chip.attached = false;
    chip.returnsAtMs = uafw::Clock().NowMs() + chip.reenumMs;
    Notify(HotplugEvent::Removed, chip);
}

// A zero returnsAtMs is what Refresh skips, so an unplugged chip never comes back on its own.
void FakeChipBackend::Unplug(std::size_t index) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FakeChip& chip = m_chips.at(index);
    chip.attached = false;
    chip.returnsAtMs = 0;
    Notify(HotplugEvent::Removed, chip);
}

// Reattaches each detached chip whose return time has passed unless neverReturn is set. It takes
// no lock itself, and every caller holds m_lock. A returning chip gets a fresh node, an
// incremented appearances count, 8-byte data and pending sizes, a zero status, and an Arrived
// event.
void FakeChipBackend::Refresh() {
    const std::uint64_t now = uafw::Clock().NowMs();
    for (FakeChip& chip : m_chips) {
        if (chip.attached || chip.returnsAtMs == 0 || chip.neverReturn || now < chip.returnsAtMs)
            continue;
        chip.attached = true;
        chip.returnsAtMs = 0;
        chip.node = m_nextNode++;
        chip.appearances++;
        chip.dataSize = 8;
        chip.pendingSize = 8;
        chip.status = 0;
        Notify(HotplugEvent::Arrived, chip);
    }
}

// Refreshes first, so chips whose re-enumeration delay has expired appear in this listing.
std::vector<UsbDeviceInfo> FakeChipBackend::Enumerate() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Refresh();
    std::vector<UsbDeviceInfo> list;
    for (const FakeChip& chip : m_chips)
        if (chip.attached)
            list.push_back(Info(chip));
    return list;
}

// On success it records the open in m_opens and m_openedNodes; on failure it returns handle 0 and
// kErrNotConnected without allocating a handle.
UsbHandle FakeChipBackend::Open(std::uint32_t nodeId, std::uint32_t& error) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Refresh();
    if (!ChipOfNode(nodeId)) {
        error = uafw::usb::kErrNotConnected;
        return 0;
    }
    error = 0;
    const UsbHandle handle = m_nextHandle++;
    m_handles[handle] = nodeId;
    ++m_opens;
    m_openedNodes.push_back(nodeId);
    return handle;
}

// Erasing an unknown handle leaves the map unchanged.
void FakeChipBackend::Close(UsbHandle handle) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_handles.erase(handle);
}

int FakeChipBackend::OpenHandles() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<int>(m_handles.size());
}

std::vector<Transfer> FakeChipBackend::Transfers() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_transfers;
}

void FakeChipBackend::ClearTransfers() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_transfers.clear();
}

// Returns false for a missing or detached node or when osNameReadable is cleared, and leaves
// identity untouched in that case.
bool FakeChipBackend::OsIdentity(std::uint32_t nodeId, uafw::usb::UsbOsIdentity& identity) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FakeChip* chip = ChipOfNode(nodeId);
    if (!chip || !chip->osNameReadable)
        return false;
    identity.manufacturer = chip->manufacturer;
    identity.product = chip->displayName;
    identity.serial = chip->serial;
    identity.deviceDescriptor = chip->DeviceDescriptor();
    identity.configurationDescriptor = chip->ConfigDescriptor();
    return true;
}

// Returns the subscription id to pass to UnsubscribeHotplug; ids come from an incrementing
// counter, so each call gets a new one.
int FakeChipBackend::SubscribeHotplug(uafw::usb::HotplugCallback callback) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_callbacks[m_nextSubscription] = std::move(callback);
    return m_nextSubscription++;
}

void FakeChipBackend::UnsubscribeHotplug(int subscription) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_callbacks.erase(subscription);
}

// Delivers any pending re-arrivals, because Refresh is what raises their Arrived events.
void FakeChipBackend::PollEvents() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Refresh();
}

// Each call is numbered and logged as a Transfer whatever its outcome. Scripted faults are applied
// in a fixed order before the request reaches Answer. The timeout argument is ignored.
UsbTransferResult FakeChipBackend::ControlTransfer(UsbHandle handle, std::uint8_t bmRequestType,
                                                   std::uint8_t bRequest, std::uint16_t wValue,
                                                   std::uint16_t wIndex, std::uint8_t* buffer,
                                                   std::uint16_t length, std::uint32_t) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // One-based sequence number that m_failAt and m_unplugAfter are keyed against; it counts every
    // call, failed ones included.
    const std::uint32_t number = ++m_count;
    Transfer t;
    auto it = m_handles.find(handle);
    t.node = it == m_handles.end() ? 0 : it->second;
    t.bmRequestType = bmRequestType;
    t.bRequest = bRequest;
    t.wValue = wValue;
    t.wIndex = wIndex;
    t.wLength = length;
    // Only host-to-device requests (bit 7 clear) have a payload to capture.
    if (!(bmRequestType & 0x80) && buffer)
        t.out.assign(buffer, buffer + length);

    UsbTransferResult result;
    FakeChip* chip = ChipOfHandle(handle);
    // Once the call count exceeds the limit, the chip behind this handle is detached with no
    // return time. This call and every later one on that handle then fail as not connected.
    if (m_unplugAfter && number > *m_unplugAfter) {
        for (FakeChip& c : m_chips)
            if (c.attached && &c == chip) {
                c.attached = false;
                c.returnsAtMs = 0;
                Notify(HotplugEvent::Removed, c);
            }
        chip = nullptr;
    }
    // An unknown handle is reported before a detached chip, a scripted failure before the
    // not-ready countdown, and only a transfer passing all checks reaches the chip.
    if (it == m_handles.end()) {
        result = Error(uafw::usb::kErrInvalidHandle);
    } else if (!chip) {
        result = Error(uafw::usb::kErrNotConnected);
    } else if (auto fail = m_failAt.find(number); fail != m_failAt.end()) {
        result = Error(fail->second);
        // A scripted failure also leaves errorStatus in the chip's status, so a following status
        // read sees it.
        chip->status = chip->errorStatus;
    } else if (m_notReady > 0) {
        --m_notReady;
        result = Error(uafw::usb::kErrNotReady);
    } else {
        result = Answer(*chip, bmRequestType, bRequest, wValue, wIndex, buffer, length);
    }
    t.error = result.error;
    // The observer sees the transfer with its error filled in before it is stored in m_transfers.
    if (m_observer)
        m_observer(t);
    m_transfers.push_back(std::move(t));
    return result;
}

// Routes a transfer by request type: standard GET_DESCRIPTOR, class requests to the interface, and
// vendor requests to the device. Every other request stalls.
UsbTransferResult FakeChipBackend::Answer(FakeChip& chip, std::uint8_t bmRequestType,
                                          std::uint8_t bRequest, std::uint16_t wValue,
                                          std::uint16_t wIndex, std::uint8_t* buffer,
                                          std::uint16_t length) {
    if (bmRequestType == 0x80 && bRequest == 6)
        return Standard(chip, wValue, buffer, length);
    if (bmRequestType == 0x21 || bmRequestType == 0xA1) {
        // The entity id goes in the high byte and the interface in the low byte; with unitId 5 and
        // acInterface 0 only wIndex 0x0500 is accepted.
        const auto unitIndex = static_cast<std::uint16_t>((chip.unitId << 8) | chip.acInterface);
        if (!chip.extUnit || wIndex != unitIndex)
            return kStall;
        return ExtUnitRequest(chip, bmRequestType, bRequest, wValue, buffer, length);
    }
    if (bmRequestType == 0x40 || bmRequestType == 0xC0)
        return Vendor(chip, bmRequestType, bRequest, wValue, wIndex, buffer, length);
    return kStall;
}

// The high byte of wValue selects the descriptor type, and the low byte selects the string index.
UsbTransferResult FakeChipBackend::Standard(FakeChip& chip, std::uint16_t wValue,
                                            std::uint8_t* buffer, std::uint16_t length) {
    std::vector<std::uint8_t> d;
    switch (wValue >> 8) {
        case 1:
            d = chip.DeviceDescriptor();
            break;
        case 2:
            d = chip.ConfigDescriptor();
            break;
        case 3:
            switch (wValue & 0xFF) {
                case 0:
                    // String 0 lists the supported language IDs, here only 0x0409.
                    d = {4, 3, 0x09, 0x04};
                    break;
                case 1:
                    d = StringDescriptor(chip.manufacturer);
                    break;
                case 2:
                    d = StringDescriptor(chip.displayName);
                    break;
                case 3:
                    d = StringDescriptor(chip.serial);
                    break;
                default:
                    return kStall;
            }
            break;
        default:
            return kStall;
    }
    // Truncated to the host's wLength; a 9-byte request for the configuration returns only its
    // header, which holds the total length.
    const std::uint32_t n = std::min<std::uint32_t>(length, d.size());
    std::memcpy(buffer, d.data(), n);
    return Moved(n);
}

// Control 10 carries an 8-byte command (SET_CUR) and a status byte (GET_CUR). Control 11 moves
// data in chunks of dataSize, announced by GET_LEN. Each command resets the cursor, and data
// transfers move through the region the command describes.
UsbTransferResult FakeChipBackend::ExtUnitRequest(FakeChip& chip, std::uint8_t bmRequestType,
                                                  std::uint8_t bRequest, std::uint16_t wValue,
                                                  std::uint8_t* buffer, std::uint16_t length) {
    const std::uint8_t control = static_cast<std::uint8_t>(wValue >> 8);
    // p(i) reads little-endian word i of the stored command: p(1) is an address, p(2) a byte count
    // and p(3) the upper address half.
    auto p = [&](int i) {
        return static_cast<std::uint16_t>(chip.cmd[2 * i] | (chip.cmd[2 * i + 1] << 8));
    };
    // The opcode is the first two command bytes read big-endian, so bytes 00 C1 give 0x00C1. It is
    // taken from the previously stored command.
    const std::uint16_t op = static_cast<std::uint16_t>((chip.cmd[0] << 8) | chip.cmd[1]);
    if (control == 10 && bmRequestType == 0x21 && bRequest == 0x01) {
        if (length != 8)
            return kStall;
        std::memcpy(chip.cmd, buffer, 8);
        chip.cursor = 0;
        const std::uint16_t newOp = static_cast<std::uint16_t>((buffer[0] << 8) | buffer[1]);
        // Opcode 0xFF00 clears the status, 0x0016 sets the size the next GET_LEN reports, and
        // 0x0007 and 0x0009 make the chip drop off the bus.
        if (newOp == 0xFF00)
            chip.status = 0;
        else if (newOp == 0x0016)
            chip.pendingSize = p(2);
        else if (newOp == 0x0007 || newOp == 0x0009)
            Leave(chip);
        return Moved(8);
    }
    if (control == 10 && bmRequestType == 0xA1 && bRequest == 0x81) {
        std::memset(buffer, 0, length);
        buffer[0] = chip.status;
        return Moved(length);
    }
    // The chunk size is capped by maxDataSize; with pendingSize 64 and maxDataSize 32, GET_LEN
    // answers 32 and data transfers must be exactly 32 bytes.
    if (control == 11 && bmRequestType == 0xA1 && bRequest == 0x85) {
        chip.dataSize = std::min(chip.pendingSize, chip.maxDataSize);
        buffer[0] = static_cast<std::uint8_t>(chip.dataSize);
        buffer[1] = static_cast<std::uint8_t>(chip.dataSize >> 8);
        return Moved(2);
    }
    // Any other request that is not a data transfer of exactly dataSize bytes sets status 5 and
    // stalls.
    if (control != 11 || length != chip.dataSize) {
        chip.status = 5;  // VCMD_STS_ERR_LEN
        return kStall;
    }
    // Example: p(3) 0x0001 and p(1) 0x2000 give flash address 0x12000.
    const std::uint32_t spiAddr = (static_cast<std::uint32_t>(p(3)) << 16) | p(1);
    if (bmRequestType == 0xA1 && bRequest == 0x81) {
        std::memset(buffer, 0, length);
        // Bytes still inside the declared count; with p(2) 20, cursor 16 and length 8, 4 bytes are
        // real and the other 4 stay zero.
        const std::uint32_t valid =
            chip.cursor < p(2) ? std::min<std::uint32_t>(length, p(2) - chip.cursor) : 0;
        switch (op) {
            case 0x00C1:
            case 0x00C2:
            case 0x00C3:
            case 0x00CA:
                CopyOut(chip.mem, p(1) + chip.cursor, buffer, valid);
                break;
            case 0x02C2:
                CopyOut(chip.flash, spiAddr + chip.cursor, buffer, valid);
                break;
            case 0x00CD:
                CopyOut(chip.statusBlock, p(1) * 8u, buffer, std::min<std::uint32_t>(8, length));
                break;
            case 0x00D0:
                std::memcpy(buffer, "QUORVEX", std::min<std::uint32_t>(8, length));
                break;
            case 0x00CC:
                buffer[0] = chip.mem[p(1)];
                break;
            default:
                break;
        }
        // The cursor advances by the whole chunk, including padding, so the next chunk continues
        // where this one ended.
        chip.cursor += length;
        return Moved(length);
    }
    if (bmRequestType == 0x21 && bRequest == 0x01) {
        const std::uint32_t valid =
            chip.cursor < p(2) ? std::min<std::uint32_t>(length, p(2) - chip.cursor) : 0;
        switch (op) {
            case 0x0082:
                for (std::uint32_t i = 0; i < valid && p(1) + chip.cursor + i < chip.mem.size();
                     ++i)
                    chip.mem[p(1) + chip.cursor + i] = buffer[i];
                break;
            // Flash writes AND into the existing bytes, so programming can only clear bits; only
            // vendor erase 0x35 sets bytes back to 0xFF.
            case 0x0282:
                for (std::uint32_t i = 0;
                     i < valid && spiAddr + chip.cursor + i < chip.flash.size(); ++i)
                    chip.flash[spiAddr + chip.cursor + i] &= buffer[i];
                break;
            case 0x008C:
                chip.mem[p(1)] = buffer[0];
                break;
            default:
                break;
        }
        chip.cursor += length;
        return Moved(length);
    }
    return kStall;
}

// Vendor requests address memory through wValue and wIndex directly. IN requests always report the
// full length moved, with zero-filled padding.
UsbTransferResult FakeChipBackend::Vendor(FakeChip& chip, std::uint8_t bmRequestType,
                                          std::uint8_t bRequest, std::uint16_t wValue,
                                          std::uint16_t wIndex, std::uint8_t* buffer,
                                          std::uint16_t length) {
    const bool in = bmRequestType & 0x80;
    // Answers a single zero byte only for chips with statusByte; all others stall.
    if (in && bRequest == 0x06)
        return chip.statusByte ? (buffer[0] = 0, Moved(1)) : kStall;
    // Request 0x01 from the host makes the chip leave the bus even when vendorRequests is off, as
    // long as statusByte is set.
    if (!in && bRequest == 0x01 && (chip.statusByte || chip.vendorRequests)) {
        Leave(chip);
        return Moved(0);
    }
    if (!chip.vendorRequests)
        return kStall;
    // Example: wValue 0x1300 and wIndex 0x4000 give generic address 0x34000, using only the low 4
    // bits of the high byte, and flash address 0x134000.
    const std::uint32_t genericAddr =
        (static_cast<std::uint32_t>((wValue >> 8) & 0xF) << 16) | wIndex;
    const std::uint32_t spiAddr = (static_cast<std::uint32_t>(wValue >> 8) << 16) | wIndex;
    if (in) {
        std::memset(buffer, 0, length);
        switch (bRequest) {
            case 0x07:
                CopyOut(chip.statusBlock, (wValue & 0xFF) * 8u, buffer, length);
                break;
            case 0x23:
            case 0x25:
            case 0x26:
                CopyOut(chip.mem, genericAddr, buffer, length);
                break;
            case 0x2E:
                CopyOut(chip.flash, spiAddr, buffer, length);
                break;
            case 0x36:
                // Reports busy (0) for the first eraseBlockPollsBusy polls after an erase, then
                // done (1); with a limit of 2, polls answer 0, 0, 1.
                buffer[0] = chip.erasePolls++ < chip.eraseBlockPollsBusy ? 0 : 1;
                break;
            default:
                break;
        }
        return Moved(length);
    }
    // OUT data is written only as far as the backing vector reaches, and bytes past its end are
    // dropped.
    switch (bRequest) {
        case 0x20:
        case 0x21:
        case 0x22:
            Leave(chip);
            break;
        case 0x24:
            for (std::uint32_t i = 0; i < length && genericAddr + i < chip.mem.size(); ++i)
                chip.mem[genericAddr + i] = buffer[i];
            break;
        case 0x2F:
            for (std::uint32_t i = 0; i < length && spiAddr + i < chip.flash.size(); ++i)
                chip.flash[spiAddr + i] &= buffer[i];
            break;
        // Erases 64 KiB starting at the generic, not the flash, address, stops at the end of
        // flash, and restarts the busy-poll count.
        case 0x35:
            chip.erasePolls = 0;
            for (std::uint32_t i = 0; i < 0x10000 && genericAddr + i < chip.flash.size(); ++i)
                chip.flash[genericAddr + i] = 0xFF;
            break;
        default:
            break;
    }
    return Moved(length);
}

}  // namespace uafw::test
