// The binding against the real simulated board, loaded from the program folder.
#include "common/gpu/GpuLibrary.h"
#include "platform/os/DlModuleLoader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class RealBoardBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the process id, so parallel runs do not share the state, log
        // or board files.
        Folder = fs::temp_directory_path() / ("gpu-binding-" + std::to_string(::getpid()));
        fs::create_directories(Folder);
        ::setenv("NVGPIO_STATE", (Folder / "state.ini").c_str(), 1);
        ::setenv("NVGPIO_LOG", (Folder / "calls.log").c_str(), 1);
        // InternalTest=0 describes a board without the internal test, so
        // nvuClock3DInternalTestExists is expected to answer 0.
        std::ofstream(Folder / "board.ini") << "[Board]\nInternalTest=0\n";
        ::setenv("NVGPIO_BOARD", (Folder / "board.ini").c_str(), 1);
        ::setenv("NVGPIO_NOW_MS", "1000000", 1);
    }
    void TearDown() override { fs::remove_all(Folder); }

    // Reads the whole call log, so a failed expectation can print it.
    std::string Log() const
    {
        std::ifstream in(Folder / "calls.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path Folder;
    platform::DlModuleLoader Loader;
};

TEST_F(RealBoardBinding, RunsAClockTrialThroughTheBoard)
{
    // The real dynamic loader opens the library from the distribution folder given by
    // GVK_DIST_DIR.
    auto library = GpuLibrary::Load(Loader, fs::path(GVK_DIST_DIR) / "nvgpio.so");
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(library->MissingEntryPoints().empty());
    const auto& f = library->EntryPoints();
    ASSERT_EQ(f.nvuClockInit(0), 0);
    EXPECT_EQ(f.nvuClock3DInternalTestExists(), 0);

    uint32_t savedCore = 0, savedMemory = 0;
    ASSERT_EQ(f.nvuClockGet3D(&savedCore, &savedMemory), 0);
    EXPECT_EQ(savedCore, 400'000'000u);
    EXPECT_EQ(savedMemory, 350'000'000u);

    // A pair inside the envelope passes, one above it fails; both trials put the saved pair back.
    EXPECT_EQ(f.nvuClockSet3D(430'000'000, 380'000'000, 0), 0);
    EXPECT_EQ(f.nvuClockSet3D(savedCore, savedMemory, 1), 0);
    EXPECT_EQ(f.nvuClockSet3D(450'000'000, 400'000'000, 0), 0);
    EXPECT_NE(f.nvuClockSet3D(savedCore, savedMemory, 1), 0);

    uint32_t core = 0, memory = 0;
    ASSERT_EQ(f.nvuClockGet3D(&core, &memory), 0);
    // The failed trial still leaves the saved pair on the board, because the restore step ran.
    EXPECT_EQ(core, savedCore);
    EXPECT_EQ(memory, savedMemory);
    EXPECT_EQ(f.nvuClockUnInit(), 0);
    // The log keeps each call with its arguments and status, so the passing trial can be found by
    // its exact text.
    EXPECT_NE(Log().find("nvuClockSet3D 430000000 380000000 0 = 0"), std::string::npos) << Log();
}

// The library names the board it drives; without a library or without the entry point the name
// is empty.
TEST_F(RealBoardBinding, NamesTheBoardTheLibraryDrives)
{
    EXPECT_EQ(GpuLibrary::BoardName(Loader, fs::path(GVK_DIST_DIR) / "nvgpio.so"), "Simulated board");
    EXPECT_EQ(GpuLibrary::BoardName(Loader, Folder / "nvgpio.so"), "");
    EXPECT_EQ(GpuLibrary::BoardName(Loader, fs::path(GVK_DIST_DIR) / "DX3DAPI.so"), "");
}
}  // namespace
