/*
 * Drives GpuLibrary::Load through a fake module loader and a fake GPU library. The tests check
 * that every entry point binds and that the module stays open exactly as long as the returned
 * library object lives. They also check that a missing module gives null, and that absent entry
 * points are listed and fail without writing outputs or reaching the fake. The last test pins down
 * the fake's trial model, which the form tests rely on.
 */
#include "common/gpu/GpuLibrary.h"
#include "doubles/FakeGpuLibrary.h"

#include <gtest/gtest.h>

namespace {

class GpuLibraryTest : public ::testing::Test {
protected:
    doubles::FakeGpuLibrary Gpu;
    doubles::FakeModuleLoader Loader;
};

TEST_F(GpuLibraryTest, BindsEveryEntryPointAndKeepsTheModuleLoaded)
{
    Gpu.RegisterWith(Loader);
    auto library = GpuLibrary::Load(Loader, "/opt/gravik/nvgpio.so");
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(library->MissingEntryPoints().empty());
    EXPECT_EQ(Loader.OpenCount(), 1);

    const auto& f = library->EntryPoints();
    uint32_t core = 0, memory = 0;
    EXPECT_EQ(f.nvuClockInit(0), 0);
    EXPECT_EQ(f.nvuClockSet3D(440'000'000, 390'000'000, 3), 0);
    EXPECT_EQ(f.nvuClockGet3D(&core, &memory), 0);
    EXPECT_EQ(core, 440'000'000u);
    EXPECT_EQ(memory, 390'000'000u);
    EXPECT_EQ(Gpu.Calls(), (std::vector<std::string>{
                               "nvuClockInit 0 = 0",
                               "nvuClockSet3D 440000000 390000000 3 = 0",
                               "nvuClockGet3D = 0 440000000 390000000",
                           }));
    // Destroying the library must release its one open handle, so the loader's count drops back to
    // zero.
    library.reset();
    EXPECT_EQ(Loader.OpenCount(), 0);
}

TEST_F(GpuLibraryTest, MissingLibraryGivesNoBinding)
{
    EXPECT_EQ(GpuLibrary::Load(Loader, "/opt/gravik/nvgpio.so"), nullptr);
}

TEST_F(GpuLibraryTest, MissingEntryPointsFailCleanlyWithoutTouchingOutputs)
{
    // The list names entry points the fake leaves out of the module. MissingEntryPoints reports
    // them in the binding's own order, not in this order.
    Gpu.RegisterWith(Loader, {"nvuClockGet3D", "nvuClock3DInternalTestExists", "nvuClockInit"});
    auto library = GpuLibrary::Load(Loader, "/opt/gravik/nvgpio.so");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->MissingEntryPoints(),
              (std::vector<std::string>{"nvuClockInit", "nvuClockGet3D",
                                        "nvuClock3DInternalTestExists"}));
    const auto& f = library->EntryPoints();
    uint32_t core = 7, memory = 8;
    EXPECT_NE(f.nvuClockInit(0), 0);
    EXPECT_NE(f.nvuClockGet3D(&core, &memory), 0);
    EXPECT_EQ(core, 7u);
    EXPECT_EQ(memory, 8u);
    // A missing nvuClock3DInternalTestExists answers 0, meaning no internal test, rather than an
    // error status.
    EXPECT_EQ(f.nvuClock3DInternalTestExists(), 0);
    EXPECT_TRUE(Gpu.Calls().empty());
}

TEST_F(GpuLibraryTest, FakeTrialFollowsStability)
{
    Gpu.RegisterWith(Loader);
    Gpu.SetStableUpTo(437'000'000, 387'000'000);
    auto library = GpuLibrary::Load(Loader, "/opt/gravik/nvgpio.so");
    const auto& f = library->EntryPoints();
    EXPECT_EQ(f.nvuClockSet3D(438'000'000, 387'000'000, 0), 0);
    // Flag 1 ends a trial. The flag 0 pair set just before has a core of 438 MHz, above the stable
    // 437, so the restore reports TrialFailedStatus even though the restore pair itself is stable.
    EXPECT_EQ(f.nvuClockSet3D(400'000'000, 350'000'000, 1), doubles::FakeGpuLibrary::TrialFailedStatus);
    EXPECT_EQ(f.nvuClockSet3D(437'000'000, 387'000'000, 2), 0);
    EXPECT_EQ(Gpu.Clocks3D(), std::make_pair(400'000'000u, 350'000'000u));
}

}  // namespace
