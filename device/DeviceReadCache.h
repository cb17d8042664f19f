// SPDX-License-Identifier: MIT
#pragma once
// What the device answered to the reads that flows repeat — the status block and the chip ID
// and boot-mode registers — held until something may have changed it, so that a repeated read
// costs no control transfer.
//
// The status block and the boot-mode register are dropped by every other command sent to the
// device. The chip ID tells the silicon and the code it runs (ROM loader or firmware), which
// changes only when the chip restarts and re-enumerates, so it is kept until the device object
// gets a new record or the register itself is written.
#include <array>
#include <cstdint>
#include <span>

class CDeviceReadCache {
public:
    // Status block pieces as the transports read them: 8 bytes per block number.
    static constexpr std::uint32_t kStatusPiece = 8;
    static constexpr std::uint32_t kHeldStatusBlocks = 32;  // block numbers 0-31 (256 bytes)
    // The registers whose reads are held: the chip ID word, the two boot-mode registers.
    static constexpr std::array<std::uint32_t, 4> kHeldRegisters = {0xFE21, 0xFE22, 0xC2A8, 0xC2A6};

    // The number of leading pieces of the range [firstBlock, firstBlock + pieces) that are held.
    std::uint32_t HeldStatusPieces(std::uint32_t firstBlock, std::uint32_t pieces) const;
    // Copies held bytes of the status block starting at block `firstBlock` into `out`; every
    // piece `out` touches must be held.
    void CopyStatus(std::uint32_t firstBlock, std::span<std::uint8_t> out) const;
    // Keeps the status bytes read from block `firstBlock` on; a last piece that is not whole
    // is not kept.
    void KeepStatus(std::uint32_t firstBlock, std::span<const std::uint8_t> bytes);

    // True for the addresses whose reads are held.
    static bool IsHeldRegister(std::uint32_t address);
    // Copies the held bytes of [address, address + out.size()); false unless all are held.
    bool ReadRegisters(std::uint32_t address, std::span<std::uint8_t> out) const;
    // Keeps the bytes read from [address, ...) that belong to held registers.
    void KeepRegisters(std::uint32_t address, std::span<const std::uint8_t> bytes);

    // A command other than a held read went to the device.
    void CommandSent();
    // A memory write to [address, address + length) went to the device.
    void MemoryWritten(std::uint32_t address, std::uint32_t length);
    // The device object got a new record (opened again, reset): nothing is known any more.
    void Clear();

private:
    struct Register {
        std::uint32_t address;
        bool restartOnly;  // dropped only when the chip restarts or the register is written
        bool held = false;
        std::uint8_t value = 0;
    };

    Register* Find(std::uint32_t address);
    const Register* Find(std::uint32_t address) const;

    std::array<std::uint8_t, kHeldStatusBlocks * kStatusPiece> m_status{};
    std::array<bool, kHeldStatusBlocks> m_statusHeld{};
    std::array<Register, kHeldRegisters.size()> m_registers{{
        {kHeldRegisters[0], true},   // chip ID, low byte
        {kHeldRegisters[1], true},   // chip ID, high byte
        {kHeldRegisters[2], false},  // boot-mode register
        {kHeldRegisters[3], false},  // boot-mode register of chip ID 0x7110
    }};
};
