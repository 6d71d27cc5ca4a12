#include "platform/os/Clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// The real clock can only be checked against itself: never backwards, and a sleep lasts at least
// as long as asked (no upper bound is asserted).
TEST(SystemClock, IsMonotonicAndSleepsAtLeastTheTimeAsked)
{
    platform::SystemClock clock;
    auto first = clock.Now();
    auto second = clock.Now();
    EXPECT_LE(first, second);
    clock.Sleep(2ms);
    EXPECT_GE(clock.Now() - second, 2ms);
    auto beforeZero = clock.Now();
    clock.Sleep(0ms);
    EXPECT_GE(clock.Now(), beforeZero);
}
