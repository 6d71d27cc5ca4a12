// Two programs writing different keys of one settings file at the same time, while a third reads:
// no write may be lost and the reader must never see a torn or missing file.
#include "common/settings/IniFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

// posix_spawn takes the environment explicitly, so the children get this process's own environment
// through the global environ.
extern char** environ;

namespace {

// Takes the arguments by value and puts SETTINGS_WRITER in front as argv[0]; the char pointers
// point into those strings, so the vector must live until posix_spawn returns. Gives -1 when
// spawning fails, which the ASSERT_GT checks below catch.
pid_t Spawn(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), SETTINGS_WRITER);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, SETTINGS_WRITER, nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Gives -1 when waitpid fails or the child ended by a signal instead of exiting, so that case
// never matches an exit status of 0.
int ExitCode(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(ConcurrentWriters, NoWriteIsLostAndNoReadIsTorn)
{
    constexpr int kWrites = 300;
    TempFolder folder;
    folder.WriteFile("Gravik.ini", "; shared by both utilities\n[Shared]\nSeed=1\n");
    const std::string path = folder.Path().string();

    pid_t first = Spawn({"write", path, "A", std::to_string(kWrites)});
    pid_t second = Spawn({"write", path, "B", std::to_string(kWrites)});
    // The reader is asked for four reads per write, 1200 here, so its reads overlap both writers.
    pid_t reader = Spawn({"read", path, std::to_string(kWrites * 4)});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_GT(reader, 0);
    EXPECT_EQ(ExitCode(first), 0);
    EXPECT_EQ(ExitCode(second), 0);
    EXPECT_EQ(ExitCode(reader), 0) << "the reader missed the seed value";

    common::IniFile ini(".\\Gravik.ini", {.BaseFolder = folder.Path(), .DecimalSeparator = "."});
    int lost = 0;
    for (int i = 0; i < kWrites; ++i) {
        // A key counts as lost when it is missing (the -1 default) or holds another number; each
        // comparison adds 0 or 1.
        lost += ini.ReadInteger("Shared", "A" + std::to_string(i), -1) != i;
        lost += ini.ReadInteger("Shared", "B" + std::to_string(i), -1) != i;
    }
    EXPECT_EQ(lost, 0);
    // The leading comment line and the seeded section must survive every rewrite unchanged.
    EXPECT_TRUE(folder.ReadFile("Gravik.ini").starts_with("; shared by both utilities\n[Shared]\nSeed=1\n"));
}

}  // namespace
