#include "CloseRequest.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace platform {

namespace {

void DismissModalDialogs()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible() && dialog->isModal())
            dialog->reject();
}

}  // namespace

void RequestClose(QWidget& window)
{
    QPointer<QWidget> target(&window);
    auto* timer = new QTimer(&window);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [target, timer] {
        if (target.isNull()) {
            timer->deleteLater();
            return;
        }
        DismissModalDialogs();
        // Only from the main loop: a box's own loop returns to the handler that showed it. A
        // window that puts its close off (work still finishing) is asked again.
        if (QThread::currentThread()->loopLevel() <= 1 && target->close()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    DismissModalDialogs();
    timer->start();
}

}  // namespace platform
