// SPDX-License-Identifier: MIT
#pragma once
// Helpers shared by the fuzz targets: property checks that stop the run with a message (libFuzzer
// keeps the input as a crash; the replay test fails), a reader that takes typed values from the
// front of the input, and scratch directories for the files a target writes.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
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

// A fresh directory for the files one process of a target writes, removed when the process ends.
// It lies in memory (/dev/shm) where the system has that: on a disk file system every truncation
// of a file written before can wait for the disk, and a target writes its files thousands of
// times a second.
inline std::string MakeScratchDir(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path memory("/dev/shm");
    const fs::path root = fs::is_directory(memory, ec) && ::access(memory.c_str(), W_OK) == 0
                              ? memory
                              : fs::temp_directory_path();
    std::string dir = (root / ("uafw-fuzz-" + name + "-XXXXXX")).string();
    if (::mkdtemp(dir.data()) == nullptr)
        std::abort();
    static std::mutex lock;
    static std::vector<std::string> made;
    std::lock_guard<std::mutex> guard(lock);
    if (made.empty()) {
        std::atexit([] {
            std::error_code ignored;
            for (const std::string& d : made)
                fs::remove_all(d, ignored);
        });
    }
    made.push_back(dir);
    return dir;
}

}  // namespace uafw::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
