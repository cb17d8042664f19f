// SPDX-License-Identifier: MIT
#include "platform/ResultLocation.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/ProgramPath.h"

namespace uafw {

namespace {

std::string WithSlash(std::string dir) {
    // An empty directory becomes "./", so the result can always be used as a prefix for a file
    // name.
    if (dir.empty())
        return "./";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

// Whether one of the path's components is "usr".
bool BelowUsr(const std::string& path) {
    std::size_t start = 0;
    // This walks each '/'-separated component and compares it whole with "usr". Example:
    // "/usr/bin/" yields "", "usr", so it returns true; "/opt/usrlocal/" never matches, because
    // "usrlocal" differs from "usr".
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (path.compare(start, end - start, "usr") == 0)
            return true;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return false;
}

}  // namespace

bool IsSystemProgramDirectory(const std::string& programDirectory) {
    // A directory that access() reports as not writable, including one that does not exist, also
    // counts as a system directory.
    return BelowUsr(programDirectory) || ::access(programDirectory.c_str(), W_OK) != 0;
}

std::string ResultDirectoryFor(const std::string& programDirectory, const char* resultDirVariable,
                               const std::string& currentDirectory) {
    // A non-empty variable wins outright; whether it exists or is writable is not checked.
    if (resultDirVariable != nullptr && *resultDirVariable != '\0')
        return WithSlash(resultDirVariable);
    if (IsSystemProgramDirectory(programDirectory))
        return WithSlash(currentDirectory);
    return WithSlash(programDirectory);
}

std::string ResultDirectoryOf(const std::string& programDirectory) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    // If the current directory cannot be determined, "./" is used as the current directory.
    return ResultDirectoryFor(programDirectory, std::getenv("UAFW_RESULT_DIR"),
                              ec ? std::string("./") : cwd.string());
}

std::string ResultDirectory() {
    return ResultDirectoryOf(ProgramDirectory());
}

}  // namespace uafw
