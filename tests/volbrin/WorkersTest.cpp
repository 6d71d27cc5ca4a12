#include "../volbrin_hardware/OperationLog.h"
#include "ModesFixture.h"
#include "SteppedClock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Whole operations on the board: every bus transaction from its open to its close holds only
// its own bytes, and a two-step trial's restore follows its trial directly.
void ExpectNothingInterleaved(const std::vector<std::string>& log)
{
    auto startsWith = [](const std::string& line, const char* prefix) {
        return line.rfind(prefix, 0) == 0;
    };
    auto isSet = [](const std::string& line, const char* flag) {
        return line.rfind("nvuClockSet3D ", 0) == 0 &&
               line.find(std::string(" ") + flag + " = ") != std::string::npos;
    };
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i) + ": " + log[i]);
        if (startsWith(log[i], "nvuI2CAccess32 1 ")) {
            i = EndOfWholeTransaction(log, i);
        } else if (isSet(log[i], "0") && log[i].find(" = 0") != std::string::npos) {
            ASSERT_LT(i + 1, log.size());
            EXPECT_TRUE(isSet(log[i + 1], "1")) << "after a trial: " << log[i + 1];
        }
    }
}

class WorkersTest : public ModesTest {
protected:
    void StartAll()
    {
        WriteSettings("[Fuzzy]\nGPUClock=450\nMEMClock=360\nGPUVoltage=26\nMEMVoltage=29\n");
        Start(StableBoard);
        Model.Change([](PanelState& s) {
            s.Main.HasThermalSensor = true;
            s.DTM.Enabled = true;
            s.DTM.DTMiLed = true;
        });
        Ops->StartTempThread();
        Ops->StartFuzzyThread();
        Ops->StartDTMThread();
    }
};

TEST_F(WorkersTest, ModeClicksBesideTheThreeWorkersForAMinute)
{
    SteppedClock time;
    WorkerClock = &time;
    StartAll();
    const auto start = time.Now();
    int round = 0;
    while (time.Now() - start < 60s) {
        switch (round++ % 6) {
        case 0: Ops->iLedFuzzyClick(); break;
        case 1: Ops->iLedSaveClick(); break;
        case 2: Ops->DTMiLedClick(); break;
        case 3: Ops->iLedDefClick(); break;
        case 4: Ops->iLedUserClick(); break;
        default: Ops->ProtectiLedClick(); break;
        }
        Model.Change([round](PanelState& s) {
            s.Main.GPUTemperature = 70 + round % 35;
            s.DTM.Enabled = round % 2 == 0;
        });
        time.Advance(500ms);
    }
    Ops->StopThreads([] { std::this_thread::yield(); });
    EXPECT_FALSE(Ops->HasTempThread());
    EXPECT_FALSE(Ops->HasFuzzyThread());
    EXPECT_FALSE(Ops->HasDTMThread());
    const auto log = Log();
    ExpectNothingInterleaved(log);
    // The workers did work beside the clicks.
    EXPECT_GT(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.rfind("nvuThermGetTemperature", 0) == 0;
                            }),
              3);
    EXPECT_GT(round, 20);  // clock tests move the time on too
    EXPECT_EQ(SafetyCounts(), "OutOfRangeCodes=0;WrappedClocks=0;");
}

TEST_F(WorkersTest, StartAndCloseWithBusyWorkersNeverHangs)
{
    for (int cycle = 0; cycle < 200; ++cycle) {
        StartAll();
        Ops->StopThreads([] { std::this_thread::yield(); });
        Ops->ReleaseHardware();
        Ops.reset();
    }
    EXPECT_EQ(SafetyCounts(), "OutOfRangeCodes=0;WrappedClocks=0;");
}

}  // namespace
