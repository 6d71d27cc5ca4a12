// The statuses every backend of the library answers with; the simulated board's faults may
// inject any other value.
#pragma once

#include <cstdint>

namespace nvgpio::board {

enum Status : int32_t {
    kOk = 0,
    kFailed = 1,       // pair unstable, or no acknowledge on the bus
    kInvalid = 2,      // null pointer, clock out of range, unknown flag or command
    kUnsupported = 3,  // no internal test, no sensor, fixed fan
    kOutOfOrder = 4,   // trial end without a trial, bus byte out of order
    kNotReady = 5,     // bus not prepared or handle not open, library not initialised
    kNoBoard = 6,      // the state file cannot be used
};

}  // namespace nvgpio::board
