// SPDX-License-Identifier: MIT
#pragma once
// The files and results of a run of the shipped program, shared by the end-to-end tests on the
// virtual chips' own USB seam and on the libusb path.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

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

// Runs `argv` (the program's path first) in a child process from `dir / "work"`, with its standard
// output and error caught in `dir / "stdout.txt"` and `dir / "stderr.txt"`; the variables named
// in `unset` leave its environment, then those of `set` are set.
inline RunResult RunCaught(const fs::path& dir, std::vector<std::string> argv,
                           std::initializer_list<const char*> unset,
                           const std::map<std::string, std::string>& set) {
    const fs::path outPath = dir / "stdout.txt";
    const fs::path errPath = dir / "stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir((dir / "work").c_str()) != 0)
            ::_exit(126);
        if (std::freopen(outPath.c_str(), "w", stdout) == nullptr ||
            std::freopen(errPath.c_str(), "w", stderr) == nullptr)
            ::_exit(126);
        for (const char* name : unset)
            ::unsetenv(name);
        for (const auto& [key, value] : set)
            ::setenv(key.c_str(), value.c_str(), 1);
        std::vector<char*> pointers;
        for (std::string& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    RunResult r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = ReadBytes(outPath);
    r.err = ReadBytes(errPath);
    return r;
}

}  // namespace uafw_e2e
