// nvgpio-info: prints which board the library drives and what it reads from the card: clocks,
// limits, temperature, fan, overdrive, and what can be set and why not.
#include "Info.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc > 1) {
        bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        (help ? std::cout : std::cerr)
            << "usage: nvgpio-info\n"
               "Shows the board nvgpio.so uses: NVGPIO_BACKEND=sim|hardware|auto and NVGPIO_CARD=<PCI slot|cardN>,\n"
               "else [Library] Backend= and Card= in $XDG_CONFIG_HOME/nvgpio/nvgpio.ini.\n";
        return help ? 0 : 2;
    }
    auto result = nvgpio::hw::DescribeChoice(nvgpio::hw::CurrentBackendChoice(), nvgpio::hw::Sysfs("/"));
    std::cout << result.Text;
    return result.ExitCode;
}
