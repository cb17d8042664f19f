// SPDX-License-Identifier: MIT
// The sysfs runtime power control of USB devices, on a fake sysfs tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/UsbRuntimePower.h"

namespace {

namespace fs = std::filesystem;
using Access = uafw::IUsbRuntimePower::Access;

// Builds a fake sysfs tree with two devices. Device 1-2.3 has a control file holding "auto\n";
// device 1-4 has a power directory but no control file.
class UsbRuntimePowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() /
                 ("uafw_runtime_power_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "bus/usb/devices/1-2.3/power");
        std::ofstream(m_root / "bus/usb/devices/1-2.3/power/control") << "auto\n";
        fs::create_directories(m_root / "bus/usb/devices/1-4/power");
    }
    void TearDown() override { fs::remove_all(m_root); }
    std::string Read(const std::string& path) {
        std::ifstream in(m_root / "bus/usb/devices" / path / "power/control");
        // Returns the file's raw bytes, trailing newline included, so the tests see exactly what
        // WriteControl wrote.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path m_root;
};

TEST_F(UsbRuntimePowerTest, ReadsAndWritesTheDevicesControl) {
    uafw::SysfsUsbRuntimePower power(m_root.string());
    std::string value;
    // ReadControl drops the trailing newline, giving "auto". WriteControl adds one, so the file
    // then holds "on\n".
    ASSERT_EQ(power.ReadControl("1-2.3", value), Access::kOk);
    EXPECT_EQ(value, "auto");
    ASSERT_EQ(power.WriteControl("1-2.3", "on"), Access::kOk);
    EXPECT_EQ(Read("1-2.3"), "on\n");
    ASSERT_EQ(power.ReadControl("1-2.3", value), Access::kOk);
    EXPECT_EQ(value, "on");
}

TEST_F(UsbRuntimePowerTest, ADeviceWithoutControlHasNoneAndGetsNone) {
    uafw::SysfsUsbRuntimePower power(m_root.string());
    std::string value = "x";
    // A missing control file gives kNoControl and clears value, which started as "x".
    EXPECT_EQ(power.ReadControl("1-4", value), Access::kNoControl);
    EXPECT_EQ(value, "");
    EXPECT_EQ(power.WriteControl("1-4", "on"), Access::kNoControl);
    // Writing must not create the file where none existed, and an unknown device gets the same
    // answer.
    EXPECT_FALSE(fs::exists(m_root / "bus/usb/devices/1-4/power/control"));
    EXPECT_EQ(power.WriteControl("9-9", "on"), Access::kNoControl);
}

TEST(UsbRuntimePowerPath, OnlyUsbPortPathsNameAControlFile) {
    const uafw::SysfsUsbRuntimePower power("/sys");
    EXPECT_EQ(power.ControlPath("1-2.3"), "/sys/bus/usb/devices/1-2.3/power/control");
    EXPECT_EQ(power.ControlPath("12-10"), "/sys/bus/usb/devices/12-10/power/control");
    // Only a bus number, a dash and dot-separated port numbers are accepted. Empty fields,
    // trailing or doubled separators, letters, spaces, interface suffixes such as ":1.0" and paths
    // that climb out all give an empty path.
    for (const char* bad : {"", "1", "1-", "-1", "1-2.", "1-.2", "1-2..3", "usb1", "1-2/../..",
                            "../1-2", "1-2 ", "a-1", "1-2:1.0"}) {
        EXPECT_EQ(power.ControlPath(bad), "") << bad;
    }
}

}  // namespace
