// SPDX-License-Identifier: MIT
#include "platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace {

using uafw::MessageQueue;
using uafw::ThreadMessage;
using GetResult = uafw::MessageQueue::GetResult;

// Checks MessageQueue as a queue fed by Post and PostQuit and drained by Get, which has a blocking
// form returning bool and a timed form returning a GetResult. The tests check that messages arrive
// one at a time in order with both parameters intact, and that each poster's order holds when
// several threads post at once. They also check that a quit ends delivery only after earlier
// messages and then stays. Timed waits are measured through the clock port, so a FakeClock
// installed by ScopedClock is advanced instead of the test sleeping.
TEST(MessageQueueOrder, DeliversOneAtATimeInArrivalOrderWithTheirParameters) {
    MessageQueue queue;
    // The extreme values check that wParam and lParam pass through with no truncation or sign
    // change.
    const std::uintptr_t bigW = std::numeric_limits<std::uintptr_t>::max();
    const std::intptr_t negativeL = std::numeric_limits<std::intptr_t>::min();
    ASSERT_TRUE(queue.Post(0x431, 1, 2));
    ASSERT_TRUE(queue.Post(0x43C, bigW, negativeL));
    // Post with only a message number is expected to leave both parameters zero, as the third Get
    // checks.
    ASSERT_TRUE(queue.Post(0x441));
    EXPECT_EQ(queue.Pending(), 3u);

    ThreadMessage m;
    ASSERT_TRUE(queue.Get(m));
    EXPECT_EQ(m.message, 0x431u);
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_EQ(m.lParam, 2);
    ASSERT_TRUE(queue.Get(m));
    EXPECT_EQ(m.message, 0x43Cu);
    EXPECT_EQ(m.wParam, bigW);
    EXPECT_EQ(m.lParam, negativeL);
    ASSERT_TRUE(queue.Get(m));
    EXPECT_EQ(m.message, 0x441u);
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, 0);
    EXPECT_EQ(queue.Pending(), 0u);
}

// Each poster puts its index in the message number and lParam and its sequence in wParam. The
// reader can then check that one poster's messages never overtake each other, while posters may
// interleave freely.
TEST(MessageQueueOrder, ManyPostersLoseNothingAndKeepEachPostersOrder) {
    constexpr int kPosters = 4;
    constexpr int kEach = 2000;
    MessageQueue queue;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i)
                queue.Post(0x400 + p, static_cast<std::uintptr_t>(i), p);
        });
    // next[p] is the wParam expected next from poster p.
    std::vector<int> next(kPosters, 0);
    int taken = 0;
    ThreadMessage m;
    // The 5000 ms timeout stops a lost message from hanging the test: the loop ends early and the
    // final count check fails instead.
    while (taken < kPosters * kEach && queue.Get(m, 5000) == GetResult::kMessage) {
        const int p = static_cast<int>(m.lParam);
        ASSERT_GE(p, 0);
        ASSERT_LT(p, kPosters);
        ASSERT_EQ(m.message, static_cast<std::uint32_t>(0x400 + p));
        ASSERT_EQ(m.wParam, static_cast<std::uintptr_t>(next[p])) << "poster " << p;
        ++next[p];
        ++taken;
    }
    // Joined only after draining, so the reader runs while the posters are still posting.
    for (auto& t : posters)
        t.join();
    EXPECT_EQ(taken, kPosters * kEach);
}

TEST(MessageQueueQuit, MessagesBeforeTheQuitAreDeliveredThenGetReportsTheEnd) {
    MessageQueue queue;
    queue.Post(0x431);
    queue.Post(0x43D, 7);
    queue.PostQuit(3);
    EXPECT_FALSE(queue.Post(0x441)) << "nobody takes a message after the quit";

    ThreadMessage m;
    ASSERT_TRUE(queue.Get(m));
    EXPECT_EQ(m.message, 0x431u);
    ASSERT_TRUE(queue.Get(m));
    EXPECT_EQ(m.message, 0x43Du);
    // The quit makes the blocking Get return false and fill m with kQuit, but only after the two
    // earlier messages were delivered.
    EXPECT_FALSE(queue.Get(m));
    EXPECT_EQ(m.message, MessageQueue::kQuit);
    EXPECT_FALSE(queue.Get(m)) << "the end stays";
    // The timed form reports the same end as kQuit rather than kTimedOut.
    EXPECT_EQ(queue.Get(m, 10), GetResult::kQuit);
    EXPECT_EQ(queue.ExitCode(), 3);
}

TEST(MessageQueueQuit, PostingTheQuitMessageIsAQuit) {
    MessageQueue queue;
    // Posting kQuit through Post counts as a quit with wParam as the exit code. The 5 is kept and
    // the later PostQuit(9) is ignored, so the first quit wins.
    ASSERT_TRUE(queue.Post(MessageQueue::kQuit, 5));
    queue.PostQuit(9);  // a second quit changes nothing
    ThreadMessage m;
    EXPECT_FALSE(queue.Get(m));
    EXPECT_EQ(queue.ExitCode(), 5);
}

TEST(MessageQueueWait, BlockingGetWakesForAMessageFromAnotherThread) {
    MessageQueue queue;
    std::thread poster([&] {
        // The delay gives Get time to start waiting on an empty queue, so the wake-up path is
        // exercised rather than an immediate return.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.Post(0x431, 42);
    });
    ThreadMessage m;
    ASSERT_TRUE(queue.Get(m));
    EXPECT_EQ(m.wParam, 42u);
    poster.join();

    std::thread quitter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.PostQuit();
    });
    // A quit posted from another thread also wakes a blocked Get, which then returns false.
    EXPECT_FALSE(queue.Get(m));
    quitter.join();
}

TEST(MessageQueueWait, TimedGetOnAnEmptyQueueTimesOut) {
    MessageQueue queue;
    ThreadMessage m;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.Get(m, 30), GetResult::kTimedOut);
    // 28 rather than 30 ms leaves a small margin for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(28));
    // A zero timeout only polls: it times out at once on an empty queue and returns a message when
    // one is waiting.
    EXPECT_EQ(queue.Get(m, 0), GetResult::kTimedOut);
    queue.Post(0x417);
    EXPECT_EQ(queue.Get(m, 0), GetResult::kMessage);
    EXPECT_EQ(m.message, 0x417u);
}

TEST(MessageQueueWait, TimedGetIsMeasuredByTheClockPort) {
    uafw::FakeClock fake;
    uafw::ScopedClock use(fake);
    MessageQueue queue;
    ThreadMessage m;
    // Under the FakeClock the wait is expected to move fake time forward by exactly 8000 and then
    // report kTimedOut, with no real sleep.
    EXPECT_EQ(queue.Get(m, 8000), GetResult::kTimedOut);
    EXPECT_EQ(fake.NowMs(), 8000u);
    queue.Post(0x413, 100);
    // A message already queued is returned without advancing the fake clock, which stays at 8000.
    EXPECT_EQ(queue.Get(m, 8000), GetResult::kMessage);
    EXPECT_EQ(m.wParam, 100u);
    EXPECT_EQ(fake.NowMs(), 8000u);
}

}  // namespace
