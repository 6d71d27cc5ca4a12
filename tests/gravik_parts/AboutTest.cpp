/*
 * Checks the about box built over a folder: its fixed layout and texts, the skin picture it loads
 * from that folder with fuchsia made transparent, and how it is shown without blocking and hidden
 * again. Each test gets a fresh temporary folder, which the fixture deletes with everything in it
 * afterwards. WriteSkin has to run before the box is constructed, because the first and last tests
 * read the icon's pixmap right after construction.
 */
#include "gravik/About.h"

#include "QtApp.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class AboutBoxTest : public testing::Test {
protected:
    AboutBoxTest()
    {
        // Runs before any widget in the fixture or the test body is constructed.
        QtApp();
        // mkdtemp replaces the six trailing X characters with a unique suffix and creates the
        // folder, so separate runs never share files.
        std::string pattern = (fs::temp_directory_path() / "gravik-about-XXXXXX").string();
        Folder = mkdtemp(pattern.data());
    }
    ~AboutBoxTest() override { fs::remove_all(Folder); }

    // A skin picture like the real one: fuchsia where the window is cut away (the bottom-left
    // corner among it), a coloured body elsewhere. Stored with other letter case on purpose.
    void WriteSkin()
    {
        fs::create_directory(Folder / "IMAGE");
        // The body rectangle covers x 150 to 649 and y 100 to 399, so (0, 467) stays fuchsia and
        // (300, 200) lies inside the body.
        QImage skin(699, 468, QImage::Format_RGB32);
        skin.fill(QColor(255, 0, 255));
        for (int y = 100; y < 400; ++y)
            for (int x = 150; x < 650; ++x)
                skin.setPixelColor(x, y, QColor(20, 90, 160));
        // ASSERT_TRUE in a void helper only returns from the helper, so a failed save lets the
        // test go on and fail later on the pixmap checks.
        ASSERT_TRUE(skin.save(QString::fromStdString((Folder / "IMAGE" / "Back.BMP").string()), "BMP"));
    }

    fs::path Folder;
};

}  // namespace

TEST_F(AboutBoxTest, LayoutTextsAndStretchedTransparentSkinPicture)
{
    WriteSkin();
    gravik::TAboutBox box(Folder);
    EXPECT_EQ(box.windowTitle(), "About");
    EXPECT_FALSE(box.isModal());
    EXPECT_EQ(box.size(), QSize(298, 213));
    EXPECT_EQ(box.Panel1->geometry(), QRect(8, 8, 281, 161));
    EXPECT_EQ(box.ProgramIcon->geometry(), QRect(8, 8, 89, 65));
    EXPECT_EQ(box.ProgramIcon->parentWidget(), box.Panel1);
    EXPECT_TRUE(box.ProgramIcon->hasScaledContents());
    EXPECT_EQ(box.ProductName->text(), "");
    EXPECT_EQ(box.ProductName->pos(), QPoint(112, 16));
    EXPECT_EQ(box.Version->text(), "Version : 2.0.0.0");
    EXPECT_EQ(box.Version->pos(), QPoint(112, 40));
    EXPECT_EQ(box.Copyright->pos(), QPoint(8, 80));
    EXPECT_EQ(box.Comments->text(), "Kelvorn");
    EXPECT_EQ(box.Comments->pos(), QPoint(8, 104));
    EXPECT_TRUE(box.Comments->wordWrap());
    EXPECT_EQ(box.OKButton->text(), "OK");
    // The button is centred in the 298-pixel width: (298 - 75) / 2 = 111.5, which is truncated to
    // 111.
    EXPECT_EQ(box.OKButton->geometry(), QRect(111, 180, 75, 25));
    EXPECT_TRUE(box.OKButton->isDefault());

    const QPixmap picture = box.ProgramIcon->pixmap();
    ASSERT_FALSE(picture.isNull());
    // The pixmap keeps the picture's own size; stretching it to the 89 by 65 label comes from the
    // scaled contents checked above.
    EXPECT_EQ(picture.size(), QSize(699, 468));
    // In ARGB32 every pixel carries an alpha value, so qAlpha reads 0 only where the pixmap holds
    // transparency.
    const QImage shown = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(shown.pixel(0, 467)), 0) << "fuchsia shows through";
    EXPECT_EQ(shown.pixelColor(300, 200), QColor(20, 90, 160));
}

TEST_F(AboutBoxTest, ShownWithoutBlockingCentredHiddenByOkAndShownAgain)
{
    WriteSkin();
    QWidget mainWindow;
    mainWindow.show();
    gravik::TAboutBox box(Folder);

    box.ShowAbout();  // returns at once: not modal
    // Waits until the window is really exposed, so that the screen and frame geometry used below
    // are final.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(mainWindow.isEnabled());
    const QPoint centre = box.screen()->availableGeometry().center();
    // A Manhattan distance of up to 2 allows for rounding when the frame and screen sizes give
    // half-pixel centres.
    EXPECT_LE((box.frameGeometry().center() - centre).manhattanLength(), 2);

    QTest::mouseClick(box.OKButton, Qt::LeftButton);
    EXPECT_FALSE(box.isVisible());

    box.ShowAbout();
    EXPECT_TRUE(box.isVisible());
    QTest::keyClick(&box, Qt::Key_Return);  // OK is the default button
    EXPECT_FALSE(box.isVisible());
}

TEST_F(AboutBoxTest, MissingSkinPictureLeavesTheIconEmpty)
{
    gravik::TAboutBox box(Folder);
    // No IMAGE folder exists here, so the box must be built and shown with an empty pixmap.
    EXPECT_TRUE(box.ProgramIcon->pixmap().isNull());
    box.ShowAbout();
    EXPECT_TRUE(box.isVisible());
    box.OKButtonClick();
    EXPECT_FALSE(box.isVisible());
}
