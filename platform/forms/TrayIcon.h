// The notification-area icon: a tool tip, the release of the left button over it and a menu on
// the right button. Where the
// desktop has no notification area, Available() says so and nothing is shown.
#pragma once

#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace platform {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    static bool Available();
    // Adding an icon that exists changes nothing.
    void Add(const QIcon& icon, const QString& tip);
    void Remove();
    bool Shown() const;
    void SetToolTip(const QString& tip);
    QString ToolTip() const;
    // The menu of the right button; the owner keeps it.
    void SetMenu(QMenu* menu);

signals:
    void LeftButtonUp();

private:
    QSystemTrayIcon* Icon = nullptr;
    QMenu* Menu = nullptr;
};

}  // namespace platform
