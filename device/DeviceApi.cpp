// SPDX-License-Identifier: MIT
#include "device/DeviceApi.h"

#include <algorithm>
#include <new>
#include <span>

#include "device/CurrentDevice.h"
#include "device/DriverChannel.h"
#include "platform/usb/UsbBackend.h"

namespace {

// Which transport a command call uses.
enum class Route {
    kSelected,      // vendor requests if offered, else the extension unit
    kSelectedOrEu,  // the extension unit with access flag bit 5, else as kSelected
    kEuOnly,        // the extension unit only; without bit 5 only with "Lib Type" 0
};

// Null when no device is open or the route allows no transport. For example, kSelectedOrEu without
// the force flag on a device with vendor requests gives the vendor-request transport, while with
// kAccessForceExtUnit it gives the extension unit, which may itself be null.
CVendorCmdCommon* Transport(Route route, std::uint32_t flags) {
    CZynCam* device = CCurrentDevice::Instance().Get();
    if (!device)
        return nullptr;
    const bool forceEu = (flags & kAccessForceExtUnit) != 0;
    switch (route) {
        case Route::kSelectedOrEu:
            if (forceEu)
                return device->ExtUnit();
            // Without the force flag, kSelectedOrEu behaves exactly like kSelected.
            [[fallthrough]];
        case Route::kSelected:
            if (device->VendorRequest())
                return device->VendorRequest();
            return device->ExtUnit();
        case Route::kEuOnly:
            if (forceEu)
                return device->ExtUnit();
            // Without the force flag this route is refused when the driver channel's library type
            // is not 0 or the probe found no extension unit.
            if (CDriverChannel::Instance().LibType() != 0 || !device->Capabilities().hasExtUnit)
                return nullptr;
            return device->ExtUnit();
    }
    return nullptr;
}

CDeviceReadCache* ReadCache() {
    CZynCam* device = CCurrentDevice::Instance().Get();
    // Null only with no open device; every caller reaches it after Transport succeeded, which
    // already proves a device is open.
    return device ? &device->ReadCache() : nullptr;
}

// Sends a command. Whatever it does to the device, the answers held for repeated reads are
// dropped first (a failed command may have changed the device too).
template <typename Call>
int Run(Route route, std::uint32_t flags, Call call) {
    CVendorCmdCommon* transport = Transport(route, flags);
    if (!transport)
        return 0;
    // A non-null transport means a current device, so the cache exists; it is cleared before the
    // call because even a failing command may have changed the device.
    ReadCache()->CommandSent();
    // Only S_OK counts as success; every other result, other success codes included, gives 0.
    return call(*transport) == S_OK ? 1 : 0;
}

// A read whose answer is held until the device may have changed: only the pieces not held go
// to the device.
int ReadStatusThroughCache(Route route, std::uint32_t flags, std::uint32_t firstBlock,
                           std::uint32_t length, std::uint8_t* buffer) {
    CVendorCmdCommon* transport = Transport(route, flags);
    if (!transport)
        return 0;
    // A null buffer is accepted only for an empty read.
    if (length > 0 && buffer == nullptr)
        return 0;
    CDeviceReadCache& cache = *ReadCache();
    // Rounds up to whole pieces: any length from 1 to kStatusPiece is one piece, and kStatusPiece
    // + 1 is two.
    const std::uint32_t pieces =
        (length + CDeviceReadCache::kStatusPiece - 1) / CDeviceReadCache::kStatusPiece;
    // The held count is used as a leading run from firstBlock: those bytes come from the cache,
    // and the device is read from block firstBlock + held onward, so block numbers here count in
    // pieces.
    const std::uint32_t held = cache.HeldStatusPieces(firstBlock, pieces);
    // Held pieces can cover more bytes than were asked for when the length is not a multiple of
    // kStatusPiece; the min clips the copy to the requested length.
    const std::uint32_t heldBytes = std::min(length, held * CDeviceReadCache::kStatusPiece);
    cache.CopyStatus(firstBlock, std::span<std::uint8_t>(buffer, heldBytes));
    // Everything came from the cache, so no command reaches the device and the cache is unchanged.
    if (heldBytes == length)
        return 1;
    if (transport->GetDevStatus(firstBlock + held, buffer + heldBytes, length - heldBytes) != S_OK)
        return 0;
    // Only the freshly read tail is stored; after a failed device read nothing is kept.
    cache.KeepStatus(firstBlock + held,
                     std::span<const std::uint8_t>(buffer + heldBytes, length - heldBytes));
    return 1;
}

int ReadMemThroughCache(Route route, std::uint32_t flags, std::uint32_t addr, std::uint32_t length,
                        std::uint8_t* buffer) {
    CVendorCmdCommon* transport = Transport(route, flags);
    if (!transport)
        return 0;
    CDeviceReadCache& cache = *ReadCache();
    // A hit needs a buffer and a held answer for the whole range; otherwise the whole range, not
    // just a missing part, is read from the device.
    if (buffer != nullptr && cache.ReadRegisters(addr, std::span<std::uint8_t>(buffer, length)))
        return 1;
    if (transport->ReadMem(addr, length, buffer, nullptr, nullptr) != S_OK)
        return 0;
    // Unlike Run, this path never calls CommandSent, so the held answers survive a read and are
    // refreshed by it.
    cache.KeepRegisters(addr, std::span<const std::uint8_t>(buffer, length));
    return 1;
}

// Every register a read of [addr, addr + length) touches is held.
bool OnlyHeldRegisters(std::uint32_t addr, std::uint32_t length) {
    // Each register is checked; for example, addr 0x10 with length 3 needs 0x10, 0x11 and 0x12 all
    // held.
    for (std::uint32_t i = 0; i < length; ++i) {
        if (!CDeviceReadCache::IsHeldRegister(addr + i))
            return false;
    }
    // An empty range counts as not held, so a zero-length read goes to the device through Run.
    return length > 0;
}

bool OsIdentity(std::uint32_t node, uafw::usb::UsbOsIdentity& identity) {
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    // The system's tables are asked only while the driver channel is open and a USB backend
    // exists.
    return CDriverChannel::Instance().IsOpen() && backend && backend->OsIdentity(node, identity);
}

std::uint16_t Word(const std::vector<std::uint8_t>& d, std::size_t offset) {
    // Little-endian 16-bit field, as USB descriptors store them: bytes 0x34, 0x12 give 0x1234.
    return static_cast<std::uint16_t>(d[offset] | (d[offset + 1] << 8));
}

bool IdsFromOs(std::uint32_t node, std::uint16_t& vid, std::uint16_t& pid, std::uint16_t& rev,
               std::string* manufacturer) {
    uafw::usb::UsbOsIdentity identity;
    // 18 bytes is a standard USB device descriptor; offsets 8, 10 and 12 hold idVendor, idProduct
    // and bcdDevice.
    if (!OsIdentity(node, identity) || identity.deviceDescriptor.size() < 18)
        return false;
    vid = Word(identity.deviceDescriptor, 8);
    pid = Word(identity.deviceDescriptor, 10);
    rev = Word(identity.deviceDescriptor, 12);
    if (manufacturer)
        *manufacturer = identity.manufacturer;
    return true;
}

bool IdsFromDevice(std::uint16_t& vid, std::uint16_t& pid, std::uint16_t& rev,
                   std::string* manufacturer) {
    CZynCam* device = CCurrentDevice::Instance().Get();
    // With no open device the outputs are left untouched.
    if (!device)
        return false;
    const CapabilityRecord& caps = device->Capabilities();
    vid = caps.VendorId();
    pid = caps.ProductId();
    rev = caps.BcdDevice();
    if (manufacturer) {
        std::string text;
        // The manufacturer is overwritten only when the string read succeeds.
        if (ReadDeviceString(device->Record(), caps.ManufacturerIndex(), text))
            *manufacturer = text;
    }
    return true;
}

}  // namespace

// ---- lifecycle and identity ----------------------------------------------------------------

std::uint32_t DA_EnumerateDevices(std::vector<DeviceListEntry>& list, std::uint32_t& count) {
    const std::uint32_t r = EnumerateDeviceList(list);
    // The count follows the list size even when enumeration reports an error.
    count = static_cast<std::uint32_t>(list.size());
    return r;
}

std::uint8_t DA_CountDevices() {
    std::vector<DeviceListEntry> list;
    EnumerateDeviceList(list);
    // The enumeration result is not checked; the answer is the size of whatever list it produced.
    return static_cast<std::uint8_t>(list.size());
}

std::uint32_t DA_OpenByIndex(std::uint32_t index) {
    CCurrentDevice& current = CCurrentDevice::Instance();
    // An open device is kept and its node returned whatever the index, so opening another device
    // needs DA_Close first.
    if (current.Get())
        return current.Node();
    std::vector<DeviceListEntry> list;
    // 0 means failure: an enumeration error, an index past the end, or a device that fails to
    // open, probe or qualify.
    if (EnumerateDeviceList(list) != 0 || index >= list.size())
        return 0;
    const std::uint32_t node = list[index].deviceNode;
    std::unique_ptr<CZynCam> device = CreateDeviceObject(node);
    if (!device)
        return 0;
    // The device becomes current only after it has been created and qualified.
    current.Set(std::move(device), node);
    return node;
}

int DA_Close() {
    CCurrentDevice::Instance().Close();
    // Reports success also when no device was open.
    return 1;
}

std::uint32_t DA_GetDeviceNode() {
    return CCurrentDevice::Instance().Get() ? CCurrentDevice::Instance().Node() : 0;
}

int DA_GetName(std::string& name) {
    // Without an open device the name is left unchanged, and 1 is returned either way.
    if (CZynCam* device = CCurrentDevice::Instance().Get())
        name = device->Record().name;
    return 1;
}

int DA_GetIds(std::uint32_t node, std::uint16_t& vid, std::uint16_t& pid, std::uint16_t& rev) {
    // Library type 0 answers from the open device's probed capabilities and ignores node; any
    // other type reads the system's device descriptor of node. Outputs stay unchanged when the
    // chosen source gives nothing, yet 1 is returned.
    if (CDriverChannel::Instance().LibType() == 0)
        IdsFromDevice(vid, pid, rev, nullptr);
    else
        IdsFromOs(node, vid, pid, rev, nullptr);
    return 1;
}

int DA_GetIdsAndManufacturer(std::uint32_t node, std::uint16_t& vid, std::uint16_t& pid,
                             std::uint16_t& rev, std::string& manufacturer) {
    if (CDriverChannel::Instance().LibType() == 0)
        IdsFromDevice(vid, pid, rev, &manufacturer);
    else
        IdsFromOs(node, vid, pid, rev, &manufacturer);
    return 1;
}

int DA_GetFirstManufacturer(std::string& manufacturer) {
    // The temporary open is used only with library type 0 and nothing open, so this call never
    // closes a device that was already current.
    if (CDriverChannel::Instance().LibType() == 0 && !CCurrentDevice::Instance().Get()) {
        // Open entry 0 for the question and close it again.
        if (DA_OpenByIndex(0) != 0) {
            CZynCam* device = CCurrentDevice::Instance().Get();
            std::string text;
            if (ReadDeviceString(device->Record(), device->Capabilities().ManufacturerIndex(),
                                 text))
                manufacturer = text;
            DA_Close();
        }
        return 1;
    }
    // Otherwise the system's tables answer for the first listed device.
    std::vector<DeviceListEntry> list;
    // Reached with a non-zero library type, or with type 0 while a device is open; the lookup
    // needs the driver channel open.
    uafw::usb::UsbOsIdentity identity;
    if (EnumerateDeviceList(list) == 0 && OsIdentity(list[0].deviceNode, identity))
        manufacturer = identity.manufacturer;
    return 1;
}

int DA_GetSerial(std::uint32_t node, std::string& serial) {
    // A non-zero library type takes the serial from the system's identity of node; type 0 reads
    // the open device's serial string and ignores node.
    if (CDriverChannel::Instance().LibType() != 0) {
        uafw::usb::UsbOsIdentity identity;
        if (OsIdentity(node, identity))
            serial = identity.serial;
        return 1;
    }
    if (CZynCam* device = CCurrentDevice::Instance().Get()) {
        std::string text;
        if (ReadDeviceString(device->Record(), device->Capabilities().SerialIndex(), text))
            serial = text;
    }
    return 1;
}

int DA_GetPortAndHub(std::uint32_t node, std::uint32_t& port, std::uint32_t& hub) {
    uafw::usb::IUsbBackend* backend = uafw::usb::CurrentUsbBackend();
    if (!CDriverChannel::Instance().IsOpen() || !backend)
        return 1;
    // When node is not in the backend's current list, port and hub keep their values.
    for (const uafw::usb::UsbDeviceInfo& info : backend->Enumerate()) {
        if (info.nodeId == node) {
            port = info.parentPort;
            hub = info.parentNodeId;
            break;
        }
    }
    return 1;
}

int DA_SignalReconnect() {
    // Only library type 0 drives the device itself; with any other type the call only reports
    // success.
    if (CDriverChannel::Instance().LibType() == 0)
        CCurrentDevice::Instance().SignalReconnect();
    return 1;
}

// ---- commands ------------------------------------------------------------------------------

int DA_GetStatus(std::uint32_t, std::uint8_t* buffer, std::uint32_t flags) {
    // The full status read: 104 bytes from block 0, through the cache.
    return ReadStatusThroughCache(Route::kSelectedOrEu, flags, 0, 104, buffer);
}

int DA_GetStatusRange(std::uint32_t, std::uint32_t firstBlock, std::uint32_t length,
                      std::uint8_t* buffer, std::uint32_t flags) {
    return ReadStatusThroughCache(Route::kSelectedOrEu, flags, firstBlock, length, buffer);
}

int DA_ReadMem(std::uint32_t, std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
               std::uint32_t flags) {
    // Ranges wholly inside held registers go through the cache; any other range is a plain
    // command, which also drops the held answers.
    if (OnlyHeldRegisters(addr, length))
        return ReadMemThroughCache(Route::kSelectedOrEu, flags, addr, length, buffer);
    return Run(Route::kSelectedOrEu, flags, [&](CVendorCmdCommon& t) {
        return t.ReadMem(addr, length, buffer, nullptr, nullptr);
    });
}

int DA_WriteMem(std::uint32_t, std::uint32_t addr, std::uint32_t length, const std::uint8_t* buffer,
                std::uint32_t flags) {
    return Run(Route::kSelectedOrEu, flags, [&](CVendorCmdCommon& t) {
        // Runs only once a transport exists, and reports the written range to the cache before the
        // write, whatever its result.
        ReadCache()->MemoryWritten(addr, length);
        return t.WriteMem(addr, length, buffer, nullptr, nullptr);
    });
}

int DA_EraseFlash(std::uint32_t, std::uint32_t flags) {
    return Run(Route::kSelectedOrEu, flags, [&](CVendorCmdCommon& t) { return t.EraseFlash(); });
}

int DA_WriteFlash(std::uint32_t, std::uint32_t addr, std::uint32_t length,
                  const std::uint8_t* buffer, std::uint32_t flags) {
    return Run(Route::kSelectedOrEu, flags, [&](CVendorCmdCommon& t) {
        return t.WriteFlash(addr, length, buffer, nullptr, nullptr);
    });
}

int DA_NorFlashWriteTag(std::uint32_t, std::uint32_t flags) {
    return Run(Route::kSelectedOrEu, flags,
               [&](CVendorCmdCommon& t) { return t.NorFlash_WriteTag(); });
}

int DA_SpiRead(std::uint32_t, std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
               std::uint32_t flags, VcProgress progress, void* context) {
    return Run(Route::kSelectedOrEu, flags, [&](CVendorCmdCommon& t) {
        return t.SPI_SF_Read(addr, length, buffer, 0, progress, context);
    });
}

int DA_SpiWrite(std::uint32_t, std::uint32_t addr, std::uint32_t length, const std::uint8_t* buffer,
                std::uint32_t flags, VcProgress progress, void* context) {
    return Run(Route::kSelectedOrEu, flags, [&](CVendorCmdCommon& t) {
        return t.SPI_SF_Write(addr, length, buffer, progress, context);
    });
}

int DA_SpiReadSr(std::uint32_t, std::uint8_t& value, std::uint32_t flags) {
    return Run(Route::kSelectedOrEu, flags,
               [&](CVendorCmdCommon& t) { return t.SPI_SF_ReadSr(value); });
}

int DA_SpiWriteSr(std::uint32_t, std::uint8_t value, std::uint32_t flags) {
    return Run(Route::kSelectedOrEu, flags,
               [&](CVendorCmdCommon& t) { return t.SPI_SF_WriteSr(value); });
}

int DA_SpiEraseChip(std::uint32_t, std::uint32_t flags, std::uint32_t timeoutMs) {
    return Run(Route::kSelectedOrEu, flags,
               [&](CVendorCmdCommon& t) { return t.SPI_SF_EraseChip(timeoutMs); });
}

int DA_SpiEraseBlock(std::uint32_t, std::uint32_t addr, std::uint32_t wait) {
    // Flags are not taken: the selected transport always erases one 0x10000-byte block at addr.
    return Run(Route::kSelected, 0,
               [&](CVendorCmdCommon& t) { return t.SPI_SF_EraseBlock(addr, 0x10000, wait); });
}

int DA_SpiWriteTag(std::uint32_t, std::uint32_t flags) {
    return Run(Route::kSelectedOrEu, flags,
               [&](CVendorCmdCommon& t) { return t.SPI_SF_WriteTag(); });
}

int DA_Eep8Erase(std::uint32_t, std::uint32_t size, std::uint32_t flags) {
    return Run(Route::kSelectedOrEu, flags,
               [&](CVendorCmdCommon& t) { return t.I2C_EEP8_Erase(size); });
}

int DA_Eep8Read(std::uint32_t, std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
                std::uint32_t flags) {
    return Run(Route::kSelectedOrEu, flags, [&](CVendorCmdCommon& t) {
        return t.I2C_EEP8_Read(addr, length, buffer, nullptr, nullptr);
    });
}

int DA_Eep8Write(std::uint32_t, std::uint32_t addr, std::uint32_t length,
                 const std::uint8_t* buffer, std::uint32_t flags) {
    return Run(Route::kSelectedOrEu, flags, [&](CVendorCmdCommon& t) {
        return t.I2C_EEP8_Write(addr, length, buffer, nullptr, nullptr);
    });
}

int DA_Eep8WriteTag(std::uint32_t, std::uint32_t flags) {
    return Run(Route::kSelectedOrEu, flags,
               [&](CVendorCmdCommon& t) { return t.I2C_EEP8_WriteTag(); });
}

int DA_Eep16Fill(std::uint32_t, std::uint32_t addr, std::uint32_t length, std::uint32_t flags) {
    // Fills the range by writing 0xFF bytes; an allocation failure becomes E_FAIL and so a result
    // of 0 instead of an exception.
    return Run(Route::kEuOnly, flags, [&](CVendorCmdCommon& t) -> HRESULT {
        std::vector<std::uint8_t> erased;
        try {
            erased.assign(length, 0xFF);
        } catch (const std::bad_alloc&) {
            return E_FAIL;
        }
        return t.I2C_EEP16_Write(addr, length, erased.data(), nullptr, nullptr);
    });
}

int DA_Eep16Read(std::uint32_t, std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
                 std::uint32_t flags, VcProgress progress, void* context) {
    return Run(Route::kEuOnly, flags, [&](CVendorCmdCommon& t) {
        return t.I2C_EEP16_Read(addr, length, buffer, progress, context);
    });
}

int DA_Eep16Write(std::uint32_t, std::uint32_t addr, std::uint32_t length,
                  const std::uint8_t* buffer, std::uint32_t flags, VcProgress progress,
                  void* context) {
    return Run(Route::kEuOnly, flags, [&](CVendorCmdCommon& t) {
        return t.I2C_EEP16_Write(addr, length, buffer, progress, context);
    });
}

int DA_Eep16WriteTag(std::uint32_t, std::uint32_t flags) {
    return Run(Route::kEuOnly, flags, [&](CVendorCmdCommon& t) { return t.I2C_EEP16_WriteTag(); });
}

int DA_OtpRead(std::uint32_t, std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
               std::uint32_t, std::uint32_t) {
    // The trailing parameters are not used; OTP access takes the extension-unit route with no
    // flags, so it is refused under a non-zero library type.
    return Run(Route::kEuOnly, 0,
               [&](CVendorCmdCommon& t) { return t.OTPRead(addr, length, buffer); });
}

int DA_OtpPrgmFailAddr(std::uint32_t, std::uint32_t length, std::uint8_t* buffer) {
    return Run(Route::kEuOnly, 0,
               [&](CVendorCmdCommon& t) { return t.OTPPrgmFailAddr(length, buffer); });
}

int DA_OtpWrite(std::uint32_t, std::uint32_t addr, std::uint16_t budget, std::uint32_t length,
                const std::uint8_t* data, std::uint32_t, std::uint32_t) {
    // OTPWrite takes the length before the budget.
    return Run(Route::kEuOnly, 0,
               [&](CVendorCmdCommon& t) { return t.OTPWrite(addr, length, budget, data); });
}

int DA_ResetToRom(std::uint32_t, std::uint32_t) {
    // Goes through Run, so the held answers are dropped before the reset.
    return Run(Route::kSelected, 0, [&](CVendorCmdCommon& t) { return t.ResetToRom(); });
}

int DA_SetDataControlSize(std::uint32_t, std::uint16_t& size) {
    CZynCam* device = CCurrentDevice::Instance().Get();
    // Talks to the extension unit directly, outside Run: no route choice, no flags, and the read
    // cache is not cleared.
    if (!device || !device->ExtUnit())
        return 0;
    return device->ExtUnit()->ChangeDataControlSize(size);
}

int DA_VendorCmd70Set(std::uint32_t value) {
    // Uses the selected transport; access flags are not taken.
    return Run(Route::kSelected, 0, [&](CVendorCmdCommon& t) { return t.VendorCmd70_Set(value); });
}

int DA_VendorCmd70Get(std::uint8_t selector, std::uint8_t* buffer, std::uint8_t& length) {
    return Run(Route::kSelected, 0,
               [&](CVendorCmdCommon& t) { return t.VendorCmd70_Get(selector, buffer, length); });
}
