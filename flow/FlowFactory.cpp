// SPDX-License-Identifier: MIT
#include "flow/FlowFactory.h"

#include <optional>
#include <string>

#include "flow/EepromInfo.h"
#include "flow/OtpInfo.h"
#include "flow/SPIFlashInfoUSB.h"
#include "platform/AppState.h"

// A non-owning pointer to the object held by FlowOwner; it is null when no flow exists or when the
// project and bus have no flow class.
CFlowConfigLayer* g_pFlow = nullptr;

namespace {
// Owns the flow object that g_pFlow points to.
std::unique_ptr<CFlowConfigLayer>& FlowOwner() {
    static std::unique_ptr<CFlowConfigLayer> owner;
    return owner;
}
}  // namespace

// Only the USB bus has flow classes; any other bus, or an unknown project type, gives null, and
// the caller then gets a null flow.
std::unique_ptr<CFlowConfigLayer> MakeFlowObject(std::int32_t projectType, std::int32_t busType) {
    if (busType != kBusUsb)
        return nullptr;
    switch (projectType) {
        case kProjectFlash:
            return std::make_unique<CSPIFlashInfo_USB>();
        case kProjectEeprom8:
            return std::make_unique<CEepromInfo8_USB>();
        case kProjectEeprom16:
            return std::make_unique<CEepromInfo16_USB>();
        case kProjectOtp:
            return std::make_unique<COTPInfo_USB>();
        default:
            return nullptr;
    }
}

void ReleaseFlowObject() {
    // The pointer is cleared before the object is destroyed, so g_pFlow never names a freed
    // object.
    g_pFlow = nullptr;
    FlowOwner().reset();
}

namespace {

// What the device flow learns about a device when it opens it.
struct OpenedDeviceData {
    std::uint32_t handle = 0;
    std::uint8_t chipId1 = 0;
    std::uint8_t chipId2 = 0;
    std::string manufacturer;
    std::string vidPid;
    std::string identity;
    std::uint32_t port = 0;
    std::uint32_t hub = 0;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::uint16_t rev = 0;
    CShowInfo shown;

    // Copies the device fields and the CShowInfo base of the flow, so the snapshot outlives the
    // object it was taken from.
    explicit OpenedDeviceData(const CFlowConfigLayer& flow)
        : handle(flow.m_hDevice),
          chipId1(flow.m_byChipId1),
          chipId2(flow.m_byChipId2),
          manufacturer(flow.m_strDevManufacturer),
          vidPid(flow.m_strDevVidPid),
          identity(flow.m_strDevIdentity),
          port(flow.m_dwPort),
          hub(flow.m_dwHub),
          vid(flow.m_wVid),
          pid(flow.m_wPid),
          rev(flow.m_wRev),
          shown(flow) {}

    void ApplyTo(CFlowConfigLayer& flow) const {
        flow.m_hDevice = handle;
        flow.m_byChipId1 = chipId1;
        flow.m_byChipId2 = chipId2;
        flow.m_strDevManufacturer = manufacturer;
        flow.m_strDevVidPid = vidPid;
        flow.m_strDevIdentity = identity;
        flow.m_dwPort = port;
        flow.m_dwHub = hub;
        flow.m_wVid = vid;
        flow.m_wPid = pid;
        flow.m_wRev = rev;
        // Assigns only the CShowInfo base part; the memory-specific parts of the new object keep
        // their own state.
        static_cast<CShowInfo&>(flow) = shown;
    }
};

}  // namespace

CFlowConfigLayer* CreateFlowObject(std::int32_t projectType, std::int32_t busType) {
    // The old object is released before the new one is made, so at most one flow exists at a time;
    // g_ErrCode is reset even when the factory returns null.
    ReleaseFlowObject();
    FlowOwner() = MakeFlowObject(projectType, busType);
    g_pFlow = FlowOwner().get();
    g_ErrCode = 0;
    return g_pFlow;
}

CFlowConfigLayer* CreateFlowObject() {
    return CreateFlowObject(g_nProjectType, g_nBusType);
}

CFlowConfigLayer* RecreateFlowObject(std::int32_t projectType, std::int32_t busType) {
    // What the device flow learned when it opened the device stays true for the new object: the
    // result files and the console name the same device whichever memory is programmed.
    std::optional<OpenedDeviceData> device;
    std::string imageFile;
    // The snapshot must be taken here, before CreateFlowObject destroys the old object; without an
    // old flow, the new one gets only an empty image-file name.
    if (g_pFlow != nullptr) {
        device.emplace(*g_pFlow);
        imageFile = g_pFlow->m_ImageRecord.m_strImageFile;
    }
    CreateFlowObject(projectType, busType);
    if (g_pFlow != nullptr) {
        // When the new flow is null, the snapshot is dropped and nothing is applied.
        if (device)
            device->ApplyTo(*g_pFlow);
        g_pFlow->m_ImageRecord.m_strImageFile = imageFile;
    }
    return g_pFlow;
}
