// SPDX-License-Identifier: MIT
#include "device/DriverChannel.h"

#include "device/DeviceLocks.h"
#include "platform/OperationLog.h"

using uafw::usb::CurrentUsbBackend;
using uafw::usb::IUsbBackend;

namespace {
// Standard USB GET_DESCRIPTOR request code and the descriptor types it takes in the high byte of
// wValue: device, configuration and string.
constexpr std::uint8_t kRequestGetDescriptor = 0x06;
constexpr std::uint8_t kDescriptorDevice = 1;
constexpr std::uint8_t kDescriptorConfiguration = 2;
constexpr std::uint8_t kDescriptorString = 3;

// A failure carries no transferred bytes, so callers that check `transferred` never see a partial
// count alongside an error.
CDriverChannel::Result Failed(std::uint32_t error) {
    return {error, 0};
}
}  // namespace

// Constructed on the first call; the language guarantees a single initialization even when several
// threads make that first call together.
CDriverChannel& CDriverChannel::Instance() {
    static CDriverChannel channel;
    return channel;
}

// `m_lock` serializes this with Shutdown and UacSyncMutex, so the locks are never replaced while
// another thread reads them.
bool CDriverChannel::Startup(std::int32_t libType) {
    LogScope scope("CDriverChannel::Startup", false, uafw::kLogDevice);
    std::lock_guard<std::mutex> guard(m_lock);
    // The library type is stored before the open check, so a repeated start-up on an open channel
    // still updates it.
    m_libType.store(libType);
    if (m_open.load())
        return true;
    // Each lock is created only when missing, so a retry after a failed start-up reuses any lock
    // that already exists.
    if (!m_uacSync)
        m_uacSync = std::make_unique<uafw::NamedMutex>(DeviceLockName(kUacSyncMutexName));
    if (!m_refCount)
        m_refCount = std::make_unique<uafw::NamedMutex>(DeviceLockName(kRefCountMutexName));
    // If either lock could not be opened, both are dropped, so the next start-up builds them again
    // from scratch.
    if (!m_uacSync->IsOpen() || !m_refCount->IsOpen()) {
        scope.Fail("device locks not available\n");
        m_uacSync.reset();
        m_refCount.reset();
        return false;
    }
    // Opening the channel is ordered against other processes' start-up and shut-down.
    const uafw::MutexWait wait = m_refCount->Wait(uafw::kWaitInfinite);
    // An abandoned wait still leaves the lock owned, so it is released in that case as well; a
    // timeout or failure is not released.
    const bool held = wait == uafw::MutexWait::kAcquired || wait == uafw::MutexWait::kAbandoned;
    const bool haveBackend = CurrentUsbBackend() != nullptr;
    if (held)
        m_refCount->Release();
    // The backend is checked while the ref-count lock is held; without a backend the channel stays
    // closed and the ref-count lock is dropped.
    if (!haveBackend) {
        scope.Fail("no USB backend\n");
        m_refCount.reset();
        return false;
    }
    m_open.store(true);
    return true;
}

void CDriverChannel::Shutdown() {
    std::lock_guard<std::mutex> guard(m_lock);
    // The open flag is cleared while the ref-count lock is held, so clearing is ordered against
    // other processes' start-up and shut-down like the opening.
    if (m_open.load() && m_refCount) {
        const uafw::MutexWait wait = m_refCount->Wait(uafw::kWaitInfinite);
        m_open.store(false);
        if (wait == uafw::MutexWait::kAcquired || wait == uafw::MutexWait::kAbandoned)
            m_refCount->Release();
    }
    // Cleared again unconditionally, so a shut-down without the ref-count lock still closes the
    // channel; the locks are destroyed and the next Startup recreates them.
    m_open.store(false);
    m_uacSync.reset();
    m_refCount.reset();
}

uafw::NamedMutex* CDriverChannel::UacSyncMutex() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Read under `m_lock` so the pointer is not taken while Startup or Shutdown replaces the lock;
    // null whenever the channel is closed.
    return m_open.load() ? m_uacSync.get() : nullptr;
}

IUsbBackend* CDriverChannel::Backend() const {
    // Takes no lock: the atomic open flag alone gates access to the backend.
    return m_open.load() ? CurrentUsbBackend() : nullptr;
}

CDriverChannel::Result CDriverChannel::Attach(std::uint32_t nodeId, UsbHandle& handle) {
    // The handle is zeroed first, so every failure path leaves 0 in it.
    handle = 0;
    IUsbBackend* backend = Backend();
    if (!backend)
        return Failed(kErrPathNotFound);
    std::uint32_t error = 0;
    const UsbHandle opened = backend->Open(nodeId, error);
    // A backend that returns a handle together with an error gets that handle closed; a zero
    // handle with no error is reported as kErrInvalidHandle.
    if (error != 0 || opened == 0) {
        if (opened != 0)
            backend->Close(opened);
        return Failed(error != 0 ? error : uafw::usb::kErrInvalidHandle);
    }
    handle = opened;
    return {0, 0};
}

void CDriverChannel::Detach(UsbHandle handle) {
    // A device attached before shut-down is still closed, so that no handle outlives its record.
    IUsbBackend* backend = CurrentUsbBackend();
    // A zero handle is ignored, so detaching an attach that failed is harmless.
    if (backend && handle != 0)
        backend->Close(handle);
}

CDriverChannel::Result CDriverChannel::SubmitVendor(UsbHandle handle, std::uint8_t requestType,
                                                    std::uint8_t request, std::uint16_t value,
                                                    std::uint16_t index, std::uint8_t* buffer,
                                                    std::uint16_t length, std::uint32_t timeoutMs) {
    IUsbBackend* backend = Backend();
    if (!backend)
        return Failed(uafw::usb::kErrInvalidHandle);
    // A zero-length request may pass a null buffer; any nonzero length needs one.
    if (handle == 0 || (length > 0 && buffer == nullptr))
        return Failed(uafw::usb::kErrInvalidParam);
    return backend->ControlTransfer(handle, requestType, request, value, index, buffer, length,
                                    timeoutMs);
}

CDriverChannel::Result CDriverChannel::SubmitClass(UsbHandle handle, std::uint8_t requestType,
                                                   std::uint8_t request, std::uint8_t selector,
                                                   std::uint8_t entityId,
                                                   std::uint8_t interfaceNumber,
                                                   std::uint8_t* buffer, std::uint16_t length,
                                                   std::uint32_t timeoutMs) {
    // Example: selector 10, entity 3, interface 2 give wValue 0x0A00 and wIndex 0x0302.
    const auto value = static_cast<std::uint16_t>(selector << 8);
    const auto index = static_cast<std::uint16_t>((entityId << 8) | interfaceNumber);
    return SubmitVendor(handle, requestType, request, value, index, buffer, length, timeoutMs);
}

CDriverChannel::Result CDriverChannel::ReadDescriptor(UsbHandle handle, std::uint8_t type,
                                                      std::uint8_t index, std::uint16_t language,
                                                      std::uint8_t* buffer, std::uint16_t length) {
    // Example: a configuration descriptor at index 0 gives wValue 0x0200; 0x80 is a standard
    // device-to-host request, and the language ID travels in wIndex.
    const auto value = static_cast<std::uint16_t>((type << 8) | index);
    return SubmitVendor(handle, 0x80, kRequestGetDescriptor, value, language, buffer, length);
}

CDriverChannel::Result CDriverChannel::ReadDeviceDescriptor(UsbHandle handle,
                                                            std::uint8_t (&descriptor)[18]) {
    Result r = ReadDescriptor(handle, kDescriptorDevice, 0, 0, descriptor, sizeof descriptor);
    // A short read keeps the real `transferred` count but turns the result into kErrBadLength.
    if (r.ok() && r.transferred != sizeof descriptor)
        r.error = kErrBadLength;
    return r;
}

CDriverChannel::Result CDriverChannel::ReadConfigDescriptor(UsbHandle handle, std::uint8_t* buffer,
                                                            std::uint16_t length) {
    Result r = ReadDescriptor(handle, kDescriptorConfiguration, 0, 0, buffer, length);
    // Example: asking for 9 bytes and receiving 7 fails with kErrBadLength.
    if (r.ok() && r.transferred != length)
        r.error = kErrBadLength;
    return r;
}

CDriverChannel::Result CDriverChannel::ReadStringDescriptor(UsbHandle handle, std::uint8_t index,
                                                            std::uint16_t language,
                                                            std::uint8_t* buffer,
                                                            std::uint16_t length) {
    // Unlike the other descriptor reads, a short transfer is accepted as is.
    return ReadDescriptor(handle, kDescriptorString, index, language, buffer, length);
}
