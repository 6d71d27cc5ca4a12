// gravik-ctl: the suite's command-line companion for scripts and remote shells. Everything it does
// goes through the board library's C interface and the same settings and state files as the
// utilities.
#pragma once

#include <atomic>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace gravikctl {

// Exit codes, as --help documents them.
enum ExitCode : int {
    kExitOk = 0,
    kExitBoard = 1,      // the board library could not be loaded, or the board refused
    kExitUsage = 2,      // bad arguments
    kExitFile = 3,       // a file could not be read or written
    kExitTestFailed = 4, // the profile's clocks failed their test; the defaults are back
};

struct CtlContext {
    std::filesystem::path ProgramFolder;  // nvgpio.so and Gravik.ini (or its per-user copy)
    std::ostream& Out;
    std::ostream& Err;
    const std::atomic<bool>& Interrupted;  // Ctrl-C or SIGTERM: watch, log and curve end
};

int RunCtl(const std::vector<std::string>& arguments, const CtlContext& context);

std::string HelpText();

}  // namespace gravikctl
