#include "platform/render/DdsReader.h"

#include "support/DdsWriter.h"

#include <gtest/gtest.h>

using namespace platform::render;
using doubles::DdsHeader;
using doubles::DdsLayout;

namespace {

TEST(DdsReader, ReadsArgbLevelsAsStored)
{
    auto file = doubles::ArgbDds(4, 2, 2, [](std::uint32_t level, std::uint32_t i) {
        return 0x80102030u + level * 0x100000u + i;
    });
    DdsImage image;
    ASSERT_EQ(ReadDds(file, &image), S_OK);
    EXPECT_EQ(image.SourceFormat, D3DFMT_A8R8G8B8);
    ASSERT_EQ(image.Levels.size(), 2u);
    EXPECT_EQ(image.Levels[0].Width, 4u);
    EXPECT_EQ(image.Levels[0].Height, 2u);
    EXPECT_EQ(image.Levels[0].Pixels[5], 0x80102035u);
    EXPECT_EQ(image.Levels[1].Width, 2u);
    EXPECT_EQ(image.Levels[1].Height, 1u);
    EXPECT_EQ(image.Levels[1].Pixels[1], 0x80202031u);
}

TEST(DdsReader, ConvertsOtherUncompressedLayoutsToArgb)
{
    struct Case {
        const char* Name;
        DdsLayout Spec;
        std::vector<std::uint8_t> Pixel;
        std::uint32_t Expected;
    };
    const Case cases[] = {
        {"X8R8G8B8", {1, 1, 1, 0x40, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}}, {0x33, 0x22, 0x11, 0x00},
         0xFF112233u},
        {"R5G6B5", {1, 1, 1, 0x40, 0, 16, {0xF800, 0x7E0, 0x1F, 0}}, {0x1F, 0xF8}, 0xFFFF00FFu},
        {"A4R4G4B4", {1, 1, 1, 0x41, 0, 16, {0xF00, 0xF0, 0xF, 0xF000}}, {0x00, 0x8F},
         0x88FF0000u},
        {"R8G8B8", {1, 1, 1, 0x40, 0, 24, {0xFF0000, 0xFF00, 0xFF, 0}}, {0x01, 0x02, 0x03},
         0xFF030201u},
        {"L8", {1, 1, 1, 0x20000, 0, 8, {0xFF, 0, 0, 0}}, {0x7F}, 0xFF7F7F7Fu},
    };
    for (const Case& c : cases) {
        auto file = DdsHeader(c.Spec);
        file.insert(file.end(), c.Pixel.begin(), c.Pixel.end());
        DdsImage image;
        ASSERT_EQ(ReadDds(file, &image), S_OK) << c.Name;
        EXPECT_EQ(image.Levels[0].Pixels[0], c.Expected) << c.Name;
    }
}

TEST(DdsReader, RejectsUntrustworthyFiles)
{
    auto valid = doubles::ArgbDds(4, 4, 1, [](auto, auto) { return 0u; });
    auto with = [](auto change) {
        DdsLayout layout;
        change(layout);
        auto file = DdsHeader(layout);
        file.resize(file.size() + 4 * 4 * 4);
        return file;
    };
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> File;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"truncated header", {valid.begin(), valid.begin() + 60}},
        {"truncated pixels", {valid.begin(), valid.end() - 1}},
        {"wrong magic", [&] { auto f = valid; f[0] = 'X'; return f; }()},
        {"wrong header size", [&] { auto f = valid; f[4] = 100; return f; }()},
        {"zero width", with([](DdsLayout& s) { s.Width = 0; })},
        {"oversized", with([](DdsLayout& s) { s.Width = s.Height = 0x40000000; })},
        {"compressed", with([](DdsLayout& s) { s.PixelFlags = 0x4; s.FourCC = 0x31545844; })},
        {"odd bit count", with([](DdsLayout& s) { s.Bits = 7; })},
        {"huge bit count", with([](DdsLayout& s) { s.Bits = 0xFFFFFFF8; })},
        {"no kind", with([](DdsLayout& s) { s.PixelFlags = 0; })},
    };
    for (const Case& c : cases) {
        DdsImage image;
        EXPECT_EQ(ReadDds(c.File, &image), D3DXERR_INVALIDDATA) << c.Name;
        EXPECT_TRUE(image.Levels.empty()) << c.Name;
    }
}

TEST(DdsReader, ALyingMipCountKeepsOnlyTheLevelsPresent)
{
    auto file = doubles::ArgbDds(4, 4, 1, [](auto, auto) { return 0xFFFFFFFFu; });
    file[4 + 28] = 200;  // claims 200 levels
    DdsImage image;
    ASSERT_EQ(ReadDds(file, &image), S_OK);
    EXPECT_EQ(image.Levels.size(), 1u);
}

TEST(DdsReader, TriangleFilterHalvesWithMirroredEdges)
{
    ImageLevel flat{2, 2, {0x80FF4020u, 0x80FF4020u, 0x80FF4020u, 0x80FF4020u}};
    EXPECT_EQ(DownsampleTriangle(flat).Pixels, std::vector<std::uint32_t>{0x80FF4020u});

    // One row of 0, 0, 255, 255 in blue: each output mixes its neighbours 1:3:3:1.
    ImageLevel ramp{4, 1, {0, 0, 0xFF, 0xFF}};
    ImageLevel half = DownsampleTriangle(ramp);
    ASSERT_EQ(half.Width, 2u);
    ASSERT_EQ(half.Height, 1u);
    EXPECT_EQ(half.Pixels[0] & 0xFF, 32u);   // (0+0+0+255)/8
    EXPECT_EQ(half.Pixels[1] & 0xFF, 223u);  // (0+3*255+3*255+255)/8 with the mirrored edge
}

}  // namespace
