#include "Boardstate.h"

namespace {

// Stand-ins for entry points we could not bind: they fail and leave the outputs alone.
int32_t UnboundInit(int32_t) { return UnboundStatus; }
int32_t UnboundNoArgs() { return UnboundStatus; }
int32_t UnboundNoInternalTest() { return 0; }
int32_t UnboundPair(uint32_t*, uint32_t*) { return UnboundStatus; }
int32_t UnboundSetPair(uint32_t, uint32_t, int32_t) { return UnboundStatus; }
int32_t UnboundLimits(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*)
{
    return UnboundStatus;
}
int32_t UnboundOutValue(uint32_t*) { return UnboundStatus; }
int32_t UnboundInValue(uint32_t) { return UnboundStatus; }
int32_t UnboundTemperature(int32_t*) { return UnboundStatus; }
uint16_t UnboundI2CInit(uint16_t) { return 0; }
uint16_t UnboundI2CAccess(uint32_t*, uint16_t, uint16_t*, uint16_t) { return UnboundI2CStatus; }
int32_t UnboundGPIOAccess(uint32_t*, uint32_t, uint32_t*, uint32_t) { return UnboundStatus; }

}  // namespace

ClockEntryPoints ClockEntryPoints::Unbound()
{
    return {
        .nvuClockInit = &UnboundInit,
        .nvuClockUnInit = &UnboundNoArgs,
        .nvuClockGetCurrent = &UnboundPair,
        .nvuClock2DExists = &UnboundNoArgs,
        .nvuClock2DInternalTestExists = &UnboundNoInternalTest,
        .nvuClockGet2D = &UnboundPair,
        .nvuClockSet2D = &UnboundSetPair,
        .nvuClockGet2DLimits = &UnboundLimits,
        .nvuClock3DInternalTestExists = &UnboundNoInternalTest,
        .nvuClockGet3D = &UnboundPair,
        .nvuClockSet3D = &UnboundSetPair,
        .nvuClockGet3DLimits = &UnboundLimits,
        .nvuFanSpeedVariable = &UnboundNoArgs,
        .nvuFanGetSpeed = &UnboundOutValue,
        .nvuFanSetSpeed = &UnboundInValue,
        .nvuThermGetTemperature = &UnboundTemperature,
        .nvuDispGetCurrentScanline = &UnboundOutValue,
    };
}

I2CEntryPoints I2CEntryPoints::Unbound()
{
    return {
        .nvuI2CInit = &UnboundI2CInit,
        .nvuI2CAccess32 = &UnboundI2CAccess,
        .nvuGPIOAccess32 = &UnboundGPIOAccess,
    };
}

BoardState& BoardState::Process()
{
    static BoardState board;
    return board;
}

void BoardState::Report(std::function<void()> show) { Pending.push_back(std::move(show)); }

void BoardState::ReportMessage(platform::Dialogs& dialogs, std::string text)
{
    Report([&dialogs, text = std::move(text)] { dialogs.ShowMessage(text); });
}

BoardGuard::BoardGuard(BoardState& board) : Board(board)
{
    Board.Mutex.lock();
    ++Board.Depth;
}

BoardGuard::~BoardGuard()
{
    std::vector<std::function<void()>> pending;
    if (--Board.Depth == 0)
        pending.swap(Board.Pending);
    Board.Mutex.unlock();
    for (auto& show : pending)
        show();
}
