#pragma once

#include <thread>

namespace platform {

// Fills the font database on a thread of its own while the program builds its windows.
// Reading the system's font configuration takes longer than the rest of a window's start;
// the first label to measure its text would otherwise pay for it before the first paint.
// Made after the QApplication and destroyed before it (the thread is joined).
class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

private:
    std::thread Worker;
};

}  // namespace platform
