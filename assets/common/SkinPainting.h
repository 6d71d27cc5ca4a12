// What the two utilities' picture generators share, so the skins look like one product: the
// theme's colours, the steel and engraving strokes, the colour-key cut-away and the BMP writer.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdint>
#include <cstdio>
#include <string>

namespace skin {

// Dark gunmetal body, brushed-steel bezels, aqua light (the displays' colour), amber press.
inline const QColor BodyLight(0x33, 0x39, 0x41), BodyDark(0x12, 0x15, 0x19);
inline const QColor SteelLight(0xB4, 0xBC, 0xC6), SteelDark(0x3A, 0x40, 0x48);
inline const QColor Aqua(0x00, 0xE5, 0xFF), AquaDim(0x1B, 0x6C, 0x78);
inline const QColor Amber(0xFF, 0xB0, 0x20);
inline const QColor LabelSteel(0xD5, 0xDD, 0xE5);
inline const QColor Engraving(0x8C, 0x99, 0xA6);

inline QFont LabelFont(int pixelSize, bool bold = true)
{
    QFont font("DejaVu Sans");
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

inline QPainterPath RoundRect(const QRectF& r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

inline void FillMetal(QPainter& p, const QPainterPath& path, QColor top, QColor bottom)
{
    const QRectF r = path.boundingRect();
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.fillPath(path, gradient);
}

// A bezel: steel lit from the top left, drawn along the path's edge.
inline void Bezel(QPainter& p, const QPainterPath& path, qreal width)
{
    const QRectF r = path.boundingRect();
    QLinearGradient steel(r.topLeft(), r.bottomRight());
    steel.setColorAt(0, SteelLight);
    steel.setColorAt(0.5, SteelDark);
    steel.setColorAt(1, QColor(0x7A, 0x82, 0x8C));
    p.save();
    p.setClipPath(path);
    p.strokePath(path, QPen(QBrush(steel), width * 2));
    p.restore();
    p.strokePath(path, QPen(QColor(0x06, 0x07, 0x09), 1));
}

inline void Engrave(QPainter& p, const QRectF& r, const QString& text, int size,
                    QColor color = Engraving, int flags = Qt::AlignCenter)
{
    p.setFont(LabelFont(size));
    p.setPen(QColor(0, 0, 0, 170));
    p.drawText(r.translated(0, 1), flags, text);
    p.setPen(color);
    p.drawText(r, flags, text);
}

// Anti-aliased drawing never leaves a fringe of the key colour: the cut-away is decided by the
// aliased outline alone, and no kept pixel may be exactly the key colour.
inline void CutAway(QImage& image, const QPainterPath& outline, QRgb key)
{
    QImage mask(image.size(), QImage::Format_RGB32);
    mask.fill(Qt::black);
    {
        QPainter p(&mask);
        p.fillPath(outline, Qt::white);
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const auto* keep = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qRed(keep[x]) == 0)
                row[x] = key;
            else if ((row[x] | 0xFF000000) == key)
                row[x] ^= 0x00010000;
        }
    }
}

// Pictures are stored top-down, 32 bits a pixel (the fourth byte 0xFF) with the pixels at an
// offset that keeps every row 4-byte aligned: the programs map such a file and paint straight
// from it, with no fresh memory for its pixels. Any reader of bitmaps reads it.
inline bool Save(const QImage& image, const std::string& folder, const std::string& name)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    constexpr std::uint32_t pixelsAt = 64;  // headers (54 bytes), then zeros
    const std::uint32_t rowBytes = static_cast<std::uint32_t>(rgb.width()) * 4;
    const std::uint32_t pixelBytes = rowBytes * static_cast<std::uint32_t>(rgb.height());
    std::string file(pixelsAt, '\0');
    const auto put = [&file](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, pixelsAt + pixelBytes, 4);
    put(10, pixelsAt, 4);
    put(14, 40, 4);                                                   // BITMAPINFOHEADER
    put(18, static_cast<std::uint32_t>(rgb.width()), 4);
    put(22, static_cast<std::uint32_t>(-rgb.height()), 4);           // negative: top-down
    put(26, 1, 2);
    put(28, 32, 2);
    put(34, pixelBytes, 4);
    put(38, static_cast<std::uint32_t>(rgb.dotsPerMeterX()), 4);
    put(42, static_cast<std::uint32_t>(rgb.dotsPerMeterY()), 4);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb pixel = rgb.pixel(x, y);
            file.append({static_cast<char>(qBlue(pixel)), static_cast<char>(qGreen(pixel)),
                         static_cast<char>(qRed(pixel)), '\xFF'});
        }
    }
    const std::string path = folder + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    const bool written = out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (out == nullptr || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace skin
