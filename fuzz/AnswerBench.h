// SPDX-License-Identifier: MIT
#pragma once
// The bench of the device-answer targets: a virtual chip opened through the USB seam, and a layer
// between the flows and the chip that, while armed, answers every control transfer that reads
// from the device with bytes of the input (one selector byte per transfer: 0xFF fails the
// transfer, anything else takes the answer from the input) and swallows every transfer towards
// the device, so the chip never changes and each input runs alone. Every answer handed to the
// flows is kept, so that a target can ask whether the flow could have seen a given byte string.
//
// Seeds: with UAFW_FUZZ_RECORD=FILE the layer passes every transfer to the chip and writes the
// chip's answers to FILE in the input's form, so that a run over any input records what the
// virtual chip says during the same steps; UAFW_FUZZ_FAULTS adds [faults] lines to its chip.ini
// (for example "otp_fail = 0x10").
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/ICTypeIni.h"
#include "config/Settings.h"
#include "device/CurrentDevice.h"
#include "device/DeviceLibrary.h"
#include "device/DeviceLocks.h"
#include "device/DriverChannel.h"
#include "device/ExtUnit.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AppState.h"
#include "platform/Clock.h"
#include "platform/NamedMutex.h"
#include "platform/usb/UsbBackend.h"
#include "sim/SimBackend.h"

namespace uafw::fuzz {

// Transfers one input may answer; later ones fail, so that no flow runs on without end.
inline constexpr std::uint32_t kTransferBudget = 4000;

// Between the flows and the virtual chip: while armed, answers from the input.
class AnswerLayer final : public usb::IUsbBackend {
public:
    explicit AnswerLayer(usb::IUsbBackend& chip) : m_chip(chip) {}

    void Arm(const std::uint8_t* data, std::size_t size) {
        m_reader = std::make_unique<InputReader>(data, size);
        m_transfers = 0;
        m_answers.clear();
        if (const char* path = std::getenv("UAFW_FUZZ_RECORD"))
            m_record = std::make_unique<std::ofstream>(path, std::ios::binary);
    }
    void Disarm() {
        m_reader.reset();
        m_record.reset();
    }
    // Every byte the armed layer handed to the flows, in order (recording: the chip's answers).
    const std::vector<std::uint8_t>& Answers() const { return m_answers; }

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
                    m_answers.insert(m_answers.end(), answer.begin(), answer.end());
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
        m_answers.insert(m_answers.end(), buffer, buffer + length);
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
    std::unique_ptr<InputReader> m_reader;
    std::unique_ptr<std::ofstream> m_record;
    std::uint32_t m_transfers = 0;
    std::vector<std::uint8_t> m_answers;
};

// Whether `part` can be picked out of `whole` in order (not necessarily side by side).
inline bool IsSubsequence(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    std::size_t at = 0;
    for (const std::uint8_t b : whole) {
        if (at < part.size() && part[at] == b)
            ++at;
    }
    return at == part.size();
}

// One virtual chip per chip.ini text (each with the [faults] lines of UAFW_FUZZ_FAULTS), in list
// order, their answer layer, a virtual clock, settings and a chip description; made once per
// process, the state directories and the device locks removed at its end.
struct AnswerBench {
    std::vector<std::string> dirs;
    std::unique_ptr<sim::SimBackend> chip;
    std::unique_ptr<AnswerLayer> layer;
    FakeClock clock{1000};
    std::unique_ptr<ScopedClock> useClock;
    CIniFile settings;
    CICTypeIni catalogue;

    AnswerBench(const std::string& lockScope, const std::vector<std::string>& chipInis) {
        SetDeviceLockScope(lockScope + std::to_string(getpid()) + "_");
        const char* faults = std::getenv("UAFW_FUZZ_FAULTS");
        std::string joined;
        for (const std::string& chipIni : chipInis) {
            std::string dir = MakeScratchDir("dev");
            std::ofstream(dir + "/chip.ini") << chipIni << "\n[faults]\n"
                                             << (faults != nullptr ? faults : "") << "\n";
            joined += (joined.empty() ? "" : ":") + dir;
            dirs.push_back(std::move(dir));
        }
        std::string error;
        chip = sim::SimBackend::FromStateDirs(joined, error);
        if (!chip) {
            std::fprintf(stderr, "virtual chip: %s\n", error.c_str());
            std::abort();
        }
        layer = std::make_unique<AnswerLayer>(*chip);
        usb::SetCurrentUsbBackend(layer.get());
        useClock = std::make_unique<ScopedClock>(clock);
        settings.LoadFromText("[Vorlo Config]\n");
        g_pSettings = &settings;
        g_pICTypeIni = &catalogue;
        if (!DeviceLibraryStartup(0))
            std::abort();
    }
    ~AnswerBench() {
        CCurrentDevice::Instance().Close();
        DeviceLibraryShutdown(0);
        usb::SetCurrentUsbBackend(nullptr);
        g_pSettings = nullptr;
        g_pICTypeIni = nullptr;
        for (const char* name : {kCommandLockName, kUacSyncMutexName, kRefCountMutexName})
            NamedMutex::Remove(DeviceLockName(name));
        std::error_code ec;
        for (const std::string& dir : dirs)
            std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace uafw::fuzz
