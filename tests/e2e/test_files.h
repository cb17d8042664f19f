#pragma once
// The files and results of a run of the shipped program, shared by the end-to-end tests on the
// virtual chips' own USB seam and on the libusb path.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace uafw_e2e {

namespace fs = std::filesystem;

inline std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The built-in KSC7050 image as the build generated it, with its code changed by `fill`, so that
// two images made with different fills differ.
inline std::string TestImage(char fill) {
    std::string image = ReadBytes(UAFW_BUILTIN_IMAGE_DIR "/3023.bin");
    for (std::size_t i = 0x2000; i < 0x2400 && i < image.size(); ++i)
        image[i] = static_cast<char>(fill + (i & 0x0F));
    return image;
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

}  // namespace uafw_e2e
