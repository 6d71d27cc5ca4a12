// The board's I2C bus, byte by byte. Transactions belong to the process that opened the bus; the
// two digital potentiometers behind it keep their codes in the shared board state.
#pragma once

#include "Board.h"

#include <cstdint>
#include <map>

namespace nvgpio::board {

inline constexpr uint16_t kI2COpen = 1, kI2CClose = 2, kI2CWrite = 3, kI2CRead = 4;
inline constexpr uint16_t kI2CStart = 0x01, kI2CStop = 0x02, kI2CAck = 0x04;
inline constexpr uint16_t kI2CPort0 = 0x80, kI2CPort2 = 0x40;
inline constexpr uint8_t kCoreRegulatorAddress = 0x30, kMemoryRegulatorAddress = 0x9C;

class I2CBus {
public:
    void Prepare() { Ready = true; }
    int32_t Access(const BoardDescription& board, BoardState& state, uint32_t* busHandle,
                   uint16_t command, uint16_t* data, uint16_t flags);

private:
    enum class Phase {
        Idle,           // bus open, no transaction
        AwaitRegister,  // write address acknowledged
        WriteData,      // register pointer set; data or a repeated start follow
        ReadData,       // read address acknowledged
        ReadDone,       // master ended the read without acknowledge; only start or stop follow
        Halted,         // a byte failed; only start or stop follow
    };
    struct Transaction {
        Phase Step = Phase::Idle;
        uint16_t Port = 0;
        int Device = -1;  // 0 core, 1 memory
        int Pointer = 0;
    };

    int32_t Write(const BoardDescription& board, BoardState& state, Transaction& t, uint8_t byte, uint16_t flags);
    int32_t Read(BoardState& state, Transaction& t, uint16_t* data, uint16_t flags);
    int32_t Address(const BoardDescription& board, const BoardState& state, Transaction& t, uint8_t byte, uint16_t port);

    bool Ready = false;
    uint32_t NextHandle = 1;
    std::map<uint32_t, Transaction> Open;
};

}  // namespace nvgpio::board
