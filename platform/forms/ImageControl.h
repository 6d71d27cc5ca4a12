// A picture control with the form library's mouse events: MouseDown on press; on release of the
// left button over the control, Click and then MouseUp; MouseMove on every move over it, button
// held or not. Handlers that change the picture therefore see press, click, release in that order.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPoint>

#include <string>
#include <string_view>

namespace platform {

class ImageControl : public QLabel {
    Q_OBJECT
public:
    explicit ImageControl(QWidget* parent = nullptr);

    const QImage& Picture() const { return CurrentPicture; }
    void SetPicture(const QImage& picture);
    // Reads the file at every call (no cache); throws PictureFileError and keeps the old picture
    // when the file cannot be read.
    void LoadPicture(std::string_view systemPath);

    // Centre the picture in the control (true) or place it at the top-left corner (false).
    void SetCenter(bool center);

    // The hint is the tool tip; an empty hint shows none.
    void SetHint(const std::string& hint);
    std::string Hint() const;

signals:
    void MouseDown(Qt::MouseButton button, Qt::MouseButtons buttons, QPoint pos);
    void MouseMove(Qt::MouseButtons buttons, QPoint pos);
    void MouseUp(Qt::MouseButton button, Qt::MouseButtons buttons, QPoint pos);
    void Click();
    // After every change of the picture.
    void PictureChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage CurrentPicture;
    bool Clicked = false;  // the left button went down over the control and is still held
};

}  // namespace platform
