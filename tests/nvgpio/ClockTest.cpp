// The clock entry points: trial, test and apply by flag, limits, the search the clock utility
// runs on the default board, 2D clocks, fan, scan-line and GPIO.
#include "BoardFixture.h"

#include <functional>

namespace nvgpiotest {
namespace {

using ClockTest = BoardTest;

TEST_F(ClockTest, DefaultBoardLimitsAndClocks)
{
    uint32_t v[6] = {};
    ASSERT_EQ(Lib.ClockGet3DLimits(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 6),
              (std::vector<uint32_t>{MHz(400), MHz(275), MHz(600), MHz(350), MHz(350), MHz(550)}));
    EXPECT_EQ(Get3D(), (Pair{MHz(400), MHz(350)}));
    Pair current;
    ASSERT_EQ(Lib.ClockGetCurrent(&current.Core, &current.Memory), 0);
    EXPECT_EQ(current, (Pair{MHz(400), MHz(350)}));
    EXPECT_EQ(Lib.Clock3DInternalTestExists(), 0);
    EXPECT_NE(Lib.ClockGet3D(nullptr, &current.Memory), 0);
}

TEST_F(ClockTest, TwoStepTrialPassesOnlyInsideTheEnvelope)
{
    ASSERT_EQ(Lib.ClockSet3D(MHz(420), MHz(360), 3), 0);
    EXPECT_EQ(Get3D(), (Pair{MHz(420), MHz(360)}));

    struct Case { uint32_t Core, Memory; bool Passes; };
    for (Case c : {Case{437, 387, true}, Case{438, 387, false}, Case{437, 388, false}, Case{300, 350, true}}) {
        SCOPED_TRACE(std::to_string(c.Core) + "/" + std::to_string(c.Memory));
        ASSERT_EQ(Lib.ClockSet3D(MHz(c.Core), MHz(c.Memory), 0), 0);
        EXPECT_EQ(Get3D(), (Pair{MHz(c.Core), MHz(c.Memory)})) << "the trial pair is in force";
        int32_t status = Lib.ClockSet3D(MHz(420), MHz(360), 1);
        EXPECT_EQ(status == 0, c.Passes);
        EXPECT_EQ(Get3D(), (Pair{MHz(420), MHz(360)})) << "the given pair is back, pass or fail";
    }
}

TEST_F(ClockTest, TrialEndWithoutTrialOrAfterAnApplyFails)
{
    EXPECT_NE(Lib.ClockSet3D(MHz(410), MHz(350), 1), 0);
    EXPECT_EQ(Get3D(), (Pair{MHz(410), MHz(350)}));

    ASSERT_EQ(Lib.ClockSet3D(MHz(420), MHz(360), 0), 0);
    ASSERT_EQ(Lib.ClockSet3D(MHz(430), MHz(370), 3), 0);  // another caller applies mid-trial
    EXPECT_NE(Lib.ClockSet3D(MHz(410), MHz(350), 1), 0);
}

TEST_F(ClockTest, InternalTestJudgesWithoutChangingTheClocks)
{
    WriteBoard("[Board]\nInternalTest=1\n");
    EXPECT_NE(Lib.Clock3DInternalTestExists(), 0);
    EXPECT_EQ(Lib.ClockSet3D(MHz(437), MHz(387), 2), 0);
    EXPECT_NE(Lib.ClockSet3D(MHz(438), MHz(387), 2), 0);
    EXPECT_NE(Lib.ClockSet3D(MHz(437), MHz(388), 2), 0);
    EXPECT_EQ(Get3D(), (Pair{MHz(400), MHz(350)}));

    WriteBoard("[Board]\nInternalTest=0\n");
    EXPECT_NE(Lib.ClockSet3D(MHz(400), MHz(350), 2), 0) << "no internal test on this board";
}

TEST_F(ClockTest, InvalidRequestsChangeNothing)
{
    struct Case { uint32_t Core, Memory; int32_t Flag; };
    for (Case c : {Case{MHz(410), MHz(350), 4}, Case{MHz(410), MHz(350), -1}, Case{MHz(601), MHz(350), 3},
                   Case{MHz(410), MHz(551), 0}, Case{0, MHz(350), 3}, Case{MHz(274), MHz(350), 3},
                   Case{MHz(410), MHz(349), 0}, Case{0xFFFFFFFFu, MHz(350), 3}}) {
        SCOPED_TRACE(std::to_string(c.Core) + "/" + std::to_string(c.Memory) + " flag " + std::to_string(c.Flag));
        EXPECT_NE(Lib.ClockSet3D(c.Core, c.Memory, c.Flag), 0);
        EXPECT_EQ(Get3D(), (Pair{MHz(400), MHz(350)}));
    }
}

// The clock utility's search: coarse to fine, raising both clocks together, applying each pass.
std::vector<Pair> AutoOverclock(Library& lib, bool internalTest, const std::function<void()>& wait)
{
    std::vector<Pair> tried;
    auto test = [&](uint32_t core, uint32_t memory) {
        tried.push_back({MHz(core), MHz(memory)});
        if (internalTest) return lib.ClockSet3D(MHz(core), MHz(memory), 2) == 0;
        uint32_t savedCore = 0, savedMemory = 0;
        if (lib.ClockGet3D(&savedCore, &savedMemory) != 0) return false;
        if (lib.ClockSet3D(MHz(core), MHz(memory), 0) != 0) return false;
        wait();
        return lib.ClockSet3D(savedCore, savedMemory, 1) == 0;
    };
    uint32_t core = 400, memory = 350;
    for (uint32_t step : {10u, 5u, 1u}) {
        while (test(core, memory) && lib.ClockSet3D(MHz(core), MHz(memory), 3) == 0) {
            core += step;
            memory += step;
        }
        if (step != 1) {
            core -= step;
            memory -= step;
        }
    }
    return tried;
}

TEST_F(ClockTest, AutoOnTheDefaultBoardEndsAt437And387)
{
    std::vector<Pair> expected;
    for (uint32_t core : {400, 410, 420, 430, 440, 430, 435, 440, 435, 436, 437, 438})
        expected.push_back({MHz(core), MHz(core - 50)});

    // Each trial lasts a second, as the clock utility waits; the core warms but stays cool.
    EXPECT_EQ(AutoOverclock(Lib, false, [&] { Advance(1000); }), expected);
    EXPECT_EQ(Get3D(), (Pair{MHz(437), MHz(387)}));
    EXPECT_LT(Temperature(), 70);

    ASSERT_EQ(Sim({"reset"}).ExitCode, 0);
    WriteBoard("[Board]\nInternalTest=1\n");
    EXPECT_EQ(AutoOverclock(Lib, true, [] {}), expected);
    EXPECT_EQ(Get3D(), (Pair{MHz(437), MHz(387)}));
}

TEST_F(ClockTest, BoardFileFiguresAreReadWithoutRegardToCase)
{
    WriteBoard("; a board of our own\n[board]\n  coredefaultmhz = 410 \n# comment\nCoreMaxMHz=abc\n"
               "MEMORYDEFAULTMHZ=360.5\n[Stability]\ncorestablemhz=420\n");
    uint32_t v[6] = {};
    ASSERT_EQ(Lib.ClockGet3DLimits(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    EXPECT_EQ(v[0], MHz(410));
    EXPECT_EQ(v[2], MHz(600)) << "an unreadable figure keeps its default";
    EXPECT_EQ(v[3], 360500000u);
    ASSERT_EQ(Lib.ClockSet3D(MHz(421), MHz(360), 0), 0);
    EXPECT_NE(Lib.ClockSet3D(MHz(410), MHz(360), 1), 0);
}

TEST_F(ClockTest, TwoDimensionalClocks)
{
    EXPECT_NE(Lib.Clock2DExists(), 0);
    EXPECT_EQ(Lib.Clock2DInternalTestExists(), 0);
    Pair clocks;
    ASSERT_EQ(Lib.ClockGet2D(&clocks.Core, &clocks.Memory), 0);
    EXPECT_EQ(clocks, (Pair{MHz(275), MHz(350)}));
    uint32_t v[6] = {};
    ASSERT_EQ(Lib.ClockGet2DLimits(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 6),
              (std::vector<uint32_t>{MHz(275), MHz(275), MHz(400), MHz(350), MHz(350), MHz(350)}));

    ASSERT_EQ(Lib.ClockSet2D(MHz(300), MHz(350), 3), 0);
    ASSERT_EQ(Lib.ClockGet2D(&clocks.Core, &clocks.Memory), 0);
    EXPECT_EQ(clocks, (Pair{MHz(300), MHz(350)}));
    EXPECT_NE(Lib.ClockSet2D(MHz(401), MHz(350), 3), 0);
    EXPECT_EQ(Get3D(), (Pair{MHz(400), MHz(350)})) << "2D and 3D clocks are apart";

    WriteBoard("[Board]\nHas2D=0\n");
    EXPECT_EQ(Lib.Clock2DExists(), 0);
    EXPECT_NE(Lib.ClockGet2D(&clocks.Core, &clocks.Memory), 0);
}

TEST_F(ClockTest, FanScanLineAndGpio)
{
    EXPECT_NE(Lib.FanSpeedVariable(), 0);
    uint32_t percent = 0;
    ASSERT_EQ(Lib.FanGetSpeed(&percent), 0);
    EXPECT_EQ(percent, 60u);
    ASSERT_EQ(Lib.FanSetSpeed(85), 0);
    ASSERT_EQ(Lib.FanGetSpeed(&percent), 0);
    EXPECT_EQ(percent, 85u);
    EXPECT_NE(Lib.FanSetSpeed(101), 0);
    WriteBoard("[Fan]\nVariable=0\n");
    EXPECT_EQ(Lib.FanSpeedVariable(), 0);
    EXPECT_NE(Lib.FanSetSpeed(50), 0);

    // 60 Hz, 806 lines: 5 ms later the beam is 241 or 242 lines further on.
    uint32_t first = 0, second = 0;
    ASSERT_EQ(Lib.DispGetCurrentScanline(&first), 0);
    Advance(5);
    ASSERT_EQ(Lib.DispGetCurrentScanline(&second), 0);
    EXPECT_LT(first, 806u);
    EXPECT_LT(second, 806u);
    uint32_t moved = (second + 806 - first) % 806;
    EXPECT_TRUE(moved == 241 || moved == 242) << moved;

    uint32_t data = 0xA5;
    ASSERT_EQ(Lib.GPIOAccess32(nullptr, 2, &data, 0), 0);
    data = 0;
    ASSERT_EQ(Lib.GPIOAccess32(nullptr, 1, &data, 0), 0);
    EXPECT_EQ(data, 0xA5u);
    EXPECT_NE(Lib.GPIOAccess32(nullptr, 9, &data, 0), 0);
}

TEST_F(ClockTest, InitAndUnInitPair)
{
    EXPECT_EQ(Lib.ClockInit(0), 0);
    EXPECT_EQ(Lib.ClockUnInit(), 0);
    EXPECT_NE(Lib.ClockUnInit(), 0) << "nothing left to un-initialise";
}

}  // namespace
}  // namespace nvgpiotest
