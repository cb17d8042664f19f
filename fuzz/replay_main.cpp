// SPDX-License-Identifier: MIT
// Replays saved fuzz inputs through a target in an ordinary build: every regular file of the
// folders named on the command line is fed to LLVMFuzzerTestOneInput once. The first folder (the
// corpus) must hold at least one input; the others (past findings) may be empty or missing. A
// property that fails or a sanitizer report ends the program, which fails the test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [FINDINGS_DIR...]\n", argv[0]);
        return 2;
    }
    std::size_t corpusInputs = 0;
    std::size_t inputs = 0;
    for (int a = 1; a < argc; ++a) {
        std::error_code ec;
        if (!fs::is_directory(argv[a], ec))
            continue;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(argv[a], ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && !name.starts_with("."))
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
            if (!in.eof() && in.fail()) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++inputs;
            if (a == 1)
                ++corpusInputs;
        }
    }
    if (corpusInputs == 0) {
        std::fprintf(stderr, "no inputs in %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu inputs replayed\n", inputs);
    return 0;
}
