// The hashing thread of the stability check: every frame handed over comes back, in order,
// with the hash of exactly the pixels it was given.
#include "fur/FrameHasher.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fur::FrameHash;
using fur::FrameHasher;

std::vector<std::uint32_t> Frame(std::uint32_t seed)
{
    std::vector<std::uint32_t> pixels(400 * 300);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = seed * 2654435761u + std::uint32_t(i);
    return pixels;
}

TEST(FrameHasherTest, EveryFrameComesBackInOrderWithItsOwnHash)
{
    FrameHasher hasher(2);
    std::vector<FrameHasher::Hashed> expected, got;
    for (std::uint64_t tag = 0; tag < 40; ++tag) {
        std::vector<std::uint32_t> pixels = hasher.Buffer();
        pixels = Frame(std::uint32_t(tag % 7));
        expected.push_back({tag, FrameHash(pixels)});
        hasher.Submit(tag, std::move(pixels));
        for (const auto& hashed : hasher.Collect(false))
            got.push_back(hashed);
    }
    for (const auto& hashed : hasher.Collect(true))
        got.push_back(hashed);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(hasher.Collect(true).empty()) << "nothing is handed out twice";
}

TEST(FrameHasherTest, OneChangedPixelAlwaysChangesTheHash)
{
    const std::vector<std::uint32_t> reference = Frame(3);
    const std::uint64_t hash = FrameHash(reference);
    struct Change {
        std::size_t Pixel;
        std::uint32_t Flip;
    };
    for (const Change& c : {Change{0, 1u}, Change{60'200, 0x100u}, Change{119'999, 0x80000000u},
                            Change{42, 0xFFFFFFFFu}}) {
        std::vector<std::uint32_t> pixels = reference;
        pixels[c.Pixel] ^= c.Flip;
        EXPECT_NE(FrameHash(pixels), hash) << c.Pixel;
    }
    std::vector<std::uint32_t> swapped = reference;
    std::swap(swapped[10], swapped[11]);
    EXPECT_NE(FrameHash(swapped), hash) << "two pixels trading places";
}

}  // namespace
