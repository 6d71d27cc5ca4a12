// The power limit and the core voltage offset: their ranges from the board file, trials judged
// by the 3D clocks in force, refusals that change nothing, and the core held down by a low limit.
#include "BoardFixture.h"

#include <functional>

namespace nvgpiotest {
namespace {

struct PowerLimits {
    uint32_t Minimum = 0, Default = 0, Maximum = 0, Current = 0;
    bool operator==(const PowerLimits&) const = default;
};
void PrintTo(const PowerLimits& l, std::ostream* out)
{
    *out << l.Minimum << '/' << l.Default << '/' << l.Maximum << '/' << l.Current;
}

struct Offset {
    int32_t Minimum = 0, Maximum = 0, Current = 0;
    bool operator==(const Offset&) const = default;
};
void PrintTo(const Offset& o, std::ostream* out) { *out << o.Minimum << '/' << o.Maximum << '/' << o.Current; }

class PowerTestBase : public BoardTest {
protected:
    int32_t Limits(PowerLimits& l) { return Lib.PowerGetLimits(&l.Minimum, &l.Default, &l.Maximum, &l.Current); }
    PowerLimits Limits()
    {
        PowerLimits l;
        EXPECT_EQ(Limits(l), 0);
        return l;
    }
    int32_t GetOffset(Offset& o) { return Lib.VoltageGetOffset(&o.Minimum, &o.Maximum, &o.Current); }
    int32_t CurrentOffset()
    {
        Offset o;
        EXPECT_EQ(GetOffset(o), 0);
        return o.Current;
    }
    uint32_t Draw()
    {
        uint32_t mw = 0;
        EXPECT_EQ(Lib.PowerGetDraw(&mw), 0);
        return mw;
    }
    Pair Current()
    {
        Pair pair;
        EXPECT_EQ(Lib.ClockGetCurrent(&pair.Core, &pair.Memory), 0);
        return pair;
    }
};

using PowerLimitTest = PowerTestBase;

TEST_F(PowerLimitTest, RangesComeFromTheBoardFileAndAnAbsentControlAnswersUnsupported)
{
    EXPECT_EQ(Limits(), (PowerLimits{60000, 180000, 200000, 180000})) << "the built-in board";
    Offset offset;
    ASSERT_EQ(GetOffset(offset), 0);
    EXPECT_EQ(offset, (Offset{-100, 50, 0}));

    WriteBoard("[Power]\nMinimumW=100\nDefaultW=150.5\nMaximumW=250\n[Offset]\nMinimumMV=-300\nMaximumMV=0\n");
    ASSERT_EQ(Sim({"reset"}).ExitCode, 0);
    EXPECT_EQ(Limits(), (PowerLimits{100000, 150500, 250000, 150500}));
    ASSERT_EQ(GetOffset(offset), 0);
    EXPECT_EQ(offset, (Offset{-300, 0, 0}));

    WriteBoard("[Power]\nControl=0\n[Offset]\nControl=0\n");
    PowerLimits limits;
    EXPECT_EQ(Limits(limits), 3);
    EXPECT_EQ(Lib.PowerSetLimit(150500, 3), 3);
    EXPECT_EQ(GetOffset(offset), 3);
    EXPECT_EQ(Lib.VoltageSetOffset(0, 3), 3);
    EXPECT_GT(Draw(), 0u) << "the draw is read without a limit to set";
}

TEST_F(PowerLimitTest, OutOfRangeAndUnknownFlagsAreRefusedWithNothingWritten)
{
    ASSERT_EQ(Lib.VoltageSetOffset(-20, 3), 0);
    const std::string before = ReadText(Path("state/state.ini"));
    struct Case {
        const char* Name;
        std::function<int32_t()> Call;
    };
    const Case cases[] = {
        {"limit below the minimum", [&] { return Lib.PowerSetLimit(59999, 3); }},
        {"limit above the maximum", [&] { return Lib.PowerSetLimit(200001, 0); }},
        {"limit of zero", [&] { return Lib.PowerSetLimit(0, 2); }},
        {"limit with an unknown flag", [&] { return Lib.PowerSetLimit(100000, 4); }},
        {"offset below the minimum", [&] { return Lib.VoltageSetOffset(-101, 3); }},
        {"offset above the maximum", [&] { return Lib.VoltageSetOffset(51, 0); }},
        {"offset with an unknown flag", [&] { return Lib.VoltageSetOffset(-10, -1); }},
        {"trial end without a trial", [&] { return Lib.VoltageSetOffset(-20, 1) == 4 ? 2 : 0; }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.Call(), 2) << c.Name;
    EXPECT_EQ(ReadText(Path("state/state.ini")), before) << "a refused value is never written, not even clamped";
    EXPECT_EQ(Limits().Current, 180000u);
    EXPECT_EQ(CurrentOffset(), -20);
}

// The default 400 MHz core is stable up to 437 MHz; each millivolt of undervolt takes 0.5 MHz.
TEST_F(PowerLimitTest, AnUndervoltTooDeepForTheClocksFailsItsTrialAndIsPutBack)
{
    struct Case {
        int32_t Millivolts;
        bool Passes;
    };
    for (Case c : {Case{-60, true}, Case{-74, true}, Case{-75, false}, Case{-100, false}, Case{50, true}}) {
        SCOPED_TRACE(c.Millivolts);
        ASSERT_EQ(Lib.VoltageSetOffset(c.Millivolts, 0), 0);
        EXPECT_EQ(CurrentOffset(), c.Millivolts) << "the trial offset is in force";
        EXPECT_EQ(Lib.VoltageSetOffset(0, 1) == 0, c.Passes);
        EXPECT_EQ(CurrentOffset(), 0) << "the offset before the trial is back, pass or fail";
    }

    ASSERT_EQ(Lib.VoltageSetOffset(-40, 3), 0);
    ASSERT_EQ(Lib.ClockSet3D(MHz(420), MHz(350), 0), 0);
    EXPECT_EQ(Lib.ClockSet3D(MHz(400), MHz(350), 1), 1) << "437 MHz less 20 MHz for the undervolt is too little";

    WriteBoard("[Board]\nInternalTest=1\n");
    EXPECT_EQ(Lib.VoltageSetOffset(-100, 2), 1);
    EXPECT_EQ(Lib.VoltageSetOffset(-60, 2), 0);
    EXPECT_EQ(CurrentOffset(), -40) << "the internal test changes nothing";
}

// At 400/350 MHz and 61 C the board draws 15 + 40 + 17.5 + 6.2 = 78.7 W.
TEST_F(PowerLimitTest, ALowLimitHoldsTheCoreDownAndCountsEachTimeItStepsIn)
{
    EXPECT_EQ(Draw(), 78700u);
    EXPECT_EQ(Current(), (Pair{MHz(400), MHz(350)}));

    ASSERT_EQ(Lib.PowerSetLimit(70000, 0), 0);
    Pair held = Current();
    EXPECT_NEAR(held.Core / 1e6, 313, 1) << "(70 - 38.7) W at 0.1 W per MHz";
    EXPECT_EQ(held.Memory, MHz(350));
    EXPECT_EQ(Get3D(), (Pair{MHz(400), MHz(350)})) << "the 3D clocks stay what was set";
    EXPECT_LE(Draw(), 70000u);
    EXPECT_GE(Draw(), 69900u) << "within one MHz of the limit";
    EXPECT_EQ(Lib.PowerSetLimit(180000, 1), 0) << "a limit takes nothing from the clocks' stability";
    EXPECT_EQ(Current(), (Pair{MHz(400), MHz(350)}));

    ASSERT_EQ(Lib.PowerSetLimit(60000, 3), 0);
    EXPECT_EQ(Current().Core, MHz(275)) << "never below the lowest 3D clock";
    Advance(600000);
    ProgramRun shown = Sim({"show"});
    EXPECT_NE(shown.Output.find("(held down by the power limit), 2 times over the limit"), std::string::npos)
        << shown.Output;
    EXPECT_NE(shown.Output.find("limit 60 W (minimum 60 W, default 180 W, maximum 200 W)"), std::string::npos)
        << shown.Output;
    EXPECT_LT(Temperature(), 61) << "a held-down core runs cooler";
}

TEST_F(PowerLimitTest, AnUndervoltDrawsLessAndTheCompanionSetsBothControls)
{
    uint32_t atZero = Draw();
    ASSERT_EQ(Sim({"offset", "-100"}).ExitCode, 0);
    EXPECT_LT(Draw(), atZero);
    EXPECT_EQ(CurrentOffset(), -100);
    ASSERT_EQ(Sim({"power-limit", "75.5"}).ExitCode, 0);
    EXPECT_EQ(Limits().Current, 75500u);

    ProgramRun refused = Sim({"power-limit", "250"});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_NE(refused.Output.find("60 to 200 W"), std::string::npos) << refused.Output;
    EXPECT_EQ(Sim({"offset", "-101"}).ExitCode, 2);
    EXPECT_EQ(Limits().Current, 75500u);
    EXPECT_EQ(CurrentOffset(), -100);
}

}  // namespace
}  // namespace nvgpiotest
