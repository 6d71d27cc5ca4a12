// The notification-area icon: a tool tip and the release of the left button over it. Where the
// desktop has no notification area, Available() says so and nothing is shown.
#pragma once

#include <QObject>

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

signals:
    void LeftButtonUp();

private:
    QSystemTrayIcon* Icon = nullptr;
};

}  // namespace platform
