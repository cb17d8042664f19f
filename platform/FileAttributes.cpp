// SPDX-License-Identifier: MIT
#include "platform/FileAttributes.h"

#include <sys/stat.h>

namespace uafw {

bool ClearReadOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if ((st.st_mode & S_IWUSR) != 0)
        return true;
    // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits of st_mode and
    // adds the owner's write bit.
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

}  // namespace uafw
