// SPDX-License-Identifier: MIT
// The device answers the SPI flash flow decodes, from arbitrary bytes, through the answer layer
// of fuzz/AnswerBench.h over a virtual chip with SPI flash. Input: the chip code of the chip
// description (one of the flash families), the download options, then the answers. The flow
// identifies the chip (status block, chip ID, boot mode, flash IDs), programs a 1 KiB image with
// the standard update (write protection through the pin and status registers, erase with its
// completion poll, empty check, write, read-back, tag, the signature check of the dual-image
// chips, withdrawal of the old image, restart and the cache-mode test) and reads the flash into
// its dump buffer. Properties:
// - the update gives 0 or 1, and a failure always names its reason;
// - an update with the program step passes only when the flow was handed the image it wrote
//   (its bytes, in order, among the answers): a write is never taken as done unread;
// - a read that passes holds bytes the device answered, the read length of them;
// - the image stays its size (the sanitizers check the rest).
//
// Seeds: see fuzz/AnswerBench.h (UAFW_FUZZ_RECORD, UAFW_FUZZ_FAULTS).
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/FirmwareImage.h"
#include "device/CurrentDevice.h"
#include "flow/MpFlow.h"
#include "flow/SPIFlashInfoUSB.h"
#include "fuzz/AnswerBench.h"
#include "platform/AppState.h"

namespace {

// The flash families: the KSC7050 code, the chips with the new image at 0x10000, behind the old
// one, and the one with its own restart.
constexpr std::array<int, 4> kChipCodes{25, 23, 26, 30};
// The chip ID word of the virtual chip (a KSC7050).
constexpr std::uint16_t kChipId = 0xD011;
constexpr std::uint32_t kImageLength = 0x400;
constexpr std::uint32_t kReadLength = 0x200;

uafw::fuzz::AnswerBench& TheBench() {
    static uafw::fuzz::AnswerBench bench("uafwfuzzfl", {"[chip]\ntype = KSC7050\nmemory = flash"});
    return bench;
}

// The description of a flash chip of the family with the virtual chip's ID.
void Describe(CICTypeIni& catalogue, int chipCode) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "[Vorlo Config]\nIc Name=FUZZ\nBus Type=USB\nProject Type=FLASH\n"
                  "[Camera_Register_00]\nICRegister1=0x%02X\nICRegister2=0x%02X\nChipInfo=%d\n"
                  "[Vendor Info M1]\nConfigAddress=0xF000\nConfigSize=4096\nTagAddress=0xEFFE\n"
                  "FlashSize=0x100000\n",
                  kChipId & 0xF0, (kChipId >> 8) & 0xF0, chipCode);
    catalogue = CICTypeIni();
    if (!catalogue.LoadFromText(text) ||
        !catalogue.MatchChipId(kChipId & 0xF0, (kChipId >> 8) & 0xF0))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    uafw::fuzz::AnswerBench& bench = TheBench();
    uafw::fuzz::InputReader head(data, size);
    const int chipCode = kChipCodes[head.Byte() % kChipCodes.size()];
    const std::uint32_t options =
        head.Byte() & (kOptionRestart | kOptionCheckEmpty | kOptionProgram);
    const std::size_t used = size - head.Remaining();

    Describe(bench.catalogue, chipCode);
    g_nProjectType = kProjectFlash;
    g_nBusType = kBusUsb;
    g_bCmdLineMode = 1;
    g_ErrCode = 0;
    g_dwDownloadOption = options;
    g_dwReadLength = kReadLength;

    CSPIFlashInfo_USB flow;
    if (flow.MP_OpenDevice(0) != 1)
        std::abort();  // the virtual chip is always there
    bench.layer->Arm(data + used, size - used);

    flow.MP_RefreshDeviceInfo();

    std::vector<std::uint8_t> image(kImageLength);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 37 + 1);
    image[0] = 0x02;
    const std::vector<std::uint8_t> written = image;
    std::int32_t outId = 0;
    const int updated = flow.FF_UpdateEx_Standard(image, kImageLength, outId);
    UAFW_FUZZ_CHECK(updated == 0 || updated == 1);
    UAFW_FUZZ_CHECK(image.size() == kImageLength);
    if (updated == 0)
        UAFW_FUZZ_CHECK(outId != 0);
    if (updated == 1 && (options & kOptionProgram) != 0)
        UAFW_FUZZ_CHECK(uafw::fuzz::IsSubsequence(written, bench.layer->Answers()));

    const std::size_t answeredBefore = bench.layer->Answers().size();
    if (flow.OpRead() == 1) {
        const std::vector<std::uint8_t>& dump = flow.m_ImageRecord.m_dump;
        UAFW_FUZZ_CHECK(dump.size() >= kReadLength);
        const std::span<const std::uint8_t> answers(bench.layer->Answers());
        UAFW_FUZZ_CHECK(uafw::fuzz::IsSubsequence(std::span(dump).first(kReadLength),
                                                  answers.subspan(answeredBefore)));
    }

    bench.layer->Disarm();
    flow.DEV_CloseDevice();
    CCurrentDevice::Instance().Close();
    return 0;
}
