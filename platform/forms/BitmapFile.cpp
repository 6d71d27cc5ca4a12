#include "BitmapFile.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr std::size_t HeadersSize = FileHeaderSize + InfoHeaderSize;
constexpr std::int64_t LargestSide = 32767;

struct Layout {
    int Width = 0, Height = 0;
    int BytesPerPixel = 3;
    bool BottomUp = true;
    std::int64_t Stride = 0;
    std::int64_t PixelsAt = 0;
    std::int32_t DotsPerMeterX = 0, DotsPerMeterY = 0;
};

// The layout from the first HeadersSize bytes, when it is the plain one and the rows fit in a
// file of `fileSize` bytes.
std::optional<Layout> PlainLayout(std::string_view headers, std::int64_t fileSize)
{
    if (headers.size() < HeadersSize || headers.substr(0, 2) != "BM")
        return std::nullopt;
    const std::uint32_t pixelsAt = Little32(headers, 10);
    const std::uint32_t headerSize = Little32(headers, 14);
    const std::int64_t width = static_cast<std::int32_t>(Little32(headers, 18));
    const std::int64_t signedHeight = static_cast<std::int32_t>(Little32(headers, 22));
    // Rows run bottom-up unless the height is negative.
    const bool bottomUp = signedHeight > 0;
    const std::int64_t height = bottomUp ? signedHeight : -signedHeight;
    const int bitsPerPixel = Little16(headers, 28);
    if (headerSize < InfoHeaderSize || Little16(headers, 26) != 1 || (bitsPerPixel != 24 && bitsPerPixel != 32) ||
        Little32(headers, 30) != 0 || width < 1 || width > LargestSide || height < 1 || height > LargestSide)
        return std::nullopt;
    const int bytesPerPixel = bitsPerPixel / 8;
    const std::int64_t stride = (width * bytesPerPixel + 3) / 4 * 4;
    if (pixelsAt < FileHeaderSize + headerSize || fileSize - pixelsAt < stride * height)
        return std::nullopt;
    return Layout{static_cast<int>(width),
                  static_cast<int>(height),
                  bytesPerPixel,
                  bottomUp,
                  stride,
                  pixelsAt,
                  static_cast<std::int32_t>(Little32(headers, 38)),
                  static_cast<std::int32_t>(Little32(headers, 42))};
}

// An RGB32 image over `size` bytes of mapped memory from `memory`, its rows `bytesPerLine` apart
// from `pixels`; the memory is unmapped with the image's last copy. Over const pixels the image
// is read-only: its first write copies it.
template <typename Pixel>
QImage ImageOverMapping(void* memory, std::size_t size, Pixel* pixels, int width, int height,
                        qsizetype bytesPerLine)
{
    struct Mapping {
        void* Memory;
        std::size_t Size;
    };
    return QImage(
        pixels, width, height, bytesPerLine, QImage::Format_RGB32,
        [](void* info) {
            auto* m = static_cast<Mapping*>(info);
            ::munmap(m->Memory, m->Size);
            delete m;
        },
        new Mapping{memory, size});
}

// An RGB32 image whose memory is mapped in one go: fresh memory touched page by page costs a
// fault a page, which for a skin took as long as decoding it.
QImage PrefaultedImage(int width, int height)
{
    const qsizetype bytesPerLine = qsizetype{width} * 4;
    const std::size_t size = static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(height);
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED)
        return QImage(width, height, QImage::Format_RGB32);
    return ImageOverMapping(memory, size, static_cast<uchar*>(memory), width, height, bytesPerLine);
}

void SetResolution(QImage& image, const Layout& layout)
{
    if (layout.DotsPerMeterX > 0)
        image.setDotsPerMeterX(layout.DotsPerMeterX);
    if (layout.DotsPerMeterY > 0)
        image.setDotsPerMeterY(layout.DotsPerMeterY);
}

// `rowBytes(row)` gives the stored bytes of row `row` (in file order), or nothing.
template <class RowBytes>
std::optional<QImage> DecodeRows(const Layout& layout, RowBytes rowBytes)
{
    QImage image = PrefaultedImage(layout.Width, layout.Height);
    if (image.isNull())
        return std::nullopt;
    for (int row = 0; row < layout.Height; ++row) {
        const unsigned char* in = rowBytes(row);
        if (in == nullptr)
            return std::nullopt;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(layout.BottomUp ? layout.Height - 1 - row : row));
        for (int x = 0; x < layout.Width; ++x, in += layout.BytesPerPixel)
            out[x] = qRgb(in[2], in[1], in[0]);
    }
    SetResolution(image, layout);
    return image;
}

// A top-down file of 32 bits a pixel whose rows are RGB32 as they lie (fourth byte 0xFF, rows
// 4-byte aligned) is mapped, and the image painted straight from the file's pages: its pixels
// need no memory of their own. Writing to the image copies it first.
std::optional<QImage> MappedImage(int fd, const Layout& layout, std::int64_t fileSize)
{
    if (layout.BytesPerPixel != 4 || layout.BottomUp || layout.PixelsAt % 4 != 0)
        return std::nullopt;
    const auto size = static_cast<std::size_t>(fileSize);
    void* memory = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (memory == MAP_FAILED)
        return std::nullopt;
    const auto* pixels = static_cast<const uchar*>(memory) + layout.PixelsAt;
    const std::size_t pixelBytes = static_cast<std::size_t>(layout.Stride) * static_cast<std::size_t>(layout.Height);
    for (std::size_t at = 3; at < pixelBytes; at += 4) {
        if (pixels[at] != 0xFF) {
            ::munmap(memory, size);
            return std::nullopt;
        }
    }
    QImage image = ImageOverMapping(memory, size, pixels, layout.Width, layout.Height,
                                    static_cast<qsizetype>(layout.Stride));
    SetResolution(image, layout);
    return image;
}

bool ReadFully(int fd, char* into, std::size_t size, off_t at)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, into + done, size - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::optional<QImage> DecodePlainBitmap(std::string_view file)
{
    const std::optional<Layout> layout = PlainLayout(file, static_cast<std::int64_t>(file.size()));
    if (!layout)
        return std::nullopt;
    return DecodeRows(*layout, [&](int row) {
        return reinterpret_cast<const unsigned char*>(file.data() + layout->PixelsAt + row * layout->Stride);
    });
}

std::optional<QImage> ReadPlainBitmap(int fd)
{
    struct stat info {};
    std::string headers(HeadersSize, '\0');
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !ReadFully(fd, headers.data(), HeadersSize, 0))
        return std::nullopt;
    const std::optional<Layout> layout = PlainLayout(headers, info.st_size);
    if (!layout)
        return std::nullopt;
    if (std::optional<QImage> mapped = MappedImage(fd, *layout, info.st_size))
        return mapped;
    std::string row(static_cast<std::size_t>(layout->Stride), '\0');
    return DecodeRows(*layout, [&](int index) -> const unsigned char* {
        const off_t at = static_cast<off_t>(layout->PixelsAt + index * layout->Stride);
        return ReadFully(fd, row.data(), row.size(), at) ? reinterpret_cast<const unsigned char*>(row.data()) : nullptr;
    });
}

}  // namespace platform
