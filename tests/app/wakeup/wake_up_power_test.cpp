// SPDX-License-Identifier: MIT
// Runtime power control of the USB devices while the wake-up thread runs, on a fake sysfs tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/wakeup/WakeUpPower.h"
#include "app/wakeup/WakeUpThread.h"
#include "platform/OperationLog.h"
#include "platform/TextCodec.h"
#include "platform/UsbRuntimePower.h"
#include "tests/app/app_test_support.h"
#include "tests/app/wakeup/wake_up_test_support.h"

namespace {

namespace fs = std::filesystem;
using apptest::ReadBytes;
using apptest::TempDir;
using apptest::WriteBytes;

// A sysfs tree with USB devices, each with or without a power/control file.
class FakeSysfs {
public:
    explicit FakeSysfs(const fs::path& root) : m_root(root) {}
    // Always creates the power directory but writes power/control only when control is non-null,
    // so a null control models a device without runtime power management. Values get the trailing
    // newline that sysfs files carry, which is why the checks compare against "on\n".
    void AddDevice(const std::string& path, const char* control) {
        const fs::path power = Node(path) / "power";
        fs::create_directories(power);
        if (control != nullptr)
            WriteBytes(power / "control", std::string(control) + "\n");
    }
    // Devices sit under <root>/bus/usb/devices/<path>. The keeper's SysfsUsbRuntimePower is built
    // on the same Root(), so the tests' expectations hold only if it finds its files there.
    fs::path Node(const std::string& path) const { return m_root / "bus/usb/devices" / path; }
    std::string Control(const std::string& path) const {
        return ReadBytes(Node(path) / "power/control");
    }
    void SetControl(const std::string& path, const std::string& value) {
        WriteBytes(Node(path) / "power/control", value + "\n");
    }
    // Lets a test check that the keeper never creates a control file for a device that had none.
    bool HasControl(const std::string& path) const {
        return fs::exists(Node(path) / "power/control");
    }
    std::string Root() const { return m_root.string(); }

private:
    fs::path m_root;
};

// The path list is captured by value, so every call of the provider returns the same device paths.
std::unique_ptr<CUsbPowerKeeper> Keeper(const FakeSysfs& sysfs, std::vector<std::string> paths) {
    return std::make_unique<CUsbPowerKeeper>(
        std::make_unique<uafw::SysfsUsbRuntimePower>(sysfs.Root()), [paths] { return paths; });
}

// Traced: 1-2.3 goes from auto to on and is the one change. 1-4 is already on and is not counted.
// 2-1 has no control file and 3-7 has no node, and both are left as they are. Restore puts auto
// back on 1-2.3, leaves 1-4 on and brings Changed back to 0.
TEST(WakeUpPower, KeepsDevicesOnAndGivesTheOldValueBack) {
    TempDir dir;
    FakeSysfs sysfs(dir.Path());
    sysfs.AddDevice("1-2.3", "auto");
    sysfs.AddDevice("1-4", "on");
    sysfs.AddDevice("2-1", nullptr);  // no runtime power management
    auto keeper = Keeper(sysfs, {"1-2.3", "1-4", "2-1", "3-7"});

    keeper->KeepOn();
    EXPECT_EQ(sysfs.Control("1-2.3"), "on\n");
    EXPECT_EQ(sysfs.Control("1-4"), "on\n");
    EXPECT_FALSE(sysfs.HasControl("2-1"));
    EXPECT_FALSE(fs::exists(sysfs.Node("3-7")));
    EXPECT_EQ(keeper->Changed(), 1u);

    keeper->Restore();
    EXPECT_EQ(sysfs.Control("1-2.3"), "auto\n");
    EXPECT_EQ(sysfs.Control("1-4"), "on\n");
    EXPECT_EQ(keeper->Changed(), 0u);
}

// One device at 1-2 whose control read "auto", already kept on.
class WakeUpPowerOneDevice : public ::testing::Test {
protected:
    // Each test starts with 1-2 already switched to "on" and the keeper holding the value it read,
    // "auto".
    WakeUpPowerOneDevice() : sysfs(dir.Path()) {
        sysfs.AddDevice("1-2", "auto");
        keeper = Keeper(sysfs, {"1-2"});
        keeper->KeepOn();
    }
    TempDir dir;
    FakeSysfs sysfs;
    std::unique_ptr<CUsbPowerKeeper> keeper;
};

TEST_F(WakeUpPowerOneDevice, ADeviceBackFromAResetIsKeptOnAgainAndRestoredToItsFirstValue) {
    // The chip re-enumerated: its new node has the system's setting again.
    sysfs.SetControl("1-2", "auto");
    // The second KeepOn reads "auto" again and writes "on" once more.
    keeper->KeepOn();
    EXPECT_EQ(sysfs.Control("1-2"), "on\n");
    keeper->Restore();
    EXPECT_EQ(sysfs.Control("1-2"), "auto\n");
}

TEST_F(WakeUpPowerOneDevice, RestoreLeavesAValueSomeoneElseChangedMeanwhile) {
    // The control no longer reads "on", so Restore is expected to leave it alone instead of
    // writing the remembered "auto".
    sysfs.SetControl("1-2", "auto-by-admin");
    keeper->Restore();
    EXPECT_EQ(sysfs.Control("1-2"), "auto-by-admin\n");
}

// A runtime power port that refuses every write.
class DeniedPower final : public uafw::IUsbRuntimePower {
public:
    int writes = 0;
    Access ReadControl(const std::string&, std::string& value) override {
        value = "auto";
        return Access::kOk;
    }
    Access WriteControl(const std::string&, const std::string&) override {
        ++writes;
        return Access::kDenied;
    }
};

TEST(WakeUpPower, AControlThatMayNotBeWrittenIsLoggedOnce) {
    std::vector<std::string> lines;
    // Collects every log line, converted from UTF-16 to UTF-8, while the observer lives.
    uafw::ScopedLogObserver observer(
        [&](const std::u16string& line) { lines.push_back(uafw::Utf16ToUtf8(line)); });
    auto power = std::make_unique<DeniedPower>();
    // The raw pointer is taken before ownership moves into the keeper, so the write count can
    // still be read afterwards.
    DeniedPower* denied = power.get();
    CUsbPowerKeeper keeper(std::move(power), [] { return std::vector<std::string>{"1-1", "1-2"}; });

    keeper.KeepOn();
    keeper.KeepOn();
    keeper.Restore();

    // Two devices times two KeepOn calls give 4 refused writes. Restore adds none, since no write
    // ever succeeded, and the four refusals must produce a single "no permission" line.
    EXPECT_EQ(denied->writes, 4);
    int said = 0;
    for (const std::string& line : lines)
        said += line.find("no permission") != std::string::npos ? 1 : 0;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(keeper.Changed(), 0u);
}

// The only capture device has no USB name, so the thread's loop ends by itself. The power control
// must still read on after the done event and go back to auto only in Stop.
TEST(WakeUpPower, TheThreadKeepsTheDeviceOnWhileItRunsAndRestoresItWhenItStops) {
    TempDir dir;
    FakeSysfs sysfs(dir.Path());
    sysfs.AddDevice("1-2.3", "auto");
    // No capture device: the loop ends at once, the power control stays on until the stop.
    auto port = std::make_unique<wakeuptest::FakePort>();
    port->endpoints = {{"desk", "Desk Microphone"}};
    CWakeUpThread thread(std::move(port), Keeper(sysfs, {"1-2.3"}));
    ASSERT_TRUE(thread.CreateThread());
    ASSERT_TRUE(thread.DoneEvent().Wait(uafw::kWaitInfinite));
    EXPECT_EQ(sysfs.Control("1-2.3"), "on\n");

    thread.Stop();
    EXPECT_EQ(sysfs.Control("1-2.3"), "auto\n");
}

}  // namespace
