#include "Boardstate.h"

#include "platform/os/Paths.h"

#include <stdexcept>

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

void BoardState::Acquire(BoardAccess access)
{
    std::unique_lock lock(Mutex);
    const std::thread::id me = std::this_thread::get_id();
    if (Holder == me) {
        ++Depth;
        return;
    }
    const uint64_t ticket = NextTicket++;
    Waiting.push_back({ticket, access, me});
    Changed.wait(lock, [&] { return Holder == std::thread::id{} && FirstEligibleTicket() == ticket; });
    std::erase_if(Waiting, [ticket](const Waiter& w) { return w.Ticket == ticket; });
    Holder = me;
    Depth = 1;
}

uint64_t BoardState::FirstEligibleTicket() const
{
    for (const Waiter& w : Waiting)
        if (w.Access == BoardAccess::Read || SequenceOwner == std::thread::id{} ||
            SequenceOwner == w.Thread)
            return w.Ticket;
    return UINT64_MAX;
}

void BoardState::Release()
{
    std::vector<std::function<void()>> pending;
    {
        std::lock_guard lock(Mutex);
        if (--Depth == 0) {
            Holder = std::thread::id{};
            pending.swap(Pending);
        }
    }
    Changed.notify_all();
    for (auto& show : pending)
        show();
}

void BoardState::BeginSequence()
{
    BoardGuard turn(*this);
    std::lock_guard lock(Mutex);
    const std::thread::id me = std::this_thread::get_id();
    if (SequenceOwner != std::thread::id{} && SequenceOwner != me)
        throw std::logic_error("a board sequence begun inside another thread's sequence");
    SequenceOwner = me;
    ++SequenceDepth;
}

void BoardState::EndSequence()
{
    {
        std::lock_guard lock(Mutex);
        if (--SequenceDepth == 0)
            SequenceOwner = std::thread::id{};
    }
    Changed.notify_all();
}

BoardGuard::BoardGuard(BoardState& board, BoardAccess access) : Board(board)
{
    Board.Acquire(access);
}

BoardGuard::~BoardGuard() { Board.Release(); }

BoardSequence::BoardSequence(BoardState& board) : Board(board) { Board.BeginSequence(); }

BoardSequence::~BoardSequence() { Board.EndSequence(); }

std::filesystem::path ProgramLibraryPath(const HardwareServices& services, std::string_view fileName)
{
    return platform::ResolvePath(fileName, services.LibraryFolder.empty() ? platform::ProgramFolder()
                                                                          : services.LibraryFolder);
}

std::filesystem::path BoardLibraryPath(const HardwareServices& services)
{
    return ProgramLibraryPath(services, "nvgpio.so");
}
