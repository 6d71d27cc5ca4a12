// One QApplication for the widget tests of this program (GoogleTest's own main runs them).
#pragma once

#include <QApplication>

inline QApplication& QtApp()
{
    static int argc = 1;
    static char name[] = "gravik_parts_test";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}
