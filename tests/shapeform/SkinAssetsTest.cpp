// The generated skin and button pictures of the program folder, as the clock utility uses them.
#include "common/shapeform/SkinRegion.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// GVK_DIST_DIR is a build-time macro naming the program folder.
const std::string ImageFolder = std::string(GVK_DIST_DIR) + "/Image/";
const QColor Fuchsia(255, 0, 255);

struct Control {
    std::string Name;
    QRect Place;
    // Spellings may differ only in letter case and may name the same file twice, as "auto-1.bmp"
    // and "Auto-1.bmp" do.
    std::vector<std::string> Pictures;  // every file its mouse events load
};

// Places are given in skin coordinates. A control with no pictures is only checked for lying on
// the skin.
const std::vector<Control> Controls = {
    {"NvClk3DInteger", {546, 250, 63, 23}, {}},
    {"MClk3DInteger", {474, 376, 63, 25}, {}},
    {"CloseImg", {451, 209, 37, 36}, {"Exit-1.bmp", "Exit-2.bmp", "Exit-3.bmp"}},
    {"AutoImg", {274, 334, 67, 46}, {"auto-1.bmp", "Auto-1.bmp", "auto-2.bmp", "auto-3.bmp"}},
    {"TestImg", {316, 361, 57, 45}, {"test-1.bmp", "test-2.bmp", "test-3.bmp"}},
    {"DefaultImg", {371, 373, 40, 47}, {"default-1.bmp", "default-2.bmp", "default-3.bmp"}},
    {"NvClkAddImg", {517, 283, 64, 49}, {"GLeftB_1.bmp", "GLeftB_2.bmp", "GLeftB_3.bmp"}},
    {"NvClkdelImg", {579, 283, 62, 49}, {"GRightB_1.bmp", "GrightB_1.bmp", "GRightB_2.bmp", "GRightB_3.bmp"}},
    {"MClkAddImg", {442, 402, 67, 51}, {"MLeftB_1.bmp", "MLeftB_2.bmp", "MLeftB_3.bmp"}},
    {"MClkdelImg", {509, 402, 65, 51}, {"MRightB_1.bmp", "MRightB_2.bmp", "MRightB_3.bmp"}},
    {"SaveFileImg", {458, 260, 42, 41}, {"save-1.bmp", "save-2.bmp", "save-3.bmp"}},
    {"OpenFileImg", {407, 178, 34, 39}, {"open-1.bmp", "open-2.bmp", "open-3.bmp"}},
    {"BootImg", {356, 82, 45, 29}, {"set-1.bmp", "set-2.bmp", "set-3.bmp", "set-4.bmp"}},
    {"Test3DImg", {314, 134, 37, 36}, {"3drun-1.bmp", "3drun-2.bmp", "3drun-3.bmp"}},
    {"AdvenImg", {266, 277, 55, 52}, {"Advan-1.bmp", "advan-2.bmp"}},
    {"AboutImg", {196, 173, 37, 51}, {"About-1.bmp", "About-2.bmp", "About-3.bmp"}},
    {"WebImg", {125, 88, 34, 30}, {}},
};

// The folder holds each picture once; the program's spellings differ only in letter case.
std::string FileFor(const std::string& name)
{
    // The lowercased name is matched against each known stem, and the stem's spelling on disk
    // replaces the program's. For example, "GrightB_1.bmp" becomes "GRightB_1.bmp", and
    // "Auto-1.bmp" becomes "auto-1.bmp". A name that matches no stem is used as given.
    const QString wanted = QString::fromStdString(name).toLower();
    for (const char* entry : {"Exit", "auto", "test", "default", "GLeftB", "GRightB", "MLeftB", "MRightB",
                              "save", "open", "set", "3drun", "Advan", "About"}) {
        const QString stem = QString(entry).toLower();
        if (wanted.startsWith(stem))
            return ImageFolder + entry + name.substr(stem.size());
    }
    return ImageFolder + name;
}

int BitsPerPixel(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The first 30 bytes cover the "BM" signature and the bits-per-pixel field at offset 28 of a
    // BMP header. A shorter file, or one that is not a BMP, gives -1.
    const QByteArray header = file.read(30);
    if (header.size() < 30 || !header.startsWith("BM"))
        return -1;
    // The field is a little-endian 16-bit value, so the bytes 0x20, 0x00 give 32.
    return static_cast<unsigned char>(header[28]) | (static_cast<unsigned char>(header[29]) << 8);
}

TEST(SkinAssets, SkinIsA32BitPictureOfTheWindowsClientArea)
{
    const std::string path = ImageFolder + "back.bmp";
    EXPECT_EQ(BitsPerPixel(path), 32);
    const QImage skin(QString::fromStdString(path));
    ASSERT_FALSE(skin.isNull());
    // The skin must match the window's client area exactly: 699 by 468 pixels.
    EXPECT_EQ(skin.size(), QSize(699, 468));
}

// With tolerance 0 a pixel that is nearly fuchsia would stay as a pink fringe.
TEST(SkinAssets, CutAwayPixelsAreExactlyFuchsiaAndNoKeptPixelIsNearly)
{
    // Converting to RGB32 lets the low 24 bits of every pixel be compared with 0xFF00FF, whatever
    // format the file loads in.
    const QImage skin = QImage(QString::fromStdString(ImageFolder + "back.bmp")).convertToFormat(QImage::Format_RGB32);
    int cut = 0;
    for (int y = 0; y < skin.height(); ++y)
        for (int x = 0; x < skin.width(); ++x) {
            const QRgb p = skin.pixel(x, y);
            const bool exact = (p & 0xFFFFFF) == 0xFF00FF;
            cut += exact;
            // A pixel counts as near when red and blue are within 40 of 255 and green is at most
            // 40. Any such pixel that is not exactly fuchsia fails the test at once.
            const bool near = std::abs(qRed(p) - 255) <= 40 && qGreen(p) <= 40 && std::abs(qBlue(p) - 255) <= 40;
            ASSERT_FALSE(near && !exact) << "nearly fuchsia at " << x << "," << y;
        }
    // The cut-away area must be more than a tenth and less than four fifths of the skin, that is,
    // between 32713 and 261705 pixels.
    EXPECT_GT(cut, 699 * 468 / 10);
    EXPECT_LT(cut, 699 * 468 * 4 / 5);
}

TEST(SkinAssets, EveryControlLiesWhollyOnTheSkin)
{
    const QImage skin(QString::fromStdString(ImageFolder + "back.bmp"));
    const std::optional<QRegion> region = BuildSkinRegion(skin, Fuchsia, 0);
    ASSERT_TRUE(region.has_value());
    // Subtracting the kept region from a control's rectangle leaves nothing only when every pixel
    // under the control is kept.
    for (const Control& control : Controls)
        EXPECT_TRUE((QRegion(control.Place) - *region).isEmpty()) << control.Name;
}

TEST(SkinAssets, EveryButtonPictureHasItsButtonsSizeAndStatesLookDifferent)
{
    for (const Control& control : Controls) {
        std::vector<QImage> states;
        for (const std::string& name : control.Pictures) {
            const std::string path = FileFor(name);
            // Each button picture must be a 32-bit BMP of exactly its control's size.
            EXPECT_EQ(BitsPerPixel(path), 32) << name;
            const QImage picture(QString::fromStdString(path));
            ASSERT_FALSE(picture.isNull()) << name;
            EXPECT_EQ(picture.size(), control.Place.size()) << name;
            states.push_back(picture.convertToFormat(QImage::Format_RGB32));
        }
        for (size_t a = 0; a < states.size(); ++a)
            for (size_t b = a + 1; b < states.size(); ++b) {
                const bool sameFile = QString::fromStdString(control.Pictures[a])
                                          .compare(QString::fromStdString(control.Pictures[b]), Qt::CaseInsensitive) == 0;
                // Two states must be identical exactly when their names differ only in letter
                // case, since those names load the same file. All other pairs of states must look
                // different.
                EXPECT_EQ(states[a] == states[b], sameFile)
                    << control.Pictures[a] << " and " << control.Pictures[b];
            }
    }
}

}  // namespace
