// SPDX-License-Identifier: MIT
#include "app/history/ImageDigest.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// SHA-256 (FIPS 180-4), written out so that the history needs no cryptography library: the
// digest only names an image, it protects nothing.
class Sha256 {
public:
    void Update(const std::uint8_t* data, std::size_t size) {
        m_bits += static_cast<std::uint64_t>(size) * 8;
        while (size > 0) {
            if (m_used == 0 && size >= m_block.size()) {
                // Whole blocks straight from the input.
                Compress(data);
                data += m_block.size();
                size -= m_block.size();
                continue;
            }
            const std::size_t take = std::min(size, m_block.size() - m_used);
            std::copy_n(data, take, m_block.begin() + static_cast<std::ptrdiff_t>(m_used));
            m_used += take;
            data += take;
            size -= take;
            if (m_used == m_block.size()) {
                Compress(m_block.data());
                m_used = 0;
            }
        }
    }
    std::string Hex() {
        const std::uint64_t bits = m_bits;
        std::array<std::uint8_t, 72> tail{};
        tail[0] = 0x80;
        // Padding up to 56 bytes in the last block, then the length in bits.
        const std::size_t pad = (m_used < 56 ? 56 : 120) - m_used;
        for (int i = 0; i < 8; ++i)
            tail[pad + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        Update(tail.data(), pad + 8);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text;
        for (const std::uint32_t word : m_state) {
            for (int shift = 28; shift >= 0; shift -= 4)
                text += kDigits[(word >> shift) & 0x0F];
        }
        return text;
    }

private:
    static std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void Compress(const std::uint8_t* block) {
        static constexpr std::array<std::uint32_t, 64> kRound = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::array<std::uint32_t, 64> w{};
        for (std::size_t i = 0; i < 16; ++i) {
            w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
                   static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
                   static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
        }
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
        std::uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) +
                                     ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const std::uint32_t t2 =
                (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
        m_state[4] += e;
        m_state[5] += f;
        m_state[6] += g;
        m_state[7] += h;
    }

    std::array<std::uint32_t, 8> m_state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> m_block{};
    std::size_t m_used = 0;
    std::uint64_t m_bits = 0;
};

}  // namespace

std::string ImageSha256(std::span<const std::uint8_t> bytes) {
    Sha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.Hex();
}

std::string FileSha256(const std::string& path) {
    // Only a regular file is an image: opening a pipe would wait for a writer.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return "";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    Sha256 sha;
    std::vector<char> buffer(64 * 1024);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0)
            sha.Update(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                       static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return "";
    return sha.Hex();
}
