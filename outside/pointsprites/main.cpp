// pointsprites: the second 3D load program of the clock utility's 3D test. It runs until its
// window is closed by the window manager (the clock utility closes it by its title).
#include "PointSpritesWindow.h"

#include <QGuiApplication>
#include <QSurfaceFormat>

int main(int argc, char* argv[])
{
    QSurfaceFormat::setDefaultFormat(pointsprites::PointSpritesWindow::Format());
    QGuiApplication application(argc, argv);
    pointsprites::PointSpritesWindow window(4096);
    window.show();
    return QGuiApplication::exec();
}
