// SPDX-License-Identifier: MIT
// Linked into every program of the ThreadSanitizer build. The ThreadSanitizer of clang 14 (and of
// gcc 12) has no interceptor for pthread_mutex_clocklock, so a mutex taken with it is unknown to
// ThreadSanitizer and its unlock is reported as the unlock of an unlocked mutex. This definition
// takes the place of the C library's in these programs and waits with pthread_mutex_timedlock,
// which ThreadSanitizer does intercept: the deadline on the asked clock becomes the same
// remaining time on the real-time clock that pthread_mutex_timedlock measures.
#include <errno.h>
#include <pthread.h>
#include <time.h>

namespace {

constexpr long kNanosPerSecond = 1000000000L;

timespec Difference(const timespec& later, const timespec& earlier) {
    timespec d{later.tv_sec - earlier.tv_sec, later.tv_nsec - earlier.tv_nsec};
    if (d.tv_nsec < 0) {
        d.tv_nsec += kNanosPerSecond;
        --d.tv_sec;
    }
    return d;
}

timespec Sum(const timespec& a, const timespec& b) {
    timespec s{a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec};
    if (s.tv_nsec >= kNanosPerSecond) {
        s.tv_nsec -= kNanosPerSecond;
        ++s.tv_sec;
    }
    return s;
}

}  // namespace

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* deadline) {
    if (deadline == nullptr || deadline->tv_nsec < 0 || deadline->tv_nsec >= kNanosPerSecond)
        return EINVAL;
    if (clock == CLOCK_REALTIME)
        return pthread_mutex_timedlock(mutex, deadline);
    if (clock != CLOCK_MONOTONIC)
        return EINVAL;
    timespec now{};
    timespec realNow{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0 || clock_gettime(CLOCK_REALTIME, &realNow) != 0)
        return EINVAL;
    timespec left{0, 0};
    if (deadline->tv_sec > now.tv_sec ||
        (deadline->tv_sec == now.tv_sec && deadline->tv_nsec > now.tv_nsec))
        left = Difference(*deadline, now);
    const timespec realDeadline = Sum(realNow, left);
    return pthread_mutex_timedlock(mutex, &realDeadline);
}
