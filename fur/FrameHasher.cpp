#include "FrameHasher.h"

namespace fur {

std::uint64_t FrameHash(const std::vector<std::uint32_t>& pixels)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint32_t pixel : pixels) {
        hash ^= pixel;
        hash *= 1099511628211ull;
    }
    return hash;
}

FrameHasher::FrameHasher(std::size_t waitingLimit)
    : WaitingLimit(waitingLimit == 0 ? 1 : waitingLimit), Worker([this] { Work(); })
{
}

FrameHasher::~FrameHasher()
{
    {
        std::lock_guard lock(Lock);
        Stopping = true;
    }
    Changed.notify_all();
    Worker.join();
}

std::vector<std::uint32_t> FrameHasher::Buffer()
{
    std::lock_guard lock(Lock);
    if (Spare.empty())
        return {};
    std::vector<std::uint32_t> buffer = std::move(Spare.back());
    Spare.pop_back();
    return buffer;
}

void FrameHasher::Submit(std::uint64_t tag, std::vector<std::uint32_t> pixels)
{
    std::unique_lock lock(Lock);
    Changed.wait(lock, [&] { return Waiting.size() < WaitingLimit; });
    Waiting.emplace_back(tag, std::move(pixels));
    lock.unlock();
    Changed.notify_all();
}

std::vector<FrameHasher::Hashed> FrameHasher::Collect(bool everything)
{
    std::unique_lock lock(Lock);
    if (everything)
        Changed.wait(lock, [&] { return Waiting.empty() && Busy == 0; });
    return std::exchange(Done, {});
}

void FrameHasher::Work()
{
    std::unique_lock lock(Lock);
    for (;;) {
        Changed.wait(lock, [&] { return Stopping || !Waiting.empty(); });
        if (Waiting.empty())
            return;
        auto [tag, pixels] = std::move(Waiting.front());
        Waiting.pop_front();
        ++Busy;
        lock.unlock();
        Changed.notify_all();
        const std::uint64_t hash = FrameHash(pixels);
        lock.lock();
        --Busy;
        Done.push_back({tag, hash});
        Spare.push_back(std::move(pixels));
        Changed.notify_all();
    }
}

}  // namespace fur
