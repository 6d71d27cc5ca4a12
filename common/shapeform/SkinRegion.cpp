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

std::optional<QRegion> BuildSkinRegion(const QImage& picture, QColor transparentColor,
                                       int tolerance, int batchSize)
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return std::nullopt;
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    const SkinColorWindow window = SkinColorWindow::From(transparentColor, tolerance);
    const int width = pixels.width();

    std::optional<QRegion> region;
    RectangleBlock block;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        const auto transparent = [&](int x) {
            return window.Contains(qRed(row[x]), qGreen(row[x]), qBlue(row[x]));
        };
        int x = 0;
        while (x < width) {
            const int start = x;
            while (x < width && !transparent(x))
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
