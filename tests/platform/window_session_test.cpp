// SPDX-License-Identifier: MIT
// The window session port: when a window can open, and the program's message boxes being the
// window's while it runs.
#include "platform/WindowSession.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Sets or clears environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // Remember runs before the change, so the destructor can put back the value from before this
    // object touched it. A null value unsets the variable.
    void Set(const char* name, const char* value) {
        Remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores every saved variable, setting or unsetting it as it was when saved.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void Remember(const char* name) {
        const char* old = getenv(name);
        // A null getenv result is stored as nullopt, so an absent variable comes back absent
        // rather than empty.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The Qt platform choice and DISPLAY are cleared and WAYLAND_DISPLAY is set empty, so no window
// system is reachable. The reason must name DISPLAY, and OpenWindowSession must fail with that
// same reason.
TEST(WindowSession, WithoutADisplayNoWindowOpensAndTheReasonSaysWhy) {
    ScopedEnvironment env;
    env.Set("QT_QPA_PLATFORM", nullptr);
    env.Set("DISPLAY", nullptr);
    env.Set("WAYLAND_DISPLAY", "");
    std::string reason;
    EXPECT_FALSE(uafw::WindowSystemAvailable(reason));
    EXPECT_NE(reason.find("DISPLAY"), std::string::npos);
    std::string openReason;
    EXPECT_EQ(uafw::OpenWindowSession(openReason), nullptr);
    EXPECT_EQ(openReason, reason);
}

// The test program has no window module beside it: the reason names where it was looked for
// and the package that brings it.
TEST(WindowSession, MissingModuleIsReportedWithThePlacesLookedAtAndThePackage) {
    ScopedEnvironment env;
    // The offscreen platform needs no display, so the failure here comes from the module that
    // cannot be found.
    env.Set("QT_QPA_PLATFORM", "offscreen");
    std::string reason;
    EXPECT_EQ(uafw::OpenWindowSession(reason), nullptr);
    EXPECT_NE(reason.find("uafw-window.so"), std::string::npos) << reason;
    EXPECT_NE(reason.find("lib/uafwtool"), std::string::npos) << reason;
    EXPECT_NE(reason.find("install the package uafwtool-gui"), std::string::npos) << reason;
}

class RecordingBoxes final : public uafw::IMessageBox {
public:
    uafw::MsgBoxResult Show(const std::string& text, const std::string&, uafw::MsgBoxButtons,
                            uafw::MsgBoxResult result) override {
        // Appends each text so the test sees every message shown, and answers with the result
        // passed in.
        shown += text;
        return result;
    }
    std::string shown;
};

class FakeSession final : public uafw::IWindowSession {
public:
    // Aborts, so a session run that reached the view would end the test program at once.
    uafw::IDialogView& View() override { std::abort(); }  // the window logic is not run here
    uafw::IMessageBox& MessageBoxes() override { return boxes; }
    int Exec(uafw::IDialogInput&) override {
        // Goes through the global message port, so the text lands in whichever boxes
        // RunWindowSession made current.
        uafw::ShowMessage("during the window");
        return 7;
    }
    RecordingBoxes boxes;
};

class NoInput final : public uafw::IDialogInput {
public:
    void OnInitDialog() override {}
    void OnCommand(int) override {}
    void OnDeviceListSelected() override {}
    void OnOK() override {}
    void OnCancel() override {}
    void OnPumpMessages() override {}
    void OnDestroy() override {}
};

TEST(WindowSession, BoxesAreTheWindowsWhileItRunsUnlessOthersAreInstalled) {
    FakeSession session;
    NoInput input;
    // RunWindowSession passes Exec's return value through, and the message shown during Exec
    // reached the session's boxes.
    EXPECT_EQ(uafw::RunWindowSession(session, input), 7);
    EXPECT_EQ(session.boxes.shown, "during the window");
    // After the run the port is the console boxes again.
    EXPECT_NE(dynamic_cast<uafw::ConsoleMessageBox*>(&uafw::MessageBoxPort()), nullptr);

    RecordingBoxes installed;
    // An installed port takes precedence over the session's boxes for the whole run. Resetting it
    // to nullptr afterwards lets later tests see the default again.
    uafw::SetMessageBoxPort(&installed);
    session.boxes.shown.clear();
    uafw::RunWindowSession(session, input);
    uafw::SetMessageBoxPort(nullptr);
    EXPECT_EQ(installed.shown, "during the window");
    EXPECT_TRUE(session.boxes.shown.empty());
}

}  // namespace
