#include "platform/forms/ImageButton.h"
#include "platform/forms/PictureFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using platform::ImageButton;

// Records every event of a button as one word, in the order they arrive.
struct EventLog {
    explicit EventLog(ImageButton& button)
    {
        QObject::connect(&button, &ImageButton::MouseDown, [this](Qt::MouseButton b, Qt::MouseButtons, QPoint) {
            Events.push_back(b == Qt::LeftButton ? "down-left" : "down-other");
        });
        QObject::connect(&button, &ImageButton::MouseMove, [this](Qt::MouseButtons held, QPoint) {
            Events.push_back(held & Qt::LeftButton ? "move-held" : "move");
        });
        QObject::connect(&button, &ImageButton::Click, [this] { Events.push_back("click"); });
        QObject::connect(&button, &ImageButton::MouseUp, [this](Qt::MouseButton b, Qt::MouseButtons, QPoint) {
            Events.push_back(b == Qt::LeftButton ? "up-left" : "up-other");
        });
    }
    std::vector<std::string> Events;
};

class ImageButtonTest : public testing::Test {
protected:
    void SetUp() override
    {
        form.resize(200, 100);
        button.setGeometry(10, 10, 60, 40);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    QWidget form;
    ImageButton button{&form};
};

TEST_F(ImageButtonTest, LeftClickReportsPressThenClickThenRelease)
{
    EventLog log(button);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_EQ(log.Events, (std::vector<std::string>{"down-left", "click", "up-left"}));
}

// Every click counts, also the second of a double click: two quick presses on a clock button
// are two steps.
TEST_F(ImageButtonTest, DoubleClickIsTwoClicks)
{
    EventLog log(button);
    // Through the window, as the desktop delivers a double click.
    const QPoint at = button.mapTo(&form, QPoint(5, 5));
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, at);
    const auto clicks = std::count(log.Events.begin(), log.Events.end(), std::string("click"));
    EXPECT_EQ(clicks, 2) << testing::PrintToString(log.Events);
    EXPECT_EQ(log.Events.back(), "up-left");
}

TEST_F(ImageButtonTest, NoClickForReleaseOutsideOrOtherButton)
{
    EventLog log(button);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(100, 5));  // dragged off the button
    QTest::mousePress(&button, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&button, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(log.Events, (std::vector<std::string>{"down-left", "up-left", "down-other", "up-other"}));
}

TEST_F(ImageButtonTest, MovesAreReportedWithAndWithoutAHeldButton)
{
    EventLog log(button);
    // Through the window, delivered before the call returns: a move on the widget with no button
    // held only warps the X pointer, and its event may arrive after the check.
    QTest::mouseMove(form.windowHandle(), button.mapTo(&form, QPoint(3, 3)));
    QTest::mouseMove(form.windowHandle(), button.mapTo(&form, QPoint(8, 4)));
    ASSERT_FALSE(log.Events.empty());
    EXPECT_EQ(log.Events.back(), "move");
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(8, 4));
    QMouseEvent held(QEvent::MouseMove, QPointF(9, 5), button.mapToGlobal(QPointF(9, 5)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &held);
    EXPECT_EQ(log.Events.back(), "move-held");
}

TEST_F(ImageButtonTest, ShowsHandCursorCentredPictureAndHintAsToolTip)
{
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(button.alignment(), Qt::AlignCenter);
    button.SetHint("Test VGA Clock");
    EXPECT_EQ(button.toolTip(), "Test VGA Clock");
    EXPECT_EQ(button.Hint(), "Test VGA Clock");
    button.SetHint("Übertakten");  // hints arrive as UTF-8
    EXPECT_EQ(button.toolTip(), QString::fromUtf8("Übertakten"));
    button.SetHint("");
    EXPECT_TRUE(button.toolTip().isEmpty());
}

class PictureFolder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QDir(folder.path()).mkdir("Image"));
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path().toStdString());
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    void Write(const QString& name, QColor color)
    {
        QImage picture(4, 3, QImage::Format_RGB32);
        picture.fill(color);
        ASSERT_TRUE(picture.save(folder.path() + "/Image/" + name, "BMP"));
    }

    QTemporaryDir folder;
    std::filesystem::path previous;
};

TEST_F(PictureFolder, PictureIsReadFromDiskAtEveryLoadWhateverTheLetterCase)
{
    ImageButton button;
    Write("GRightB_1.bmp", Qt::red);
    button.LoadPicture(".\\Image\\GrightB_1.bmp");
    EXPECT_EQ(button.Picture().pixelColor(0, 0), QColor(Qt::red));
    Write("GRightB_1.bmp", Qt::green);  // no cache: the new file is seen
    button.LoadPicture(".\\IMage\\GRightB_1.bmp");
    EXPECT_EQ(button.Picture().pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(button.pixmap().size(), QSize(4, 3));
}

TEST_F(PictureFolder, MissingPictureRaisesAndKeepsTheOldOne)
{
    ImageButton button;
    Write("Exit-1.bmp", Qt::blue);
    button.LoadPicture(".\\Image\\Exit-1.bmp");
    int changes = 0;
    QObject::connect(&button, &ImageButton::PictureChanged, [&] { ++changes; });
    EXPECT_THROW(button.LoadPicture(".\\Image\\Exit-9.bmp"), platform::PictureFileError);
    EXPECT_EQ(button.Picture().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(changes, 0);
}

}  // namespace
