// The command line every program of the suite understands: --help and --version, nothing else.
// Called first thing in main, before the window system is touched, so both work without a display.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace platform {

struct ProgramInfo {
    std::string Name;     // "Gravik"
    std::string Version;  // "2.0.0"
    std::string Summary;  // one or more lines saying what the program does
    // Options of the program's own, handled by its main before this is called: shown in the
    // usage line (e.g. "--benchmark SECONDS") and, one per line, in the help text.
    std::string ExtraUsage;
    std::string ExtraHelp;
    // More lines for --version, computed only when it is asked for (each ends in a newline).
    std::function<std::string()> VersionDetails;
};

// The name the program was called by (argv[0] without its folder); `programName` when none.
std::string CommandName(const char* argv0, const std::string& programName);

// --help prints the usage to `out`, naming the command as it was called, --version "<Name> <Version>"; both end the program with 0.
// Any other argument gets one line on `err` and exit code 2. No argument: std::nullopt, go on.
std::optional<int> HandleCommandLine(int argc, const char* const* argv, const ProgramInfo& program,
                                     std::ostream& out, std::ostream& err);
// The same on standard output and standard error.
std::optional<int> HandleCommandLine(int argc, const char* const* argv, const ProgramInfo& program);

}  // namespace platform
