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

// Longest wait for a bus that another program holds and keeps taking again (a fuzzy search, a
// logger at a short interval); one whose holder is stopped (Ctrl-Z in the middle of a transaction)
// is not waited for at all. Either costs a failed reading, never a window that hangs.
inline constexpr std::chrono::milliseconds kBusWaitLimit{5000};

struct BusWait {
    std::stop_token Stop = {};  // the wait ends at once when a stop is requested
    std::chrono::milliseconds Limit = kBusWaitLimit;
    // The clock the limit is measured on (null: the system's steady clock). The pauses between
    // tries are short real ones, so a lock taken only briefly elsewhere is had at once.
    platform::Clock* Clock = nullptr;
};

class BusLock {
public:
    // Waits for the lock, at most `wait.Limit`, not past a stop request and not while the process
    // holding it is stopped. A lock file that
    // cannot be opened (a foreign file in its place, no space) leaves the transaction unguarded,
    // as it was before the lock existed: better a reading than a board that can no longer be
    // reached.
    explicit BusLock(BusWait wait = {}, const std::filesystem::path& path = BusLockPath());
    ~BusLock();
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;
    bool Held() const { return Fd >= 0; }
    // The wait ended without the lock (its time was up, a stop was requested, or the holder is
    // stopped): the transaction must not run and counts as failed.
    bool GaveUp() const { return GivenUp; }

private:
    int Fd = -1;
    bool GivenUp = false;
};

}  // namespace monitor
