#include "Dtmmodethread.h"

#include "Modeoperations.h"
#include "common/monitor/EventLog.h"

#include <algorithm>
#include <limits>

using namespace std::chrono_literals;

namespace {

int32_t Narrow(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

TDTMModeThread::TDTMModeThread(TModeOperations& operations, platform::Clock& clock)
    : TWorkerThread(clock, 5000ms), Operations(operations)
{
}

TDTMModeThread::~TDTMModeThread() { Join(); }

void TDTMModeThread::Execute(std::stop_token stop)
{
    ReadTable();
    do {
        DTMStep();
    } while (WaitPeriod(stop));
}

void TDTMModeThread::ReadTable()
{
    LimitTemp = GapTemp = BottomTemp = CurrentTemp = 0;
    LowerBand = UpperBand = 0;
    ThrottledCoreClock = ThrottledMemoryClock = 0;
    common::IniFile ini = Operations.Settings();
    ini.WriteString("Active", "ActiveMode", "Fuzzy");
    FuzzyCoreMHz = ini.ReadInteger("Fuzzy", "GPUClock", 400);
    FuzzyMemoryMHz = ini.ReadInteger("Fuzzy", "MEMClock", 400);
    CoreHalfHeadroom =
        Narrow((int64_t{FuzzyCoreMHz} - int64_t{Operations.DefaultCoreClockMHz()}) / 2);
    MemoryHalfHeadroom =
        Narrow((int64_t{FuzzyMemoryMHz} - int64_t{Operations.DefaultMemoryClockMHz()}) / 2);
}

void TDTMModeThread::DTMStep()
{
    // One board operation: nothing else reaches the board between the reading and the action.
    BoardGuard guard(Operations.Hardware().Board);
    if (Operations.CloseRequested())
        return;
    const PanelState state = Operations.Model().Read();
    LimitTemp = state.DTM.Edits[1];
    GapTemp = state.DTM.Edits[2];
    BottomTemp = state.DTM.Edits[3];
    LowerBand = GapTemp - BottomTemp;
    UpperBand = LimitTemp - GapTemp;
    CurrentTemp = state.Main.GPUTemperature;
    if (!state.DTM.Enabled)
        return;
    if (state.DTM.ProtectiLed) {
        LimitTemp = state.DTM.Edits[0];
        if (CurrentTemp > LimitTemp) {
            Record(monitor::kEventProtect, "Saving mode");
            Operations.ApplySavingMode();
        }
        return;
    }
    if (!state.DTM.DTMiLed)
        return;
    if (CurrentTemp > LimitTemp) {
        Record(monitor::kEventDtm, "Default mode above the Limit");
        Operations.ApplyDefaultMode();
    } else if (GapTemp < CurrentTemp && CurrentTemp < LimitTemp) {
        Record(monitor::kEventDtm, "throttled, upper band");
        ApplyBand(FuzzyCoreMHz - CoreHalfHeadroom, CoreHalfHeadroom,
                  FuzzyMemoryMHz - MemoryHalfHeadroom, MemoryHalfHeadroom, UpperBand, GapTemp);
    } else if (BottomTemp < CurrentTemp && CurrentTemp < GapTemp) {
        Record(monitor::kEventDtm, "throttled, lower band");
        ApplyBand(FuzzyCoreMHz, CoreHalfHeadroom, FuzzyMemoryMHz, MemoryHalfHeadroom, LowerBand,
                  BottomTemp);
    } else if (CurrentTemp <= BottomTemp) {
        Record(monitor::kEventDtm, "fuzzy clocks back");
        Operations.ApplyFuzzyMode();
    }
}

void TDTMModeThread::Record(const char* kind, const std::string& action)
{
    if (action == LastThermalAction)
        return;
    LastThermalAction = action;
    monitor::RecordEvent(kind, action + " at " + std::to_string(CurrentTemp) + " C");
}

// The divisions come before the multiplications, truncating toward zero; the band conditions
// keep the band at least 2 wide.
void TDTMModeThread::ApplyBand(int32_t coreMHz, int32_t coreStep, int32_t memoryMHz,
                               int32_t memoryStep, int32_t band, int32_t from)
{
    const int64_t over = int64_t{CurrentTemp} - from;
    ThrottledCoreClock = (int64_t{coreMHz} - (coreStep / band) * over) * 1'000'000;
    ThrottledMemoryClock = (int64_t{memoryMHz} - (memoryStep / band) * over) * 1'000'000;
    constexpr int64_t Highest = std::numeric_limits<uint32_t>::max();
    // A pair outside 32 bits would reach the board wrapped: it is not tried at all.
    if (ThrottledCoreClock >= 0 && ThrottledCoreClock <= Highest && ThrottledMemoryClock >= 0 &&
        ThrottledMemoryClock <= Highest)
        Operations.ApplyThrottledClocks(static_cast<uint32_t>(ThrottledCoreClock),
                                        static_cast<uint32_t>(ThrottledMemoryClock));
    Operations.FuzzyStepStopped = false;
}
