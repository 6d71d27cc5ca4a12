#include "fur/AppTimer.h"

#include "doubles/ManualClock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using fur::TimerCommand;

namespace {

// Every rule holds on the high-resolution counter and on the millisecond fallback alike.
class AppTimerTest : public testing::TestWithParam<bool> {
protected:
    doubles::ManualClock Clock;  // starts at 1000 s; the timer counts from its creation
    fur::AppTimerState Timer{Clock, GetParam()};
    double operator()(TimerCommand command) { return Timer(command); }
};

constexpr double Tolerance = 1e-6;

TEST_P(AppTimerTest, RunningClockCountsFromTheOriginAndElapsedTimeResets)
{
    auto& timer = *this;
    timer(TimerCommand::Start);
    EXPECT_NEAR(timer(TimerCommand::AppTime), 0.0, Tolerance);
    Clock.Advance(2500ms);
    EXPECT_NEAR(timer(TimerCommand::AppTime), 2.5, Tolerance);
    EXPECT_NEAR(timer(TimerCommand::ElapsedTime), 2.5, Tolerance);
    EXPECT_NEAR(timer(TimerCommand::ElapsedTime), 0.0, Tolerance);
    EXPECT_NEAR(timer(TimerCommand::AbsoluteTime), 2.5, Tolerance);
}

TEST_P(AppTimerTest, StoppedClockFreezesAppAndElapsedTimeButNotAbsoluteTime)
{
    auto& timer = *this;
    timer(TimerCommand::Start);
    Clock.Advance(1s);
    timer(TimerCommand::Stop);
    Clock.Advance(5s);
    EXPECT_NEAR(timer(TimerCommand::AppTime), 1.0, Tolerance);
    EXPECT_NEAR(timer(TimerCommand::ElapsedTime), 0.0, Tolerance);
    EXPECT_NEAR(timer(TimerCommand::AbsoluteTime), 6.0, Tolerance);
    timer(TimerCommand::Stop);  // a second stop keeps the first stop time
    Clock.Advance(1s);
    EXPECT_NEAR(timer(TimerCommand::AppTime), 1.0, Tolerance);
}

TEST_P(AppTimerTest, AdvanceStepsATenthOfASecondWhileStopped)
{
    auto& timer = *this;
    timer(TimerCommand::Start);
    timer(TimerCommand::Stop);
    timer(TimerCommand::Advance);
    EXPECT_NEAR(timer(TimerCommand::AppTime), 0.1, Tolerance);
    EXPECT_NEAR(timer(TimerCommand::ElapsedTime), 0.1, Tolerance);
    EXPECT_NEAR(timer(TimerCommand::ElapsedTime), 0.0, Tolerance);
    timer(TimerCommand::Advance);
    EXPECT_NEAR(timer(TimerCommand::AppTime), 0.2, Tolerance);
}

TEST_P(AppTimerTest, StartContinuesFromTheFrozenTimeWithoutAJump)
{
    auto& timer = *this;
    timer(TimerCommand::Start);
    Clock.Advance(1s);
    timer(TimerCommand::Stop);
    Clock.Advance(7s);
    timer(TimerCommand::Advance);
    timer(TimerCommand::Start);
    EXPECT_NEAR(timer(TimerCommand::AppTime), 1.1, Tolerance);
    EXPECT_NEAR(timer(TimerCommand::ElapsedTime), 0.0, Tolerance);
    Clock.Advance(2s);
    EXPECT_NEAR(timer(TimerCommand::AppTime), 3.1, Tolerance);
    timer(TimerCommand::Start);  // starting a running clock changes nothing
    EXPECT_NEAR(timer(TimerCommand::AppTime), 3.1, Tolerance);
}

TEST_P(AppTimerTest, ActingCommandsAnswerZeroAndAnUnknownCommandMinusOne)
{
    auto& timer = *this;
    EXPECT_EQ(timer(TimerCommand::Start), 0.0);
    EXPECT_EQ(timer(TimerCommand::Stop), 0.0);
    EXPECT_EQ(timer(TimerCommand::Advance), 0.0);
    EXPECT_EQ(timer(static_cast<TimerCommand>(42)), -1.0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, AppTimerTest, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Counter" : "Fallback"; });

TEST(AppTimerFallback, TickWrapsLikeAThirtyTwoBitMillisecondCounter)
{
    doubles::ManualClock clock;
    fur::AppTimerState timer(clock, false);
    clock.Advance(std::chrono::milliseconds(0x100000000LL) - 1s);
    EXPECT_NEAR(timer(TimerCommand::AbsoluteTime), 4294966.296, 1e-3);
    clock.Advance(2s);
    EXPECT_NEAR(timer(TimerCommand::AbsoluteTime), 1.0, 1e-3);
}

// After weeks of uptime a float of the time since boot moves in steps of 1/16 s and more; the
// application time starts at the program's start, so a frame's 16 ms still show.
TEST_P(AppTimerTest, ApplicationTimeStaysFineAfterWeeksOfUptime)
{
    doubles::ManualClock clock;
    clock.Advance(std::chrono::hours(24 * 40));
    fur::AppTimerState timer(clock, GetParam());
    timer(TimerCommand::Start);
    clock.Advance(16ms);
    EXPECT_NEAR(static_cast<float>(timer(TimerCommand::AppTime)), 0.016f, 1e-4f);
}

TEST(AppTimerProgramWide, SystemClockMovesForward)
{
    double first = fur::AppTimer(TimerCommand::AbsoluteTime);
    EXPECT_GE(fur::AppTimer(TimerCommand::AbsoluteTime), first);
}

}  // namespace
