// One client connection of the helper, and the restore that runs after a helper died.
#pragma once

#include "Authorize.h"
#include "SysfsFiles.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace nvgpio::helper {

struct HelperSetup {
    std::filesystem::path SysfsRoot = "/sys";
    std::filesystem::path RunFolder = "/run/nvgpio";
    std::filesystem::path StateFolder = "/var/lib/nvgpio";
    std::filesystem::path BootIdFile = "/proc/sys/kernel/random/boot_id";
    std::string NvmlLibrary = "libnvidia-ml.so.1";
    AuthorizePolicy Policy;
    // How long a client waits for another one to let go of a control before it is told "busy".
    std::chrono::milliseconds LockWait{3000};
    // A connection that holds no control is closed after this long without a line.
    std::chrono::milliseconds IdleLimit{10000};
};

// Serves the client on `connection` until it closes; every change not confirmed or kept is put
// back before it returns. The exit code of the helper.
int ServeConnection(int connection, const HelperSetup& setup, SysfsFiles& files);

// Puts back every card whose snapshot a dead helper left behind (ExecStopPost). The exit code.
int RestoreLeftCards(const HelperSetup& setup, SysfsFiles& files);

// The whole program: options, then a connection or the restore. Options that move the files the
// helper works on exist only when `testOptions` is set, which the installed program never does.
int RunHelper(const std::vector<std::string>& arguments, SysfsFiles& files, bool testOptions);

}  // namespace nvgpio::helper
