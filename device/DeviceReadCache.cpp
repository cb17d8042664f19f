// SPDX-License-Identifier: MIT
#include "device/DeviceReadCache.h"

#include <algorithm>
#include <cstring>

// Counts consecutive held blocks from firstBlock, stopping at the first missing block or at
// kHeldStatusBlocks. With blocks 2 and 3 held and 4 not, HeldStatusPieces(2, 5) returns 2.
std::uint32_t CDeviceReadCache::HeldStatusPieces(std::uint32_t firstBlock,
                                                 std::uint32_t pieces) const {
    std::uint32_t held = 0;
    while (held < pieces && firstBlock + held < kHeldStatusBlocks &&
           m_statusHeld[firstBlock + held])
        ++held;
    return held;
}

void CDeviceReadCache::CopyStatus(std::uint32_t firstBlock, std::span<std::uint8_t> out) const {
    // A start past the stored bytes copies nothing. Otherwise the copy is clipped at the end of
    // m_status, leaving the rest of `out` untouched.
    const std::size_t start = static_cast<std::size_t>(firstBlock) * kStatusPiece;
    if (start >= m_status.size())
        return;
    const std::size_t n = std::min(out.size(), m_status.size() - start);
    std::memcpy(out.data(), m_status.data() + start, n);
}

void CDeviceReadCache::KeepStatus(std::uint32_t firstBlock, std::span<const std::uint8_t> bytes) {
    // Only whole pieces are kept; a trailing partial piece is dropped. Blocks from
    // kHeldStatusBlocks on stop the loop.
    for (std::size_t offset = 0; offset + kStatusPiece <= bytes.size(); offset += kStatusPiece) {
        const std::size_t block = firstBlock + offset / kStatusPiece;
        if (block >= kHeldStatusBlocks)
            return;
        std::memcpy(m_status.data() + block * kStatusPiece, bytes.data() + offset, kStatusPiece);
        m_statusHeld[block] = true;
    }
}

bool CDeviceReadCache::IsHeldRegister(std::uint32_t address) {
    return std::find(kHeldRegisters.begin(), kHeldRegisters.end(), address) != kHeldRegisters.end();
}

CDeviceReadCache::Register* CDeviceReadCache::Find(std::uint32_t address) {
    for (Register& r : m_registers) {
        if (r.address == address)
            return &r;
    }
    return nullptr;
}

const CDeviceReadCache::Register* CDeviceReadCache::Find(std::uint32_t address) const {
    return const_cast<CDeviceReadCache*>(this)->Find(address);
}

bool CDeviceReadCache::ReadRegisters(std::uint32_t address, std::span<std::uint8_t> out) const {
    // The first pass checks every byte, so `out` is written only when all of them are held. An
    // empty `out` returns false.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Register* r = Find(address + static_cast<std::uint32_t>(i));
        if (r == nullptr || !r->held)
            return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = Find(address + static_cast<std::uint32_t>(i))->value;
    return !out.empty();
}

void CDeviceReadCache::KeepRegisters(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Addresses that are not among the known registers are skipped.
        if (Register* r = Find(address + static_cast<std::uint32_t>(i))) {
            r->value = bytes[i];
            r->held = true;
        }
    }
}

void CDeviceReadCache::CommandSent() {
    m_statusHeld.fill(false);
    for (Register& r : m_registers) {
        // Registers marked restartOnly keep their value across commands, while every status block
        // is dropped.
        if (!r.restartOnly)
            r.held = false;
    }
}

void CDeviceReadCache::MemoryWritten(std::uint32_t address, std::uint32_t length) {
    CommandSent();
    // A 64-bit end avoids wrap-around: address 0xFFFFFFF0 with length 0x20 ends at 0x100000010.
    // Registers in that range are dropped even when restartOnly.
    const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
    for (Register& r : m_registers) {
        if (r.address >= address && r.address < end)
            r.held = false;
    }
}

// Unlike CommandSent, this drops every register, restartOnly ones included.
void CDeviceReadCache::Clear() {
    m_statusHeld.fill(false);
    for (Register& r : m_registers)
        r.held = false;
}
