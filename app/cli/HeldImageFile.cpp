// SPDX-License-Identifier: MIT
#include "app/cli/HeldImageFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

// Reads an image stream into memory and holds such bytes in an anonymous memfd, whose
// /proc/self/fd path lets a flow open them by file name. ReadImageStream takes 64 KiB chunks until
// a short read. It fails when the total would pass the limit, on a stream error, or when no bytes
// were read. Hold first releases any earlier file, and the destructor releases the last one, so
// Path names a readable file only while the object holds it.
bool ReadImageStream(std::FILE* stream, std::vector<std::uint8_t>& bytes, std::size_t limit) {
    bytes.clear();
    if (stream == nullptr)
        return false;
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, stream);
        if (bytes.size() + n > limit)
            return false;
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk)
            break;
    }
    return std::ferror(stream) == 0 && !bytes.empty();
}

CHeldImageFile::~CHeldImageFile() {
    Release();
}

bool CHeldImageFile::Hold(const std::vector<std::uint8_t>& bytes) {
    Release();
    const int fd = ::memfd_create("uafwtool-image", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The descriptor is kept only after every byte was written, so a failed Hold leaves nothing
    // held.
    m_fd = fd;
    return true;
}

std::string CHeldImageFile::Path() const {
    return m_fd >= 0 ? "/proc/self/fd/" + std::to_string(m_fd) : std::string();
}

void CHeldImageFile::Release() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
