#include "BitmapFile.h"

#include <cstdint>

namespace platform {

namespace {

std::uint32_t Little32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint16_t Little16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

constexpr std::size_t FileHeaderSize = 14;
constexpr std::uint32_t InfoHeaderSize = 40;  // BITMAPINFOHEADER; later headers extend it
constexpr std::int64_t LargestSide = 32767;

}  // namespace

std::optional<QImage> DecodePlainBitmap(std::string_view file)
{
    if (file.size() < FileHeaderSize + InfoHeaderSize || file.substr(0, 2) != "BM")
        return std::nullopt;
    const std::uint32_t pixelsAt = Little32(file, 10);
    const std::uint32_t headerSize = Little32(file, 14);
    const std::int64_t width = static_cast<std::int32_t>(Little32(file, 18));
    const std::int64_t signedHeight = static_cast<std::int32_t>(Little32(file, 22));
    const std::uint16_t planes = Little16(file, 26);
    const std::uint16_t bitsPerPixel = Little16(file, 28);
    const std::uint32_t compression = Little32(file, 30);
    // Rows run bottom-up unless the height is negative.
    const bool bottomUp = signedHeight > 0;
    const std::int64_t height = bottomUp ? signedHeight : -signedHeight;
    if (headerSize < InfoHeaderSize || planes != 1 || bitsPerPixel != 24 || compression != 0 ||
        width < 1 || width > LargestSide || height < 1 || height > LargestSide)
        return std::nullopt;
    const std::int64_t stride = (width * 3 + 3) / 4 * 4;
    if (pixelsAt < FileHeaderSize + headerSize ||
        static_cast<std::int64_t>(file.size()) - pixelsAt < stride * height)
        return std::nullopt;

    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    for (std::int64_t row = 0; row < height; ++row) {
        const auto* in = reinterpret_cast<const unsigned char*>(file.data() + pixelsAt + row * stride);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(bottomUp ? height - 1 - row : row)));
        for (std::int64_t x = 0; x < width; ++x, in += 3)
            out[x] = qRgb(in[2], in[1], in[0]);
    }
    const auto dotsPerMeterX = static_cast<std::int32_t>(Little32(file, 38));
    const auto dotsPerMeterY = static_cast<std::int32_t>(Little32(file, 42));
    if (dotsPerMeterX > 0)
        image.setDotsPerMeterX(dotsPerMeterX);
    if (dotsPerMeterY > 0)
        image.setDotsPerMeterY(dotsPerMeterY);
    return image;
}

}  // namespace platform
