// helper_write_probe <library> <call>...: opens the library and runs the calls in order, one
// answer line each: "set3d CORE MEMORY FLAG", "get3d", "fan PERCENT", "internal", "power MW FLAG",
// "getpower" (status, minimum, default, maximum, current), "offset MV FLAG", "getoffset" (status,
// minimum, maximum, current), and "file PATH", a file's text with its line ends as ';' (what the
// card holds between two calls); "hold" answers "held" and waits for the end of standard input
// before it goes on.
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
    auto setPower = reinterpret_cast<nvgpio::PowerSetLimitFn>(::dlsym(library, "nvuPowerSetLimit"));
    auto getPower = reinterpret_cast<nvgpio::PowerGetLimitsFn>(::dlsym(library, "nvuPowerGetLimits"));
    auto setOffset = reinterpret_cast<nvgpio::VoltageSetOffsetFn>(::dlsym(library, "nvuVoltageSetOffset"));
    auto getOffset = reinterpret_cast<nvgpio::VoltageGetOffsetFn>(::dlsym(library, "nvuVoltageGetOffset"));
    if (!init || !set3D || !get3D || !fan || !internal || !unInit || !setPower || !getPower || !setOffset ||
        !getOffset || init(0) != 0)
        return 1;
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
        } else if (call == "power") {
            uint32_t milliwatts = 0;
            int32_t flag = 0;
            words >> milliwatts >> flag;
            std::printf("%d\n", setPower(milliwatts, flag));
        } else if (call == "getpower") {
            uint32_t l[4] = {};
            const int32_t status = getPower(&l[0], &l[1], &l[2], &l[3]);
            std::printf("%d %u %u %u %u\n", status, l[0], l[1], l[2], l[3]);
        } else if (call == "offset") {
            int32_t millivolts = 0, flag = 0;
            words >> millivolts >> flag;
            std::printf("%d\n", setOffset(millivolts, flag));
        } else if (call == "getoffset") {
            int32_t o[3] = {};
            const int32_t status = getOffset(&o[0], &o[1], &o[2]);
            std::printf("%d %d %d %d\n", status, o[0], o[1], o[2]);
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
