// One application object for the whole test program, for windows, fonts and OpenGL.
#pragma once

#include <QApplication>

namespace doubles {

inline void EnsureGuiApplication()
{
    if (QApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "render-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

}  // namespace doubles
