// SPDX-License-Identifier: MIT
#pragma once
// The restart port: restarts the computer after a download for the device models that need it.
// The system port runs "systemctl reboot"; tests install a fake that records the request.
#include <string>

namespace uafw {

class IRestartPort {
public:
    virtual ~IRestartPort() = default;
    // Asks the system to restart; false when the request was refused or could not be made (the
    // program then simply goes on).
    virtual bool Restart() = 0;
};

// Restarts through systemd ("systemctl reboot"); the system's policy decides whether the user may.
class SystemRestartPort final : public IRestartPort {
public:
    bool Restart() override;
};

// The restart port in use (the system port unless another one was installed).
IRestartPort& RestartPort();
// Installs `port` (not owned; nullptr restores the system port).
void SetRestartPort(IRestartPort* port);

}  // namespace uafw
