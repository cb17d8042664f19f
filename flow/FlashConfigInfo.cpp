// SPDX-License-Identifier: MIT
#include "flow/FlashConfigInfo.h"

#include <algorithm>

#include "flow/DeviceDataChain.h"
#include "platform/MessageBox.h"
#include "platform/OperationLog.h"

// The two carries check different PIDs (0x7150 or 0x7151 against 0x7131), so at most one of them
// runs, and any other device leaves the image unchanged.
void CFlashConfigInfo::FF_CarryOverDeviceData(std::vector<std::uint8_t>& image, std::uint16_t vid,
                                              std::uint16_t pid) {
    if (vid == kUnitKeyVendorId && std::find(kUnitKeyProductIds.begin(), kUnitKeyProductIds.end(),
                                             pid) != kUnitKeyProductIds.end()) {
        CarryOverUnitKey(image);
    }
    if (vid == kUnitSectorVendorId && pid == kUnitSectorProductId)
        CarryOverUnitSector(image);
}

void CFlashConfigInfo::CarryOverUnitKey(std::vector<std::uint8_t>& image) {
    LogScope log("CFlashConfigInfo::CarryOverUnitKey", false, uafw::kLogDevice);
    // The 4096-byte buffer starts as 0xFF. A failed read, or a first byte other than 0x55, means
    // the device has no programmed block, so a message box is shown and the image keeps its own
    // block.
    std::vector<std::uint8_t> block(kCarriedBlockSize, 0xFF);
    if (!ChunkCommand([&] { return SpiRead(kUnitKeyBlockAddress, block); }) ||
        block[0] != kProgrammedBlockMark) {
        uafw::MessageBoxPort().Show("SPI code not exist.", "Error", uafw::MsgBoxButtons::Ok,
                                    uafw::MsgBoxResult::Ok);
        return;
    }
    const auto payload = CDeviceDataChain::CarriedPayload(block, kUnitKeyDescriptorType);
    // When the device's block has no type-0x50 descriptor, there is nothing to carry and nothing
    // is logged.
    if (!payload)
        return;
    if (image.size() <= kUnitKeyBlockAddress) {
        log.Fail("Image holds no configuration block\n");
        return;
    }
    // The image's block is clipped at the image's end: an image of 0xF800 bytes gives an area of
    // 0xF800 - 0xF000 = 0x800 bytes, not 0x1000.
    const std::size_t areaLength =
        std::min<std::size_t>(kCarriedBlockSize, image.size() - kUnitKeyBlockAddress);
    const std::span<std::uint8_t> area(image.data() + kUnitKeyBlockAddress, areaLength);
    if (!CDeviceDataChain::PlaceLongDescriptor(area, kUnitKeyDescriptorType, *payload))
        log.Fail("Unit key does not fit the image's configuration block\n");
}

void CFlashConfigInfo::CarryOverUnitSector(std::vector<std::uint8_t>& image) {
    LogScope log("CFlashConfigInfo::CarryOverUnitSector", false, uafw::kLogDevice);
    std::vector<std::uint8_t> sector(kCarriedBlockSize, 0xFF);
    if (!ChunkCommand([&] { return SpiRead(kUnitSectorAddress, sector); }))
        return;
    // The whole sector must lie inside the image, so the image needs at least 0x1F000 + 0x1000 =
    // 0x20000 bytes; the copy then replaces exactly those 4096 bytes.
    if (image.size() < kUnitSectorAddress + kCarriedBlockSize) {
        log.Fail("Image ends before the unit sector\n");
        return;
    }
    std::copy(sector.begin(), sector.end(), image.begin() + kUnitSectorAddress);
}
