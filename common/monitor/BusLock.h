// The lock every program of the suite takes around one I2C transaction on the board's bus, so a
// transaction of one process never interleaves with another's (threads of one process serialise
// on it too: each acquisition opens the lock file afresh).
#pragma once

#include "platform/os/Clock.h"

#include <chrono>
#include <filesystem>
#include <stop_token>

namespace monitor {

// $XDG_RUNTIME_DIR/gravik-i2c.lock, else /tmp/gravik-i2c-<uid>.lock.
std::filesystem::path BusLockPath();

// Longest wait for the bus: one Monitor period. A holder that keeps it longer (a program stopped
// with Ctrl-Z in the middle of a transaction) costs a failed reading, not a window that hangs.
inline constexpr std::chrono::milliseconds kBusWaitLimit{1000};

struct BusWait {
    std::stop_token Stop = {};  // the wait ends at once when a stop is requested
    std::chrono::milliseconds Limit = kBusWaitLimit;
    // The clock the limit is measured on (null: the system's steady clock). The pauses between
    // tries are short real ones, so a lock taken only briefly elsewhere is had at once.
    platform::Clock* Clock = nullptr;
};

class BusLock {
public:
    // Waits for the lock, at most `wait.Limit` and not past a stop request. A lock file that
    // cannot be opened (a foreign file in its place, no space) leaves the transaction unguarded,
    // as it was before the lock existed: better a reading than a board that can no longer be
    // reached.
    explicit BusLock(BusWait wait = {}, const std::filesystem::path& path = BusLockPath());
    ~BusLock();
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;
    bool Held() const { return Fd >= 0; }
    // The wait ended without the lock (its time was up or a stop was requested): the
    // transaction must not run and counts as failed.
    bool GaveUp() const { return GivenUp; }

private:
    int Fd = -1;
    bool GivenUp = false;
};

}  // namespace monitor
