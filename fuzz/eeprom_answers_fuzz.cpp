// SPDX-License-Identifier: MIT
// The device answers the EEPROM flows decode, from arbitrary bytes, through the answer layer of
// fuzz/AnswerBench.h over two virtual chips, one with a 16-bit and one with an 8-bit I2C EEPROM.
// Input: the chip (its word-address width), the download options, then the answers. The flow
// identifies the chip, downloads a prepared 512-byte EEPROM image (into the ROM loader, the
// write-protect pin through the pin registers, the erase and empty check of the 8-bit part,
// write, read-back, tag, restart), then erases and reads the EEPROM. Properties:
// - each operation gives 0 or 1;
// - a download with the program step passes only when the flow was handed the image it wrote
//   (its bytes behind the tag, in order, among the answers): a write is never taken as done
//   unread;
// - a read that passes holds bytes the device answered, the read length of them;
// - the image stays its size (the sanitizers check the rest).
//
// Seeds: see fuzz/AnswerBench.h (UAFW_FUZZ_RECORD, UAFW_FUZZ_FAULTS).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/FirmwareImage.h"
#include "device/CurrentDevice.h"
#include "flow/EepromInfo.h"
#include "flow/MpFlow.h"
#include "fuzz/AnswerBench.h"
#include "platform/AppState.h"

namespace {

using Width = CEepromInfo::Width;

// The chip ID word of the virtual chips (KSC7050) and the chip code of the description.
constexpr std::uint16_t kChipId = 0xD011;
constexpr int kChipCode = 25;
constexpr std::size_t kImageLength = 0x200;
constexpr std::uint32_t kReadLength = 0x100;

uafw::fuzz::AnswerBench& TheBench() {
    static uafw::fuzz::AnswerBench bench(
        "uafwfuzzee",
        {"[chip]\ntype = KSC7050\nmemory = eeprom16", "[chip]\ntype = KSC7050\nmemory = eeprom8"});
    return bench;
}

void Describe(CICTypeIni& catalogue, Width width) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "[Vorlo Config]\nIc Name=FUZZ\nBus Type=USB\nProject Type=%s\n"
                  "[Camera_Register_00]\nICRegister1=0x%02X\nICRegister2=0x%02X\nChipInfo=%d\n"
                  "[Vendor Info M1]\nConfigAddress=0xF000\nConfigSize=4096\nTagAddress=0xEFFE\n",
                  width == Width::k16 ? "EEPROM16" : "EEPROM8", kChipId & 0xF0,
                  (kChipId >> 8) & 0xF0, kChipCode);
    catalogue = CICTypeIni();
    if (!catalogue.LoadFromText(text) ||
        !catalogue.MatchChipId(kChipId & 0xF0, (kChipId >> 8) & 0xF0))
        std::abort();
}

// An EEPROM image: the configuration area at offset 0 (memory kind, signature 0xA5 at byte 1,
// chip code, no blocks), then bytes that differ from one to the next.
std::vector<std::uint8_t> EepromImage(Width width) {
    std::vector<std::uint8_t> image(kImageLength, 0xFF);
    const std::uint8_t header[6] = {static_cast<std::uint8_t>(width == Width::k16 ? 0x12 : 0x11),
                                    0xA5,
                                    static_cast<std::uint8_t>(kChipCode << 3),
                                    6,
                                    0,
                                    0};
    std::copy(std::begin(header), std::end(header), image.begin());
    for (std::size_t i = sizeof header; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    uafw::fuzz::AnswerBench& bench = TheBench();
    uafw::fuzz::InputReader head(data, size);
    const Width width = head.Bit() ? Width::k8 : Width::k16;
    const std::uint32_t options =
        head.Byte() & (kOptionRestart | kOptionCheckEmpty | kOptionProgram);
    const std::size_t used = size - head.Remaining();

    Describe(bench.catalogue, width);
    g_nProjectType = width == Width::k16 ? kProjectEeprom16 : kProjectEeprom8;
    g_nBusType = kBusUsb;
    g_bCmdLineMode = 1;
    g_ErrCode = 0;
    g_dwDownloadOption = kDownloadOptionInitial;

    std::unique_ptr<CEepromInfo> flow;
    if (width == Width::k16)
        flow = std::make_unique<CEepromInfo16_USB>();
    else
        flow = std::make_unique<CEepromInfo8_USB>();
    if (flow->MP_OpenDevice(width == Width::k16 ? 0 : 1) != 1)
        std::abort();  // the virtual chips are always there
    flow->MP_RefreshDeviceInfo();
    flow->m_ImageRecord.m_image = EepromImage(width);
    if (flow->OpPrepare(flow->m_ImageRecord.m_image) != 1)
        std::abort();
    const std::vector<std::uint8_t> image = flow->m_ImageRecord.m_image;
    g_dwDownloadOption = options;
    bench.layer->Arm(data + used, size - used);

    flow->MP_RefreshDeviceInfo();
    const int downloaded = flow->OpDownload();
    UAFW_FUZZ_CHECK(downloaded == 0 || downloaded == 1);
    UAFW_FUZZ_CHECK(flow->m_ImageRecord.m_image.size() == image.size());
    if (downloaded == 1 && (options & kOptionProgram) != 0) {
        // The tag (byte 1) is written last, apart from the rest.
        UAFW_FUZZ_CHECK(
            uafw::fuzz::IsSubsequence(std::span(image).subspan(2), bench.layer->Answers()));
    }

    g_dwReadLength = kReadLength;
    const int erased = flow->OpErase();
    UAFW_FUZZ_CHECK(erased == 0 || erased == 1);

    const std::size_t answeredBefore = bench.layer->Answers().size();
    const int read = flow->OpRead();
    UAFW_FUZZ_CHECK(read == 0 || read == 1);
    if (read == 1) {
        const std::vector<std::uint8_t>& dump = flow->m_ImageRecord.m_dump;
        UAFW_FUZZ_CHECK(dump.size() >= kReadLength);
        const std::span<const std::uint8_t> answers(bench.layer->Answers());
        UAFW_FUZZ_CHECK(uafw::fuzz::IsSubsequence(std::span(dump).first(kReadLength),
                                                  answers.subspan(answeredBefore)));
    }

    bench.layer->Disarm();
    flow->DEV_CloseDevice();
    CCurrentDevice::Instance().Close();
    return 0;
}
