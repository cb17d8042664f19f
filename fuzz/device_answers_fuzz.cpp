// SPDX-License-Identifier: MIT
// The device answers the OTP flow decodes, from arbitrary bytes, through the answer layer of
// fuzz/AnswerBench.h over a virtual chip with OTP memory. The flows read the status block and
// version bytes, the chip ID and boot mode, the OTP directory (VD entries), the ECC entries, and
// the failing-address reply while they program an OTP block. Properties:
// - the version text has one of the three forms, and in the device-list form it is the text of
//   the numbers kept with it;
// - the active image record is at 64 or 72;
// - the OTP space queries stay inside the OTP and the directory;
// - the OTP engine's failing-byte count stays within what the reply can say, and it gives 0 or 1;
// - every buffer stays its size (the sanitizers check the rest).
//
// Seeds: see fuzz/AnswerBench.h (UAFW_FUZZ_RECORD, UAFW_FUZZ_FAULTS).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device/CurrentDevice.h"
#include "flow/MpFlowOtp.h"
#include "flow/OtpMemoryMap.h"
#include "fuzz/AnswerBench.h"
#include "platform/AppState.h"

namespace {

// The virtual chip with OTP memory and the description of its family; made once per process.
uafw::fuzz::AnswerBench& TheBench() {
    static uafw::fuzz::AnswerBench bench("uafwfuzz", {"[chip]\nmemory = otp"});
    static const bool described = [] {
        bench.catalogue.LoadIniResource(2031);
        g_nProjectType = kProjectOtp;
        return true;
    }();
    (void)described;
    return bench;
}

bool IsHex(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size())
        return false;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// "H.HHH.HHHH-HHHH.HHHH", "0xHHHH-HHHH" or "0xHH-HHHH-HHHH", with the identity suffix when asked.
void CheckVersionText(std::string text, bool withIds) {
    if (withIds) {
        const std::size_t at = text.rfind("-VID");
        UAFW_FUZZ_CHECK(at != std::string::npos && text.size() == at + 17);
        UAFW_FUZZ_CHECK(IsHex(text, at + 4, 4) && text.compare(at + 8, 5, "&&PID") == 0 &&
                        IsHex(text, at + 13, 4));
        text.resize(at);
    }
    const bool six = text.size() == 20 && IsHex(text, 0, 1) && text[1] == '.' &&
                     IsHex(text, 2, 3) && text[5] == '.' && IsHex(text, 6, 4) && text[10] == '-' &&
                     IsHex(text, 11, 4) && text[15] == '.' && IsHex(text, 16, 4);
    const bool two = text.size() == 11 && text.compare(0, 2, "0x") == 0 && IsHex(text, 2, 4) &&
                     text[6] == '-' && IsHex(text, 7, 4);
    const bool record = text.size() == 14 && text.compare(0, 2, "0x") == 0 && IsHex(text, 2, 2) &&
                        text[4] == '-' && IsHex(text, 5, 4) && text[9] == '-' && IsHex(text, 10, 4);
    if (!(six || two || record))
        std::fprintf(stderr, "version text '%s'\n", text.c_str());
    UAFW_FUZZ_CHECK(six || two || record);
}

std::string Format(const char* format, const FirmwareVersionParts& p) {
    char text[64];
    std::snprintf(text, sizeof text, format, p.parts[0], p.parts[1], p.parts[2], p.parts[3],
                  p.parts[4], p.parts[5]);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    uafw::fuzz::AnswerBench& bench = TheBench();
    g_ErrCode = 0;
    CMpFlow_OTP flow;
    if (flow.MP_OpenDevice(0) != 1)
        std::abort();  // the virtual chip is always there
    bench.layer->Arm(data, size);

    flow.MP_RefreshDeviceInfo();
    UAFW_FUZZ_CHECK(flow.ActiveRecordOffset() == 64 || flow.ActiveRecordOffset() == 72);
    if (flow.m_strConnection == "USB Audio Connected")
        CheckVersionText(flow.m_strFwVersion, true);
    flow.MP_RefreshDeviceListInfo();
    if (!flow.m_strListVidPid.empty()) {
        const std::string& text = flow.m_strFwVersion;
        CheckVersionText(text, false);
        const FirmwareVersionParts& p = flow.m_deviceVersion;
        if (text.size() == 20)
            UAFW_FUZZ_CHECK(text == Format("%01X.%01X%02X.%04X-%04X.%04X", p));
        else if (text.size() == 11)
            UAFW_FUZZ_CHECK(text == Format("0x%02X%02X-%02X%02X", p));
        else
            UAFW_FUZZ_CHECK(text == Format("0x%02X-%02X%02X-%02X%02X", p));
    }

    // The OTP directory and its ECC entries.
    UAFW_FUZZ_CHECK(flow.MP_OTPFreeVDNum() <= kOtpEntryCount);
    UAFW_FUZZ_CHECK(flow.MP_OTPNewestLength() <= 0xFFFF);
    UAFW_FUZZ_CHECK(flow.MP_OTPUsedSpace() <= 0x1FFFE);
    flow.MP_OTPBlockValid(OtpVdEntryAddress(15));
    std::vector<std::uint8_t> read(64, 0);
    flow.MP_OTPGetCorrectCodeData(0x3F40, read);
    UAFW_FUZZ_CHECK(read.size() == 64);
    flow.MP_CheckVDNUM();

    // One block through the write engine.
    std::vector<std::uint8_t> block(48);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 37 + 1);
    flow.m_byOtpBlockKind = kOtpBlockCode;
    flow.m_otpBlock = block;
    flow.m_otpBlockReference = block;
    const int written =
        flow.OTP_UpdateEx_Cmd2(flow.m_otpBlock, static_cast<std::uint16_t>(block.size()));
    UAFW_FUZZ_CHECK(written == 0 || written == 1);
    // The device counts failing bytes in one byte; known ones only come off that count.
    UAFW_FUZZ_CHECK(flow.m_uCurErrorNum <= 0xFF);
    UAFW_FUZZ_CHECK(flow.m_otpBlock.size() == block.size());

    bench.layer->Disarm();
    flow.DEV_CloseDevice();
    CCurrentDevice::Instance().Close();
    return 0;
}
