#include "platform/WindowSession.h"

#include <dlfcn.h>
#include <unistd.h>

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

bool WindowSystemAvailable(std::string& reason) {
    if (Named("QT_QPA_PLATFORM") || Named("DISPLAY") || Named("WAYLAND_DISPLAY"))
        return true;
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
