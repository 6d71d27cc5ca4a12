// Test companion: another program using the same settings file.
//   settings_writer write <folder> <prefix> <count>  writes Shared/<prefix><i>=i, checking each
//   settings_writer read <folder> <count>            reads Shared/Seed, which must always be there
//   settings_writer ack <folder> <value> <count>     writes Shared/W<i>=value and, once it reads
//                                                    back, prints i: an acknowledged write
#include "common/settings/IniFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 64;
    const std::string mode = argv[1];
    // The tests using it check exclusion, not the wait's limit, which a loaded machine can exceed.
    common::IniFile ini(".\\Gravik.ini", {.BaseFolder = argv[2], .DecimalSeparator = ".",
                                          .LockWait = std::chrono::minutes(1)});
    if (mode == "write" && argc == 5) {
        const std::string prefix = argv[3];
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            ini.WriteInteger("Shared", prefix + std::to_string(i), i);
            if (ini.ReadInteger("Shared", prefix + std::to_string(i), -1) != i)
                return 2;
        }
        return 0;
    }
    if (mode == "ack" && argc == 5) {
        const int value = std::atoi(argv[3]);
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            ini.WriteInteger("Shared", "W" + std::to_string(i), value);
            if (ini.ReadInteger("Shared", "W" + std::to_string(i), -1) != value)
                return 2;
            std::printf("%d\n", i);
            std::fflush(stdout);
        }
        return 0;
    }
    if (mode == "read") {
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            if (ini.ReadInteger("Shared", "Seed", -1) != 1)
                return 3;
        }
        return 0;
    }
    return 64;
}
