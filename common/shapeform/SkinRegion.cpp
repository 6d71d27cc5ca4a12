#include "SkinRegion.h"

#include <algorithm>
#include <vector>

namespace {

std::uint8_t Low(int channel, int tolerance) { return std::max(0, channel - tolerance); }
std::uint8_t High(int channel, int tolerance) { return std::min(255, channel + tolerance); }

// The rectangles collected since the last merge. QRegion keeps its own bounding rectangle.
class RectangleBlock {
public:
    void Append(const QRect& rect)
    {
        if (Rects.size() == Rects.capacity())
            Rects.reserve(Rects.capacity() + SkinRegionBlockStep);
        Rects.push_back(rect);
    }

    int Count() const { return static_cast<int>(Rects.size()); }

    // Merges the block into `region` by union (or makes it the region) and starts anew.
    void MergeInto(std::optional<QRegion>& region)
    {
        QRegion batch;
        // Runs are sorted by row, then column, never overlap nor touch within a row: the form
        // setRects asks for, and far cheaper than one union per rectangle.
        if (!Rects.empty())
            batch.setRects(Rects.data(), Count());
        region = region ? region->united(batch) : batch;
        Rects.clear();
    }

private:
    std::vector<QRect> Rects;
};

}  // namespace

SkinColorWindow SkinColorWindow::From(QColor transparentColor, int tolerance)
{
    const int t = tolerance & 0xFF;  // only the low byte counts
    const int r = transparentColor.red(), g = transparentColor.green(), b = transparentColor.blue();
    if (tolerance == 0)
        return {std::uint8_t(r), std::uint8_t(r), std::uint8_t(g),
                std::uint8_t(g), std::uint8_t(b), std::uint8_t(b)};
    return {Low(r, t), High(r, t), Low(g, t), High(g, t), Low(b, t), High(b, t)};
}

namespace {

// Appends each row's runs of visible pixels; `transparent(pixel)` tells the key colour.
template <class Transparent>
std::optional<QRegion> CollectRuns(const QImage& pixels, Transparent transparent, int batchSize)
{
    const int width = pixels.width();
    std::optional<QRegion> region;
    RectangleBlock block;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        int x = 0;
        while (x < width) {
            const int start = x;
            while (x < width && !transparent(row[x]))
                ++x;
            if (x > start) {
                block.Append(QRect(start, y, x - start, 1));
                if (block.Count() == batchSize)
                    block.MergeInto(region);
            }
            ++x;  // past the pixel that ended the run
        }
    }
    block.MergeInto(region);
    return region;
}

}  // namespace

std::optional<QRegion> BuildSkinRegion(const QImage& picture, QColor transparentColor,
                                       int tolerance, int batchSize)
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return std::nullopt;
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    const SkinColorWindow window = SkinColorWindow::From(transparentColor, tolerance);
    // One key colour (the usual case): one comparison a pixel, a large part of a skinned start.
    if (window.LowRed == window.HighRed && window.LowGreen == window.HighGreen && window.LowBlue == window.HighBlue) {
        const QRgb key = qRgb(window.LowRed, window.LowGreen, window.LowBlue) & RGB_MASK;
        return CollectRuns(pixels, [key](QRgb pixel) { return (pixel & RGB_MASK) == key; }, batchSize);
    }
    return CollectRuns(
        pixels, [window](QRgb pixel) { return window.Contains(qRed(pixel), qGreen(pixel), qBlue(pixel)); },
        batchSize);
}
