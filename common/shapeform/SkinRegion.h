// The region of a skin picture: every pixel of the transparent colour is cut away, the rest is
// kept as one rectangle per horizontal run of visible pixels.
#pragma once

#include <QColor>
#include <QImage>
#include <QRegion>

#include <cstdint>
#include <optional>

// Rectangles are merged into the region in batches of this many, so that no single
// region-creation call grows without bound.
inline constexpr int SkinRegionBatch = 2000;
// The rectangle block grows in steps of this many rectangles.
inline constexpr int SkinRegionBlockStep = 100;

// Per-channel bounds (both included) of the colours that count as transparent.
struct SkinColorWindow {
    std::uint8_t LowRed, HighRed, LowGreen, HighGreen, LowBlue, HighBlue;

    static SkinColorWindow From(QColor transparentColor, int tolerance);
    bool Contains(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const
    {
        return red >= LowRed && red <= HighRed && green >= LowGreen && green <= HighGreen &&
               blue >= LowBlue && blue <= HighBlue;
    }
};

// Region of the picture's visible pixels in picture coordinates; none for an empty picture.
// A picture whose pixels are all transparent gives an empty region. `batchSize` is only changed
// by tests, to compare a batched build with a build in one piece.
std::optional<QRegion> BuildSkinRegion(const QImage& picture, QColor transparentColor,
                                       int tolerance, int batchSize = SkinRegionBatch);
