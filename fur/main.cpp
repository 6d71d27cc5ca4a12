// Fur, the 3D load renderer: wires the real services into the fur scene and runs it.
//   Fur                      renders until the window is closed
//   Fur --benchmark SECONDS  renders for that long, then prints the frame-time figures
#include "FurApp.h"
#include "StartFolder.h"

#include "platform/forms/QtDialogs.h"
#include "platform/os/Paths.h"
#include "platform/os/XdgAutostartRegistry.h"
#include "platform/render/GlDirect3D.h"

#include <QApplication>

#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>

namespace {

// The benchmark's length, when the command line asks for one; nullopt for a normal run.
// A malformed command line ends the program with a usage message.
std::optional<double> BenchmarkSeconds(int argc, char* argv[], bool& valid)
{
    valid = true;
    if (argc == 1)
        return std::nullopt;
    double seconds = 0;
    if (argc == 3 && std::strcmp(argv[1], "--benchmark") == 0) {
        const char* end = argv[2] + std::strlen(argv[2]);
        auto [stop, error] = std::from_chars(argv[2], end, seconds);
        if (error == std::errc() && stop == end && seconds > 0 && seconds <= 86400)
            return seconds;
    }
    valid = false;
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[])
{
    bool valid = true;
    std::optional<double> benchmark = BenchmarkSeconds(argc, argv, valid);
    if (!valid) {
        std::cerr << "usage: Fur [--benchmark SECONDS]\n";
        return 2;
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
        app.SetBenchmark(*benchmark, std::cout);
    if (platform::render::FAILED(app.Create()))
        return 0;
    return app.Run();
}
