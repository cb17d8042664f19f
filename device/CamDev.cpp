// SPDX-License-Identifier: MIT
#include "device/CamDev.h"

#include "platform/usb/UsbBackend.h"

CCamDev::CCamDev(std::unique_ptr<DeviceRecord> record) : m_record(std::move(record)) {
    // A null record is replaced by an empty one so Record() never dereferences null; the
    // capabilities are copied only when the probe filled them, else they keep their defaults.
    if (!m_record)
        m_record = std::make_unique<DeviceRecord>();
    if (m_record->capabilities)
        m_capabilities = *m_record->capabilities;
}

CCamDev::~CCamDev() = default;

CZynCam::CZynCam(std::unique_ptr<DeviceRecord> record)
    : CCamDev(std::move(record)), m_watch(std::make_shared<RemovalWatch>()) {
    // The node is stored before the subscription exists, so the first removal notification already
    // compares against the open device.
    m_watch->node.store(m_record->deviceNode);
    RebuildTransports();
    m_backend = uafw::usb::CurrentUsbBackend();
    if (m_backend) {
        std::weak_ptr<RemovalWatch> watch = m_watch;
        m_subscription = m_backend->SubscribeHotplug(
            [watch](uafw::usb::HotplugEvent event, const uafw::usb::UsbDeviceInfo& info) {
                // The callback holds only a weak reference: once the device object is gone the
                // lock yields null and the event is left alone, even if the backend still calls
                // from another thread.
                auto alive = watch.lock();
                if (alive && event == uafw::usb::HotplugEvent::Removed &&
                    info.nodeId == alive->node.load())
                    alive->reconnect.Set();
            });
    }
}

CZynCam::~CZynCam() {
    if (m_backend && m_subscription != 0)
        m_backend->UnsubscribeHotplug(m_subscription);
    m_extUnit.reset();
    m_vendorRequest.reset();
}

void CZynCam::SignalReconnect() {
    m_watch->reconnect.Set();
}

void CZynCam::RebuildTransports() {
    // Old transports are dropped before new ones are built from the current record, and either one
    // stays null when the capabilities do not offer it.
    m_extUnit.reset();
    m_vendorRequest.reset();
    if (m_record->capabilities)
        m_capabilities = *m_record->capabilities;
    if (m_capabilities.hasExtUnit)
        m_extUnit = std::make_unique<CExtUnit>(*m_record, m_capabilities.extUnitId);
    if (m_capabilities.hasVendorRequests)
        m_vendorRequest = std::make_unique<CVendorRequestV2>(*m_record);
    // The probe of this record read the head of the status block; a signed block is the
    // device's answer as it stands now.
    m_readCache.Clear();
    if (m_capabilities.hasVendorRequests)
        m_readCache.KeepStatus(0, m_capabilities.statusBlock);
}

void CZynCam::ReplaceRecord(std::unique_ptr<DeviceRecord> record) {
    // The transports refer to the old record: they go first.
    m_extUnit.reset();
    m_vendorRequest.reset();
    m_record = std::move(record);
    if (!m_record)
        m_record = std::make_unique<DeviceRecord>();
    // The watch follows the new record's node, so a later removal of the re-enumerated device
    // still sets the reconnect event.
    m_watch->node.store(m_record->deviceNode);
    RebuildTransports();
}
