// A program with one titled top-level window (argv[1]) that ends when the window is closed.
// It prints "shown" once the window is on screen, so a test knows when to look for it.
#include <QGuiApplication>
#include <QRasterWindow>

#include <cstdio>

namespace {

class TitledWindow final : public QRasterWindow {
protected:
    void exposeEvent(QExposeEvent* event) override
    {
        QRasterWindow::exposeEvent(event);
        if (isExposed() && !Announced) {
            Announced = true;
            std::puts("shown");
            std::fflush(stdout);
        }
    }

private:
    bool Announced = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc < 2)
        return 2;
    TitledWindow window;
    window.setTitle(QString::fromUtf8(argv[1]));
    window.resize(200, 100);
    window.show();
    return application.exec();
}
