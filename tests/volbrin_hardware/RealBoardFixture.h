// The hardware classes on the real simulated board: the program folder's nvgpio.so, opened with
// dlopen from a temporary current directory, with its board file, state file and call log in
// that directory.
#pragma once

#include "doubles/ManualClock.h"
#include "doubles/RecordingDialogs.h"
#include "volbrin/Boardstate.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// dlopen by absolute path.
class DlopenLoader final : public platform::ModuleLoader {
public:
    std::unique_ptr<platform::Module> Load(const std::filesystem::path& absolutePath) override
    {
        if (!absolutePath.is_absolute())
            return nullptr;
        void* handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return nullptr;
        return std::make_unique<Loaded>(handle);
    }

private:
    class Loaded final : public platform::Module {
    public:
        explicit Loaded(void* handle) : Handle(handle) {}
        ~Loaded() override { ::dlclose(Handle); }
        void* Symbol(const std::string& name) const override { return ::dlsym(Handle, name.c_str()); }

    private:
        void* Handle;
    };
};

class RealBoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path library = std::filesystem::path(GVK_DIST_DIR) / "nvgpio.so";
        ASSERT_TRUE(std::filesystem::exists(library)) << library << " is not built";
        char pattern[] = "/tmp/volbrin-board-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Folder = pattern;
        std::filesystem::create_symlink(library, Folder / "nvgpio.so");
        Services.LibraryFolder = Folder;  // the program folder of these tests
        Previous = std::filesystem::current_path();
        std::filesystem::current_path(Folder);
        ::setenv("NVGPIO_BOARD", (Folder / "board.ini").c_str(), 1);
        ::setenv("NVGPIO_STATE", (Folder / "state.ini").c_str(), 1);
        ::setenv("NVGPIO_LOG", (Folder / "calls.log").c_str(), 1);
        // The I2C bus lock of this test alone: tests running beside it take theirs.
        ::setenv("XDG_RUNTIME_DIR", Folder.c_str(), 1);
        // The board's time stands still, so its temperature cannot drift a trial out of the
        // envelope while a test runs.
        ::setenv("NVGPIO_NOW_MS", "1765600000000", 1);
        WriteBoard("");
    }
    void TearDown() override
    {
        ::unsetenv("NVGPIO_BOARD");
        ::unsetenv("NVGPIO_STATE");
        ::unsetenv("NVGPIO_LOG");
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("NVGPIO_NOW_MS");
        if (!Previous.empty())
            std::filesystem::current_path(Previous);
        if (!Folder.empty())
            std::filesystem::remove_all(Folder);
    }

    // The board file, e.g. "[Regulators]\nCoreStartCode=40\n".
    void WriteBoard(const std::string& text) { std::ofstream(Folder / "board.ini") << text; }

    // The call log without the time and process id of each line.
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        std::ifstream in(Folder / "calls.log");
        for (std::string line; std::getline(in, line);) {
            auto first = line.find(' ');
            auto second = line.find(' ', first + 1);
            lines.push_back(line.substr(second + 1));
        }
        return lines;
    }
    void ClearLog() const { std::filesystem::remove(Folder / "calls.log"); }

    std::filesystem::path Folder, Previous;
    DlopenLoader Loader;
    doubles::RecordingDialogs Dialogs;
    doubles::ManualClock Clock;
    std::ostringstream Debugger;
    BoardState Board;
    HardwareServices Services{Loader, Dialogs, Clock, Debugger, Board};
};
