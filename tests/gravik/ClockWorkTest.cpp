// Test, Auto, Default, the showing's test and the adjustment buttons on the fake GPU library.
#include "GravikFixture.h"

#include "platform/forms/SevenSegmentInteger.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>

namespace gravik_test {
namespace {

using namespace std::chrono_literals;
using F = TGPUInfoForm;
using Calls = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Log lines of the fake when the form reads the limits and the current clocks. Each read-back
// after an apply logs Current, then nvuClockGet3D, then Limits. Limits holds a status, then six
// values in the same layout that SetLimits3D takes.
const std::string Limits = "nvuClockGet3DLimits = 0 400000000 0 500000000 350000000 0 450000000";
const std::string Current = "nvuClockGetCurrent = 0 400000000 350000000";

class ClockWorkTest : public GravikFormTest {
protected:
    // Reads the core and memory seven-segment displays, in MHz.
    std::pair<std::int32_t, std::int32_t> Displays()
    {
        return {Form().NvClk3DInteger->Value(), Form().MClk3DInteger->Value()};
    }
    // Every sleep the form asked of the fake clock, in order. The trial path waits 1000 ms once
    // per trial.
    std::vector<std::chrono::milliseconds> Sleeps() const { return Clock.RecordedSleeps(); }
    // The pairs tried: trials (flag 0) or one-call tests (flag 2).
    Pairs Tried() const
    {
        // All trials come first and then all internal tests, so mixed call order is not kept. Each
        // test here sets up a board of only one kind.
        Pairs pairs = PairsSet(Gpu.CallsOf("nvuClockSet3D"), 0);
        Pairs internal = PairsSet(Gpu.CallsOf("nvuClockSet3D"), 2);
        pairs.insert(pairs.end(), internal.begin(), internal.end());
        return pairs;
    }
    // Flag 3 marks a pair set for keeps, as Test, Auto and Default do.
    Pairs Applied() const { return PairsSet(Gpu.CallsOf("nvuClockSet3D"), 3); }
    // Shown, displays at core/memory, call log and dialogs cleared.
    void ReadyAt(std::int32_t core, std::int32_t memory)
    {
        CreateAndShow();
        // ShowClocks moves the displays with the adjustment buttons, which make no library calls.
        // Only the showing's own calls are then cleared.
        ShowClocks(core, memory);
        Gpu.ClearCalls();
        Dialogs.Clear();
    }
};

// --- Test ---------------------------------------------------------------------------------

struct TestCase {
    const char* Name;
    bool InternalTest;
    std::int32_t Core, Memory;  // displays when Test is clicked
    // Runs after ReadyAt has cleared the log, so queued failures hit the click's calls and not the
    // showing's.
    std::function<void(doubles::FakeGpuLibrary&)> Script;
    Calls Expected;
    Calls ExpectedMessages;
    int ExpectedSleeps;  // of 1000 ms
    // Displays after the click: the tested pair when the test passes, or the 400/350 defaults
    // after an error.
    std::pair<std::int32_t, std::int32_t> ExpectedDisplays;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const TestCase& c, std::ostream* os) { *os << c.Name; }

class TestButton : public ClockWorkTest, public testing::WithParamInterface<TestCase> {};

TEST_P(TestButton, CallsMessagesAndWait)
{
    const TestCase& c = GetParam();
    Gpu.SetInternalTest(c.InternalTest);
    // Pairs up to 437/387 MHz are stable, so 420/370 passes and 440/390 fails.
    Gpu.SetStableUpTo(MHz(437), MHz(387));
    ReadyAt(c.Core, c.Memory);
    // Cases without a script run against an unscripted fake.
    if (c.Script)
        c.Script(Gpu);

    RunToEnd(&F::TestImgClick);

    EXPECT_EQ(Gpu.Calls(), c.Expected);
    EXPECT_EQ(Messages(), c.ExpectedMessages);
    // One 1000 ms wait follows each trial. Internal tests, and failures before the trial's
    // restore, wait none.
    EXPECT_EQ(Sleeps(), std::vector<std::chrono::milliseconds>(c.ExpectedSleeps, 1000ms));
    EXPECT_EQ(Displays(), c.ExpectedDisplays);
}

// A trial reads the current pair, sets the candidate with flag 0, then restores the read pair with
// flag 1. The status of that restore carries the verdict.
const Calls TrialOf420 = {
    "nvuClock3DInternalTestExists = 0",           "nvuClockGet3D = 0 400000000 350000000",
    "nvuClockSet3D 420000000 370000000 0 = 0",    "nvuClockSet3D 400000000 350000000 1 = 0"};
// After a pass the form reads the clocks, applies the candidate with flag 3, then reads back the
// current clocks, the 3D clocks and the limits.
const Calls ApplyOf420 = {"nvuClockGet3D = 0 400000000 350000000",
                          "nvuClockSet3D 420000000 370000000 3 = 0", Current,
                          "nvuClockGet3D = 0 420000000 370000000", Limits};
// After an error the form applies the 400/350 defaults with flag 3, with no read first, then reads
// back as usual.
const Calls DefaultsApplied = {"nvuClockSet3D 400000000 350000000 3 = 0", Current,
                               "nvuClockGet3D = 0 400000000 350000000", Limits};

// Concatenates the expected call lists in the order given.
Calls Join(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Dialog texts are compared verbatim, punctuation and trailing spaces included.
const char* const Pass = "TEST Pass and Set VGA Clock !";
const char* const Error = "TEST Error !";

INSTANTIATE_TEST_SUITE_P(
    Gravik, TestButton,
    testing::Values(
        TestCase{"TrialPassesAndApplies", false, 420, 370, nullptr,
                 Join({TrialOf420, ApplyOf420}), {Pass}, 1, {420, 370}},
        TestCase{"InternalTestPassesAndApplies", true, 420, 370, nullptr,
                 Join({{"nvuClock3DInternalTestExists = 1",
                        "nvuClockSet3D 420000000 370000000 2 = 0"},
                       ApplyOf420}),
                 {Pass}, 0, {420, 370}},
        TestCase{"TrialFailsThenDefault", false, 440, 390, nullptr,
                 Join({{"nvuClock3DInternalTestExists = 0",
                        "nvuClockGet3D = 0 400000000 350000000",
                        "nvuClockSet3D 440000000 390000000 0 = 0",
                        "nvuClockSet3D 400000000 350000000 1 = 1"},
                       DefaultsApplied}),
                 {Error}, 1, {400, 350}},
        TestCase{"InternalTestFailsThenDefault", true, 440, 390, nullptr,
                 Join({{"nvuClock3DInternalTestExists = 1",
                        "nvuClockSet3D 440000000 390000000 2 = 1"},
                       DefaultsApplied}),
                 {Error}, 0, {400, 350}},
        TestCase{"ReadBeforeTrialFails", false, 420, 370,
                 [](auto& gpu) { gpu.FailNext("nvuClockGet3D", 7); },
                 Join({{"nvuClock3DInternalTestExists = 0", "nvuClockGet3D = 7"},
                       DefaultsApplied}),
                 {Error}, 0, {400, 350}},
        // The saved clocks are not put back and there is no wait.
        TestCase{"TrialSetFails", false, 420, 370,
                 [](auto& gpu) { gpu.FailNext("nvuClockSet3D", 7); },
                 Join({{"nvuClock3DInternalTestExists = 0",
                        "nvuClockGet3D = 0 400000000 350000000",
                        "nvuClockSet3D 420000000 370000000 0 = 7"},
                       DefaultsApplied}),
                 {Error}, 0, {400, 350}},
        TestCase{"ReadBeforeApplyFails", true, 420, 370,
                 [](auto& gpu) { gpu.FailNext("nvuClockGet3D", 7); },
                 {"nvuClock3DInternalTestExists = 1", "nvuClockSet3D 420000000 370000000 2 = 0",
                  "nvuClockGet3D = 7", "nvuClockSet3D 420000000 370000000 3 = 0", Current,
                  "nvuClockGet3D = 0 420000000 370000000", Limits},
                 {"Get 3D Clock failed", Pass}, 0, {420, 370}},
        TestCase{"ApplyFails", true, 420, 370,
                 [](auto& gpu) {
                     // Failures queue per function. The 0 goes to the flag 2 test so it passes,
                     // and the 5 to the apply that follows. The form still reads back and reports
                     // the pass after the set failure message.
                     gpu.FailNext("nvuClockSet3D", 0);
                     gpu.FailNext("nvuClockSet3D", 5);
                 },
                 {"nvuClock3DInternalTestExists = 1", "nvuClockSet3D 420000000 370000000 2 = 0",
                  "nvuClockGet3D = 0 400000000 350000000",
                  "nvuClockSet3D 420000000 370000000 3 = 5", Current,
                  "nvuClockGet3D = 0 420000000 370000000", Limits},
                 {"nvuClockSet3D failed", Pass}, 0, {420, 370}},
        TestCase{"DefaultsFailAfterTestError", true, 440, 390,
                 [](auto& gpu) {
                     // The 1 fails the internal test, so the form turns to the defaults. Their
                     // apply then receives 5 and adds its own message after the test error.
                     gpu.FailNext("nvuClockSet3D", 1);
                     gpu.FailNext("nvuClockSet3D", 5);
                 },
                 {"nvuClock3DInternalTestExists = 1", "nvuClockSet3D 440000000 390000000 2 = 1",
                  "nvuClockSet3D 400000000 350000000 3 = 5", Current,
                  "nvuClockGet3D = 0 400000000 350000000", Limits},
                 {Error, "Set 3D Clock failed "}, 0, {400, 350}}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Auto ---------------------------------------------------------------------------------

class AutoSearch : public ClockWorkTest, public testing::WithParamInterface<bool> {};

// The search climbs through three phases: steps of 10 MHz, then 5, then 1, on both clocks
// together. Each phase begins by trying the last passing pair again.
TEST_P(AutoSearch, ClimbsInTensFivesAndOnesToTheLastPassingPair)
{
    const bool internalTest = GetParam();
    Gpu.SetInternalTest(internalTest);
    Gpu.SetStableUpTo(MHz(437), MHz(387));
    ReadyAt(400, 350);

    RunToEnd(&F::AutoImgClick);

    // Trace with a limit of 437/387: 400 to 430 pass and 440 fails. The search restarts at 430 and
    // steps by 5; 435 passes and 440 fails. It restarts at 435 and steps by 1; 436 and 437 pass
    // and 438 fails.
    EXPECT_EQ(Tried(), (Pairs{{400, 350}, {410, 360}, {420, 370}, {430, 380}, {440, 390},
                              {430, 380}, {435, 385}, {440, 390},
                              {435, 385}, {436, 386}, {437, 387}, {438, 388}}));
    // Each passing pair is applied at once, including the repeated one at the start of each phase,
    // so 9 applies match the 9 passes.
    EXPECT_EQ(Applied(), (Pairs{{400, 350}, {410, 360}, {420, 370}, {430, 380},
                                {430, 380}, {435, 385},
                                {435, 385}, {436, 386}, {437, 387}}));
    EXPECT_EQ(Gpu.Clocks3D(), std::make_pair(MHz(437), MHz(387)));
    EXPECT_EQ(Displays(), std::make_pair(437, 387));
    // MClk3DX2 shows the memory display doubled: 2 × 387 = 774.
    EXPECT_EQ(Form().MClk3DX2->Value(), 774);
    // One sleep per trial: 12 tries make 12 waits on the trial path and none with the internal
    // test.
    EXPECT_EQ(Sleeps().size(), internalTest ? 0u : 12u);
    EXPECT_TRUE(Dialogs.Calls().empty());
    // The Auto button is back on its first picture once the search has ended.
    EXPECT_EQ(PictureOf(&F::AutoImg), "auto-1.bmp");
    // The search ends by reading back what the library holds.
    const Calls calls = Gpu.Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(Calls(calls.end() - 3, calls.end()),
              (Calls{Current, "nvuClockGet3D = 0 437000000 387000000", Limits}));
}

// Names the two instances after the kind of test the board offers.
INSTANTIATE_TEST_SUITE_P(Gravik, AutoSearch, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "InternalTest" : "Trial");
});

TEST_F(ClockWorkTest, AutoWhoseFirstTryFailsGoesOnTenMHzBelow)
{
    // Every pair fails on this board.
    Gpu.SetStability([](std::uint32_t, std::uint32_t) { return false; });
    ReadyAt(400, 350);

    RunToEnd(&F::AutoImgClick);

    // After 400/350 fails, the search tries 10 MHz below and then 5 below that, and stops. Nothing
    // is applied and no dialog appears.
    EXPECT_EQ(Tried(), (Pairs{{400, 350}, {390, 340}, {385, 335}}));
    EXPECT_TRUE(Applied().empty());
    EXPECT_EQ(Displays(), std::make_pair(400, 350));
    EXPECT_TRUE(Dialogs.Calls().empty());
}

struct OverflowCase {
    std::uint32_t Core, Memory;          // starting 3D clocks in MHz
    // Expected last pair. The higher of the two clocks stops at 4294 MHz, because 4 294 000 000 Hz
    // fits in 32 bits and 4295 MHz would pass 4 294 967 295.
    std::uint32_t FinalCore, FinalMemory;
};

void PrintTo(const OverflowCase& c, std::ostream* os)
{
    *os << c.Core << "/" << c.Memory;
}

class AutoOverflow : public ClockWorkTest, public testing::WithParamInterface<OverflowCase> {};

// A board that never fails: the search stops at the last clock that fits in 32 bits in Hz.
TEST_P(AutoOverflow, StopsBeforeAClockLeaves32Bits)
{
    const OverflowCase& c = GetParam();
    Gpu.SetInternalTest(true);
    // CreateAndShow is used here rather than ReadyAt, so the displays simply show the starting
    // pair read from the fake.
    Gpu.SetClocks3D(MHz(c.Core), MHz(c.Memory));
    CreateAndShow();
    Gpu.ClearCalls();

    RunToEnd(&F::AutoImgClick);

    const Pairs tried = Tried();
    ASSERT_FALSE(tried.empty());
    for (const auto& [core, memory] : tried) {
        // Every try keeps the starting core-to-memory gap, so the two clocks climb in step.
        EXPECT_TRUE(core >= c.Core && core <= 4294) << core;
        EXPECT_EQ(core - memory, c.Core - c.Memory) << core << "/" << memory;
    }
    EXPECT_EQ(tried.back(), std::make_pair(c.FinalCore, c.FinalMemory));
    EXPECT_EQ(Applied().back(), std::make_pair(c.FinalCore, c.FinalMemory));
    EXPECT_EQ(Gpu.Clocks3D(), std::make_pair(MHz(c.FinalCore), MHz(c.FinalMemory)));
    EXPECT_EQ(Displays(), std::make_pair(static_cast<std::int32_t>(c.FinalCore),
                                         static_cast<std::int32_t>(c.FinalMemory)));
}

// One case has the core near the bound and the other has the memory there. Whichever is higher
// stops the climb.
INSTANTIATE_TEST_SUITE_P(Gravik, AutoOverflow,
                         testing::Values(OverflowCase{4250, 4000, 4294, 4044},
                                         OverflowCase{4000, 4250, 4044, 4294}));

// How a running search is cancelled.
enum class CancelBy { AutoAgain, Escape, CancelAuto };

class AutoCancel : public ClockWorkTest, public testing::WithParamInterface<CancelBy> {};

TEST_P(AutoCancel, StopsAfterTheCurrentTryAndRefusesOtherClockWork)
{
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Gpu.SetInternalTest(true);
    // The third try holds the worker until the test lets it go.
    Gpu.SetStability([&, third = MHz(420)](std::uint32_t core, std::uint32_t) {
        if (core == third) {
            reached.set_value();
            // Holds the worker thread inside the library call while the main thread cancels and
            // clicks other buttons.
            released.wait();
        }
        return true;
    });
    ReadyAt(400, 350);

    // The handler is called directly rather than through RunToEnd, so the search keeps running on
    // its worker while the test goes on.
    Form().AutoImgClick();
    // Waits until the worker is inside the 420 MHz try.
    reached.get_future().wait();
    EXPECT_TRUE(Form().ClockWorkRunning());
    switch (GetParam()) {
    // A second click on Auto acts as a cancel.
    case CancelBy::AutoAgain: Form().AutoImgClick(); break;
    case CancelBy::Escape: QTest::keyClick(&Form(), Qt::Key_Escape); break;
    case CancelBy::CancelAuto: Form().CancelAuto(); break;
    }
    // Refused while the search runs: nothing starts, no display moves.
    Form().TestImgClick();
    // Each button is clicked while the search runs. None may start work or move a display.
    Form().DefaultImgClick();
    Form().MClkAddImgClick();
    // The held try may finish only now. The cancel takes effect after it, so 420/370 is the last
    // pair both tried and applied.
    release.set_value();
    Form().WaitForClockWork();
    // Delivers the results the worker posted back, so the displays reflect the final pair.
    QApplication::processEvents();

    EXPECT_EQ(Tried(), (Pairs{{400, 350}, {410, 360}, {420, 370}}));
    EXPECT_EQ(Applied(), (Pairs{{400, 350}, {410, 360}, {420, 370}}));
    EXPECT_EQ(Gpu.Clocks3D(), std::make_pair(MHz(420), MHz(370)));
    EXPECT_EQ(Displays(), std::make_pair(420, 370));
    EXPECT_TRUE(Dialogs.Calls().empty());
    EXPECT_FALSE(Form().ClockWorkRunning());
}

INSTANTIATE_TEST_SUITE_P(Gravik, AutoCancel,
                         testing::Values(CancelBy::AutoAgain, CancelBy::Escape,
                                         CancelBy::CancelAuto),
                         [](const auto& info) {
                             switch (info.param) {
                             case CancelBy::AutoAgain: return std::string("AutoAgain");
                             case CancelBy::Escape: return std::string("Escape");
                             // Every value not named above is CancelAuto.
                             default: return std::string("CancelAuto");
                             }
                         });

// Closing during a search waits for the current try, then un-initialises the library.
TEST_F(ClockWorkTest, CloseDuringAutoEndsAfterTheCurrentTry)
{
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Gpu.SetInternalTest(true);
    // The worker is held inside the 410 MHz try, the second of the search.
    Gpu.SetStability([&](std::uint32_t core, std::uint32_t) {
        if (core == MHz(410)) {
            reached.set_value();
            released.wait();
        }
        return true;
    });
    ReadyAt(400, 350);
    Form().AutoImgClick();
    reached.get_future().wait();

    // The close is refused while the worker is inside the library. It takes effect once the search
    // has ended.
    Form().close();
    EXPECT_TRUE(Form().isVisible());  // not while the library is busy
    release.set_value();
    Form().WaitForClockWork();
    QApplication::processEvents();

    EXPECT_FALSE(Form().isVisible());
    EXPECT_EQ(Tried(), (Pairs{{400, 350}, {410, 360}}));
    const Calls calls = Gpu.Calls();
    ASSERT_FALSE(calls.empty());
    // The library is un-initialised exactly once, as the last call, and its module is then closed.
    EXPECT_EQ(calls.back(), "nvuClockUnInit = 0");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "nvuClockUnInit = 0"), 1);
    EXPECT_EQ(Loader.OpenCount(), 0);
}

// --- Default ------------------------------------------------------------------------------

class DefaultButton : public ClockWorkTest, public testing::WithParamInterface<int> {};

TEST_P(DefaultButton, AppliesTheDefaultsAndReadsBack)
{
    const int status = GetParam();
    // Starting away from the defaults makes the apply visible on the displays.
    Gpu.SetClocks3D(MHz(437), MHz(387));
    CreateAndShow();
    Gpu.ClearCalls();
    Dialogs.Clear();
    // Status 0 lets the set succeed and 5 makes it report a failure. Both runs then read back the
    // same way.
    Gpu.FailNext("nvuClockSet3D", status);

    RunToEnd(&F::DefaultImgClick);

    // The fake board takes the pair even when it reports a failure; the displays show that.
    EXPECT_EQ(Gpu.Calls(), (Calls{"nvuClockSet3D 400000000 350000000 3 = " + std::to_string(status),
                                  Current, "nvuClockGet3D = 0 400000000 350000000", Limits}));
    // Only a failed apply shows a message, and its text ends with a space.
    EXPECT_EQ(Messages(), status == 0 ? Calls{} : Calls{"Set 3D Clock failed "});
    EXPECT_EQ(Displays(), std::make_pair(400, 350));
}

INSTANTIATE_TEST_SUITE_P(Gravik, DefaultButton, testing::Values(0, 5));

// --- The showing's single test ------------------------------------------------------------

struct ShowCase {
    const char* Name;
    std::uint32_t Core, Memory;  // 3D clocks in Hz at start
    bool Stable;
    bool InternalTest;
    Pairs ExpectedTries;
    std::pair<std::int32_t, std::int32_t> ExpectedDisplays;
};

void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.Name; }

class FormShowTest : public ClockWorkTest, public testing::WithParamInterface<ShowCase> {};

TEST_P(FormShowTest, TestsOnceWhenTheClocksDifferFromTheDefaults)
{
    const ShowCase& c = GetParam();
    Gpu.SetClocks3D(c.Core, c.Memory);
    Gpu.SetInternalTest(c.InternalTest);
    // The stability lambda captures the flag by value, so each case gets a board that always
    // passes or always fails.
    Gpu.SetStability([stable = c.Stable](std::uint32_t, std::uint32_t) { return stable; });

    CreateAndShow();

    // Showing the form tests the read pair once when it differs from 400/350, by trial or by
    // internal test as the board allows. Nothing is applied and the verdict is not shown.
    EXPECT_EQ(Tried(), c.ExpectedTries);
    EXPECT_TRUE(Applied().empty());
    EXPECT_TRUE(Dialogs.Calls().empty());  // the outcome is not reported
    EXPECT_EQ(Displays(), c.ExpectedDisplays);
    // The showing reads the clocks first.
    const Calls calls = Gpu.Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[1], "nvuClockGetCurrent = 0 400000000 350000000");
    // Only the status of the 3D read is fixed here, since the pair read differs per case.
    EXPECT_EQ(calls[2].rfind("nvuClockGet3D = 0", 0), 0u);
    EXPECT_EQ(calls[3], Limits);
}

INSTANTIATE_TEST_SUITE_P(
    Gravik, FormShowTest,
    testing::Values(
        ShowCase{"AtTheDefaults", MHz(400), MHz(350), true, false, {}, {400, 350}},
        ShowCase{"CoreRaised", MHz(420), MHz(350), true, false, {{420, 350}}, {420, 350}},
        ShowCase{"MemoryRaised", MHz(400), MHz(360), true, true, {{400, 360}}, {400, 360}},
        ShowCase{"FailingPairNotReported", MHz(450), MHz(400), false, false, {{450, 400}},
                 {450, 400}},
        // A passing pair below the defaults puts the displays on the defaults.
        ShowCase{"BelowTheDefaultsPasses", MHz(390), MHz(340), true, false, {{390, 340}},
                 {400, 350}},
        ShowCase{"BelowTheDefaultsFails", MHz(390), MHz(340), false, false, {{390, 340}},
                 {390, 340}}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Adjustment buttons -------------------------------------------------------------------

struct BoundCase {
    const char* Name;
    std::uint32_t Core, Memory;  // 3D clocks in Hz at start
    std::uint32_t CoreDefault;
    void (TGPUInfoForm::*Click)();
    std::pair<std::int32_t, std::int32_t> ExpectedDisplays;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.Name; }

class DisplayBounds : public ClockWorkTest, public testing::WithParamInterface<BoundCase> {};

TEST_P(DisplayBounds, StepThenBound)
{
    const BoundCase& c = GetParam();
    Gpu.SetClocks3D(c.Core, c.Memory);
    // The core default comes from the case, the core maximum is 500 MHz, the memory default 350
    // and the memory maximum 450. The defaults act as the lower bounds of the down buttons.
    Gpu.SetLimits3D({c.CoreDefault, 0, MHz(500), MHz(350), 0, MHz(450)});
    // The showing's test fails, so the displays keep what was read.
    Gpu.SetStability([](std::uint32_t, std::uint32_t) { return false; });
    CreateAndShow();
    Gpu.ClearCalls();

    // A null Click checks only how the read clocks are first shown.
    if (c.Click)
        (Form().*c.Click)();
    QApplication::processEvents();

    EXPECT_EQ(Displays(), c.ExpectedDisplays);
    EXPECT_EQ(Form().MClk3DX2->Value(), 2 * c.ExpectedDisplays.second);
    EXPECT_TRUE(Gpu.Calls().empty());  // the buttons change only the displays
}

// The 399 999 999 Hz case shows 399, so Hz are cut down to MHz. Below the default a raise adds one
// MHz, while a lower jumps up to the default.
INSTANTIATE_TEST_SUITE_P(
    Gravik, DisplayBounds,
    testing::Values(
        BoundCase{"CoreUp", MHz(400), MHz(350), MHz(400), &F::NvClkAddImgClick, {401, 350}},
        BoundCase{"CoreDownAtDefaultStays", MHz(400), MHz(350), MHz(400), &F::NvClkdelImgClick,
                  {400, 350}},
        BoundCase{"CoreUpAtMaximumStays", MHz(500), MHz(350), MHz(400), &F::NvClkAddImgClick,
                  {500, 350}},
        BoundCase{"CoreDown", MHz(450), MHz(350), MHz(400), &F::NvClkdelImgClick, {449, 350}},
        BoundCase{"MemoryUpMirroredDoubled", MHz(400), MHz(350), MHz(400), &F::MClkAddImgClick,
                  {400, 351}},
        BoundCase{"MemoryDownAtDefaultStays", MHz(400), MHz(350), MHz(400),
                  &F::MClkdelImgClick, {400, 350}},
        BoundCase{"MemoryUpAtMaximumStays", MHz(400), MHz(450), MHz(400), &F::MClkAddImgClick,
                  {400, 450}},
        BoundCase{"MHzRoundDown", 399'999'999, MHz(350), 399'999'999, nullptr, {399, 350}},
        // Below the default (as a profile may leave it) the raising button steps by one.
        BoundCase{"BelowDefaultRisesByOne", MHz(390), MHz(350), MHz(400), &F::NvClkAddImgClick,
                  {391, 350}},
        BoundCase{"BelowDefaultDownSnapsToDefault", MHz(390), MHz(350), MHz(400),
                  &F::NvClkdelImgClick, {400, 350}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace gravik_test
