#include "I2CBus.h"

namespace nvgpio::board {

namespace {

constexpr uint16_t kKnownFlags = kI2CStart | kI2CStop | kI2CAck | kI2CPort0 | kI2CPort2;
constexpr uint16_t kPortBits = kI2CPort0 | kI2CPort2;

int DeviceAt(const BoardDescription& board, const BoardState& state, uint8_t writeAddress, uint16_t port)
{
    // Both potentiometers sit on port 2 only.
    if (port != kI2CPort2 || !RegulatorsPresent(board, state)) return -1;
    if (writeAddress == kCoreRegulatorAddress) return 0;
    if (writeAddress == kMemoryRegulatorAddress) return 1;
    return -1;
}

}  // namespace

int32_t I2CBus::Access(const BoardDescription& board, BoardState& state, uint32_t* busHandle,
                       uint16_t command, uint16_t* data, uint16_t flags)
{
    if (busHandle == nullptr || (flags & ~kKnownFlags) != 0 || (flags & kPortBits) == kPortBits)
        return kInvalid;
    if (command == kI2COpen) {
        if (!Ready) return kNotReady;
        uint32_t handle = NextHandle++;
        if (NextHandle == 0) NextHandle = 1;
        Open[handle] = Transaction{};
        *busHandle = handle;
        return kOk;
    }
    auto it = Open.find(*busHandle);
    if (it == Open.end()) return command >= kI2CClose && command <= kI2CRead ? kNotReady : kInvalid;
    switch (command) {
    case kI2CClose:
        Open.erase(it);
        return kOk;
    case kI2CWrite:
        if (data == nullptr) return kInvalid;
        return Write(board, state, it->second, static_cast<uint8_t>(*data & 0xFF), flags);
    case kI2CRead:
        if (data == nullptr) return kInvalid;
        return Read(state, it->second, data, flags);
    default:
        return kInvalid;
    }
}

int32_t I2CBus::Address(const BoardDescription& board, const BoardState& state, Transaction& t,
                        uint8_t byte, uint16_t port)
{
    t.Port = port;
    t.Pointer = 0;
    t.Device = DeviceAt(board, state, byte & 0xFE, port);
    if (t.Device < 0) {
        t.Step = Phase::Halted;
        return kFailed;  // nobody acknowledges
    }
    t.Step = (byte & 1) != 0 ? Phase::ReadData : Phase::AwaitRegister;
    return kOk;
}

int32_t I2CBus::Write(const BoardDescription& board, BoardState& state, Transaction& t, uint8_t byte,
                      uint16_t flags)
{
    uint16_t port = flags & kPortBits;
    int32_t status = kOk;
    if ((flags & kI2CStart) != 0) {
        status = Address(board, state, t, byte, port);
    } else if (port != t.Port || (t.Step != Phase::AwaitRegister && t.Step != Phase::WriteData)) {
        t.Step = Phase::Halted;
        status = kOutOfOrder;
    } else if (t.Step == Phase::AwaitRegister) {
        t.Pointer = byte;
        t.Step = Phase::WriteData;
        if (t.Pointer != 0) status = kFailed;  // the potentiometer has register 0x00 only
    } else if (t.Pointer == 0) {
        int code = byte & 0x3F;
        if (byte > 63 || code < (t.Device == 0 ? 11 : 12)) ++state.OutOfRangeCodes;
        (t.Device == 0 ? state.CoreCode : state.MemoryCode) = code;
        (t.Device == 0 ? state.CoreWrites : state.MemoryWrites).Add(code);
        ++t.Pointer;
    } else {
        status = kFailed;  // past the only register
    }
    if (status != kOk) t.Step = Phase::Halted;
    if ((flags & kI2CStop) != 0) t.Step = Phase::Idle;
    return status;
}

int32_t I2CBus::Read(BoardState& state, Transaction& t, uint16_t* data, uint16_t flags)
{
    uint16_t port = flags & kPortBits;
    if ((flags & kI2CStart) != 0 || port != t.Port || t.Step != Phase::ReadData) {
        t.Step = (flags & kI2CStop) != 0 ? Phase::Idle : Phase::Halted;
        return kOutOfOrder;
    }
    int value = t.Pointer == 0 ? (t.Device == 0 ? state.CoreCode : state.MemoryCode) : 0xFF;
    ++t.Pointer;
    *data = static_cast<uint16_t>((*data & 0xFF00) | value);
    if ((flags & kI2CAck) == 0) t.Step = Phase::ReadDone;
    if ((flags & kI2CStop) != 0) t.Step = Phase::Idle;
    return kOk;
}

}  // namespace nvgpio::board
