#include "TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace platform {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::Add(const QIcon& icon, const QString& tip)
{
    if (Icon != nullptr)
        return;
    Icon = new QSystemTrayIcon(icon, this);
    Icon->setToolTip(tip);
    Icon->setContextMenu(Menu);
    // A click is the release of the left button; every other notification is ignored.
    connect(Icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger)
            emit LeftButtonUp();
    });
    Icon->show();
}

void TrayIcon::Remove()
{
    delete Icon;
    Icon = nullptr;
}

void TrayIcon::SetToolTip(const QString& tip)
{
    if (Icon != nullptr)
        Icon->setToolTip(tip);
}

QString TrayIcon::ToolTip() const { return Icon != nullptr ? Icon->toolTip() : QString(); }

void TrayIcon::SetMenu(QMenu* menu)
{
    Menu = menu;
    if (Icon != nullptr)
        Icon->setContextMenu(menu);
}

bool TrayIcon::Shown() const { return Icon != nullptr && Icon->isVisible(); }

}  // namespace platform
