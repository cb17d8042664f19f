// SPDX-License-Identifier: MIT
#include "platform/ProgramPath.h"

#include <unistd.h>

#include <climits>

namespace uafw {

std::string ProgramDirectory() {
    char path[PATH_MAX + 1] = {};
    // readlink writes no terminator and returns the byte count, which is used as the length; a
    // failure or an empty result falls back to the relative "./".
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0)
        return "./";
    std::string full(path, static_cast<std::size_t>(n));
    const auto slash = full.rfind('/');
    if (slash == std::string::npos)
        return "./";
    // The slash is kept: "/opt/uafw/bin/tool" gives "/opt/uafw/bin/".
    return full.substr(0, slash + 1);
}

std::string ProgramDirectoryNoSlash() {
    std::string dir = ProgramDirectory();
    // The size check keeps the root "/" from becoming an empty string.
    if (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

}  // namespace uafw
