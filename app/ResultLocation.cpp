// SPDX-License-Identifier: MIT
#include "app/ResultLocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/ResultFiles.h"
#include "config/Settings.h"
#include "platform/ResultLocation.h"

// Result.txt's path always comes first, because CheckWritable picks it out by position. Each
// further file is added in a fixed order: "LogType" non-zero, then UAFW_LOG equal to exactly "1",
// then "Debug Log" non-zero. For example, UAFW_LOG set to "true" adds nothing.
std::vector<std::string> CResultLocation::RunFiles(const std::string& resultFilePath) {
    std::vector<std::string> files{resultFilePath};
    if (ReadSettingInt(0, "LogType") != 0)
        files.push_back(BurnResultPath());
    const char* log = std::getenv("UAFW_LOG");
    if (log != nullptr && std::strcmp(log, "1") == 0)
        files.push_back(uafw::ResultDirectory() + "Log.txt");
    if (ReadSettingInt(0, "Debug Log") != 0)
        files.push_back(uafw::ResultDirectory() + "DebugLog.txt");
    return files;
}

// Opens first without O_CREAT, so an existing file is tested without its contents being truncated
// or changed. Only ENOENT goes on to the create step; every other error is returned as it is.
int CResultLocation::ProbeWritable(const std::string& path) {
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), kFlags);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    if (errno != ENOENT)
        return errno;
    // O_EXCL makes sure the probe only ever removes a file it created itself. If the file appeared
    // between the two opens (EEXIST), it counts as writable and is left alone.
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0)
        return errno == EEXIST ? 0 : errno;
    ::close(fd);
    ::unlink(path.c_str());
    return 0;
}

int CResultLocation::ProbeReplaceable(const std::string& path) {
    struct stat info {};
    // A failing stat, such as for a file that does not exist yet, is not an error here. Only an
    // existing directory is refused.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return EISDIR;
    // The temporary file goes beside the target. "out/Result.txt" gives "out/.uafw-probe.XXXXXX",
    // "Result.txt" gives "./.uafw-probe.XXXXXX", and "/Result.txt" has an empty prefix, which
    // gives "/.uafw-probe.XXXXXX".
    const auto slash = path.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
                       "/.uafw-probe.XXXXXX";
    // mkostemp rewrites the XXXXXX inside temp's own buffer, so the unlink below names the file
    // that was actually created.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return 0;
}

bool CResultLocation::CheckWritable(const std::vector<std::string>& paths, std::string& message) {
    for (const std::string& path : paths) {
        // The first element is recognised by its address, not its text, so only it gets the
        // replace probe, even if the same path appears again later. An empty list returns true.
        const int error = &path == &paths.front() ? ProbeReplaceable(path) : ProbeWritable(path);
        if (error == 0)
            continue;
        message = "cannot write " + path + ": " + std::strerror(error) +
                  " \xE2\x80\x94 set UAFW_RESULT_DIR to a writable directory, or run from a "
                  "writable directory; no device was touched";
        return false;
    }
    return true;
}
