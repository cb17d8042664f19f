// SPDX-License-Identifier: MIT
#pragma once
// This run's copy of the OTP's two tables, the VD table and the ECC table (0x3F70..0x3FFF, one
// stretch of 144 bytes), so that the write engine's many looks at single entries cost one read
// of the device per appearance of the chip instead of one each. The chip changes its OTP only
// through this run's own programming commands, and the copy follows each of them: a programming
// that touches the tables and whose failing-address reply names no failing byte sets the bits it
// asked for (OTP bits can only be set); one that fails, or whose reply cannot be read or names a
// failing byte, drops the copy, so that the next look reads the device again. The copy belongs
// to one appearance of the chip (its node id): a reset or re-plug gives the chip a new node id
// and the copy is read afresh.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "flow/OtpMemoryMap.h"

class COtpTableMirror {
public:
    static constexpr std::uint32_t kStart = kOtpVdTable;
    static constexpr std::uint32_t kEnd = kOtpSize;  // the ECC table runs to the OTP's end
    static constexpr std::uint32_t kLength = kEnd - kStart;

    // Whether [address, address + length) lies wholly within the tables.
    static bool Covers(std::uint32_t address, std::size_t length);
    // Whether [address, address + length) touches the tables.
    static bool Touches(std::uint32_t address, std::size_t length);

    // True with the bytes when the copy of the chip `node` is held and covers the range.
    bool Read(std::uint32_t node, std::uint32_t address, std::span<std::uint8_t> out) const;
    // Whether the copy of the chip `node` is held.
    bool Holds(std::uint32_t node) const { return m_node != 0 && m_node == node; }
    // Takes the tables as just read from the chip `node` (kLength bytes from kStart).
    void Take(std::uint32_t node, std::span<const std::uint8_t> tables);
    // A programming command for `data` at `address` went to the chip `node`: `sent` says whether
    // the command went through. What it did to the tables is known once its reply is read.
    void Programmed(std::uint32_t node, std::uint32_t address, std::span<const std::uint8_t> data,
                    bool sent);
    // The failing-address reply of the last programming was read (`read`), naming `failing`
    // bytes.
    void Replied(bool read, std::uint32_t failing);
    // Drops the copy.
    void Forget();

private:
    std::uint32_t m_node = 0;
    std::array<std::uint8_t, kLength> m_tables{};
    // A programming of the tables whose reply has not been read yet.
    struct Pending {
        std::uint32_t address = 0;
        std::vector<std::uint8_t> data;
    };
    std::optional<Pending> m_pending;
};
