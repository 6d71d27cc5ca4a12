#include "CommandLine.h"

#include <iostream>
#include <string_view>

namespace platform {

std::optional<int> HandleCommandLine(int argc, const char* const* argv, const ProgramInfo& program,
                                     std::ostream& out, std::ostream& err)
{
    if (argc <= 1)
        return std::nullopt;
    const std::string_view option = argv[1];
    if (option == "--help" || option == "-h") {
        out << "Usage: " << program.Name << " [--help | --version"
            << (program.ExtraUsage.empty() ? "" : " | ") << program.ExtraUsage << "]\n"
            << program.Summary << "\n\n"
            << "  -h, --help           show this help and exit\n"
            << "  --version            show the version and exit\n"
            << program.ExtraHelp;
        return 0;
    }
    if (option == "--version") {
        out << program.Name << " " << program.Version << "\n";
        if (program.VersionDetails)
            out << program.VersionDetails();
        return 0;
    }
    err << program.Name << ": unknown option '" << option << "' (try '" << program.Name
        << " --help')\n";
    return 2;
}

std::optional<int> HandleCommandLine(int argc, const char* const* argv, const ProgramInfo& program)
{
    return HandleCommandLine(argc, argv, program, std::cout, std::cerr);
}

}  // namespace platform
