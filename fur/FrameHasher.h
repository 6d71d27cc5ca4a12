// Hashes frames on a thread of its own, so the thread that draws never waits for a hash. Frames
// go in with a tag and come out, tag and hash, in the order they went in.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fur {

// FNV-1a taking a whole pixel per step: each step is a one-to-one map of the state, so a frame
// that differs from its reference in a single pixel always hashes differently.
std::uint64_t FrameHash(const std::vector<std::uint32_t>& pixels);

class FrameHasher {
public:
    struct Hashed {
        std::uint64_t Tag = 0;
        std::uint64_t Hash = 0;
        bool operator==(const Hashed&) const = default;
    };

    // At most `waitingLimit` frames wait for the thread; a further Submit blocks, so memory stays
    // bounded when hashing falls behind drawing.
    explicit FrameHasher(std::size_t waitingLimit = 4);
    ~FrameHasher();
    FrameHasher(const FrameHasher&) = delete;
    FrameHasher& operator=(const FrameHasher&) = delete;

    // A buffer for the next frame's pixels: one the thread has finished with when there is one.
    std::vector<std::uint32_t> Buffer();
    void Submit(std::uint64_t tag, std::vector<std::uint32_t> pixels);
    // The frames hashed since the last call; with `everything`, waits until every frame submitted
    // so far is hashed.
    std::vector<Hashed> Collect(bool everything);

private:
    void Work();

    const std::size_t WaitingLimit;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::pair<std::uint64_t, std::vector<std::uint32_t>>> Waiting;
    std::vector<Hashed> Done;
    std::vector<std::vector<std::uint32_t>> Spare;
    std::size_t Busy = 0;  // frames taken by the thread and not yet in Done
    bool Stopping = false;
    std::thread Worker;
};

}  // namespace fur
