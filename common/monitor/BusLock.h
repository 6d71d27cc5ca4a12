// The lock every program of the suite takes around one I2C transaction on the board's bus, so a
// transaction of one process never interleaves with another's (threads of one process serialise
// on it too: each acquisition opens the lock file afresh).
#pragma once

#include <filesystem>

namespace monitor {

// $XDG_RUNTIME_DIR/gravik-i2c.lock, else /tmp/gravik-i2c-<uid>.lock.
std::filesystem::path BusLockPath();

class BusLock {
public:
    // Waits for the lock. A lock file that cannot be opened (a foreign file in its place, no
    // space) leaves the transaction unguarded, as it was before the lock existed: better a
    // reading than a board that can no longer be reached.
    explicit BusLock(const std::filesystem::path& path = BusLockPath());
    ~BusLock();
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;
    bool Held() const { return Fd >= 0; }

private:
    int Fd = -1;
};

}  // namespace monitor
