// A second process on the simulated board: nvgpio_client <library> <command> [arguments].
#include "nvgpio.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

void* Library;

template <class Fn>
Fn Entry(const char* name)
{
    auto fn = reinterpret_cast<Fn>(::dlsym(Library, name));
    if (fn == nullptr) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(3);
    }
    return fn;
}

uint16_t WriteCore(nvgpio::I2CAccess32Fn access, uint8_t code)
{
    uint32_t bus = 0;
    uint16_t data = 0;
    uint16_t status = access(&bus, 1, &data, 0x40);
    const uint16_t bytes[][2] = {{0x30, 0x45}, {0x00, 0x44}, {code, 0x46}};
    for (auto& byte : bytes) {
        if (status != 0) break;
        data = byte[0];
        status = access(&bus, 3, &data, byte[1]);
    }
    data = 0;
    access(&bus, 2, &data, 0);
    return status;
}

// Iterations of a regulator write, a clock apply and a clock read; any failure ends with 1.
int Stress(int count, int base)
{
    auto init = Entry<nvgpio::I2CInitFn>("nvuI2CInit");
    auto access = Entry<nvgpio::I2CAccess32Fn>("nvuI2CAccess32");
    auto set3D = Entry<nvgpio::ClockSet3DFn>("nvuClockSet3D");
    auto get3D = Entry<nvgpio::ClockGet3DFn>("nvuClockGet3D");
    if (init(1) == 0) return 1;
    for (int i = 0; i < count; ++i) {
        uint32_t core = 0, memory = 0;
        if (WriteCore(access, static_cast<uint8_t>(11 + (base + i) % 53)) != 0) return 1;
        if (set3D((400 + (base + i) % 50) * 1000000u, 350000000u, 3) != 0) return 1;
        if (get3D(&core, &memory) != 0) return 1;
    }
    return 0;
}

// Sets the GPIO lines to first, first + 1, ... and prints each value once the call returned 0:
// an acknowledged board write, for the kill tests.
int CountAcknowledged(uint32_t first, int count)
{
    auto gpio = Entry<nvgpio::GPIOAccess32Fn>("nvuGPIOAccess32");
    uint32_t handle = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t lines = first + static_cast<uint32_t>(i);
        if (gpio(&handle, 2, &lines, 0) != 0) return 1;
        std::printf("%u\n", first + static_cast<uint32_t>(i));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    Library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (Library == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 3;
    }
    std::string command = argv[2];
    if (command == "limits") {
        uint32_t v[6] = {};
        int32_t status = Entry<nvgpio::ClockGet3DLimitsFn>("nvuClockGet3DLimits")(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        std::printf("%d %u %u %u %u %u %u\n", status, v[0], v[1], v[2], v[3], v[4], v[5]);
        return 0;
    }
    if (command == "get3d") {
        uint32_t core = 0, memory = 0;
        int32_t status = Entry<nvgpio::ClockGet3DFn>("nvuClockGet3D")(&core, &memory);
        std::printf("%d %u %u\n", status, core, memory);
        return 0;
    }
    if (command == "set3d" && argc == 6) {
        int32_t status = Entry<nvgpio::ClockSet3DFn>("nvuClockSet3D")(
            static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
            static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), std::atoi(argv[5]));
        std::printf("%d\n", status);
        return 0;
    }
    if (command == "open-without-init") {
        uint32_t bus = 0;
        uint16_t data = 0;
        std::printf("%u\n", Entry<nvgpio::I2CAccess32Fn>("nvuI2CAccess32")(&bus, 1, &data, 0x40));
        return 0;
    }
    if (command == "count-ack" && argc == 5)
        return CountAcknowledged(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), std::atoi(argv[4]));
    if (command == "stress" && argc == 5) return Stress(std::atoi(argv[3]), std::atoi(argv[4]));
    return 2;
}
