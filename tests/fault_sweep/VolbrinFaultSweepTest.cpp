// The advanced utility on the real simulated board with one entry point failing: start, the
// Saving, Default and User modes with their Apply, Protect, DTM (one step of its worker) and
// close run to their end without a crash or a hang and show exactly the messages the advanced
// utility gives for that failure.
#include "FaultSweep.h"
#include "volbrin/WindowsFixture.h"

#include <QCoreApplication>

#include <string>
#include <vector>

namespace {

using Shown = std::vector<std::string>;
using namespace fault_sweep;

const std::string GetFailed = " Clock Get 3D failed ";
const std::string GetError = "Clock Get 3D Error ! ";
const std::string SetError = "Clock Set 3D Error !";
const std::string Passed = " Test GPU and Memory PASS !";
const std::string Failed = "!! Test GPU and memory Fail !! ";

// What each step shows with one entry point failing; the steps in the order they run.
struct Steps {
    Shown Start, Saving, SavingApply, Default, User, UserApply, Thermal;
};

Shown InOrder(const Steps& s)
{
    Shown all;
    for (const Shown* step : {&s.Start, &s.Saving, &s.SavingApply, &s.Default, &s.User, &s.UserApply,
                              &s.Thermal})
        all.insert(all.end(), step->begin(), step->end());
    return all;
}

Shown operator+(Shown a, const Shown& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The messages of start, Saving, its Apply, Default, User, its Apply, Protect, DTM and close.
// The thermal step is the DTM worker's first step on a board cooler than the Bottom temperature
// (or without a sensor): one fuzzy step from the clocks in force, which shows nothing of its own.
Steps Expected(const std::string& entryPoint)
{
    // The test of the clocks in force and the User pair pass; nothing else speaks.
    const Steps working{{}, {}, {Passed}, {}, {}, {Passed}, {}};
    if (entryPoint == "nvuClockGetCurrent") {
        Steps s = working;
        s.Start = {" Clock Get Current failed"};
        return s;
    }
    if (entryPoint == "nvuClockGet3D") {
        // Saving and Default mode read the clocks, save them before the set, and read them back.
        // Every test fails at its first read, silently; the User Apply says so and falls back to
        // Default mode.
        const Shown mode{GetFailed, GetError, GetFailed};
        return {Shown{GetFailed} + mode, mode, {GetFailed}, mode, {}, Shown{GetFailed, Failed} + mode,
                {GetFailed}};
    }
    if (entryPoint == "nvuClockSet3D")
        return {{SetError}, {SetError}, {}, {SetError}, {}, {Failed, SetError}, {}};
    if (entryPoint == "nvuClock3DInternalTestExists") {
        // Any status reads as "the library tests itself"; this board cannot, so every test fails.
        return {{}, {}, {}, {}, {}, {Failed}, {}};
    }
    if (entryPoint == "nvuClockGet3DLimits") {
        // Without limits the default clocks are 0, which the board refuses to set. The clock
        // sliders have no range, so the User pair reaches the board but not the captions, and
        // the User Apply tests the pair the captions still show.
        Steps s = working;
        s.Start = s.Saving = s.Default = {SetError};
        return s;
    }
    // A regulator that cannot be reached is an absent one (no message), the limits of the 2D
    // clocks and the temperature are read without one, and the other entry points are never
    // called.
    return working;
}

const char* const Settings =
    "[Fuzzy]\nGPUClock=450\nMEMClock=360\n"
    "[UserMode]\nGPUClock=420\nMEMClock=360\nGPUVoltage=30\nMEMVoltage=30\n";

class VolbrinFaultSweep : public VolbrinWindowsTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        VolbrinWindowsTest::SetUp();
        ::unsetenv("NVGPIO_LOG");  // thousands of calls: the log is not needed here
    }

    // A fresh board with the fault in force, set the way a user sets one, and a settings file
    // as a user of both panels leaves it.
    void FreshBoardFailing(const std::string& entryPoint, int status)
    {
        std::filesystem::remove(Folder / "state.ini");
        ASSERT_EQ(RunSim({"fail", entryPoint, std::to_string(status)}), 0);
        WriteSettings(Settings);
    }

    void Run(void (TControlForm::*handler)())
    {
        (Mode().*handler)();
        Main->WaitForBoardWork();
        QCoreApplication::processEvents();
    }

    // Start, Saving, Apply, Default, User, Apply, Protect, DTM and close; the messages shown.
    Shown UseTheAdvancedUtility()
    {
        Dialogs.Clear();
        Create();
        Show();
        Run(&TControlForm::iLedSaveClick);
        Run(&TControlForm::TestImgClick);
        Run(&TControlForm::iLedDefClick);
        Run(&TControlForm::iLedUserClick);
        Run(&TControlForm::TestImgClick);
        DTM().ProtectiLedClick();
        DTM().DTMiLedClick();
        Main->WaitForBoardWork();
        Close();
        EXPECT_FALSE(Main->isVisible());
        Panels.reset();
        Main.reset();
        return Dialogs.Texts();
    }

    // What the simulated board counts of what must never reach it.
    std::string OutOfRangeCodes() const
    {
        std::ifstream in(Folder / "state.ini");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("OutOfRangeCodes=", 0) == 0)
                return line.substr(line.find('=') + 1);
        return "0";
    }
};

TEST_P(VolbrinFaultSweep, EveryStatusEndsCleanlyWithItsMessages)
{
    const std::string entryPoint = GetParam();
    for (int status : Statuses) {
        SCOPED_TRACE(entryPoint + " fails with status " + std::to_string(status));
        FreshBoardFailing(entryPoint, status);
        EXPECT_EQ(UseTheAdvancedUtility(), InOrder(Expected(entryPoint)));
        // Close ran to its end, and no voltage left the regulators' codes on the way.
        EXPECT_FALSE(Ini().ReadBool("Default", "Shutdown", true));
        EXPECT_EQ(OutOfRangeCodes(), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, VolbrinFaultSweep, testing::ValuesIn(EntryPoints), ParamName);

}  // namespace
