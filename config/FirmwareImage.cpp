// SPDX-License-Identifier: MIT
#include "config/FirmwareImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <new>

#include "config/ICTypeIni.h"
#include "platform/AppState.h"
#include "platform/Resources.h"

std::atomic<std::uint32_t> g_dwReadLength{kInitialReadLength};
CImageRecord g_ImageRecord;

namespace {

constexpr const char* kImageResourceType = "BINARY";
constexpr std::uint32_t kMipiReadLength = 0x20000;

// Reads the whole of a regular file; false when it is no regular file or cannot be read to its
// end. A FIFO, a directory or a device node is no image: the open does not wait for a FIFO's
// writer, and anything but a regular file is refused before a byte is read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<std::uint64_t>(st.st_size) <= std::numeric_limits<std::uint32_t>::max();
    if (ok) {
        try {
            bytes.assign(static_cast<std::size_t>(st.st_size), 0xFF);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A file that shrinks while it is read is not the image it was.
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok)
        bytes.clear();
    return ok;
}

}  // namespace

bool LoadImageFile(CImageRecord& record) {
    if (record.m_strImageFile.empty())
        return false;
    std::error_code ec;
    if (!std::filesystem::exists(record.m_strImageFile, ec))
        return false;
    record.m_image.clear();
    record.m_image.shrink_to_fit();
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(record.m_strImageFile, bytes) || bytes.empty())
        return false;
    record.m_image = std::move(bytes);
    return true;
}

void LoadImageResource(CImageRecord& record, std::int32_t id) {
    const auto resource = uafw::FindResource(kImageResourceType, id);
    if (!resource)
        return;
    record.m_secondary.clear();
    record.m_secondary.shrink_to_fit();
    if (g_nBusType == kBusMipi)
        g_dwReadLength = kMipiReadLength;
    g_dwReadLength = static_cast<std::uint32_t>(resource->size());
    try {
        record.m_secondary.assign(resource->size(), 0xFF);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::copy(resource->begin(), resource->end(), record.m_secondary.begin());
}

void LoadDefaultImage(CImageRecord& record) {
    std::int32_t id = 0;
    if (g_pICTypeIni != nullptr && g_pICTypeIni->IniNameCount() > 0 &&
        g_pICTypeIni->DefaultFirmwareId(id)) {
        if (record.m_strSecondFile.empty() && record.m_strThirdFile.empty())
            LoadImageResource(record, id);
        return;
    }
    record.m_secondary.clear();
}

bool AllocDumpBuffer(CImageRecord& record, std::uint32_t count) {
    record.m_dump.clear();
    record.m_dump.shrink_to_fit();
    try {
        record.m_dump.assign(count, 0xFF);
    } catch (const std::bad_alloc&) {
        record.m_dump.clear();
        return false;
    }
    return true;
}

bool WriteDumpFile(const CImageRecord& record) {
    if (record.m_strDumpFile.empty())
        return false;
    std::FILE* f = std::fopen(record.m_strDumpFile.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written =
        record.m_dump.empty() ||
        std::fwrite(record.m_dump.data(), 1, record.m_dump.size(), f) == record.m_dump.size();
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}
