// The reference for the advanced utility's start: a bare Qt window of the same size, one colour.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setFixedSize(398, 376);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x40, 0x60));
    window.setPalette(palette);
    window.show();
    return QApplication::exec();
}
