// Starting the package's programs and opening web pages.
#pragma once

#include <string>

namespace platform {

class Processes {
public:
    virtual ~Processes() = default;
    // Starts a program of the current folder by the system's name (".\Volbrin.EXE"), detached
    // from this one; returns whether it started.
    virtual bool StartProgram(const std::string& systemName) = 0;
    // Opens a URL with the desktop's handler; returns whether a handler took it.
    virtual bool OpenUrl(const std::string& url) = 0;
};

}  // namespace platform
