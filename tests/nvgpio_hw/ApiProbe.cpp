// nvgpio_api_probe <library>: opens the library and prints every read entry point's answer, one
// line each, for tests that run the built library in another process (or under umockdev-run).
#include "nvgpio.h"

#include <cstdio>
#include <dlfcn.h>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::printf("cannot load: %s\n", ::dlerror());
        return 1;
    }
    auto entry = [&](const char* name) {
        void* symbol = ::dlsym(library, name);
        if (symbol == nullptr) std::printf("missing %s\n", name);
        return symbol;
    };
    auto describe = reinterpret_cast<nvgpio::LibraryDescribeFn>(entry("nvuLibraryDescribe"));
    auto init = reinterpret_cast<nvgpio::ClockInitFn>(entry("nvuClockInit"));
    auto current = reinterpret_cast<nvgpio::ClockGetCurrentFn>(entry("nvuClockGetCurrent"));
    auto get3D = reinterpret_cast<nvgpio::ClockGet3DFn>(entry("nvuClockGet3D"));
    auto limits = reinterpret_cast<nvgpio::ClockGet3DLimitsFn>(entry("nvuClockGet3DLimits"));
    auto temperature = reinterpret_cast<nvgpio::ThermGetTemperatureFn>(entry("nvuThermGetTemperature"));
    auto fan = reinterpret_cast<nvgpio::FanGetSpeedFn>(entry("nvuFanGetSpeed"));
    auto i2c = reinterpret_cast<nvgpio::I2CInitFn>(entry("nvuI2CInit"));
    if (!describe || !init || !current || !get3D || !limits || !temperature || !fan || !i2c) return 1;

    char text[256] = {};
    int32_t status = describe(text, sizeof text);
    std::printf("describe: %d %s\n", status, text);
    std::printf("init: %d\n", init(0));
    init(0);  // a second start-up must not repeat what the library said at the first
    uint32_t core = 0, memory = 0, l[6] = {}, percent = 0;
    status = current(&core, &memory);
    std::printf("current: %d %u %u\n", status, core, memory);
    status = get3D(&core, &memory);
    std::printf("3d: %d %u %u\n", status, core, memory);
    status = limits(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5]);
    std::printf("limits: %d %u %u %u %u %u %u\n", status, l[0], l[1], l[2], l[3], l[4], l[5]);
    int32_t celsius = 0;
    status = temperature(&celsius);
    std::printf("temperature: %d %d\n", status, celsius);
    status = fan(&percent);
    std::printf("fan: %d %u\n", status, percent);
    std::printf("i2cinit: %d\n", i2c(1));
    return 0;
}
