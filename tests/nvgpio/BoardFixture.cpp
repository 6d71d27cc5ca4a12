#include "BoardFixture.h"

#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nvgpiotest {

namespace {

template <class Fn>
void Bind(void* handle, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(::dlsym(handle, name));
    if (fn == nullptr) {
        std::cerr << "nvgpio.so lacks " << name << '\n';
        std::abort();
    }
}

int Spawn(const std::vector<std::string>& argv, const std::string* outputPath)
{
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputPath != nullptr) {
        posix_spawn_file_actions_addopen(&actions, 1, outputPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

}  // namespace

Library Library::Open(const std::string& path)
{
    Library lib;
    lib.Handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.Handle == nullptr) {
        std::cerr << "cannot load " << path << ": " << ::dlerror() << '\n';
        std::abort();
    }
    Bind(lib.Handle, "nvuClockInit", lib.ClockInit);
    Bind(lib.Handle, "nvuClockUnInit", lib.ClockUnInit);
    Bind(lib.Handle, "nvuClockGetCurrent", lib.ClockGetCurrent);
    Bind(lib.Handle, "nvuClock2DExists", lib.Clock2DExists);
    Bind(lib.Handle, "nvuClock2DInternalTestExists", lib.Clock2DInternalTestExists);
    Bind(lib.Handle, "nvuClockGet2D", lib.ClockGet2D);
    Bind(lib.Handle, "nvuClockSet2D", lib.ClockSet2D);
    Bind(lib.Handle, "nvuClockGet2DLimits", lib.ClockGet2DLimits);
    Bind(lib.Handle, "nvuClock3DInternalTestExists", lib.Clock3DInternalTestExists);
    Bind(lib.Handle, "nvuClockGet3D", lib.ClockGet3D);
    Bind(lib.Handle, "nvuClockSet3D", lib.ClockSet3D);
    Bind(lib.Handle, "nvuClockGet3DLimits", lib.ClockGet3DLimits);
    Bind(lib.Handle, "nvuFanSpeedVariable", lib.FanSpeedVariable);
    Bind(lib.Handle, "nvuFanGetSpeed", lib.FanGetSpeed);
    Bind(lib.Handle, "nvuFanSetSpeed", lib.FanSetSpeed);
    Bind(lib.Handle, "nvuThermGetTemperature", lib.ThermGetTemperature);
    Bind(lib.Handle, "nvuDispGetCurrentScanline", lib.DispGetCurrentScanline);
    Bind(lib.Handle, "nvuI2CInit", lib.I2CInit);
    Bind(lib.Handle, "nvuI2CAccess32", lib.I2CAccess32);
    Bind(lib.Handle, "nvuGPIOAccess32", lib.GPIOAccess32);
    Bind(lib.Handle, "nvuPowerGetLimits", lib.PowerGetLimits);
    Bind(lib.Handle, "nvuPowerGetDraw", lib.PowerGetDraw);
    Bind(lib.Handle, "nvuPowerSetLimit", lib.PowerSetLimit);
    Bind(lib.Handle, "nvuVoltageGetOffset", lib.VoltageGetOffset);
    Bind(lib.Handle, "nvuVoltageSetOffset", lib.VoltageSetOffset);
    return lib;
}

Library& Library::Dist()
{
    static Library lib = Open(std::string(GVK_DIST_DIR) + "/nvgpio.so");
    return lib;
}

void PrintTo(const Pair& pair, std::ostream* out) { *out << pair.Core << '/' << pair.Memory; }

ProgramRun RunProgram(const std::vector<std::string>& argv)
{
    char outputPath[] = "/tmp/nvgpio-output-XXXXXX";
    int fd = ::mkstemp(outputPath);
    if (fd >= 0) ::close(fd);
    std::string output = outputPath;
    ProgramRun run;
    int pid = Spawn(argv, &output);
    if (pid > 0) run.ExitCode = WaitProgram(pid);
    run.Output = ReadText(output);
    ::unlink(outputPath);
    return run;
}

int StartProgram(const std::vector<std::string>& argv) { return Spawn(argv, nullptr); }

int WaitProgram(int pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SimPath() { return std::string(GVK_DIST_DIR) + "/nvgpio-sim"; }
std::string ClientPath() { return NVGPIO_CLIENT; }

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void BoardTest::SetUp()
{
    char folder[] = "/tmp/nvgpio-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    Folder = folder;
    ::setenv("NVGPIO_STATE", Path("state/state.ini").c_str(), 1);
    ::setenv("NVGPIO_LOG", Path("calls.log").c_str(), 1);
    ::setenv("NVGPIO_BOARD", Path("board.ini").c_str(), 1);
    WriteBoard("");
    SetNow(kStartMs);
    ASSERT_EQ(Lib.I2CInit(1), 1);
}

void BoardTest::TearDown()
{
    for (const char* name : {"NVGPIO_STATE", "NVGPIO_LOG", "NVGPIO_BOARD", "NVGPIO_NOW_MS"}) ::unsetenv(name);
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
}

void BoardTest::WriteBoard(const std::string& text)
{
    std::ofstream(Path("board.ini"), std::ios::binary | std::ios::trunc) << text;
}

void BoardTest::SetNow(int64_t ms)
{
    NowMs = ms;
    ::setenv("NVGPIO_NOW_MS", std::to_string(ms).c_str(), 1);
}

ProgramRun BoardTest::Sim(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{SimPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

Pair BoardTest::Get3D()
{
    Pair pair;
    EXPECT_EQ(Lib.ClockGet3D(&pair.Core, &pair.Memory), 0);
    return pair;
}

int32_t BoardTest::Temperature()
{
    int32_t celsius = -1000;
    EXPECT_EQ(Lib.ThermGetTemperature(&celsius), 0);
    return celsius;
}

uint16_t BoardTest::WriteRegister(uint8_t address, uint8_t code)
{
    uint32_t bus = 0;
    uint16_t data = 0;
    uint16_t status = Lib.I2CAccess32(&bus, 1, &data, 0x40);
    if (status != 0) return status;
    const std::pair<uint16_t, uint16_t> bytes[] = {{address, 0x45}, {0x00, 0x44}, {code, 0x46}};
    for (auto [byte, flags] : bytes) {
        data = byte;
        status = Lib.I2CAccess32(&bus, 3, &data, flags);
        if (status != 0) break;
    }
    uint32_t copy = bus;
    data = 0;
    Lib.I2CAccess32(&copy, 2, &data, 0);
    return status;
}

uint16_t BoardTest::ReadRegister(uint8_t address, uint16_t& code)
{
    uint32_t bus = 0;
    uint16_t data = 0;
    uint16_t status = Lib.I2CAccess32(&bus, 1, &data, 0x40);
    if (status != 0) return status;
    const std::pair<uint16_t, uint16_t> bytes[] = {{address, 0x45}, {0x00, 0x44}, {uint16_t(address + 1), 0x45}};
    for (auto [byte, flags] : bytes) {
        data = byte;
        status = Lib.I2CAccess32(&bus, 3, &data, flags);
        if (status != 0) break;
    }
    if (status == 0) {
        data = 0;
        status = Lib.I2CAccess32(&bus, 4, &data, 0x42);
        code = data & 0xFF;
    }
    uint32_t copy = bus;
    data = 0;
    Lib.I2CAccess32(&copy, 2, &data, 0);
    return status;
}

}  // namespace nvgpiotest
