// The clock utility on the real simulated board with one entry point failing: start, Test, Auto,
// Default and close run to their end without a crash or a hang and show exactly the messages
// the clock utility gives for that failure.
#include "FaultSweep.h"
#include "gravik/GravikFixture.h"

#include "platform/os/DlModuleLoader.h"

#include <QApplication>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gravik_test::GravikFormTest;
using Shown = std::vector<std::string>;
using namespace fault_sweep;

const std::string TestPassed = "TEST Pass and Set VGA Clock !";
const std::string TestError = "TEST Error !";
const std::string DefaultFailed = "Set 3D Clock failed ";

// What start, Test at the default clocks, Auto, Default and close show with `entryPoint` failing.
Shown Expected(const std::string& entryPoint)
{
    if (entryPoint == "nvuClockInit")
        return {"Can not load nVIDIA Over Clock Function !"};
    // The try reads the clocks first; the internal test answers "present" with any status, and
    // this board has none, so the try fails either way. Default then works.
    if (entryPoint == "nvuClockGet3D" || entryPoint == "nvuClock3DInternalTestExists")
        return {TestError};
    // The try fails, then so does the Default after it and the Default button.
    if (entryPoint == "nvuClockSet3D")
        return {TestError, DefaultFailed, DefaultFailed};
    // Without limits the defaults are 0, which the board refuses to apply.
    if (entryPoint == "nvuClockGet3DLimits")
        return {TestPassed, DefaultFailed};
    // A failed read of the current clocks is not reported; every other entry point the clock
    // utility does not call.
    return {TestPassed};
}

// The program folder's nvgpio.so wherever the window looks for it.
class ProgramFolderLibrary final : public platform::ModuleLoader {
public:
    std::unique_ptr<platform::Module> Load(const fs::path& absolutePath) override
    {
        if (absolutePath.filename() != "nvgpio.so")
            return nullptr;
        return Real.Load(fs::path(GVK_DIST_DIR) / "nvgpio.so");
    }

private:
    platform::DlModuleLoader Real;
};

class GravikFaultSweep : public GravikFormTest, public testing::WithParamInterface<const char*> {
protected:
    GravikFaultSweep()
    {
        // The built-in board with its stable clocks just above the defaults: Auto ends after a
        // few tries instead of some forty.
        const fs::path board = Folder.Write("board.ini", "[Stability]\nCoreStableMHz=402\nMemoryStableMHz=352\n");
        ::setenv("NVGPIO_BOARD", board.c_str(), 1);
        ::setenv("NVGPIO_NOW_MS", "1765600000000", 1);
    }
    ~GravikFaultSweep() override
    {
        for (const char* name : {"NVGPIO_STATE", "NVGPIO_BOARD", "NVGPIO_NOW_MS"})
            ::unsetenv(name);
    }

    // A fresh board with the fault in force, set the way a user sets one.
    void FreshBoardFailing(const std::string& entryPoint, int status, int run)
    {
        ::setenv("NVGPIO_STATE", (Folder.path() / ("state-" + std::to_string(run) + ".ini")).c_str(), 1);
        ASSERT_EQ(RunSim({"fail", entryPoint, std::to_string(status)}), 0);
    }

    // Start, Test, Auto, Default and close; the messages shown meanwhile.
    Shown UseTheClockUtility()
    {
        const std::size_t before = Dialogs.Calls().size();
        if (Create(Real)) {
            Form().show();
            Form().WaitForClockWork();
            QApplication::processEvents();
            RunToEnd(&TGPUInfoForm::TestImgClick);
            RunToEnd(&TGPUInfoForm::AutoImgClick);
            RunToEnd(&TGPUInfoForm::DefaultImgClick);
            Form().close();
            QApplication::processEvents();
        }
        DestroyWindow();
        Shown texts;
        const auto calls = Dialogs.Calls();
        for (std::size_t i = before; i < calls.size(); ++i)
            texts.push_back(calls[i].Text);
        return texts;
    }

    ProgramFolderLibrary Library;
    GravikServices Real{Library, Dialogs, Clock, Registry, Devices, Processes, Windows, 0x0409};
};

TEST_P(GravikFaultSweep, EveryStatusEndsCleanlyWithItsMessages)
{
    const std::string entryPoint = GetParam();
    int run = 0;
    for (int status : Statuses) {
        SCOPED_TRACE(entryPoint + " fails with status " + std::to_string(status));
        FreshBoardFailing(entryPoint, status, ++run);
        EXPECT_EQ(UseTheClockUtility(), Expected(entryPoint));
    }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, GravikFaultSweep, testing::ValuesIn(EntryPoints), ParamName);

}  // namespace
