#include "FakeBoardFixture.h"
#include "volbrin/Nvclockunit.h"
#include "platform/os/Paths.h"

#include <filesystem>
#include <optional>

namespace {

constexpr uint32_t MHz = 1'000'000;

class ClockControlTest : public FakeBoardTest {};

TEST_F(ClockControlTest, ConstructionBindsTheProgramFoldersLibraryAndReadsBothLimits)
{
    Gpu.RegisterWith(Loader);
    Gpu.SetLimits3D({400 * MHz, 1, 500 * MHz, 350 * MHz, 2, 450 * MHz});
    {
        NvClockControl clock(Services);
        EXPECT_EQ(Loader.LoadedPaths(),
                  std::vector<std::filesystem::path>{platform::ProgramFolder() / "nvgpio.so"});
        EXPECT_EQ(Gpu.Calls(), (Lines{
                                   "nvuClockGet2DLimits = 0 250000000 0 300000000 200000000 0 250000000",
                                   "nvuClockGet3DLimits = 0 400000000 1 500000000 350000000 2 450000000",
                               }));
        ClockLimits limits = clock.Clock3DLimits();
        EXPECT_EQ(limits.CoreClockDefault, 400 * MHz);
        EXPECT_EQ(limits.CoreClockMax, 500 * MHz);
        EXPECT_EQ(limits.MemoryClockDefault, 350 * MHz);
        EXPECT_EQ(limits.MemoryClockMax, 450 * MHz);
        EXPECT_EQ(clock.Clock2DLimits().CoreClockMax, 300 * MHz);
        EXPECT_EQ(clock.CoreClock3D(), 0u);
        EXPECT_EQ(clock.CurrentCoreClock(), 0u);
        EXPECT_EQ(Loader.OpenCount(), 1);
    }
    EXPECT_EQ(Loader.OpenCount(), 0);
    EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(ClockControlTest, ReadsClocksLimitsAndTemperature)
{
    Gpu.RegisterWith(Loader);
    NvClockControl clock(Services);
    Gpu.SetClocks3D(420 * MHz, 370 * MHz);
    Gpu.SetCurrentClocks(300 * MHz, 200 * MHz);
    Gpu.SetLimits3D({410 * MHz, 0, 510 * MHz, 360 * MHz, 0, 460 * MHz});
    Gpu.SetTemperature(67);
    Gpu.ClearCalls();

    clock.ReadCurrentClocks();
    clock.ReadClocks3D();
    clock.ReadClockLimits();
    EXPECT_TRUE(clock.ReadTemperature());

    EXPECT_EQ(Gpu.Calls(), (Lines{
                               "nvuClockGetCurrent = 0 300000000 200000000",
                               "nvuClockGet3D = 0 420000000 370000000",
                               "nvuClockGet3DLimits = 0 410000000 0 510000000 360000000 0 460000000",
                               "nvuThermGetTemperature = 0 67",
                           }));
    EXPECT_EQ(clock.CurrentCoreClock(), 300 * MHz);
    EXPECT_EQ(clock.CurrentMemoryClock(), 200 * MHz);
    EXPECT_EQ(clock.CoreClock3D(), 420 * MHz);
    EXPECT_EQ(clock.MemoryClock3D(), 370 * MHz);
    EXPECT_EQ(clock.Clock3DLimits().CoreClockDefault, 410 * MHz);
    EXPECT_EQ(clock.Temperature(), 67);
    EXPECT_EQ(clock.LastStatus(), 0);
    EXPECT_TRUE(Dialogs.Texts().empty());
}

TEST_F(ClockControlTest, FailedReadsShowTheirMessagesOnly)
{
    struct Case {
        const char* EntryPoint;
        void (*Read)(NvClockControl&);
        std::optional<std::string> Message;
    };
    const Case cases[] = {
        {"nvuClockGetCurrent", [](NvClockControl& c) { c.ReadCurrentClocks(); },
         " Clock Get Current failed"},
        {"nvuClockGet3D", [](NvClockControl& c) { c.ReadClocks3D(); }, " Clock Get 3D failed "},
        {"nvuClockGet3DLimits", [](NvClockControl& c) { c.ReadClockLimits(); }, std::nullopt},
        {"nvuThermGetTemperature", [](NvClockControl& c) { c.ReadTemperature(); }, std::nullopt},
    };
    Gpu.RegisterWith(Loader);
    NvClockControl clock(Services);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.EntryPoint);
        Dialogs.Clear();
        Gpu.FailNext(c.EntryPoint, 9);
        c.Read(clock);
        EXPECT_EQ(Dialogs.Texts(), c.Message ? Lines{*c.Message} : Lines{});
    }
}

TEST_F(ClockControlTest, FailedCurrentClockReadLeavesZeroClocks)
{
    Gpu.RegisterWith(Loader);
    NvClockControl clock(Services);
    clock.ReadCurrentClocks();
    ASSERT_NE(clock.CurrentCoreClock(), 0u);
    Gpu.FailNext("nvuClockGetCurrent", 4);
    clock.ReadCurrentClocks();
    EXPECT_EQ(clock.CurrentCoreClock(), 0u);
    EXPECT_EQ(clock.CurrentMemoryClock(), 0u);
    EXPECT_EQ(clock.LastStatus(), 4);
}

TEST_F(ClockControlTest, FailedTemperatureReadGivesZeroAndFalse)
{
    Gpu.RegisterWith(Loader);
    Gpu.SetTemperature(71);
    NvClockControl clock(Services);
    ASSERT_TRUE(clock.ReadTemperature());
    ASSERT_EQ(clock.Temperature(), 71);
    Gpu.FailNext("nvuThermGetTemperature", 3);
    EXPECT_FALSE(clock.ReadTemperature());
    EXPECT_EQ(clock.Temperature(), 0);
    EXPECT_EQ(clock.LastStatus(), 3);
    EXPECT_TRUE(Dialogs.Texts().empty());
}

TEST_F(ClockControlTest, SetClocks3DSavesTheClocksInForceAndApplies)
{
    Gpu.RegisterWith(Loader);
    NvClockControl clock(Services);
    Gpu.ClearCalls();
    EXPECT_EQ(clock.SetClocks3D(440 * MHz, 390 * MHz), 0);
    EXPECT_EQ(Gpu.Calls(), (Lines{
                               "nvuClockGet3D = 0 400000000 350000000",
                               "nvuClockSet3D 440000000 390000000 3 = 0",
                           }));
    EXPECT_EQ(clock.SavedCoreClock3D(), 400 * MHz);
    EXPECT_EQ(clock.SavedMemoryClock3D(), 350 * MHz);
    EXPECT_EQ(clock.CoreClock3D(), 0u) << "the 3D clocks change only by ReadClocks3D";
    EXPECT_EQ(Gpu.Clocks3D(), std::make_pair(440 * MHz, 390 * MHz));
    EXPECT_TRUE(Dialogs.Texts().empty());
}

TEST_F(ClockControlTest, SetClocks3DWithFailingGet3DSetsNothing)
{
    Gpu.RegisterWith(Loader);
    NvClockControl clock(Services);
    Gpu.ClearCalls();
    Gpu.FailNext("nvuClockGet3D", 6);
    EXPECT_EQ(clock.SetClocks3D(440 * MHz, 390 * MHz), 6);
    EXPECT_EQ(Gpu.Calls(), Lines{"nvuClockGet3D = 6"});
    EXPECT_EQ(Dialogs.Texts(), Lines{"Clock Get 3D Error ! "});
    EXPECT_EQ(clock.LastStatus(), 6);
}

TEST_F(ClockControlTest, SetClocks3DRefusedByTheLibrary)
{
    Gpu.RegisterWith(Loader);
    NvClockControl clock(Services);
    Gpu.FailNext("nvuClockSet3D", 8);
    EXPECT_EQ(clock.SetClocks3D(440 * MHz, 390 * MHz), 8);
    EXPECT_EQ(Dialogs.Texts(), Lines{"Clock Set 3D Error !"});
    EXPECT_EQ(clock.LastStatus(), 8);
}

TEST_F(ClockControlTest, InternalTestIsOneSetWithFlag2)
{
    Gpu.RegisterWith(Loader);
    Gpu.SetInternalTest(true);
    Gpu.SetStableUpTo(437 * MHz, 387 * MHz);
    NvClockControl clock(Services);
    Gpu.ClearCalls();

    EXPECT_TRUE(clock.TestClocks(437 * MHz, 387 * MHz));
    EXPECT_EQ(clock.TestStatus(), 0);
    EXPECT_FALSE(clock.TestClocks(438 * MHz, 387 * MHz));
    EXPECT_EQ(clock.TestStatus(), doubles::FakeGpuLibrary::TrialFailedStatus);

    EXPECT_EQ(Sequence(), (Lines{
                              "nvuClock3DInternalTestExists = 1",
                              "nvuClockSet3D 437000000 387000000 2 = 0",
                              "nvuClock3DInternalTestExists = 1",
                              "nvuClockSet3D 438000000 387000000 2 = 1",
                          }));
    EXPECT_EQ(Gpu.Clocks3D(), std::make_pair(400 * MHz, 350 * MHz));
    EXPECT_TRUE(Dialogs.Texts().empty());
}

TEST_F(ClockControlTest, TwoStepTestPausesOneSecondThenPutsTheSavedPairBack)
{
    Gpu.RegisterWith(Loader);
    Gpu.SetStableUpTo(437 * MHz, 387 * MHz);
    NvClockControl clock(Services);
    Gpu.ClearCalls();

    EXPECT_TRUE(clock.TestClocks(437 * MHz, 387 * MHz));
    EXPECT_EQ(clock.TestStatus(), 0);
    EXPECT_FALSE(clock.TestClocks(440 * MHz, 387 * MHz));

    EXPECT_EQ(Sequence(), (Lines{
                              "nvuClock3DInternalTestExists = 0",
                              "nvuClockGet3D = 0 400000000 350000000",
                              "nvuClockSet3D 437000000 387000000 0 = 0",
                              "Sleep 1000",
                              "nvuClockSet3D 400000000 350000000 1 = 0",
                              "nvuClock3DInternalTestExists = 0",
                              "nvuClockGet3D = 0 400000000 350000000",
                              "nvuClockSet3D 440000000 387000000 0 = 0",
                              "Sleep 1000",
                              "nvuClockSet3D 400000000 350000000 1 = 1",
                          }));
    EXPECT_EQ(Time.RecordedSleeps(), (std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(1000))));
    EXPECT_EQ(clock.LastStatus(), doubles::FakeGpuLibrary::TrialFailedStatus);
    EXPECT_EQ(clock.SavedCoreClock3D(), 400 * MHz);
    EXPECT_EQ(Gpu.Clocks3D(), std::make_pair(400 * MHz, 350 * MHz));
    EXPECT_TRUE(Dialogs.Texts().empty());
}

TEST_F(ClockControlTest, TwoStepTestStopsAtTheFirstFailure)
{
    struct Case {
        const char* EntryPoint;
        Lines Expected;
    };
    const Case cases[] = {
        {"nvuClockGet3D", {"nvuClock3DInternalTestExists = 0", "nvuClockGet3D = 5"}},
        {"nvuClockSet3D",
         {"nvuClock3DInternalTestExists = 0", "nvuClockGet3D = 0 400000000 350000000",
          "nvuClockSet3D 437000000 387000000 0 = 5"}},
    };
    Gpu.RegisterWith(Loader);
    NvClockControl clock(Services);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.EntryPoint);
        Gpu.ClearCalls();
        Gpu.FailNext(c.EntryPoint, 5);
        EXPECT_FALSE(clock.TestClocks(437 * MHz, 387 * MHz));
        EXPECT_EQ(Sequence(), c.Expected) << "no pause, no restore";
        EXPECT_EQ(clock.LastStatus(), 5);
    }
    EXPECT_TRUE(Time.RecordedSleeps().empty());
    EXPECT_TRUE(Dialogs.Texts().empty());
}

// Every call after a failed binding fails with a status, touches no library and never crashes.
void ExpectEveryCallFailsCleanly(NvClockControl& clock, doubles::RecordingDialogs& dialogs)
{
    dialogs.Clear();
    clock.ReadCurrentClocks();
    clock.ReadClocks3D();
    clock.ReadClockLimits();
    EXPECT_NE(clock.LastStatus(), 0);
    EXPECT_FALSE(clock.ReadTemperature());
    EXPECT_EQ(clock.Temperature(), 0);
    EXPECT_NE(clock.SetClocks3D(440 * MHz, 390 * MHz), 0);
    EXPECT_FALSE(clock.TestClocks(440 * MHz, 390 * MHz));
    EXPECT_EQ(clock.CoreClock3D(), 0u);
    EXPECT_EQ(clock.Clock3DLimits().CoreClockMax, 0u);
    EXPECT_EQ(dialogs.Texts(), (Lines{" Clock Get Current failed", " Clock Get 3D failed ",
                                      "Clock Get 3D Error ! "}));
}

TEST_F(ClockControlTest, MissingLibraryIsReportedAndEveryCallFails)
{
    NvClockControl clock(Services);
    EXPECT_EQ(Dialogs.Texts(), Lines{"Cannot load nvgpio.dll\n"});
    ExpectEveryCallFailsCleanly(clock, Dialogs);
    EXPECT_TRUE(Time.RecordedSleeps().empty());
}

TEST_F(ClockControlTest, MissingEntryPointFailsTheBindingSilently)
{
    const char* required[] = {
        "nvuClockInit", "nvuClockUnInit", "nvuClockGetCurrent", "nvuClock2DExists",
        "nvuClock2DInternalTestExists", "nvuClockGet2D", "nvuClockSet2D",
        "nvuClock3DInternalTestExists", "nvuClockGet3D", "nvuClockSet3D", "nvuFanSpeedVariable",
        "nvuFanGetSpeed", "nvuFanSetSpeed", "nvuThermGetTemperature", "nvuDispGetCurrentScanline",
    };
    for (const char* name : required) {
        SCOPED_TRACE(name);
        Dialogs.Clear();
        Gpu.ClearCalls();
        Gpu.RegisterWith(Loader, {name});
        NvClockControl clock(Services);
        EXPECT_TRUE(Dialogs.Texts().empty());
        EXPECT_EQ(Loader.OpenCount(), 0) << "the library is released";
        ExpectEveryCallFailsCleanly(clock, Dialogs);
        EXPECT_TRUE(Gpu.Calls().empty());
    }
}

TEST_F(ClockControlTest, MissingLimitFunctionsDoNotFailTheBinding)
{
    Gpu.RegisterWith(Loader, {"nvuClockGet2DLimits", "nvuClockGet3DLimits"});
    NvClockControl clock(Services);
    EXPECT_TRUE(Gpu.Calls().empty());
    EXPECT_EQ(clock.Clock3DLimits().CoreClockDefault, 0u);
    clock.ReadClockLimits();
    clock.ReadClocks3D();
    EXPECT_EQ(clock.CoreClock3D(), 400 * MHz);
    EXPECT_EQ(clock.SetClocks3D(440 * MHz, 390 * MHz), 0);
    EXPECT_TRUE(Dialogs.Texts().empty());
    EXPECT_EQ(Loader.OpenCount(), 1);
}

TEST_F(ClockControlTest, LibraryStaysBoundWhileAnyObjectLives)
{
    Gpu.RegisterWith(Loader);
    auto first = std::make_unique<NvClockControl>(Services);
    auto second = std::make_unique<NvClockControl>(Services);
    EXPECT_EQ(Loader.OpenCount(), 1) << "each construction replaces the module held";
    second.reset();
    first->ReadClocks3D();
    EXPECT_EQ(first->CoreClock3D(), 400 * MHz);
    EXPECT_EQ(first->LastStatus(), 0);
    first.reset();
    EXPECT_EQ(Loader.OpenCount(), 0);
}

TEST_F(ClockControlTest, FailedLaterBindingLeavesEveryObjectFailingCleanly)
{
    Gpu.RegisterWith(Loader);
    NvClockControl first(Services);
    Loader.Unregister("nvgpio.so");
    NvClockControl second(Services);
    EXPECT_EQ(Loader.OpenCount(), 0);
    Dialogs.Clear();
    Gpu.ClearCalls();
    first.ReadClocks3D();
    EXPECT_NE(first.LastStatus(), 0);
    EXPECT_TRUE(Gpu.Calls().empty());
}

}  // namespace
