#pragma once
// Helpers shared by the fuzz targets: property checks that stop the run with a message (libFuzzer
// keeps the input as a crash; the replay test fails), and a reader that takes typed values from
// the front of the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

// The sanitizers' summary line, when a sanitizer runtime is linked in: it goes where their
// reports go, which stays open when libFuzzer closes the target's standard error.
extern "C" void __sanitizer_report_error_summary(const char* text) __attribute__((weak));

// Stops the run when a property does not hold.
#define UAFW_FUZZ_CHECK(cond)                                        \
    do {                                                             \
        if (!(cond))                                                 \
            ::uafw::fuzz::PropertyFailed(__FILE__, __LINE__, #cond); \
    } while (0)

namespace uafw::fuzz {

[[noreturn]] inline void PropertyFailed(const char* file, int line, const char* what) {
    char text[512];
    std::snprintf(text, sizeof text, "%s:%d: property failed: %s", file, line, what);
    std::fprintf(stderr, "%s\n", text);
    if (__sanitizer_report_error_summary != nullptr)
        __sanitizer_report_error_summary(text);
    std::abort();
}

// Takes values from the front of the input; past its end every value is 0 and every range empty.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : m_data(data, size) {}

    std::uint8_t Byte() { return m_pos < m_data.size() ? m_data[m_pos++] : 0; }
    std::uint16_t Le16() {
        const std::uint8_t lo = Byte();
        return static_cast<std::uint16_t>(lo | (Byte() << 8));
    }
    bool Bit() { return (Byte() & 1) != 0; }
    // Up to `count` bytes.
    std::span<const std::uint8_t> Bytes(std::size_t count) {
        const std::size_t n = std::min(count, m_data.size() - m_pos);
        const auto out = m_data.subspan(m_pos, n);
        m_pos += n;
        return out;
    }
    std::string Text(std::size_t count) {
        const auto b = Bytes(count);
        return std::string(b.begin(), b.end());
    }
    std::span<const std::uint8_t> Rest() { return Bytes(m_data.size() - m_pos); }
    std::size_t Remaining() const { return m_data.size() - m_pos; }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

}  // namespace uafw::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
