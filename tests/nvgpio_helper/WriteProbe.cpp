// helper_write_probe <library> <call>...: opens the library and runs the calls in order, one
// answer line each: "set3d CORE MEMORY FLAG", "get3d", "fan PERCENT", "internal", and "file PATH",
// a file's text with its line ends as ';' (what the card holds between two calls); "hold" answers
// "held" and waits for the end of standard input before it goes on.
#include "nvgpio.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 1;
    auto init = reinterpret_cast<nvgpio::ClockInitFn>(::dlsym(library, "nvuClockInit"));
    auto set3D = reinterpret_cast<nvgpio::ClockSet3DFn>(::dlsym(library, "nvuClockSet3D"));
    auto get3D = reinterpret_cast<nvgpio::ClockGet3DFn>(::dlsym(library, "nvuClockGet3D"));
    auto fan = reinterpret_cast<nvgpio::FanSetSpeedFn>(::dlsym(library, "nvuFanSetSpeed"));
    auto internal = reinterpret_cast<nvgpio::Clock3DInternalTestExistsFn>(::dlsym(library, "nvuClock3DInternalTestExists"));
    auto unInit = reinterpret_cast<nvgpio::ClockUnInitFn>(::dlsym(library, "nvuClockUnInit"));
    if (!init || !set3D || !get3D || !fan || !internal || !unInit || init(0) != 0) return 1;
    for (int i = 2; i < argc; ++i) {
        std::istringstream words(argv[i]);
        std::string call;
        words >> call;
        if (call == "set3d") {
            uint32_t core = 0, memory = 0;
            int32_t flag = 0;
            words >> core >> memory >> flag;
            std::printf("%d\n", set3D(core, memory, flag));
        } else if (call == "get3d") {
            uint32_t core = 0, memory = 0;
            const int32_t status = get3D(&core, &memory);
            std::printf("%d %u %u\n", status, core, memory);
        } else if (call == "fan") {
            std::printf("%d\n", fan(static_cast<uint32_t>(std::atoi(argv[i] + 4))));
        } else if (call == "file") {
            std::string path;
            words >> path;
            std::ifstream in(path, std::ios::binary);
            std::string text(std::istreambuf_iterator<char>(in), {});
            std::replace(text.begin(), text.end(), '\n', ';');
            std::printf("%s\n", text.c_str());
        } else if (call == "hold") {
            std::printf("held\n");
            std::fflush(stdout);
            while (std::getchar() != EOF) {
            }
            continue;
        } else if (call == "internal") {
            std::printf("%d\n", internal());
        }
        std::fflush(stdout);
    }
    unInit();
    return 0;
}
