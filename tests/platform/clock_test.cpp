// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace {

TEST(FakeClockPort, SleepsAdvanceVirtualTimeOnly) {
    uafw::FakeClock fake(1000);
    uafw::ScopedClock use(fake);
    uafw::Clock().SleepMs(5000);
    // The fake starts at 1000 ms, so the 5000 ms sleep moves its virtual time to 6000 and is also
    // counted by SleptMs.
    EXPECT_EQ(uafw::Clock().NowMs(), 6000u);
    EXPECT_EQ(fake.SleptMs(), 5000u);
}

TEST(FakeClockPort, WaitUntilTimesOutInVirtualTime) {
    uafw::FakeClock fake;
    uafw::ScopedClock use(fake);
    int polls = 0;
    EXPECT_FALSE(uafw::Clock().WaitUntil(
        [&] {
            ++polls;
            return false;
        },
        100, 10));
    EXPECT_EQ(fake.NowMs(), 100u);
    // Polling every 10 ms against a 100 ms limit gives polls at 0, 10, ..., 100, which is eleven
    // in all, and leaves virtual time at exactly 100.
    EXPECT_EQ(polls, 11);
}

TEST(FakeClockPort, WaitUntilReturnsAsSoonAsReady) {
    uafw::FakeClock fake;
    uafw::ScopedClock use(fake);
    int polls = 0;
    EXPECT_TRUE(uafw::Clock().WaitUntil([&] { return ++polls == 3; }, 1000, 10));
    // The third poll succeeds after two 10 ms steps, so virtual time stands at 20.
    EXPECT_EQ(fake.NowMs(), 20u);
}

TEST(FakeClockPort, GuardRestoresThePreviousClock) {
    uafw::IClock* before = &uafw::Clock();
    {
        uafw::FakeClock fake;
        uafw::ScopedClock use(fake);
        EXPECT_EQ(&uafw::Clock(), &fake);
    }
    EXPECT_EQ(&uafw::Clock(), before);
}

}  // namespace
