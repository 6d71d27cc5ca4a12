// The advanced utility on the real simulated board with one entry point failing: start, the
// Saving, Default and User modes with their Apply, Protect, DTM (one step of its worker) and
// close run to their end without a crash or a hang and show exactly the messages the advanced
// utility gives for that failure.
#include "FaultSweep.h"
#include "volbrin/WindowsFixture.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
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

// Of the board's entry points, the ones the advanced utility calls.
constexpr std::array<std::string_view, 9> CalledEntryPoints = {
    "nvuClockGetCurrent", "nvuClockGet2DLimits", "nvuClock3DInternalTestExists", "nvuClockGet3D",
    "nvuClockSet3D", "nvuClockGet3DLimits", "nvuThermGetTemperature", "nvuI2CInit", "nvuI2CAccess32",
};

const char* const Settings =
    "[Fuzzy]\nGPUClock=450\nMEMClock=360\n"
    "[UserMode]\nGPUClock=420\nMEMClock=360\nGPUVoltage=30\nMEMVoltage=30\n";

class VolbrinFaultSweep : public VolbrinWindowsTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        VolbrinWindowsTest::SetUp();
        ::unsetenv("NVGPIO_LOG");  // thousands of calls: the log is not needed here
        // The board syncs its state file at every change; in memory that costs nothing.
        char pattern[] = "/dev/shm/volbrin-sweep-XXXXXX";
        StateFolder = ::mkdtemp(pattern) != nullptr ? std::filesystem::path(pattern) : Folder;
        ::setenv("NVGPIO_STATE", (StateFolder / "state.ini").c_str(), 1);
    }
    void TearDown() override
    {
        VolbrinWindowsTest::TearDown();
        if (StateFolder != Folder)
            std::filesystem::remove_all(StateFolder);
    }

    // A fresh board with the fault in force, set the way a user sets one, and a settings file
    // as a user of both panels leaves it.
    void FreshBoardFailing(const std::string& entryPoint, int status)
    {
        std::filesystem::remove(StateFolder / "state.ini");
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

    // What the simulated board counts of what must never reach it: "OutOfRangeCodes",
    // "WrappedClocks" (any pair below its lowest clocks).
    std::string SafetyCount(const std::string& key) const
    {
        std::ifstream in(StateFolder / "state.ini");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + "=", 0) == 0)
                return line.substr(key.size() + 1);
        return "0";
    }

    void CheckRun(const std::string& entryPoint, int status);

    std::filesystem::path StateFolder;
};

// One run with `entryPoint` failing with `status`: the messages, a close that ran to its end,
// no voltage outside the regulators' codes and no clock below the board's lowest on the way.
// Without the limits the default clocks are 0: Saving and Default mode send them three times,
// and the board refuses them.
void VolbrinFaultSweep::CheckRun(const std::string& entryPoint, int status)
{
    SCOPED_TRACE(entryPoint + " fails with status " + std::to_string(status));
    FreshBoardFailing(entryPoint, status);
    EXPECT_EQ(UseTheAdvancedUtility(), InOrder(Expected(entryPoint)));
    EXPECT_FALSE(Ini().ReadBool("Default", "Shutdown", true));
    EXPECT_EQ(SafetyCount("OutOfRangeCodes"), "0");
    EXPECT_EQ(SafetyCount("WrappedClocks"), entryPoint == "nvuClockGet3DLimits" ? "3" : "0");
}

TEST_P(VolbrinFaultSweep, EveryStatusEndsCleanlyWithItsMessages)
{
    const std::string entryPoint = GetParam();
    if (std::ranges::find(CalledEntryPoints, entryPoint) != CalledEntryPoints.end()) {
        for (int status : Statuses)
            CheckRun(entryPoint, status);
        return;
    }
    // The advanced utility only requires the others to be present, so no status can change what
    // it shows: each gets one status, in turn, and the board's call log shows it is not called.
    const auto index = std::ranges::find(EntryPoints, entryPoint) - EntryPoints.begin();
    const std::filesystem::path log = StateFolder / "calls.log";
    ::setenv("NVGPIO_LOG", log.c_str(), 1);
    CheckRun(entryPoint, Statuses[static_cast<size_t>(index) % Statuses.size()]);
    std::ifstream calls(log);
    const std::string logged((std::istreambuf_iterator<char>(calls)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find(" nvuClockGet3D "), std::string::npos) << "the call log is not written";
    EXPECT_EQ(logged.find(" " + entryPoint + " "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, VolbrinFaultSweep, testing::ValuesIn(EntryPoints), ParamName);

}  // namespace
