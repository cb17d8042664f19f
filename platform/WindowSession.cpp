// SPDX-License-Identifier: MIT
#include "platform/WindowSession.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <cstdlib>
#include <vector>

#include "platform/ProgramPath.h"

namespace uafw {

namespace {

bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

using CreateSession = IWindowSession* (*)();

}  // namespace

namespace {

// Whether a local X display of this DISPLAY value accepts connections.
bool LocalDisplayReachable(const std::string& display) {
    // "[host]:N[.screen]": only a local display ("" or "unix" as host) is looked at; a display on
    // another host is left to the toolkit.
    const auto colon = display.rfind(':');
    if (colon == std::string::npos)
        return true;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return true;
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string path = "/tmp/.X11-unix/X" + number;
    // The X server listens on the socket file and on the same name in the abstract namespace.
    for (const bool abstract : {false, true}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return true;  // nothing to tell: the toolkit will say
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.c_str(),
                    std::min(path.size(), sizeof address.sun_path - 1 - offset));
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                   std::min(path.size(), sizeof address.sun_path - 1 - offset));
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        ::close(fd);
        if (connected)
            return true;
    }
    return false;
}

}  // namespace

bool WindowSystemAvailable(std::string& reason) {
    if (Named("QT_QPA_PLATFORM") || Named("WAYLAND_DISPLAY"))
        return true;
    if (Named("DISPLAY")) {
        const std::string display = std::getenv("DISPLAY");
        if (LocalDisplayReachable(display))
            return true;
        // The toolkit would abort the process here; say what is wrong instead.
        reason = "no display at " + display;
        return false;
    }
    reason = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
}

std::unique_ptr<IWindowSession> OpenWindowSession(std::string& reason) {
    if (!WindowSystemAvailable(reason))
        return nullptr;
    const std::string dir = ProgramDirectory();
    const std::vector<std::string> places = {dir + kWindowModuleName,
                                             dir + "../lib/uafwtool/" + kWindowModuleName};
    bool present = false;
    for (const std::string& path : places)
        present = present || access(path.c_str(), F_OK) == 0;
    if (!present) {
        // The command-line package (or a build without the window) has no module.
        reason = std::string("the window is not installed (no ") + kWindowModuleName + " in " +
                 dir + " or " + dir + "../lib/uafwtool/): " + kWindowPackageHint;
        return nullptr;
    }
    std::string errors;
    for (const std::string& path : places) {
        // The module stays loaded for the rest of the process: the toolkit keeps state that
        // must not be unloaded under it.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* error = dlerror();
            errors += errors.empty() ? "" : "; ";
            errors += error != nullptr ? error : path;
            continue;
        }
        auto create = reinterpret_cast<CreateSession>(dlsym(module, kWindowModuleEntry));
        if (create == nullptr) {
            reason = path + " has no " + kWindowModuleEntry;
            return nullptr;
        }
        std::unique_ptr<IWindowSession> session(create());
        if (!session)
            reason = path + " made no window";
        return session;
    }
    reason = "the window module cannot be loaded: " + errors;
    return nullptr;
}

int RunWindowSession(IWindowSession& session, IDialogInput& input) {
    const bool ownBoxes = dynamic_cast<ConsoleMessageBox*>(&MessageBoxPort()) != nullptr;
    if (ownBoxes)
        SetMessageBoxPort(&session.MessageBoxes());
    const int result = session.Exec(input);
    if (ownBoxes)
        SetMessageBoxPort(nullptr);
    return result;
}

}  // namespace uafw
