// SPDX-License-Identifier: MIT
#include "sim/VirtualChip.h"

#include <algorithm>

#include "platform/Clock.h"

namespace uafw::sim {

namespace {

// Empty bytes, such as a string index the chip lacks, stall; otherwise at most the host's buffer
// is filled, so a 9-byte request for the 72-byte configuration moves 9 bytes.
ControlAnswer CopyOut(const std::vector<std::uint8_t>& bytes, std::span<std::uint8_t> data) {
    if (bytes.empty())
        return ControlAnswer::Stalled();
    const std::size_t n = std::min(bytes.size(), data.size());
    std::copy_n(bytes.begin(), n, data.begin());
    return ControlAnswer::Done(static_cast<std::uint32_t>(n));
}

}  // namespace

// Members are built in declaration order, so m_core exists before the extension-unit and vendor
// ports that are given it.
VirtualChip::VirtualChip(const ChipConfig& config, ChipMemories memories)
    : m_config(config),
      m_descriptors(config),
      m_core(config, std::move(memories)),
      m_extensionUnit(m_core, config.maxDataSize),
      m_vendor(m_core),
      m_faults(config.faults),
      m_tally(BootModeRegister(config.chipId)) {
    // A chip configured as attached enumerates at once, so its first Generation() is 1.
    if (config.attached)
        AppearOnBus(config.bootRom);
}

std::vector<std::uint8_t> VirtualChip::DeviceDescriptor() const {
    return m_descriptors.Device();
}

std::vector<std::uint8_t> VirtualChip::ConfigurationDescriptor() const {
    return m_descriptors.Configuration();
}

std::vector<std::uint8_t> VirtualChip::StringDescriptor(std::uint8_t index) const {
    return m_descriptors.String(index);
}

bool VirtualChip::Attached() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // The return from a reset is driven by time, also when only the bus state is asked.
    const_cast<VirtualChip*>(this)->Advance();
    return m_bus == Bus::On;
}

std::uint32_t VirtualChip::Generation() const {
    std::lock_guard<std::mutex> guard(m_lock);
    const_cast<VirtualChip*>(this)->Advance();
    return m_generation;
}

std::optional<std::uint64_t> VirtualChip::ReturnAtMs() const {
    std::lock_guard<std::mutex> guard(m_lock);
    const_cast<VirtualChip*>(this)->Advance();
    if (m_bus != Bus::Resetting)
        return std::nullopt;
    return m_returnAtMs;
}

// Only a Resetting bus comes back by itself; Off stays off until Plug().
void VirtualChip::Advance() {
    if (m_bus == Bus::Resetting && Clock().NowMs() >= m_returnAtMs)
        AppearOnBus(m_returnIntoRom);
}

// Each appearance reboots the core, resets the extension unit and bumps the generation, which is
// how hosts tell a re-enumeration from a device that never left.
void VirtualChip::AppearOnBus(bool intoRom) {
    m_core.Boot(intoRom);
    m_extensionUnit.Reset();
    ++m_generation;
    m_bus = Bus::On;
}

// Also cancels a pending re-enumeration, since Advance() never lifts Off.
void VirtualChip::Unplug() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bus = Bus::Off;
}

void VirtualChip::Plug() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Advancing first lets a reset whose time has passed return with its own ROM choice; a chip
    // still resetting or off is booted at once with the configured mode.
    Advance();
    if (m_bus != Bus::On)
        AppearOnBus(m_config.bootRom);
}

ControlAnswer VirtualChip::Control(const SetupPacket& setup, std::span<std::uint8_t> data) {
    return ControlWithin(setup, data, 0);
}

void VirtualChip::ChargeLatency(std::unique_lock<std::mutex>& lock) {
    if (m_config.latencyUs == 0)
        return;
    // The bus carries one transfer after the other, each taking latency_us from the moment it is
    // both asked for and the bus is free: the chip keeps the time its bus is free again and
    // sleeps until then. A sleep that lasts longer than asked is made up by the transfers behind
    // it (the bus time already passed), so the run takes what the line would, not the sum of
    // every sleep's lateness.
    const std::uint64_t nowUs = Clock().NowMs() * 1000;
    // With latency 1500 us: at 10 ms with the bus free since 8 ms, free becomes 11500 us and the
    // call sleeps 1 ms; a next call at 11 ms gets 13000 us and sleeps 2 ms. Remainders under 1 ms
    // are not slept but stay in m_busFreeUs.
    m_busFreeUs = std::max(m_busFreeUs, nowUs) + m_config.latencyUs;
    if (m_busFreeUs >= nowUs + 1000) {
        const auto ms = static_cast<std::uint32_t>((m_busFreeUs - nowUs) / 1000);
        // The lock is released while sleeping so bus state and other callers stay answerable; they
        // queue behind the updated m_busFreeUs.
        lock.unlock();
        Clock().SleepMs(ms);
        lock.lock();
    }
}

ControlAnswer VirtualChip::ControlWithin(const SetupPacket& setup, std::span<std::uint8_t> data,
                                         std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    Advance();
    // Off and Resetting both answer Gone, and the transfer is not counted.
    if (m_bus != Bus::On)
        return ControlAnswer::Failed(ControlAnswer::Kind::Gone, 0);
    // The fault plan keys both its injected answer and its later unplug on the number the tally
    // returns.
    const std::uint32_t n = m_tally.Count(setup, data);
    ControlAnswer answer;
    // An injected fault replaces dispatch and is charged no latency.
    if (auto fault = m_faults.Before(n, setup, data)) {
        answer = *fault;
    } else {
        ChargeLatency(lock);
        WaitBudget wait;
        wait.deadlineMs = timeoutMs ? Clock().NowMs() + timeoutMs : 0;
        // While a command waits for the flash, the bus state and other requests stay answerable.
        wait.sleep = [&lock](std::uint32_t ms) {
            lock.unlock();
            Clock().SleepMs(ms);
            lock.lock();
        };
        // Handlers see at most wLength bytes even if the caller's buffer is larger.
        answer =
            Dispatch(setup, data.first(std::min<std::size_t>(data.size(), setup.wLength)), wait);
    }
    // Checked after every transfer, faulted or not, so the answer to the reset request is still
    // returned before the chip leaves the bus.
    const ResetTarget reset = m_core.TakeReset();
    if (reset != ResetTarget::None) {
        // The chip answers the reset request, then drops off the bus and enumerates again.
        m_bus = m_faults.NeverReturn() ? Bus::Off : Bus::Resetting;
        m_returnAtMs = Clock().NowMs() + m_config.reenumMs;
        m_returnIntoRom = reset == ResetTarget::RomLoader;
    }
    if (m_faults.UnplugAfter(n) || m_core.TakeUnplug())
        m_bus = Bus::Off;
    return answer;
}

ControlAnswer VirtualChip::Dispatch(const SetupPacket& setup, std::span<std::uint8_t> data,
                                    const WaitBudget& wait) {
    // Request-type bits 5 and 6 clear select standard requests; the extension-unit port is asked
    // before the vendor port, so a request both would claim goes to the extension unit.
    if ((setup.bmRequestType & 0x60) == 0x00)
        return Standard(setup, data);
    if (ExtensionUnitPort::Addresses(setup))
        return m_extensionUnit.Handle(setup, data, wait);
    if (VendorRequestPort::Addresses(setup))
        return m_vendor.Handle(setup, data, wait);
    return ControlAnswer::Stalled();
}

ControlAnswer VirtualChip::Standard(const SetupPacket& setup, std::span<std::uint8_t> data) const {
    const std::uint8_t type = setup.bmRequestType;
    const std::uint8_t request = setup.bRequest;
    if (type == 0x80 && request == 6) {  // GET_DESCRIPTOR
        // The descriptor type is the high byte of wValue and the string index its low byte; wIndex
        // is not consulted.
        switch (setup.wValue >> 8) {
            case 1:
                return CopyOut(m_descriptors.Device(), data);
            case 2:
                return CopyOut(m_descriptors.Configuration(), data);
            case 3:
                return CopyOut(m_descriptors.String(static_cast<std::uint8_t>(setup.wValue)), data);
            default:
                return ControlAnswer::Stalled();  // a full-speed device: no qualifier
        }
    }
    // Any recipient from 0x80 to 0x83 gets a zero status.
    if ((type & 0xFC) == 0x80 && request == 0)  // GET_STATUS
        return CopyOut({0, 0}, data);
    // Reports configuration 1 whatever SET_CONFIGURATION was sent, since that request changes
    // nothing.
    if (type == 0x80 && request == 8)  // GET_CONFIGURATION
        return CopyOut({1}, data);
    if (type == 0x81 && request == 10)  // GET_INTERFACE
        return CopyOut({0}, data);
    if (type == 0x00 && request == 9 && setup.wValue <= 1)  // SET_CONFIGURATION
        return ControlAnswer::Done(0);
    if (type == 0x01 && request == 11 && setup.wIndex < 2 && setup.wValue == 0)  // SET_INTERFACE
        return ControlAnswer::Done(0);
    // Accepts request types 0x00 to 0x03 without changing any state.
    if ((type & 0x7C) == 0x00 && (type & 0x80) == 0 && (request == 1 || request == 3))
        return ControlAnswer::Done(0);  // CLEAR_FEATURE, SET_FEATURE
    if (type == 0x00 && request == 5)   // SET_ADDRESS
        return ControlAnswer::Done(0);
    return ControlAnswer::Stalled();
}

std::vector<std::uint8_t> VirtualChip::FlashBytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_core.Memories().flash.Contents();
}

std::vector<std::uint8_t> VirtualChip::EepromBytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_core.Memories().eeprom.Contents();
}

std::vector<std::uint8_t> VirtualChip::OtpBytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_core.Memories().otp.Contents();
}

std::uint8_t VirtualChip::FlashStatus() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_core.Memories().flash.Status(Clock().NowMs());
}

std::uint8_t VirtualChip::BootMode() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_core.BootMode();
}

bool VirtualChip::RunningCode() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_core.RunningCode();
}

std::optional<ImageVersion> VirtualChip::RunningVersion() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_core.RunningVersion();
}

std::uint16_t VirtualChip::DataControlSize() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_extensionUnit.DataControlSize();
}

std::uint32_t VirtualChip::TransferCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_tally.Total();
}

// Returns a copy taken under the lock, so the caller can read it while transfers continue.
TransferTally VirtualChip::Tally() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_tally;
}

}  // namespace uafw::sim
