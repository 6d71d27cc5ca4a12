// What the advanced utility's hardware classes share across the whole process: the bound GPU
// library (once for the clock functions, once for the I2C functions), the I2C bus variables, and
// the board lock that lets one board operation run at a time whichever thread asks.
#pragma once

#include "nvgpio.h"
#include "platform/forms/Dialogs.h"
#include "platform/os/Clock.h"
#include "platform/os/ModuleLoader.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Status of every call that goes to an entry point the library did not give us.
inline constexpr int32_t UnboundStatus = -1;
inline constexpr uint16_t UnboundI2CStatus = 0xFFFF;

// The clock entry points, in the order they are bound.
struct ClockEntryPoints {
    nvgpio::ClockInitFn nvuClockInit;
    nvgpio::ClockUnInitFn nvuClockUnInit;
    nvgpio::ClockGetCurrentFn nvuClockGetCurrent;
    nvgpio::Clock2DExistsFn nvuClock2DExists;
    nvgpio::Clock2DInternalTestExistsFn nvuClock2DInternalTestExists;
    nvgpio::ClockGet2DFn nvuClockGet2D;
    nvgpio::ClockSet2DFn nvuClockSet2D;
    nvgpio::ClockGet2DLimitsFn nvuClockGet2DLimits;
    nvgpio::Clock3DInternalTestExistsFn nvuClock3DInternalTestExists;
    nvgpio::ClockGet3DFn nvuClockGet3D;
    nvgpio::ClockSet3DFn nvuClockSet3D;
    nvgpio::ClockGet3DLimitsFn nvuClockGet3DLimits;
    nvgpio::FanSpeedVariableFn nvuFanSpeedVariable;
    nvgpio::FanGetSpeedFn nvuFanGetSpeed;
    nvgpio::FanSetSpeedFn nvuFanSetSpeed;
    nvgpio::ThermGetTemperatureFn nvuThermGetTemperature;
    nvgpio::DispGetCurrentScanlineFn nvuDispGetCurrentScanline;

    // Every call fails with UnboundStatus and writes nothing; no internal test.
    static ClockEntryPoints Unbound();
};

struct I2CEntryPoints {
    nvgpio::I2CInitFn nvuI2CInit;
    nvgpio::I2CAccess32Fn nvuI2CAccess32;
    nvgpio::GPIOAccess32Fn nvuGPIOAccess32;

    // Init gives 0 (failure), every access UnboundI2CStatus.
    static I2CEntryPoints Unbound();
};

// A library bound by the hardware objects of one kind. The module and entry points are those of
// the last construction; they stay valid while any object of that kind lives, and are dropped
// (back to the unbound stand-ins) when the last one goes.
template <typename EntryPoints>
struct LibraryBinding {
    std::unique_ptr<platform::Module> Module;
    EntryPoints Functions = EntryPoints::Unbound();
    int Users = 0;

    void Attach() { ++Users; }
    void Detach()
    {
        if (--Users == 0) {
            Functions = EntryPoints::Unbound();
            Module.reset();
        }
    }
};

// Looks `name` up in `module` into `slot`; false (and `slot` untouched) when it is missing.
template <typename Fn>
bool ResolveEntryPoint(const platform::Module& module, const char* name, Fn& slot)
{
    void* symbol = module.Symbol(name);
    if (symbol == nullptr)
        return false;
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

class BoardGuard;
class BoardSequence;

// What a holder of the board does with it: a read of the sensor may come between the steps of
// another thread's sequence (BoardSequence); anything else waits until the sequence has ended.
enum class BoardAccess { Change, Read };

class BoardState {
public:
    // The one the programs use.
    static BoardState& Process();

    BoardState() = default;
    BoardState(const BoardState&) = delete;
    BoardState& operator=(const BoardState&) = delete;

    // Shows `show` once the outermost guard of the calling thread is released, so no dialog
    // ever waits for the user (or for the user-interface thread) while the board is held.
    // Must be called with a guard held; messages keep their order.
    void Report(std::function<void()> show);
    void ReportMessage(platform::Dialogs& dialogs, std::string text);

    // Only while a guard is held.
    LibraryBinding<ClockEntryPoints> ClockLibrary;
    LibraryBinding<I2CEntryPoints> I2CLibrary;
    uint32_t BusHandle = 0;
    int32_t I2CPort = 1;

private:
    friend class BoardGuard;
    friend class BoardSequence;
    struct Waiter {
        uint64_t Ticket;
        BoardAccess Access;
        std::thread::id Thread;
    };
    void Acquire(BoardAccess access);
    void Release();
    void BeginSequence();
    void EndSequence();
    // The oldest waiter allowed to take the board now (waiters are served in order, so a
    // sequence's next step never overtakes a read that waits between its steps).
    uint64_t FirstEligibleTicket() const;

    std::mutex Mutex;
    std::condition_variable Changed;
    std::thread::id Holder;
    int Depth = 0;
    std::thread::id SequenceOwner;
    int SequenceDepth = 0;
    std::vector<Waiter> Waiting;
    uint64_t NextTicket = 0;
    std::vector<std::function<void()>> Pending;
};

// Holds the board for one operation or for a whole sequence of them (a mode operation, a search
// step): the hardware objects take it for each operation and a caller holding it already may
// nest freely on the same thread. While holding it, show messages through
// BoardState::ReportMessage so they keep their order with the hardware objects' messages.
class BoardGuard {
public:
    explicit BoardGuard(BoardState& board, BoardAccess access = BoardAccess::Change);
    ~BoardGuard();
    BoardGuard(const BoardGuard&) = delete;
    BoardGuard& operator=(const BoardGuard&) = delete;

private:
    BoardState& Board;
};

// Owns the board's sequence for a run of operations that give the board back between them (the
// tries of a search): other threads' reads come in between, their changes wait until the
// sequence ends. Taken like a change (after the operation under way), by a thread that holds no
// guard; nests on the same thread.
class BoardSequence {
public:
    explicit BoardSequence(BoardState& board);
    ~BoardSequence();
    BoardSequence(const BoardSequence&) = delete;
    BoardSequence& operator=(const BoardSequence&) = delete;

private:
    BoardState& Board;
};

// The services the hardware objects use. Debugger messages (the Windows debugger output) go to
// `Debugger`, standard error in the program.
struct HardwareServices {
    platform::ModuleLoader& Loader;
    platform::Dialogs& Dialogs;
    platform::Clock& Clock;
    std::ostream& Debugger = std::cerr;
    BoardState& Board = BoardState::Process();
    // Where the board library is loaded from; empty: the running executable's folder. Never the
    // working folder, which an autostart entry names.
    std::filesystem::path LibraryFolder = {};
    // Requested when the program closes: a wait for the I2C bus lock ends then.
    std::stop_token BusStop = {};
};

// A library of the program folder ("DX3DAPI.so"), and the board library the hardware objects load.
std::filesystem::path ProgramLibraryPath(const HardwareServices& services, std::string_view fileName);
std::filesystem::path BoardLibraryPath(const HardwareServices& services);
