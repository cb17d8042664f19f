// SPDX-License-Identifier: MIT
#include "flow/ZynFun.h"

#include <array>

#include "device/DeviceApi.h"

namespace {
// The device API takes 32-bit lengths; a span longer than that is refused.
bool Fits(std::size_t size) {
    // Empty spans are refused too, so every ranged call with length 0 returns 0 without reaching
    // the device. The upper bound keeps the 32-bit cast from truncating.
    return size > 0 && size <= 0xFFFFFFFFu;
}
}  // namespace

// Returns 0 when the device is not open or the span is refused; otherwise it returns DA_ReadMem's
// own result.
int CZynFun::ReadMem(std::uint32_t addr, std::span<std::uint8_t> out) {
    if (!DeviceOpen() || !Fits(out.size()))
        return 0;
    return DA_ReadMem(m_hDevice, addr, static_cast<std::uint32_t>(out.size()), out.data(),
                      m_dwAccessFlags);
}

int CZynFun::WriteMem(std::uint32_t addr, std::span<const std::uint8_t> data) {
    if (!DeviceOpen() || !Fits(data.size()))
        return 0;
    return DA_WriteMem(m_hDevice, addr, static_cast<std::uint32_t>(data.size()), data.data(),
                       m_dwAccessFlags);
}

int CZynFun::ReadByte(std::uint32_t addr, std::uint8_t& value) {
    // Reads into a local so that `value` stays untouched on failure.
    std::uint8_t byte = 0;
    if (!ReadMem(addr, std::span<std::uint8_t>(&byte, 1)))
        return 0;
    value = byte;
    return 1;
}

int CZynFun::WriteByte(std::uint32_t addr, std::uint8_t value) {
    return WriteMem(addr, std::span<const std::uint8_t>(&value, 1));
}

int CZynFun::ReadChipId(std::uint16_t& id) {
    // The id is little-endian at 0xFE21: bytes 0x56, 0xFF give 0xFF56. On failure `id` is left
    // unchanged.
    std::uint8_t bytes[2] = {0xFF, 0xFF};
    if (!ReadMem(0xFE21, bytes))
        return 0;
    id = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    return 1;
}

// The span type fixes the buffer at 104 bytes, so a buffer of another fixed size fails to compile.
int CZynFun::GetStatus(std::span<std::uint8_t, 104> out) {
    if (!DeviceOpen())
        return 0;
    return DA_GetStatus(m_hDevice, out.data(), m_dwAccessFlags);
}

int CZynFun::GetStatusRange(std::uint32_t firstBlock, std::span<std::uint8_t> out) {
    if (!DeviceOpen() || !Fits(out.size()))
        return 0;
    return DA_GetStatusRange(m_hDevice, firstBlock, static_cast<std::uint32_t>(out.size()),
                             out.data(), m_dwAccessFlags);
}

// Same checks as WriteMem; only the device call differs.
int CZynFun::SpiWrite(std::uint32_t addr, std::span<const std::uint8_t> data) {
    if (!DeviceOpen() || !Fits(data.size()))
        return 0;
    return DA_SpiWrite(m_hDevice, addr, static_cast<std::uint32_t>(data.size()), data.data(),
                       m_dwAccessFlags);
}

int CZynFun::SpiRead(std::uint32_t addr, std::span<std::uint8_t> out) {
    if (!DeviceOpen() || !Fits(out.size()))
        return 0;
    return DA_SpiRead(m_hDevice, addr, static_cast<std::uint32_t>(out.size()), out.data(),
                      m_dwAccessFlags);
}

int CZynFun::SpiReadSr(std::uint8_t& value) {
    if (!DeviceOpen())
        return 0;
    return DA_SpiReadSr(m_hDevice, value, m_dwAccessFlags);
}

int CZynFun::SpiWriteSr(std::uint8_t value) {
    if (!DeviceOpen())
        return 0;
    return DA_SpiWriteSr(m_hDevice, value, m_dwAccessFlags);
}

int CZynFun::SpiEraseChip(std::uint32_t timeoutMs) {
    if (!DeviceOpen())
        return 0;
    return DA_SpiEraseChip(m_hDevice, m_dwAccessFlags, timeoutMs);
}

int CZynFun::SpiEraseBlock(std::uint32_t addr, std::uint32_t wait) {
    // Only addresses on a 64 KiB boundary pass: 0x20000 is erased, while 0x21000 returns 0. The
    // access flags are not passed here.
    if (!DeviceOpen() || addr % 0x10000 != 0)
        return 0;
    return DA_SpiEraseBlock(m_hDevice, addr, wait);
}

int CZynFun::Eep16Write(std::uint32_t addr, std::span<const std::uint8_t> data) {
    if (!DeviceOpen() || !Fits(data.size()))
        return 0;
    return DA_Eep16Write(m_hDevice, addr, static_cast<std::uint32_t>(data.size()), data.data(),
                         m_dwAccessFlags);
}

int CZynFun::Eep16Read(std::uint32_t addr, std::span<std::uint8_t> out) {
    if (!DeviceOpen() || !Fits(out.size()))
        return 0;
    return DA_Eep16Read(m_hDevice, addr, static_cast<std::uint32_t>(out.size()), out.data(),
                        m_dwAccessFlags);
}

// Tag writes take no address or data, only the handle and the access flags.
int CZynFun::Eep16WriteTag() {
    if (!DeviceOpen())
        return 0;
    return DA_Eep16WriteTag(m_hDevice, m_dwAccessFlags);
}

int CZynFun::Eep8Write(std::uint32_t addr, std::span<const std::uint8_t> data) {
    if (!DeviceOpen() || !Fits(data.size()))
        return 0;
    return DA_Eep8Write(m_hDevice, addr, static_cast<std::uint32_t>(data.size()), data.data(),
                        m_dwAccessFlags);
}

int CZynFun::Eep8Read(std::uint32_t addr, std::span<std::uint8_t> out) {
    if (!DeviceOpen() || !Fits(out.size()))
        return 0;
    return DA_Eep8Read(m_hDevice, addr, static_cast<std::uint32_t>(out.size()), out.data(),
                       m_dwAccessFlags);
}

// The size is passed on unchecked, zero included.
int CZynFun::Eep8Erase(std::uint32_t size) {
    if (!DeviceOpen())
        return 0;
    return DA_Eep8Erase(m_hDevice, size, m_dwAccessFlags);
}

int CZynFun::OtpRead(std::uint32_t addr, std::span<std::uint8_t> out) {
    if (!DeviceOpen() || !Fits(out.size()))
        return 0;
    // Reads wholly inside the tables go through the copy. A range only partly inside them goes to
    // the device.
    if (COtpTableMirror::Covers(addr, out.size())) {
        // The device handle serves as the copy's node. The first table read for a handle fetches
        // all 144 bytes once, and later reads are served from memory.
        if (!m_otpTables.Holds(m_hDevice)) {
            std::array<std::uint8_t, COtpTableMirror::kLength> tables{};
            if (DA_OtpRead(m_hDevice, COtpTableMirror::kStart, COtpTableMirror::kLength,
                           tables.data()))
                m_otpTables.Take(m_hDevice, tables);
        }
        // A copy that could not be read leaves the read to the device, as asked.
        if (m_otpTables.Read(m_hDevice, addr, out))
            return 1;
    }
    // OTP reads and writes pass no access flags.
    return DA_OtpRead(m_hDevice, addr, static_cast<std::uint32_t>(out.size()), out.data());
}

int CZynFun::OtpWrite(std::uint32_t addr, std::uint16_t budget,
                      std::span<const std::uint8_t> data) {
    if (!DeviceOpen() || !Fits(data.size()))
        return 0;
    const int sent =
        DA_OtpWrite(m_hDevice, addr, budget, static_cast<std::uint32_t>(data.size()), data.data());
    // Every write is reported, even outside the tables, where the copy ignores it. The bits are
    // applied only when OtpFailReply reads the reply next.
    m_otpTables.Programmed(m_hDevice, addr, data, sent != 0);
    return sent;
}

int CZynFun::OtpFailReply(std::span<std::uint8_t> out) {
    if (!DeviceOpen() || !Fits(out.size()))
        return 0;
    const int read =
        DA_OtpPrgmFailAddr(m_hDevice, static_cast<std::uint32_t>(out.size()), out.data());
    // The first reply byte is taken as the failing count, and a failed read drops the copy.
    m_otpTables.Replied(read != 0, read != 0 ? out[0] : 0);
    return read;
}

int CZynFun::Eep8WriteTag() {
    if (!DeviceOpen())
        return 0;
    return DA_Eep8WriteTag(m_hDevice, m_dwAccessFlags);
}

// Only the open check uses the device; the vendor command itself takes no handle.
int CZynFun::VendorCmd70Set(std::uint32_t value) {
    if (!DeviceOpen())
        return 0;
    return DA_VendorCmd70Set(value);
}

int CZynFun::VendorCmd70Get(std::uint8_t selector, std::span<std::uint8_t> out,
                            std::uint8_t& length) {
    // The length travels in one byte, so buffers over 255 bytes are refused rather than wrapped to
    // 0.
    if (!DeviceOpen() || out.empty() || out.size() > 0xFF)
        return 0;
    length = static_cast<std::uint8_t>(out.size());
    return DA_VendorCmd70Get(selector, out.data(), length);
}

// The access flags are not passed here.
int CZynFun::SetDataControlSize(std::uint16_t size) {
    if (!DeviceOpen())
        return 0;
    return DA_SetDataControlSize(m_hDevice, size);
}
