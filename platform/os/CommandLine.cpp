#include "CommandLine.h"

#include <iostream>
#include <string_view>

namespace platform {

std::string CommandName(const char* argv0, const std::string& programName)
{
    if (argv0 == nullptr || *argv0 == '\0')
        return programName;
    const std::string_view called = argv0;
    const std::size_t slash = called.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? called : called.substr(slash + 1);
    return name.empty() ? programName : std::string(name);
}

std::optional<int> HandleCommandLine(int argc, const char* const* argv, const ProgramInfo& program,
                                     std::ostream& out, std::ostream& err)
{
    if (argc <= 1)
        return std::nullopt;
    const std::string_view option = argv[1];
    // The command as the user typed it (a launcher's lower-case name, a path), so the usage
    // can be copied back.
    const std::string command = CommandName(argv[0], program.Name);
    if (option == "--help" || option == "-h") {
        out << "Usage: " << command << " [--help | --version"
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
    err << program.Name << ": unknown option '" << option << "' (try '" << command
        << " --help')\n";
    return 2;
}

std::optional<int> HandleCommandLine(int argc, const char* const* argv, const ProgramInfo& program)
{
    return HandleCommandLine(argc, argv, program, std::cout, std::cerr);
}

}  // namespace platform
