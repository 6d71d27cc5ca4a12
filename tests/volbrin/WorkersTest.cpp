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

// The search gives the board back between its tries: the temperature goes on being read, while
// the fuzzy and DTM workers, which would change the clocks, wait until the search has ended.
TEST_F(WorkersTest, ASearchLetsTheTemperatureInBetweenItsTriesButNoOtherChange)
{
    SteppedClock time;
    WorkerClock = &time;
    WriteSettings("");
    Start(StableBoard);  // the search climbs from 400 to the board's maximum, 600 MHz
    Model.Change([](PanelState& s) {
        s.Main.HasThermalSensor = true;
        s.Mode.FuzzySelected = true;
        s.DTM.Enabled = true;
        s.DTM.DTMiLed = true;
    });
    Ops->StartTempThread();
    Ops->StartFuzzyThread();
    Ops->StartDTMThread();
    Ops->DetectFuzzyTable();
    Ops->StopThreads([] { std::this_thread::yield(); });

    const auto log = Log();
    ExpectNothingInterleaved(log);
    auto trialOf = [&](uint32_t coreMHz) {
        const std::string prefix = "nvuClockSet3D " + std::to_string(coreMHz * MHz) + " ";
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].rfind(prefix, 0) == 0 && log[i].find(" 0 = ") != std::string::npos)
                return i;
        return log.size();
    };
    const size_t first = trialOf(405), last = trialOf(600);
    ASSERT_LT(first, last);
    ASSERT_LT(last, log.size());
    int reads = 0;
    for (size_t i = first; i < last; ++i) {
        if (log[i].rfind("nvuThermGetTemperature", 0) == 0)
            ++reads;
        EXPECT_FALSE(log[i].rfind("nvuClockSet3D ", 0) == 0 && log[i].find(" 3 = ") != std::string::npos)
            << "an apply inside the search, line " << i << ": " << log[i];
    }
    // 40 tries of a virtual second each: the 2 s sensor period comes round many times.
    EXPECT_GE(reads, 10);
    EXPECT_EQ(Ini().ReadInteger("Fuzzy", "GPUClock", 0), 600);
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
