// SPDX-License-Identifier: MIT
// Plugging virtual chips in and out while a program runs, through the `attached` key of their
// chip.ini: only a change of the key plugs or unplugs, so a chip off the bus for any other reason
// (a reset, an injected unplug) is not brought back by the file.
#include <gtest/gtest.h>

#include "tests/sim/SimTestSupport.h"

namespace {

using simtest::TempDir;
namespace usb = uafw::usb;

class PlugFiles : public ::testing::Test {
protected:
    void Load(const std::string& chipIni) {
        m_dir.Write("chip.ini", chipIni);
        std::string error;
        m_backend = uafw::sim::SimBackend::FromStateDirs(m_dir.Path(), error);
        ASSERT_TRUE(m_backend) << error;
        m_backend->SubscribeHotplug(
            [this](usb::HotplugEvent e, const usb::UsbDeviceInfo&) { m_events.push_back(e); });
    }
    std::size_t Listed() { return m_backend->Enumerate().size(); }

    uafw::FakeClock m_clock{1000};
    uafw::ScopedClock m_useClock{m_clock};
    TempDir m_dir;
    std::unique_ptr<uafw::sim::SimBackend> m_backend;
    std::vector<usb::HotplugEvent> m_events;
};

TEST_F(PlugFiles, ChangingAttachedPlugsTheChipInAndOut) {
    ASSERT_NO_FATAL_FAILURE(Load("[chip]\ntype = KSC7050\nattached = 0\n"));
    EXPECT_EQ(Listed(), 0u);
    m_dir.Write("chip.ini", "[chip]\ntype = KSC7050\nattached = 1\n");
    m_backend->PollEvents();
    EXPECT_EQ(m_events, std::vector<usb::HotplugEvent>{usb::HotplugEvent::Arrived});
    EXPECT_EQ(Listed(), 1u);
    // A file caught half-written (it does not parse) changes nothing.
    m_dir.Write("chip.ini", "[chip]\ntype = KSC70");
    EXPECT_EQ(Listed(), 1u);
    m_dir.Write("chip.ini", "[chip]\ntype = KSC7050\nattached = 0\n");
    EXPECT_EQ(Listed(), 0u);
    m_backend->PollEvents();
    EXPECT_EQ(m_events, (std::vector<usb::HotplugEvent>{usb::HotplugEvent::Arrived,
                                                        usb::HotplugEvent::Removed}));
}

TEST_F(PlugFiles, OnlyAChangeOfTheKeyCounts) {
    ASSERT_NO_FATAL_FAILURE(Load("[chip]\ntype = KSC7050\n"));
    EXPECT_EQ(Listed(), 1u);
    m_backend->Chip(0).Unplug();  // off the bus for another reason than the file
    EXPECT_EQ(Listed(), 0u);
    m_dir.Write("chip.ini", "[chip]\ntype = KSC7050\nattached = 1\n");
    EXPECT_EQ(Listed(), 0u);
}

}  // namespace
