/* Preloaded by uafw-umockdev-run in front of the umockdev preload, into every program it runs.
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
#include <sys/socket.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
    const int netlink = addr != NULL && length >= sizeof(sa_family_t) && addr->sa_family == AF_NETLINK;
    for (int attempt = 0;; ++attempt) {
        const int r = next_bind(fd, addr, length);
        if (r == 0 || !netlink || errno != EADDRINUSE || attempt >= 50)
            return r;
    }
}
