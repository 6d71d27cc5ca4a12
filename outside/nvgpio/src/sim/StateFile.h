// The board's state file: every access reads, changes and writes it back under an advisory lock,
// so processes sharing the board see one consistent state.
#pragma once

#include "Board.h"

#include <functional>
#include <string>

namespace nvgpio::board {

// NVGPIO_STATE, else $XDG_STATE_HOME/nvgpio/state.ini, else ~/.local/state/nvgpio/state.ini.
std::string StatePath();

// Milliseconds since the epoch; NVGPIO_NOW_MS fixes "now" so tests steer the thermal model. A
// value that is not a whole number from 0 to kLatestMs is refused (said once) and the system
// clock is used.
int64_t NowMs();
// Microseconds since the epoch, fixed to NVGPIO_NOW_MS as well when that is set.
int64_t NowUs();

struct StateAccess {
    // Start from the board's fresh state whatever the file holds: how an unusable state is repaired.
    bool StartFresh = false;
    // When given, why the state file could not be used.
    std::string* Problem = nullptr;
};

// Runs change on the state with the temperature brought to now, and writes the state back when
// it differs afterwards; then runs committed, still under the lock. False when the state file
// cannot be locked, read or written, is not a regular file, or holds a value out of its range.
bool WithState(const std::string& path, const BoardDescription& board,
               const std::function<void(BoardState&)>& change,
               const std::function<void()>& committed = {}, StateAccess access = {});

}  // namespace nvgpio::board
