// SPDX-License-Identifier: MIT
/* Preloaded by uafw-umockdev-run in front of the umockdev preload, into every program it runs.
 * It keeps the event sockets of several programs apart, and keeps the sound library's card
 * search away from umockdev (at the end of this file).
 *
 * The umockdev preload emulates a program's udev netlink socket with a Unix socket named
 * "$UMOCKDEV_DIR/event<fd>", after the descriptor number; it removes whatever has that name
 * before it binds, and removes the name again when the program closes the socket. Two programs
 * on one testbed (two tool processes on two chips) mostly get the same descriptor number, so the
 * later one would take the earlier one's name away, and the earlier one would hear of no arrival
 * or removal any more. A Unix socket stays reachable under another name, so instead of removing
 * an event socket this moves it to a name of its own that still matches umockdev's
 * "event[0-9]*": every program keeps hearing the testbed's uevents.
 *
 * Two programs starting at the same moment can still meet between that removal and the bind:
 * the later bind then finds the name taken. The program's bind of its netlink socket is tried
 * again then, so that umockdev moves the other socket aside once more and binds. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int (*unlink_fn)(const char*);

/* "$UMOCKDEV_DIR/event" followed by digits only: a name the umockdev preload gives. */
static int is_event_socket(const char* path) {
    const char* root = getenv("UMOCKDEV_DIR");
    if (root == NULL || *root == '\0' || path == NULL)
        return 0;
    const size_t n = strlen(root);
    if (strncmp(path, root, n) != 0 || strncmp(path + n, "/event", 6) != 0)
        return 0;
    const char* digits = path + n + 6;
    if (*digits == '\0')
        return 0;
    for (; *digits != '\0'; ++digits) {
        if (*digits < '0' || *digits > '9')
            return 0;
    }
    return 1;
}

int unlink(const char* path) {
    static unlink_fn next_unlink;
    if (next_unlink == NULL)
        next_unlink = (unlink_fn)dlsym(RTLD_NEXT, "unlink");
    if (is_event_socket(path)) {
        static atomic_uint moved;
        char unique[4096];
        const int len = snprintf(unique, sizeof unique, "%s-%ld-%u", path, (long)getpid(),
                                 atomic_fetch_add(&moved, 1u));
        if (len > 0 && (size_t)len < sizeof unique && rename(path, unique) == 0)
            return 0;
    }
    return next_unlink != NULL ? next_unlink(path) : -1;
}

typedef int (*bind_fn)(int, const struct sockaddr*, socklen_t);

int bind(int fd, const struct sockaddr* addr, socklen_t length) {
    static bind_fn next_bind;
    if (next_bind == NULL)
        next_bind = (bind_fn)dlsym(RTLD_NEXT, "bind");
    if (next_bind == NULL) {
        errno = ENOSYS;
        return -1;
    }
    const int netlink =
        addr != NULL && length >= sizeof(sa_family_t) && addr->sa_family == AF_NETLINK;
    for (int attempt = 0;; ++attempt) {
        const int r = next_bind(fd, addr, length);
        if (r == 0 || !netlink || errno != EADDRINUSE || attempt >= 50)
            return r;
    }
}

/* The sound library looks for sound cards by opening /dev/snd/controlC<n> and /dev/aloadC<n> for
 * all 32 card numbers. The umockdev preload takes a descriptor and a slot of its fixed table of
 * emulated descriptors for every open of a /dev node, also for one that fails, and does not give
 * them back: a program that asks for sound devices on a machine without them (the window's audio
 * wake-up thread) ends with "fd_map_add(): overflow". A sound node that does not exist fails
 * here, before umockdev sees it; an existing one goes on to it unchanged. */
#include <fcntl.h>
#include <stdarg.h>

typedef int (*access_fn)(const char*, int);
typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

static int missing_sound_node(const char* path) {
    static access_fn next_access;
    if (path == NULL ||
        (strncmp(path, "/dev/snd/", 9) != 0 && strncmp(path, "/dev/aload", 10) != 0))
        return 0;
    if (next_access == NULL)
        next_access = (access_fn)dlsym(RTLD_NEXT, "access");
    return next_access != NULL && next_access(path, F_OK) != 0;
}

static mode_t open_mode(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int)
                                                                      : 0;
}

#define UAFW_WRAP_OPEN(name)                         \
    int name(const char* path, int flags, ...) {     \
        static open_fn next;                         \
        va_list args;                                \
        va_start(args, flags);                       \
        const mode_t mode = open_mode(flags, args);  \
        va_end(args);                                \
        if (missing_sound_node(path)) {              \
            errno = ENOENT;                          \
            return -1;                               \
        }                                            \
        if (next == NULL)                            \
            next = (open_fn)dlsym(RTLD_NEXT, #name); \
        if (next == NULL) {                          \
            errno = ENOSYS;                          \
            return -1;                               \
        }                                            \
        return next(path, flags, mode);              \
    }

#define UAFW_WRAP_OPENAT(name)                            \
    int name(int dir, const char* path, int flags, ...) { \
        static openat_fn next;                            \
        va_list args;                                     \
        va_start(args, flags);                            \
        const mode_t mode = open_mode(flags, args);       \
        va_end(args);                                     \
        if (missing_sound_node(path)) {                   \
            errno = ENOENT;                               \
            return -1;                                    \
        }                                                 \
        if (next == NULL)                                 \
            next = (openat_fn)dlsym(RTLD_NEXT, #name);    \
        if (next == NULL) {                               \
            errno = ENOSYS;                               \
            return -1;                                    \
        }                                                 \
        return next(dir, path, flags, mode);              \
    }

UAFW_WRAP_OPEN(open)
UAFW_WRAP_OPEN(open64)
UAFW_WRAP_OPENAT(openat)
UAFW_WRAP_OPENAT(openat64)
