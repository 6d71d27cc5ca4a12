// Button pictures on mouse move, press and release, the skin's mouse move, and dragging.
#include "GravikFixture.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <functional>
#include <map>

namespace gravik_test {
namespace {

using F = TGPUInfoForm;

// The caption is added beside the skin's controls: none of them moves, none lies under it.
void ExpectCaptionCoversNoControl(QWidget& window, const std::function<void()>& addCaption)
{
    std::map<QWidget*, QRect> before;
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        before[child] = child->geometry();
    addCaption();
    auto* caption = window.findChild<QLabel*>("SimulatedCaption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "SIMULATED BOARD");
    EXPECT_TRUE(window.rect().contains(caption->geometry()));
    for (const auto& [child, geometry] : before) {
        EXPECT_EQ(child->geometry(), geometry) << child->objectName().toStdString();
        if (geometry != window.rect()) {  // the skin itself lies under everything
            EXPECT_FALSE(geometry.intersects(caption->geometry())) << child->objectName().toStdString();
        }
    }
}

using Pictures = std::map<std::string, std::string>;  // button → picture file

// A mouse move as the window system delivers it (QTest moves the real cursor instead).
void MoveMouse(QWidget* widget, QPoint pos, Qt::MouseButtons held = Qt::NoButton)
{
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, held, {});
    QApplication::sendEvent(widget, &move);
}

// Keeps the real pointer out of the test: windows shown and hidden by a click (the about box, the
// busy cursor) make the X server and Qt send moves for wherever the pointer rests, which would
// change pictures the test does not expect. The test's own moves are sent, never spontaneous.
class RealPointerMoves final : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        return event->spontaneous() && event->type() == QEvent::MouseMove;
    }
};

class PicturesTest : public GravikFormTest {
protected:
    void SetUp() override
    {
        Gpu.SetStableUpTo(MHz(437), MHz(387));
        QApplication::instance()->installEventFilter(&realPointerMoves_);
        CreateAndShow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
        Dialogs.Clear();
        ResetPictures();
    }
    // The buttons whose picture was loaded since ResetPictures.
    Pictures Changed()
    {
        Pictures changed;
        for (const auto& [button, name] : Buttons())
            if (PictureOf(button) != "sentinel")
                changed[name] = PictureOf(button);
        return changed;
    }
    QWidget* Widget(ButtonField button) { return Form().*button; }

private:
    RealPointerMoves realPointerMoves_;
};

struct ButtonCase {
    ButtonField Button;
    const char* Name;
    Pictures OnMove;
    const char* OnPress;    // nullptr: the picture stays
    const char* AfterRelease;  // the last picture after the click's work and the release
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.Name; }

class ButtonPictures : public PicturesTest, public testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonPictures, MovePressAndRelease)
{
    const ButtonCase& c = GetParam();
    QWidget* button = Widget(c.Button);
    const QPoint inside(3, 3);

    MoveMouse(button, inside);
    EXPECT_EQ(Changed(), c.OnMove);

    ResetPictures();
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    EXPECT_EQ(Changed(), (c.OnPress ? Pictures{{c.Name, c.OnPress}} : Pictures{}));

    ResetPictures();
    QTest::mouseRelease(button, Qt::LeftButton, {}, inside);
    Form().WaitForClockWork();
    QApplication::processEvents();
    EXPECT_EQ(Changed(), (c.AfterRelease ? Pictures{{c.Name, c.AfterRelease}} : Pictures{}));
    EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Gravik, ButtonPictures,
    testing::Values(
        ButtonCase{&F::CloseImg, "CloseImg",
                   {{"CloseImg", "exit-2.bmp"}, {"SaveFileImg", "save-1.bmp"},
                    {"OpenFileImg", "open-1.bmp"}},
                   "exit-3.bmp", "exit-1.bmp"},
        ButtonCase{&F::SaveFileImg, "SaveFileImg",
                   {{"SaveFileImg", "save-2.bmp"}, {"CloseImg", "exit-1.bmp"},
                    {"OpenFileImg", "open-1.bmp"}},
                   "save-3.bmp", "save-1.bmp"},
        ButtonCase{&F::OpenFileImg, "OpenFileImg",
                   {{"OpenFileImg", "open-2.bmp"}, {"CloseImg", "exit-1.bmp"},
                    {"SaveFileImg", "save-1.bmp"}},
                   "open-3.bmp", "open-1.bmp"},
        // The search's own "Auto-1.bmp" comes before the release: the pressed picture stays.
        ButtonCase{&F::AutoImg, "AutoImg",
                   {{"AutoImg", "auto-2.bmp"}, {"TestImg", "test-1.bmp"},
                    {"DefaultImg", "default-1.bmp"}},
                   "auto-3.bmp", "auto-3.bmp"},
        ButtonCase{&F::TestImg, "TestImg",
                   {{"TestImg", "test-2.bmp"}, {"AutoImg", "auto-1.bmp"},
                    {"DefaultImg", "default-1.bmp"}},
                   "test-3.bmp", "test-1.bmp"},
        ButtonCase{&F::DefaultImg, "DefaultImg",
                   {{"DefaultImg", "default-2.bmp"}, {"AutoImg", "auto-1.bmp"},
                    {"TestImg", "test-1.bmp"}},
                   "default-3.bmp", "default-1.bmp"},
        ButtonCase{&F::NvClkAddImg, "NvClkAddImg",
                   {{"NvClkAddImg", "gleftb_2.bmp"}, {"NvClkdelImg", "grightb_1.bmp"}},
                   "gleftb_3.bmp", "gleftb_1.bmp"},
        // Released, the lowering button keeps the picture under the mouse.
        ButtonCase{&F::NvClkdelImg, "NvClkdelImg",
                   {{"NvClkdelImg", "grightb_2.bmp"}, {"NvClkAddImg", "gleftb_1.bmp"}},
                   "grightb_3.bmp", "grightb_2.bmp"},
        ButtonCase{&F::MClkAddImg, "MClkAddImg",
                   {{"MClkAddImg", "mleftb_2.bmp"}, {"MClkdelImg", "mrightb_1.bmp"}},
                   "mleftb_3.bmp", "mleftb_1.bmp"},
        ButtonCase{&F::MClkdelImg, "MClkdelImg",
                   {{"MClkdelImg", "mrightb_2.bmp"}, {"MClkAddImg", "mleftb_1.bmp"}},
                   "mrightb_3.bmp", "mrightb_1.bmp"},
        // No release picture; the click turns the registration on and shows "set-1.bmp".
        ButtonCase{&F::BootImg, "BootImg", {{"BootImg", "set-4.bmp"}}, "set-3.bmp", "set-1.bmp"},
        ButtonCase{&F::Test3DImg, "Test3DImg", {{"Test3DImg", "3drun-2.bmp"}}, "3drun-3.bmp",
                   "3drun-1.bmp"},
        ButtonCase{&F::AdvenImg, "AdvenImg", {{"AdvenImg", "advan-2.bmp"}}, nullptr, nullptr},
        ButtonCase{&F::AboutImg, "AboutImg", {{"AboutImg", "about-2.bmp"}}, "about-3.bmp",
                   nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

const Pictures NormalPictures{
    {"CloseImg", "exit-1.bmp"},     {"TestImg", "test-1.bmp"},
    {"AutoImg", "auto-1.bmp"},      {"DefaultImg", "default-1.bmp"},
    {"SaveFileImg", "save-1.bmp"},  {"OpenFileImg", "open-1.bmp"},
    {"Test3DImg", "3drun-1.bmp"},   {"AdvenImg", "advan-1.bmp"},
    {"AboutImg", "about-1.bmp"},    {"NvClkdelImg", "grightb_1.bmp"},
    {"NvClkAddImg", "gleftb_1.bmp"}, {"MClkAddImg", "mleftb_1.bmp"},
    {"MClkdelImg", "mrightb_1.bmp"},
};

TEST_F(PicturesTest, SkinMouseMoveLoadsEveryNormalPicture)
{
    MoveMouse(Form().ShapeImage, QPoint(20, 20));
    Pictures expected = NormalPictures;
    expected["BootImg"] = "set-2.bmp";
    EXPECT_EQ(Changed(), expected);

    // With the registration on, the start-up button's normal picture is "set-1.bmp".
    Form().BootImgClick();
    ResetPictures();
    MoveMouse(Form().ShapeImage, QPoint(21, 20));
    expected["BootImg"] = "set-1.bmp";
    EXPECT_EQ(Changed(), expected);
    EXPECT_TRUE(Dialogs.Calls().empty());
}

// A missing picture is reported once per run; the handler goes on with the other pictures.
TEST_F(PicturesTest, MissingPictureIsReportedOnceAndTheHandlerGoesOn)
{
    std::filesystem::remove(Folder.path() / "Image" / "save-1.bmp");

    MoveMouse(Form().CloseImg, QPoint(3, 3));
    EXPECT_EQ(Changed(), (Pictures{{"CloseImg", "exit-2.bmp"}, {"OpenFileImg", "open-1.bmp"}}));

    ResetPictures();
    MoveMouse(Form().ShapeImage, QPoint(20, 20));
    Pictures expected = NormalPictures;
    expected.erase("SaveFileImg");
    expected["BootImg"] = "set-2.bmp";
    EXPECT_EQ(Changed(), expected);

    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("save-1.bmp"), std::string::npos) << errors[0];
}

TEST_F(PicturesTest, DraggingWithTheLeftButtonMovesTheWindow)
{
    const QPoint start = Form().pos();
    QTest::mousePress(Form().ShapeImage, Qt::LeftButton, {}, QPoint(100, 100));
    MoveMouse(Form().ShapeImage, QPoint(130, 120), Qt::LeftButton);
    EXPECT_EQ(Form().pos(), start + QPoint(30, 20));
    // The cursor keeps its place on the skin while the window follows it.
    MoveMouse(Form().ShapeImage, QPoint(95, 110), Qt::LeftButton);
    EXPECT_EQ(Form().pos(), start + QPoint(25, 30));
    QTest::mouseRelease(Form().ShapeImage, Qt::LeftButton, {}, QPoint(95, 110));
    EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(PicturesTest, DraggingWithTheRightButtonDoesNotMoveTheWindow)
{
    const QPoint start = Form().pos();
    QTest::mousePress(Form().ShapeImage, Qt::RightButton, {}, QPoint(100, 100));
    MoveMouse(Form().ShapeImage, QPoint(130, 120), Qt::RightButton);
    QTest::mouseRelease(Form().ShapeImage, Qt::RightButton, {}, QPoint(130, 120));
    EXPECT_EQ(Form().pos(), start);
    // The move still restores the normal pictures.
    EXPECT_EQ(Changed().size(), 14u);
}

TEST_F(PicturesTest, ASimulatedBoardIsSaidInTheTitleAndACaptionThatMovesNoControl)
{
    ASSERT_TRUE(Create());
    EXPECT_EQ(Form().windowTitle(), "Gravik");
    ExpectCaptionCoversNoControl(Form(), [&] { Form().ShowSimulatedBoard(); });
    EXPECT_EQ(Form().windowTitle(), "Gravik - Simulated board");
}

}  // namespace
}  // namespace gravik_test
