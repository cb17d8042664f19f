// SPDX-License-Identifier: MIT
#include "platform/RestartPort.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>

extern char** environ;

namespace uafw {

bool SystemRestartPort::Restart() {
    // These are writable arrays because posix_spawnp takes argv as an array of non-const char
    // pointers.
    char program[] = "systemctl";
    char verb[] = "reboot";
    char* argv[] = {program, verb, nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for systemctl, and the child inherits the current environment.
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    // Only a normal exit with status 0 counts as accepted; termination by a signal or a non-zero
    // exit returns false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {
SystemRestartPort g_systemRestart;
std::atomic<IRestartPort*> g_restartPort{nullptr};
}  // namespace

IRestartPort& RestartPort() {
    IRestartPort* port = g_restartPort.load();
    // Null falls back to the static system port; the pointer is atomic, so a port installed on one
    // thread is seen whole by others.
    return port != nullptr ? *port : g_systemRestart;
}

void SetRestartPort(IRestartPort* port) {
    g_restartPort.store(port);
}

}  // namespace uafw
