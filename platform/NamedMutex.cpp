// SPDX-License-Identifier: MIT
#include "platform/NamedMutex.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/Wait.h"

namespace uafw {

namespace {

constexpr std::string_view kPrefix = "/uafw_mutex_";
constexpr std::uint32_t kReadyMagic = 0x55414D58u;  // "UAMX"
// Longest shared-memory name we form; longer mutex names are cut and tagged with their hash so
// that two long names still give two locks.
constexpr std::size_t kMaxShmName = NAME_MAX - 1;

bool AllowedInShmName(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

std::uint32_t NameHash(std::string_view text) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

// The shared-memory layout. `ready` is written last, under the file lock, once the mutex is
// initialised; every opener reads it under the same file lock.
struct NamedMutex::Shared {
    std::uint32_t ready;
    std::uint32_t reserved;
    pthread_mutex_t mutex;
};

std::string NamedMutex::SharedMemoryName(std::string_view name) {
    std::string shm(kPrefix);
    for (const char c : name)
        shm += AllowedInShmName(c) ? c : '_';
    if (shm.size() > kMaxShmName) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "~%08x", NameHash(name));
        shm.resize(kMaxShmName - 9);
        shm += tag;
    }
    return shm;
}

bool NamedMutex::Remove(std::string_view name) {
    return shm_unlink(SharedMemoryName(name).c_str()) == 0;
}

namespace {

int FileLock(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Takes (F_WRLCK, waiting) or gives up (F_UNLCK) the record lock on the object's first byte that
// serialises its initialisation; it is independent of the file locks of its users.
bool InitLock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    int rc;
    do {
        rc = fcntl(fd, F_OFD_SETLKW, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Whether the shared-memory name still refers to the object open at `fd`: the last user of a
// lock removes its name, and an opener that got the object just before must not keep using it.
bool StillNamed(int fd, const std::string& shm) {
    struct stat open {};
    struct stat named {};
    const std::string path = "/dev/shm" + shm;
    return fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_ino == named.st_ino && open.st_dev == named.st_dev;
}

}  // namespace

NamedMutex::NamedMutex(std::string_view name) : m_name(name) {
    const std::string shm = SharedMemoryName(name);
    // Every user of the lock holds a shared file lock on its object for as long as it has it
    // open; the last one to close it (the one that gets the exclusive lock) removes its name, so
    // nothing is left in /dev/shm once no process uses the lock. An opener that raced with that
    // removal finds its object no longer named and opens the name again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return;
        // Every process of every user may use a system-wide lock; the creator's umask must not
        // narrow that. Failing here (someone else's object) leaves the mode its creator gave it.
        (void)fchmod(m_fd, 0666);
        if (FileLock(m_fd, LOCK_SH) != 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        if (!StillNamed(m_fd, shm)) {
            close(m_fd);
            m_fd = -1;
            continue;
        }
        // A record lock on the first byte makes creation race-free: whoever holds it first sizes
        // and initialises the object, everybody else sees `ready` set. A creator that died
        // half-way released the record lock with its death and left `ready` clear, so the next
        // opener initialises again.
        if (!InitLock(m_fd, F_WRLCK)) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        m_shared = MapShared(m_fd);
        InitLock(m_fd, F_UNLCK);
        if (m_shared == nullptr) {
            close(m_fd);
            m_fd = -1;
        }
        return;
    }
}

NamedMutex::Shared* NamedMutex::MapShared(int fd) {
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && static_cast<std::size_t>(st.st_size) < sizeof(Shared))
        ok = ftruncate(fd, sizeof(Shared)) == 0;
    void* map = MAP_FAILED;
    if (ok)
        map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return nullptr;
    auto* shared = static_cast<Shared*>(map);
    if (shared->ready != kReadyMagic) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        const int init = pthread_mutex_init(&shared->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        if (init == 0)
            __atomic_store_n(&shared->ready, kReadyMagic, __ATOMIC_RELEASE);
    }
    if (__atomic_load_n(&shared->ready, __ATOMIC_ACQUIRE) == kReadyMagic)
        return shared;
    munmap(map, sizeof(Shared));
    return nullptr;
}

NamedMutex::~NamedMutex() {
    if (m_shared != nullptr) {
        while (m_holds > 0 && pthread_mutex_unlock(&m_shared->mutex) == 0)
            --m_holds;
        // A hold of another thread still links the mutex into that thread's robust list, which
        // the C library and the kernel walk; the mapping must stay valid for them, so it is kept.
        if (m_holds == 0)
            munmap(m_shared, sizeof(Shared));
        m_shared = nullptr;
    }
    if (m_fd >= 0) {
        // The last user removes the name; another user's shared lock makes this attempt fail.
        const std::string shm = SharedMemoryName(m_name);
        if (m_holds == 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(m_fd, shm))
            shm_unlink(shm.c_str());
        close(m_fd);
    }
}

MutexWait NamedMutex::Wait(std::uint32_t timeoutMs) {
    return WaitImpl(timeoutMs, ClockIsReal());
}

MutexWait NamedMutex::WaitRealTime(std::uint32_t timeoutMs) {
    return WaitImpl(timeoutMs, true);
}

MutexWait NamedMutex::WaitImpl(std::uint32_t timeoutMs, bool realTime) {
    if (m_shared == nullptr)
        return MutexWait::kFailed;
    pthread_mutex_t* mutex = &m_shared->mutex;
    int rc = pthread_mutex_trylock(mutex);
    if (rc == EBUSY && timeoutMs != 0) {
        if (timeoutMs == kWaitInfinite) {
            rc = pthread_mutex_lock(mutex);
        } else if (realTime) {
            const timespec deadline = MonotonicDeadline(timeoutMs);
            rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
        } else {
            Clock().WaitUntil(
                [&] {
                    rc = pthread_mutex_trylock(mutex);
                    return rc != EBUSY;
                },
                timeoutMs, 1);
        }
    }
    switch (rc) {
        case 0:
            ++m_holds;
            return MutexWait::kAcquired;
        case EOWNERDEAD:
            // The caller owns the lock; marking it consistent keeps it usable for everybody.
            if (pthread_mutex_consistent(mutex) != 0) {
                pthread_mutex_unlock(mutex);
                return MutexWait::kFailed;
            }
            ++m_holds;
            return MutexWait::kAbandoned;
        case EBUSY:
        case ETIMEDOUT:
            return MutexWait::kTimedOut;
        default:
            return MutexWait::kFailed;
    }
}

bool NamedMutex::Release() {
    if (m_shared == nullptr)
        return false;
    if (pthread_mutex_unlock(&m_shared->mutex) != 0)
        return false;
    // The hold may have been taken through another object of the same name on this thread.
    int holds = m_holds.load();
    while (holds > 0 && !m_holds.compare_exchange_weak(holds, holds - 1)) {
    }
    return true;
}

}  // namespace uafw
