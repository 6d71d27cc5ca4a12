// The suite's command line: --help, --version, and a clear refusal of anything else.
#include "platform/os/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// What one run produced: an empty ExitCode means the program should go on starting, otherwise it
// is the code to end with, and Out and Err hold everything written to standard output and standard
// error.
struct Outcome {
    std::optional<int> ExitCode;
    std::string Out, Err;
};

// Puts a program path in front as argv[0], as the system does, and runs HandleCommandLine with
// fresh string streams so the printed text can be compared exactly.
Outcome RunWith(std::vector<const char*> arguments)
{
    // No extra usage options, no extra help lines and no version-details callback, so help and
    // version print only the built-in text.
    const platform::ProgramInfo program{"Gravik", "2.0.0", "The clock utility.", "", "", {}};
    // The full path here still shows as "Gravik" in the usage line, because only its last
    // component is used.
    arguments.insert(arguments.begin(), "/opt/gravik/Gravik");
    std::ostringstream out, err;
    auto code = platform::HandleCommandLine(static_cast<int>(arguments.size()), arguments.data(),
                                            program, out, err);
    return {code, out.str(), err.str()};
}

TEST(CommandLine, NoArgumentsLetTheProgramStart)
{
    const Outcome o = RunWith({});
    EXPECT_EQ(o.ExitCode, std::nullopt);
    EXPECT_EQ(o.Out + o.Err, "");
}

TEST(CommandLine, VersionAndHelpPrintAndEndWithZero)
{
    EXPECT_EQ(RunWith({"--version"}).ExitCode, 0);
    EXPECT_EQ(RunWith({"--version"}).Out, "Gravik 2.0.0\n");
    for (const char* help : {"--help", "-h"}) {
        const Outcome o = RunWith({help});
        EXPECT_EQ(o.ExitCode, 0);
        // rfind with start position 0 can only match at index 0, so this is a prefix check: the
        // help must open with the usage line and then the description.
        EXPECT_EQ(o.Out.rfind("Usage: Gravik [--help | --version]\nThe clock utility.\n", 0), 0u)
            << o.Out;
        EXPECT_NE(o.Out.find("--version"), std::string::npos);
        EXPECT_EQ(o.Err, "");
    }
}

TEST(CommandLine, AnythingElseIsOneLineAndExitCodeTwo)
{
    // Only exact spellings are accepted: "--help=all" is not read as --help, and an empty argument
    // is refused too; every refusal prints nothing on standard output.
    for (const char* other : {"--verbose", "-x", "file.voc", "--help=all", ""}) {
        const Outcome o = RunWith({other});
        EXPECT_EQ(o.ExitCode, 2) << other;
        EXPECT_EQ(o.Out, "");
        EXPECT_EQ(o.Err, "Gravik: unknown option '" + std::string(other) +
                             "' (try 'Gravik --help')\n");
    }
}

// A launcher or a link calls the program by another name: the usage and the hint name the
// command the user typed, the version line the program.
TEST(CommandLine, HelpAndHintNameTheCommandAsCalled)
{
    const platform::ProgramInfo program{"Gravik", "2.0.0", "The clock utility.", "", "", {}};
    // Called is argv[0] and Shown is the name expected in the text, e.g. "/usr/bin/gravik" becomes
    // "gravik", while "" and "/usr/bin/" have no last component and fall back to the program name
    // "Gravik".
    const struct {
        const char* Called;
        const char* Shown;
    } cases[] = {{"gravik", "gravik"}, {"/usr/bin/gravik", "gravik"}, {"./Gravik", "Gravik"},
                 {"", "Gravik"}, {"/usr/bin/", "Gravik"}};
    for (const auto& c : cases) {
        std::ostringstream out, err;
        const char* help[] = {c.Called, "--help"};
        EXPECT_EQ(platform::HandleCommandLine(2, help, program, out, err), 0);
        EXPECT_EQ(out.str().rfind("Usage: " + std::string(c.Shown) + " [--help | --version]\n", 0),
                  0u) << c.Called << ": " << out.str();
        const char* other[] = {c.Called, "--fast"};
        EXPECT_EQ(platform::HandleCommandLine(2, other, program, out, err), 2);
        EXPECT_EQ(err.str(), "Gravik: unknown option '--fast' (try '" + std::string(c.Shown) +
                                 " --help')\n");
        // A separate stream is used because out already holds the help text; the version line
        // always names the program, whatever argv[0] is.
        const char* version[] = {c.Called, "--version"};
        std::ostringstream versionOut;
        EXPECT_EQ(platform::HandleCommandLine(2, version, program, versionOut, err), 0);
        EXPECT_EQ(versionOut.str(), "Gravik 2.0.0\n");
    }
}

TEST(CommandLine, ProgramOptionsOfItsOwnAppearInTheHelp)
{
    // The fourth field is added to the usage alternatives after "--version", and the fifth is
    // copied into the help word for word.
    const platform::ProgramInfo program{"Fur", "2.0.0", "The renderer.", "--benchmark SECONDS",
                                        "  --benchmark SECONDS  render, then print figures\n", {}};
    const char* arguments[] = {"Fur", "--help"};
    std::ostringstream out, err;
    EXPECT_EQ(platform::HandleCommandLine(2, arguments, program, out, err), 0);
    EXPECT_EQ(out.str().rfind("Usage: Fur [--help | --version | --benchmark SECONDS]\n", 0), 0u)
        << out.str();
    EXPECT_NE(out.str().find("  --benchmark SECONDS  render, then print figures\n"),
              std::string::npos);
}

TEST(CommandLine, VersionDetailsFollowTheVersionAndAreComputedOnlyForIt)
{
    int computed = 0;
    // The callback counts its calls, and its text goes straight after the version line.
    platform::ProgramInfo program{"Gravik", "2.0.0", "The clock utility.", "", "", [&computed] {
                                      ++computed;
                                      return std::string("Board: Simulated board\n");
                                  }};
    std::ostringstream out, err;
    const char* none[] = {"Gravik"};
    const char* help[] = {"Gravik", "--help"};
    const char* version[] = {"Gravik", "--version"};
    // Neither a plain start nor --help may call the version-details callback; only --version does.
    EXPECT_EQ(platform::HandleCommandLine(1, none, program, out, err), std::nullopt);
    EXPECT_EQ(platform::HandleCommandLine(2, help, program, out, err), 0);
    EXPECT_EQ(computed, 0);
    // Clears out so the exact comparison below sees only the version output.
    out.str("");
    EXPECT_EQ(platform::HandleCommandLine(2, version, program, out, err), 0);
    EXPECT_EQ(out.str(), "Gravik 2.0.0\nBoard: Simulated board\n");
    EXPECT_EQ(computed, 1);
}
}  // namespace
