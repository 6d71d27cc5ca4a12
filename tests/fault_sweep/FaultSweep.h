// What both utilities' fault sweeps share: the simulated board's entry points, the statuses it
// knows, and its companion program, run as a user runs it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace fault_sweep {

constexpr std::array EntryPoints = {
    "nvuClockInit", "nvuClockUnInit", "nvuClockGetCurrent", "nvuClock2DExists",
    "nvuClock2DInternalTestExists", "nvuClockGet2D", "nvuClockSet2D", "nvuClockGet2DLimits",
    "nvuClock3DInternalTestExists", "nvuClockGet3D", "nvuClockSet3D", "nvuClockGet3DLimits",
    "nvuFanSpeedVariable", "nvuFanGetSpeed", "nvuFanSetSpeed", "nvuThermGetTemperature",
    "nvuDispGetCurrentScanline", "nvuI2CInit", "nvuI2CAccess32", "nvuGPIOAccess32",
};
// The board's statuses: unstable, invalid, not supported, out of order, not ready, no board.
constexpr std::array Statuses = {1, 2, 3, 4, 5, 6};

// `nvgpio-sim` of the program folder with `arguments`; its exit code, or -1.
inline int RunSim(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{std::string(GVK_DIST_DIR) + "/nvgpio-sim"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Names the test of each entry point after it.
inline std::string ParamName(const testing::TestParamInfo<const char*>& info)
{
    return info.param;
}

}  // namespace fault_sweep
