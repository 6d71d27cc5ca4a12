// One read and one write of a key in a 200-line settings file, each opening, locking and
// releasing the file as the utilities do.
#include "common/settings/IniFile.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>

namespace fs = std::filesystem;

namespace {

// 10 sections of a header, 18 keys and a blank line: 200 lines.
std::string TwoHundredLines()
{
    std::string text;
    for (int s = 0; s < 10; ++s) {
        text += "[Section" + std::to_string(s) + "]\n";
        for (int k = 0; k < 18; ++k)
            text += "Key" + std::to_string(k) + "=Some hint text number " + std::to_string(k) + "\n";
        text += "\n";
    }
    return text;
}

class SettingsFolder {
public:
    SettingsFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "gvk-settings-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        std::ofstream(path_ / "Gravik.ini") << TwoHundredLines();
    }
    ~SettingsFolder() { fs::remove_all(path_); }
    common::IniFile Ini() const { return common::IniFile(".\\Gravik.ini", {.BaseFolder = path_, .DecimalSeparator = "."}); }

private:
    fs::path path_;
};

void BM_ReadKey(benchmark::State& state)
{
    SettingsFolder folder;
    common::IniFile ini = folder.Ini();
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.ReadString("Section9", "Key17", ""));
}
BENCHMARK(BM_ReadKey);

void BM_ReadFloat(benchmark::State& state)
{
    SettingsFolder folder;
    common::IniFile ini = folder.Ini();
    ini.WriteFloat("Section5", "Key9", 25.5);
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.ReadFloat("Section5", "Key9", 0));
}
BENCHMARK(BM_ReadFloat);

// Every iteration changes the value, so every one replaces the file (and flushes it to disk).
void BM_WriteKey(benchmark::State& state)
{
    SettingsFolder folder;
    common::IniFile ini = folder.Ini();
    int value = 0;
    for (auto _ : state)
        ini.WriteInteger("Section9", "Key17", ++value);
}
BENCHMARK(BM_WriteKey);

}  // namespace
