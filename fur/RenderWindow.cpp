/*
 * Builds the renderer's Qt window: a main window that carries the menus and, as its central
 * widget, a container around an OpenGL 3.3 core surface with no depth or stencil buffer. The
 * surface and the main window both send key presses through the shared accelerator helper first,
 * so shortcuts work whichever one has focus, and hand unused keys back to Qt. Menu actions,
 * closing, resizing, moving, minimizing and menus opening or closing are all forwarded to the
 * RenderApp. Each resize also restarts a single-shot timer whose timeout reports that a burst of
 * sizing has ended.
 */
#include "RenderWindow.h"

#include "RenderApp.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSurfaceFormat>

namespace fur {

namespace {

bool HandleAccelerator(RenderApp& app, QKeyEvent* event)
{
    // Of the modifiers, only the Alt state is passed on; Ctrl and Shift do not change which
    // command a key maps to.
    auto command = AcceleratorCommand(event->key(), event->modifiers() & Qt::AltModifier);
    // Auto-repeated presses are dropped, so holding a key fires its command once; false lets the
    // caller fall back to Qt's default handling.
    if (!command || event->isAutoRepeat())
        return false;
    app.OnCommand(*command);
    return true;
}

}  // namespace

RenderSurface::RenderSurface(RenderApp& app) : App(app)
{
    setSurfaceType(QSurface::OpenGLSurface);
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    // The surface asks for no depth or stencil buffer.
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    setFormat(format);
}

void RenderSurface::exposeEvent(QExposeEvent*)
{
    // Expose events also arrive when the window becomes hidden, so painting happens only while it
    // is exposed.
    if (isExposed())
        App.OnPaint();
}

void RenderSurface::keyPressEvent(QKeyEvent* event)
{
    if (!HandleAccelerator(App, event))
        QWindow::keyPressEvent(event);
}

RenderWindow::RenderWindow(RenderApp& app, const QString& title, QSize clientSize)
    : App(app), SurfaceWindow(new RenderSurface(app))
{
    setWindowTitle(title);
    setMinimumSize(100, 100);
    // The container takes ownership of the surface window and is what the layout and focus chain
    // see.
    Container = QWidget::createWindowContainer(SurfaceWindow, this);
    // StrongFocus lets the container take keyboard focus, so key presses reach the surface's
    // handler.
    Container->setFocusPolicy(Qt::StrongFocus);
    Container->setMinimumSize(1, 1);
    setCentralWidget(Container);
    BuildMenus();
    // The container gets the requested client size first; the window is then made taller by the
    // menu bar's height, so the drawing area comes out near clientSize: 640x480 with a 22-pixel
    // bar gives a 640x502 window.
    Container->resize(clientSize);
    resize(clientSize.width(), clientSize.height() + menuBar()->sizeHint().height());
    SizeMoveTimer.setSingleShot(true);
    // Each resize restarts the single-shot timer, so OnSizeMoveEnded fires once, after resizing
    // has paused for the interval set through SetSizeMoveSettle.
    connect(&SizeMoveTimer, &QTimer::timeout, this, [this] { App.OnSizeMoveEnded(); });
}

void RenderWindow::BuildMenus()
{
    // Checkable items start checked, so the render passes begin switched on. A repeated id would
    // overwrite the earlier entry in Actions.
    auto add = [this](QMenu* menu, UINT id, const char* text, bool checkable) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setCheckable(checkable);
        action->setChecked(checkable);
        connect(action, &QAction::triggered, this, [this, id] { App.OnCommand(id); });
        Actions[id] = action;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    add(file, IDM_TOGGLESTART, "&Go/stop\tEnter", false);
    add(file, IDM_SINGLESTEP, "&Single step\tSpace", false);
    file->addSeparator();
    add(file, IDM_CHANGEDEVICE, "&Change device...\tF2", false);
    file->addSeparator();
    add(file, IDM_EXIT, "E&xit\tESC", false);
    QMenu* passes = menuBar()->addMenu(QStringLiteral("&Render Passes"));
    add(passes, IDM_BASE, "&Base", true);
    add(passes, IDM_SHELLS, "&Shells", true);
    add(passes, IDM_FINS, "&Fins", true);
    for (QMenu* menu : {file, passes}) {
        // Both menus report opening and closing, so the app knows while any menu is up.
        connect(menu, &QMenu::aboutToShow, this, [this] { App.OnMenuLoop(true); });
        connect(menu, &QMenu::aboutToHide, this, [this] { App.OnMenuLoop(false); });
    }
}

QAction* RenderWindow::Action(UINT id) const
{
    auto found = Actions.find(id);
    // An id that was never added gives nullptr.
    return found == Actions.end() ? nullptr : found->second;
}

QSize RenderWindow::ClientSize() const
{
    // The client size is the surface's size, so it leaves out the menu bar.
    return SurfaceWindow->size();
}

void RenderWindow::SetMenuShown(bool shown)
{
    menuBar()->setVisible(shown);
}

void RenderWindow::closeEvent(QCloseEvent* event)
{
    App.OnClose();
    event->accept();
}

void RenderWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Resizes while minimized neither notify the app nor restart the settle timer.
    if (isMinimized())
        return;
    App.OnSizeChanged();
    SizeMoveTimer.start();
}

void RenderWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    App.OnWindowMoved();
}

void RenderWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Every window-state change reports the current minimized flag, so restoring the window is
    // reported as well as minimizing it.
    if (event->type() == QEvent::WindowStateChange)
        App.OnMinimized(isMinimized());
}

void RenderWindow::keyPressEvent(QKeyEvent* event)
{
    if (!HandleAccelerator(App, event))
        QMainWindow::keyPressEvent(event);
}

}  // namespace fur
