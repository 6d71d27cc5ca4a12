// Fur, the 3D load renderer: wires the real services into the fur scene and runs it.
//   Fur                      renders until the window is closed
//   Fur --benchmark SECONDS  renders for that long, then prints the frame-time figures
//   Fur --verify SECONDS     checks the card's stability off screen and prints the verdict
#include "FurApp.h"
#include "FurVerify.h"
#include "StartFolder.h"

#include "platform/forms/QtDialogs.h"
#include "platform/os/CommandLine.h"
#include "platform/os/Paths.h"
#include "platform/os/XdgAutostartRegistry.h"
#include "platform/render/GlDirect3D.h"

#include <QApplication>

#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>

namespace {

const platform::ProgramInfo FurProgram{
    "Fur", GVK_VERSION,
    "The 3D load renderer of the Gravik suite: a tumbling fur-covered cube drawn as fast as the\n"
    "graphics board allows, with frame statistics.",
    "--benchmark SECONDS | --verify SECONDS [--await-trial]",
    "  --benchmark SECONDS  render for that long, then print fps=… median_ms=… p99_ms=… frames=…\n"
    "  --verify SECONDS     without a window, render a fixed sequence of frames, then the same\n"
    "                       frames again for SECONDS (0: once) and compare them, then test video\n"
    "                       memory with patterns; print verdict=pass|fail frames=… mismatches=…\n"
    "                       resets=… and exit with 0 (pass) or 1 (fail)\n"
    "  --await-trial        after the first frames print reference=done and wait for the line\n"
    "                       go on standard input (put the clocks to test in force in between)\n",
    {}};

// The benchmark's length from "--benchmark SECONDS"; nullopt when the value is no number of
// seconds between 0 and one day.
std::optional<double> ParseSeconds(const char* text)
{
    double seconds = 0;
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, seconds);
    if (error == std::errc() && stop == end && seconds > 0 && seconds <= 86400)
        return seconds;
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[])
{
    auto startFolder = [] {
        platform::XdgAutostartRegistry registry;
        return fur::StartFolder(registry, platform::ProgramFolder());
    };
    if (auto exitCode = fur::RunVerifyCommandLine(argc, argv, startFolder))
        return *exitCode;
    std::optional<double> benchmark;
    if (argc >= 2 && std::strcmp(argv[1], "--benchmark") == 0) {
        if (argc == 3)
            benchmark = ParseSeconds(argv[2]);
        if (!benchmark) {
            std::cerr << "Fur: --benchmark takes one number of seconds (try 'Fur --help')\n";
            return 2;
        }
    } else if (auto exitCode = platform::HandleCommandLine(argc, argv, FurProgram)) {
        return *exitCode;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("Fur");
    platform::XdgAutostartRegistry registry;
    std::error_code ignored;
    std::filesystem::current_path(fur::StartFolder(registry, platform::ProgramFolder()), ignored);

    platform::QtDialogs dialogs(fur::FurWindowTitle);
    fur::FurApp app({dialogs, fur::AppTimer,
                     [] { return platform::render::Direct3DCreate(platform::render::D3D_SDK_VERSION); }});
    if (benchmark)
        app.SetBenchmark(*benchmark, std::cout, std::cerr);
    // A failed start has been reported; a benchmark must say it failed to whoever runs it.
    if (platform::render::FAILED(app.Create()))
        return benchmark ? 1 : 0;
    const int exitCode = app.Run();
    return benchmark && app.FatalError() ? 1 : exitCode;
}
