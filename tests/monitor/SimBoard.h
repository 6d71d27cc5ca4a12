// The simulated board in a temporary folder of its own: its state file, the companion command and
// the library bound through the monitor's link.
#pragma once

#include "common/monitor/BoardLink.h"
#include "platform/os/DlModuleLoader.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace monitortest {

class SimBoard {
public:
    // `boardFile`: the board file's text, none for the built-in board.
    explicit SimBoard(const std::string& boardFile = "")
    {
        char pattern[] = "/tmp/gvk-monitor-XXXXXX";
        Folder = ::mkdtemp(pattern);
        if (!boardFile.empty()) {
            std::ofstream(Folder / "board.ini") << boardFile;
            ::setenv("NVGPIO_BOARD", (Folder / "board.ini").c_str(), 1);
        } else {
            ::unsetenv("NVGPIO_BOARD");
        }
        ::setenv("NVGPIO_STATE", (Folder / "state.ini").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (Folder / "state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", Folder.c_str(), 1);
        ::unsetenv("NVGPIO_NOW_MS");
        Sim("reset");
        Link = monitor::BoardLink::Load(Loader, std::filesystem::path(GVK_DIST_DIR) / "nvgpio.so");
    }
    ~SimBoard()
    {
        Link.reset();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    // Runs nvgpio-sim with the arguments; its exit code.
    static int Sim(const std::string& arguments, std::string* output = nullptr)
    {
        const std::string command = std::string(GVK_DIST_DIR) + "/nvgpio-sim " + arguments;
        if (!output)
            return WEXITSTATUS(std::system((command + " >/dev/null 2>&1").c_str()));
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        output->clear();
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output->append(buffer, n);
        return WEXITSTATUS(::pclose(pipe));
    }
    static std::string Show()
    {
        std::string text;
        Sim("show", &text);
        return text;
    }

    std::filesystem::path Folder;
    platform::DlModuleLoader Loader;
    std::unique_ptr<monitor::BoardLink> Link;
};

}  // namespace monitortest
