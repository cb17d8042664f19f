// SPDX-License-Identifier: MIT
#pragma once
// An image the command line holds in memory (read from standard input for the image name "-",
// or the built-in image of the chip) and hands to a flow that reads its image from a file name:
// the bytes stand in an anonymous in-memory file, named by its /proc/self/fd path, so that no
// file is left anywhere when the run ends.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The image name that stands for standard input.
inline constexpr const char* kStandardInputImageName = "-";

// Reads `stream` to its end into `bytes` (at most `limit` bytes); false when it cannot be read,
// is empty or longer than the limit.
bool ReadImageStream(std::FILE* stream, std::vector<std::uint8_t>& bytes,
                     std::size_t limit = 32u << 20);

class CHeldImageFile {
public:
    CHeldImageFile() = default;
    ~CHeldImageFile();
    CHeldImageFile(const CHeldImageFile&) = delete;
    CHeldImageFile& operator=(const CHeldImageFile&) = delete;

    // Puts `bytes` into a new in-memory file (replacing one held before); false when none can be
    // made.
    bool Hold(const std::vector<std::uint8_t>& bytes);
    bool Held() const { return m_fd >= 0; }
    // The file's name for reading it, empty when nothing is held.
    std::string Path() const;
    void Release();

private:
    int m_fd = -1;
};
