// The window in-process: frames come one after the other while it is shown, and none is drawn
// once its surface is gone or it is closed, whatever events are still queued then.
#include "PointSpritesWindow.h"
#include "SanitizedChildren.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QOpenGLContext>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void SendLateEvents(QWindow& window)
{
    QExposeEvent expose(QRegion(0, 0, 640, 480));
    QCoreApplication::sendEvent(&window, &expose);
    QEvent update(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window, &update);
    QCoreApplication::postEvent(&window, new QEvent(QEvent::UpdateRequest));
    QCoreApplication::processEvents();
}

class PointSpritesWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        testing_x::KeepGlDriverLoaded();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // A safety net against a hung test, not a measured time.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.FramesDrawn() > 3; }, 60000));
    }

    pointsprites::PointSpritesWindow window{256};
};

TEST_F(PointSpritesWindowTest, DrawsNothingAfterTheWindowManagersClose)
{
    window.close();  // as the platform handles the window manager's close
    const auto frames = window.FramesDrawn();
    SendLateEvents(window);
    EXPECT_EQ(window.FramesDrawn(), frames);
}

// Under load a late expose can find a surface that no longer takes the context while none is
// current; drawing then would reach OpenGL without a context.
TEST_F(PointSpritesWindowTest, DrawsNothingWhileItsSurfaceCannotTakeTheContext)
{
    window.setSurfaceType(QSurface::RasterSurface);  // makeCurrent on it fails from now on
    if (QOpenGLContext* current = QOpenGLContext::currentContext())
        current->doneCurrent();
    const auto frames = window.FramesDrawn();
    SendLateEvents(window);
    EXPECT_EQ(window.FramesDrawn(), frames);

    window.setSurfaceType(QSurface::OpenGLSurface);
    SendLateEvents(window);
    EXPECT_GT(window.FramesDrawn(), frames) << "and draws again once it can";
}

}  // namespace
