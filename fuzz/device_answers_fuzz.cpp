// The device answers the flows decode, from arbitrary bytes. A virtual chip (OTP memory) is
// opened through the USB seam; then a layer between the flows and the chip answers every
// control transfer that reads from the device with bytes of the input (one selector byte per
// transfer: 0xFF fails the transfer, anything else takes the answer from the input) and
// swallows every transfer towards the device, so the chip never changes and each input runs
// alone. The flows read the status block and version bytes, the chip ID and boot mode, the OTP
// directory (VD entries), the ECC entries, and the failing-address reply while they program an
// OTP block. Properties:
// - the version text has one of the three forms, and in the device-list form it is the text of
//   the numbers kept with it;
// - the active image record is at 64 or 72;
// - the OTP space queries stay inside the OTP and the directory;
// - the OTP engine's failing-byte count stays within what the reply can say, and it gives 0 or 1;
// - every buffer stays its size (the sanitizers check the rest).
//
// Seeds: with UAFW_FUZZ_RECORD=FILE the layer passes every transfer to the chip and writes the
// chip's answers to FILE in the input's form, so that a run over any input records what the
// virtual chip says during the same steps; UAFW_FUZZ_FAULTS adds [faults] lines to its chip.ini
// (for example "otp_fail = 0x10").
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/ICTypeIni.h"
#include "config/Settings.h"
#include "device/CurrentDevice.h"
#include "device/DeviceLibrary.h"
#include "device/DeviceLocks.h"
#include "device/DriverChannel.h"
#include "device/ExtUnit.h"
#include "flow/MpFlowOtp.h"
#include "flow/OtpMemoryMap.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AppState.h"
#include "platform/Clock.h"
#include "platform/NamedMutex.h"
#include "platform/UiLink.h"
#include "platform/usb/UsbBackend.h"
#include "sim/SimBackend.h"

namespace {

namespace usb = uafw::usb;

// Transfers one input may answer; later ones fail, so that no flow runs on without end.
constexpr std::uint32_t kTransferBudget = 4000;

// Between the flows and the virtual chip: while armed, answers from the input.
class AnswerLayer final : public usb::IUsbBackend {
public:
    explicit AnswerLayer(usb::IUsbBackend& chip) : m_chip(chip) {}

    void Arm(const std::uint8_t* data, std::size_t size) {
        m_reader = std::make_unique<uafw::fuzz::InputReader>(data, size);
        m_transfers = 0;
        if (const char* path = std::getenv("UAFW_FUZZ_RECORD"))
            m_record = std::make_unique<std::ofstream>(path, std::ios::binary);
    }
    void Disarm() {
        m_reader.reset();
        m_record.reset();
    }

    std::vector<usb::UsbDeviceInfo> Enumerate() override { return m_chip.Enumerate(); }
    usb::UsbHandle Open(std::uint32_t nodeId, std::uint32_t& error) override {
        return m_chip.Open(nodeId, error);
    }
    void Close(usb::UsbHandle handle) override { m_chip.Close(handle); }
    usb::UsbTransferResult ControlTransfer(usb::UsbHandle handle, std::uint8_t bmRequestType,
                                           std::uint8_t bRequest, std::uint16_t wValue,
                                           std::uint16_t wIndex, std::uint8_t* buffer,
                                           std::uint16_t length, std::uint32_t timeoutMs) override {
        if (!m_reader || m_record) {
            const usb::UsbTransferResult result = m_chip.ControlTransfer(
                handle, bmRequestType, bRequest, wValue, wIndex, buffer, length, timeoutMs);
            if (m_record && (bmRequestType & 0x80) != 0) {
                if (!result.ok()) {
                    m_record->put(static_cast<char>(0xFF));
                } else {
                    m_record->put(0);
                    std::vector<char> answer(length, 0);
                    std::memcpy(answer.data(), buffer,
                                std::min<std::uint32_t>(length, result.transferred));
                    m_record->write(answer.data(), length);
                }
            }
            return result;
        }
        if (++m_transfers > kTransferBudget || m_reader->Remaining() == 0)
            return {usb::kErrGenFailure, 0};
        if ((bmRequestType & 0x80) == 0)
            return {0, length};
        if (m_reader->Byte() == 0xFF)
            return {usb::kErrGenFailure, 0};
        const auto answer = m_reader->Bytes(length);
        std::memset(buffer, 0, length);
        std::memcpy(buffer, answer.data(), answer.size());
        return {0, length};
    }
    bool OsIdentity(std::uint32_t nodeId, usb::UsbOsIdentity& identity) override {
        return m_chip.OsIdentity(nodeId, identity);
    }
    int SubscribeHotplug(usb::HotplugCallback callback) override {
        return m_chip.SubscribeHotplug(std::move(callback));
    }
    void UnsubscribeHotplug(int subscription) override { m_chip.UnsubscribeHotplug(subscription); }
    void PollEvents() override { m_chip.PollEvents(); }
    void WaitForEvents(std::uint32_t timeoutMs) override { m_chip.WaitForEvents(timeoutMs); }

private:
    usb::IUsbBackend& m_chip;
    std::unique_ptr<uafw::fuzz::InputReader> m_reader;
    std::unique_ptr<std::ofstream> m_record;
    std::uint32_t m_transfers = 0;
};

// The virtual chip, its answer layer, a virtual clock, settings and a chip description; made
// once per process, the state directory and the device locks removed at its end.
struct Bench {
    std::string dir;
    std::unique_ptr<uafw::sim::SimBackend> chip;
    std::unique_ptr<AnswerLayer> layer;
    uafw::FakeClock clock{1000};
    std::unique_ptr<uafw::ScopedClock> useClock;
    CIniFile settings;
    CICTypeIni catalogue;

    Bench() {
        SetDeviceLockScope("uafwfuzz" + std::to_string(getpid()) + "_");
        dir = (std::filesystem::temp_directory_path() / "uafw-fuzz-dev-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr)
            std::abort();
        const char* faults = std::getenv("UAFW_FUZZ_FAULTS");
        std::ofstream(dir + "/chip.ini") << "[chip]\nmemory = otp\n[faults]\n"
                                         << (faults != nullptr ? faults : "") << "\n";
        std::string error;
        chip = uafw::sim::SimBackend::FromStateDirs(dir, error);
        if (!chip) {
            std::fprintf(stderr, "virtual chip: %s\n", error.c_str());
            std::abort();
        }
        layer = std::make_unique<AnswerLayer>(*chip);
        usb::SetCurrentUsbBackend(layer.get());
        useClock = std::make_unique<uafw::ScopedClock>(clock);
        settings.LoadFromText("[Vorlo Config]\n");
        g_pSettings = &settings;
        catalogue.LoadIniResource(2031);
        g_pICTypeIni = &catalogue;
        g_nProjectType = kProjectOtp;
        if (!DeviceLibraryStartup(0))
            std::abort();
    }
    ~Bench() {
        CCurrentDevice::Instance().Close();
        DeviceLibraryShutdown(0);
        usb::SetCurrentUsbBackend(nullptr);
        g_pSettings = nullptr;
        g_pICTypeIni = nullptr;
        for (const char* name : {kCommandLockName, kUacSyncMutexName, kRefCountMutexName})
            uafw::NamedMutex::Remove(DeviceLockName(name));
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Bench& TheBench() {
    static Bench bench;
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
    Bench& bench = TheBench();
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
