#include "common/shapeform/SkinRegion.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

const QColor Fuchsia(255, 0, 255);
constexpr QRgb F = 0xFFFF00FF;  // fuchsia
constexpr QRgb O = 0xFF336699;  // an opaque skin colour

QImage Picture(int width, int height, const std::vector<QRgb>& pixels)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, pixels[y * width + x]);
    return picture;
}

QRegion FromRects(const std::vector<QRect>& rects)
{
    QRegion region;
    for (const QRect& r : rects)
        region += r;
    return region;
}

bool SameArea(const QRegion& a, const QRegion& b) { return (a ^ b).isEmpty(); }

// Every pixel is in the region exactly when it is not transparent.
void ExpectCoversVisiblePixels(const QRegion& region, const QImage& picture, const SkinColorWindow& window)
{
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            ASSERT_EQ(region.contains(QPoint(x, y)), !window.Contains(qRed(p), qGreen(p), qBlue(p)))
                << "pixel " << x << "," << y;
        }
}

struct RegionCase {
    std::string Name;
    int Width, Height;
    std::vector<QRgb> Pixels;
    int Tolerance;
    std::vector<QRect> Expected;  // (x, y, width, height)
};

class SkinRegionCases : public testing::TestWithParam<RegionCase> {};

TEST_P(SkinRegionCases, GivesOneRectanglePerRunOfVisiblePixels)
{
    const RegionCase& c = GetParam();
    const std::optional<QRegion> region = BuildSkinRegion(Picture(c.Width, c.Height, c.Pixels), Fuchsia, c.Tolerance);
    ASSERT_TRUE(region.has_value());
    EXPECT_TRUE(SameArea(*region, FromRects(c.Expected)));
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SkinRegionCases,
    testing::Values(
        RegionCase{"OpaqueFuchsiaOpaque", 3, 1, {O, F, O}, 0, {QRect(0, 0, 1, 1), QRect(2, 0, 1, 1)}},
        RegionCase{"RowEndingOpaqueReachesWidth", 4, 1, {F, F, O, O}, 0, {QRect(2, 0, 2, 1)}},
        RegionCase{"PureFuchsiaIsEmpty", 2, 2, {F, F, F, F}, 0, {}},
        RegionCase{"NoFuchsiaIsFullRectangle", 3, 2, {O, O, O, O, O, O}, 0, {QRect(0, 0, 3, 2)}},
        RegionCase{"NearFuchsiaStaysAtToleranceZero", 1, 1, {qRgb(250, 0, 250)}, 0, {QRect(0, 0, 1, 1)}},
        RegionCase{"NearFuchsiaCutAtToleranceFive", 1, 1, {qRgb(250, 0, 250)}, 5, {}},
        RegionCase{"JustOutsideToleranceFiveStays", 1, 1, {qRgb(249, 0, 255)}, 5, {QRect(0, 0, 1, 1)}},
        RegionCase{"WindowClampedAtChannelBounds", 2, 1, {qRgb(255, 5, 255), qRgb(255, 6, 255)}, 5,
                   {QRect(1, 0, 1, 1)}},
        // Only the low byte of the tolerance counts: 261 acts as 5, 256 as an exact match.
        RegionCase{"ToleranceLowByte261", 1, 1, {qRgb(250, 0, 250)}, 261, {}},
        RegionCase{"ToleranceLowByte256", 1, 1, {qRgb(250, 0, 250)}, 256, {QRect(0, 0, 1, 1)}},
        RegionCase{"RunsOnSeveralRows", 3, 2, {O, O, F, F, O, O}, 0, {QRect(0, 0, 2, 1), QRect(1, 1, 2, 1)}}),
    [](const auto& info) { return info.param.Name; });

TEST(SkinRegion, EmptyPictureGivesNoRegion)
{
    EXPECT_FALSE(BuildSkinRegion(QImage(), Fuchsia, 0).has_value());
}

TEST(SkinRegion, ColourWindowFollowsTransparentColourAndTolerance)
{
    const SkinColorWindow exact = SkinColorWindow::From(Fuchsia, 0);
    EXPECT_TRUE(exact.Contains(255, 0, 255));
    EXPECT_FALSE(exact.Contains(254, 0, 255));
    const SkinColorWindow wide = SkinColorWindow::From(QColor(10, 128, 250), 20);
    EXPECT_EQ(wide.LowRed, 0);
    EXPECT_EQ(wide.HighRed, 30);
    EXPECT_EQ(wide.LowGreen, 108);
    EXPECT_EQ(wide.HighGreen, 148);
    EXPECT_EQ(wide.LowBlue, 230);
    EXPECT_EQ(wide.HighBlue, 255);
}

// Vertical stripes give one run per stripe and row: far more than one batch.
QImage StripedPicture(int width, int height, int stripe)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, ((x / stripe + y / 7) % 2) ? F : O);
    return picture;
}

TEST(SkinRegion, BatchedBuildEqualsBuildInOnePiece)
{
    // 40 runs per row: 4,000 runs end exactly on a batch (the last block is empty), 4,040 do not.
    for (const int height : {100, 101}) {
        SCOPED_TRACE(height);
        const QImage picture = StripedPicture(80, height, 1);
        const std::optional<QRegion> batched = BuildSkinRegion(picture, Fuchsia, 0);
        const std::optional<QRegion> onePiece = BuildSkinRegion(picture, Fuchsia, 0, INT_MAX);
        ASSERT_TRUE(batched && onePiece);
        EXPECT_TRUE(SameArea(*batched, *onePiece));
        ExpectCoversVisiblePixels(*batched, picture, SkinColorWindow::From(Fuchsia, 0));
    }
}

TEST(SkinRegion, SmallBatchesOverWideRunsCoverTheVisiblePixels)
{
    const QImage picture = StripedPicture(97, 53, 3);
    for (const int batch : {1, 2, 7, 100}) {
        SCOPED_TRACE(batch);
        const std::optional<QRegion> region = BuildSkinRegion(picture, Fuchsia, 0, batch);
        ASSERT_TRUE(region.has_value());
        ExpectCoversVisiblePixels(*region, picture, SkinColorWindow::From(Fuchsia, 0));
    }
}

TEST(SkinRegion, ReadsPicturesOfOtherFormats)
{
    QImage picture(3, 1, QImage::Format_RGB888);
    picture.setPixel(0, 0, O);
    picture.setPixel(1, 0, F);
    picture.setPixel(2, 0, O);
    const std::optional<QRegion> region = BuildSkinRegion(picture, Fuchsia, 0);
    ASSERT_TRUE(region.has_value());
    EXPECT_TRUE(SameArea(*region, FromRects({QRect(0, 0, 1, 1), QRect(2, 0, 1, 1)})));
}

}  // namespace
