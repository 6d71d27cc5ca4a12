// The quick reader of plain bitmaps makes exactly the image Qt's reader makes, and leaves every
// other layout, and every cut or lying file, to Qt's reader.
#include "platform/forms/BitmapFile.h"

#include "platform_os/TempFolder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

QImage QtReads(const std::string& bytes)
{
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer, "bmp");
    return reader.read();
}

void Put32(std::string& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void Put16(std::string& out, std::size_t at, std::uint16_t value)
{
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>(value >> 8);
}

// A bitmap whose every pixel differs from its neighbours, rows padded to four bytes; 32-bit
// pixels carry `fourth` in their fourth byte, and the pixels start at `pixelsAt`.
std::string Bitmap(int width, int height, int bits = 24, char fourth = '\xFF', int pixelsAt = 54)
{
    const int rows = height < 0 ? -height : height;
    const int bytes = bits / 8;
    const int stride = (width * bytes + 3) / 4 * 4;
    std::string out(static_cast<std::size_t>(pixelsAt) + static_cast<std::size_t>(stride) * rows, '\0');
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<std::uint32_t>(out.size()));
    Put32(out, 10, static_cast<std::uint32_t>(pixelsAt));
    Put32(out, 14, 40);
    Put32(out, 18, static_cast<std::uint32_t>(width));
    Put32(out, 22, static_cast<std::uint32_t>(height));
    Put16(out, 26, 1);
    Put16(out, 28, static_cast<std::uint16_t>(bits));
    Put32(out, 38, 2835);
    Put32(out, 42, 3780);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bytes; ++c)
                out[pixelsAt + y * stride + x * bytes + c] = c == 3 ? fourth : static_cast<char>(x * 7 + y * 13 + c * 101);
    return out;
}

std::optional<QImage> ReadFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::optional<QImage> image = platform::ReadPlainBitmap(fd);
    ::close(fd);
    return image;
}

std::string FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The file-reading form, on the same bytes written to a file.
std::optional<QImage> ReadFromFile(const std::string& bytes)
{
    testing_support::TempFolder folder;
    return ReadFile(folder.Write("picture.bmp", bytes));
}

void ExpectSameAsQt(const std::string& bytes, const std::string& what)
{
    const std::optional<QImage> read = ReadFromFile(bytes);
    ASSERT_TRUE(read.has_value()) << what;
    EXPECT_TRUE(*read == QtReads(bytes)) << what;
    const std::optional<QImage> quick = platform::DecodePlainBitmap(bytes);
    const QImage qt = QtReads(bytes);
    ASSERT_TRUE(quick.has_value()) << what;
    ASSERT_FALSE(qt.isNull()) << what;
    EXPECT_EQ(quick->format(), qt.format()) << what;
    EXPECT_EQ(quick->size(), qt.size()) << what;
    EXPECT_TRUE(*quick == qt) << what;
    EXPECT_EQ(quick->dotsPerMeterX(), qt.dotsPerMeterX()) << what;
    EXPECT_EQ(quick->dotsPerMeterY(), qt.dotsPerMeterY()) << what;
}

TEST(BitmapFile, EverySkinPictureReadsAsQtReadsIt)
{
    int pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(GVK_DIST_DIR) / "Image")) {
        ExpectSameAsQt(FileBytes(entry.path()), entry.path().filename().string());
        ++pictures;
    }
    EXPECT_GT(pictures, 50);
}

TEST(BitmapFile, RowPaddingAndTopDownRowsReadAsQtReadsThem)
{
    for (const int width : {1, 2, 3, 4, 5})
        ExpectSameAsQt(Bitmap(width, 3), "width " + std::to_string(width));
    ExpectSameAsQt(Bitmap(5, -3), "top-down rows");
}

// Whether the image's pixels lie in a mapping of a file named `name`.
bool PixelsInFileMapping(const QImage& image, const std::string& name)
{
    const auto at = reinterpret_cast<std::uintptr_t>(image.constBits());
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream fields(line);
        fields >> std::hex >> from >> dash >> to;
        if (at >= from && at < to)
            return line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
    }
    return false;
}

TEST(BitmapFile, ThirtyTwoBitPicturesReadAsQtReadsThemAndTopDownOnesArePaintedFromTheFile)
{
    const struct {
        const char* What;
        std::string Bytes;
        bool Mapped;
    } cases[] = {
        {"top-down, rows aligned", Bitmap(5, -3, 32, '\xFF', 64), true},
        {"top-down, pixels at 54", Bitmap(5, -3, 32, '\xFF', 54), false},
        {"bottom-up", Bitmap(5, 3, 32, '\xFF', 64), false},
        {"fourth byte not 0xFF", Bitmap(5, -3, 32, '\x00', 64), false},
    };
    for (const auto& c : cases) {
        ExpectSameAsQt(c.Bytes, c.What);
        testing_support::TempFolder folder;
        const std::filesystem::path file = folder.Write("mapped.bmp", c.Bytes);
        const std::optional<QImage> image = ReadFile(file);
        ASSERT_TRUE(image.has_value()) << c.What;
        EXPECT_EQ(PixelsInFileMapping(*image, "mapped.bmp"), c.Mapped) << c.What;
        // Drawing on the picture leaves the file alone.
        QImage drawn = *image;
        drawn.setPixel(0, 0, qRgb(1, 2, 3));
        EXPECT_EQ(drawn.pixel(0, 0), qRgb(1, 2, 3)) << c.What;
        EXPECT_EQ(FileBytes(file), c.Bytes) << c.What;
    }
}

TEST(BitmapFile, OtherLayoutsAndBrokenFilesAreLeftToQt)
{
    const std::string good = Bitmap(4, 4);
    const auto changed = [&](auto edit) {
        std::string bytes = good;
        edit(bytes);
        return bytes;
    };
    const struct {
        const char* What;
        std::string Bytes;
    } cases[] = {
        {"empty", ""},
        {"not a bitmap", std::string(100, 'x')},
        {"cut short", good.substr(0, good.size() - 1)},
        {"16 bits a pixel", changed([](std::string& b) { Put16(b, 28, 16); })},
        {"32 bits a pixel, rows missing", changed([](std::string& b) { Put16(b, 28, 32); })},
        {"8 bits a pixel", changed([](std::string& b) { Put16(b, 28, 8); })},
        {"run-length coded", changed([](std::string& b) { Put32(b, 30, 1); })},
        {"two planes", changed([](std::string& b) { Put16(b, 26, 2); })},
        {"old 12-byte header", changed([](std::string& b) { Put32(b, 14, 12); })},
        {"no width", changed([](std::string& b) { Put32(b, 18, 0); })},
        {"negative width", changed([](std::string& b) { Put32(b, 18, 0xFFFFFFFF); })},
        {"lowest height", changed([](std::string& b) { Put32(b, 22, 0x80000000); })},
        {"height claims more rows than the file holds", changed([](std::string& b) { Put32(b, 22, 30000); })},
        {"pixels past the end", changed([](std::string& b) { Put32(b, 10, 0xFFFFFFF0); })},
        {"pixels inside the header", changed([](std::string& b) { Put32(b, 10, 20); })},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(platform::DecodePlainBitmap(c.Bytes).has_value()) << c.What;
        EXPECT_FALSE(ReadFromFile(c.Bytes).has_value()) << c.What;
    }
}

}  // namespace
