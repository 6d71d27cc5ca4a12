// nvgpio-info: prints which board the library drives and what it reads from the card: clocks,
// limits, temperature, fan, overdrive, and what can be set and why not.
#include "Info.h"

#include <cstring>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::cout << "nvgpio-info " << GVK_VERSION << '\n';
            return 0;
        }
        bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        (help ? std::cout : std::cerr)
            << "usage: nvgpio-info [--help | --version]\n"
               "Shows the board nvgpio.so uses: NVGPIO_BACKEND=sim|hardware|auto and NVGPIO_CARD=<PCI slot|cardN>,\n"
               "else [Library] Backend= and Card= in $XDG_CONFIG_HOME/nvgpio/nvgpio.ini.\n";
        return help ? 0 : 2;
    }
    // The simulated board's companion lies beside this program, which is not on the path.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string simulatorShow =
        error ? std::string("nvgpio-sim show") : (self.parent_path() / "nvgpio-sim").string() + " show";
    auto result = nvgpio::hw::DescribeChoice(nvgpio::hw::CurrentBackendChoice(), nvgpio::hw::Sysfs("/"),
                                             simulatorShow);
    std::cout << result.Text;
    return result.ExitCode;
}
