// The renderer's window: a main window with the menu, and in it an OpenGL surface of the
// creation size that the device draws on. Window events go to the framework.
#pragma once

#include "fur/RenderTypes.h"

#include <QMainWindow>
#include <QTimer>
#include <QWindow>

#include <map>

class QAction;

namespace fur {

class RenderApp;

class RenderSurface final : public QWindow {
public:
    explicit RenderSurface(RenderApp& app);

protected:
    void exposeEvent(QExposeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    RenderApp& App;
};

class RenderWindow final : public QMainWindow {
public:
    RenderWindow(RenderApp& app, const QString& title, QSize clientSize);

    RenderSurface* Surface() const { return SurfaceWindow; }
    QAction* Action(UINT id) const;
    QSize ClientSize() const;
    void SetMenuShown(bool shown);
    void SetSizeMoveSettle(int milliseconds) { SizeMoveTimer.setInterval(milliseconds); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildMenus();

    RenderApp& App;
    RenderSurface* SurfaceWindow;
    QWidget* Container;
    QTimer SizeMoveTimer;
    std::map<UINT, QAction*> Actions;
};

}  // namespace fur
