// SPDX-License-Identifier: MIT
// uafw-umockdev-run [--no-hotplug] DIR[:DIR2...] COMMAND [ARGS...]
//
// Puts the virtual chips of the state directories (the format UAFW_SIM reads) behind emulated
// usbdevfs devices and runs COMMAND under the umockdev preload, so that the command's libusb
// reaches the chips as real hardware. UAFW_SIM is removed from the command's environment, so
// that the program under test takes its libusb path. The exit status is the command's; 2 when
// the chips cannot be set up, 127 when the command cannot be started.
//
// The runner itself runs under the preload too (it re-starts itself under it when started
// without), because umockdev announces devices only from a process under the preload: a chip
// that resets leaves the bus and comes back, and every program below the runner gets the
// removal and the arrival, as from the kernel and udev; several programs under one runner (one
// tool process per chip) each hear of them, because a small helper preloaded in front of
// umockdev's keeps their event sockets apart (runner/event_socket_names.c). With --no-hotplug
// nothing is announced, as on a host without udevd: programs see the devices that were there
// when they started their libusb and have to look again to find a chip that came back.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/ChipStateDir.h"
#include "sim/umockdev/UmockdevHost.h"

#ifndef UAFW_UMOCKDEV_PRELOAD
#define UAFW_UMOCKDEV_PRELOAD "libumockdev-preload.so.0"
#endif

namespace {

// Set in the runner's own environment when it re-starts itself under the preload; the testbed
// then checks that the preload took effect.
constexpr const char* kRestartedMark = "UAFW_UMOCKDEV_RUN_PRELOADED";

// Re-starts the runner with the umockdev preload in front of the library list (the sanitizer
// runtime of a sanitizer build first of all). Returns only on failure.
int RestartUnderPreload(char** argv) {
    std::string preload = UAFW_UMOCKDEV_PRELOAD;
#ifdef UAFW_EVENT_NAMES
    // In front of the umockdev preload, so that its removal of event socket names comes here.
    preload = std::string(UAFW_EVENT_NAMES) + ":" + preload;
#endif
#ifdef UAFW_PRELOAD_FIRST
    preload = std::string(UAFW_PRELOAD_FIRST) + ":" + preload;
#endif
    if (const char* old = getenv("LD_PRELOAD"); old != nullptr && *old != '\0') {
        preload += ":" + std::string(old);
    }
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kRestartedMark, "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("/proc/self/exe");
    return 2;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// "1.3" -> {1, 3}; empty on anything that is not a port path.
std::vector<std::uint8_t> Ports(const std::string& path) {
    std::vector<std::uint8_t> ports;
    for (const std::string& part : Split(path, '.')) {
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos) {
            return {};
        }
        const int value = std::stoi(part);
        if (value < 1 || value > 255) {
            return {};
        }
        ports.push_back(static_cast<std::uint8_t>(value));
    }
    return ports;
}

int Run(int argc, char** argv) {
    int first = 1;
    uafw::sim::UmockdevHostOptions options;
    if (argc > 1 && std::strcmp(argv[1], "--no-hotplug") == 0) {
        options.announce = false;
        ++first;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: %s [--no-hotplug] DIR[:DIR2...] COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    if (getenv(kRestartedMark) == nullptr) {
        return RestartUnderPreload(argv);
    }
    unsetenv(kRestartedMark);
    std::string error;
    auto host = uafw::sim::UmockdevHost::Create(error, options);
    if (!host) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 2;
    }
    std::vector<std::shared_ptr<uafw::sim::VirtualChip>> chips;
    std::vector<std::string> wanted;
    for (const std::string& dir : Split(argv[first], ':')) {
        if (dir.empty()) {
            continue;
        }
        auto chip = uafw::sim::LoadChipStateDir(dir, error);
        if (!chip) {
            std::fprintf(stderr, "%s: %s\n", dir.c_str(), error.c_str());
            return 2;
        }
        wanted.push_back(chip->Config().port);
        chips.emplace_back(std::move(chip));
    }
    // Chips without a port take the free root-hub ports 1, 2, ... in order.
    std::set<std::string> taken(wanted.begin(), wanted.end());
    int next = 1;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        std::string port = wanted[i];
        if (port.empty()) {
            while (taken.count(std::to_string(next)) != 0) {
                ++next;
            }
            port = std::to_string(next++);
            taken.insert(port);
        }
        uafw::sim::UmockdevPlug where;
        where.ports = Ports(port);
        if (where.ports.empty()) {
            std::fprintf(stderr, "bad port path \"%s\"\n", port.c_str());
            return 2;
        }
        if (host->Plug(chips[i], where, error) == 0) {
            std::fprintf(stderr, "port %s: %s\n", port.c_str(), error.c_str());
            return 2;
        }
    }

    // The command inherits the preload and the testbed (UMOCKDEV_DIR) from the runner.
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 127;
    }
    if (child == 0) {
        unsetenv("UAFW_SIM");
        execvp(argv[first + 1], argv + first + 1);
        std::perror(argv[first + 1]);
        _exit(127);
    }
    // The emulated devices are served from this process's threads while the command runs.
    signal(SIGINT, SIG_IGN);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
    return Run(argc, argv);
}
