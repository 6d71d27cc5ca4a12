// The stability check end to end: the renderer started as a child by the board library's
// caller function, on the display's OpenGL (llvmpipe under Xvfb).
#include "VerifyRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using nvgpio::RunFurVerify;
using nvgpio::RunFurVerifyDetailed;
using nvgpio::VerifyEnd;
using nvgpio::VerifyRunOptions;

namespace {

const std::string Fur = std::string(GVK_DIST_DIR) + "/Fur";
const std::string Faulty = FUR_VERIFY_FAULTY;
// Generous: only a hung child reaches it, and the outcome does not depend on it.
constexpr int NoHang = 300'000;

struct Ended {
    int Code = -1;
    std::string Out, Err;
};

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True once every child of this process has been reaped. A killed child can take a while to die
// on a loaded machine and is then reaped by the caller's own thread: this waits for that (without
// reaping anything itself), up to a last guard that fails with its own message.
bool NoChildLeft()
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD)
            return true;
        if (std::chrono::steady_clock::now() > guard) {
            ADD_FAILURE() << "a child was still not reaped two minutes after the run";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class FurVerifyTest : public testing::Test {
protected:
    void SetUp() override
    {
        Root = fs::temp_directory_path() /
               ("fur-verify-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Root);
        fs::create_directories(Root / "config");
        // No registered start-up entry: the renderer works in its own folder.
        ::setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
        // The children's exit codes are what is tested; the sanitizer build's leak check would
        // turn every exit into a failure over blocks that llvmpipe's generated code leaves.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        SavedSanitizer = sanitizer ? std::optional<std::string>(sanitizer) : std::nullopt;
        ::setenv("ASAN_OPTIONS", (SavedSanitizer.value_or("") + ":detect_leaks=0").c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("FUR_VERIFY_FAULT");
        ::unsetenv("FUR_VERIFY_FOLDER");
        ::unsetenv("XDG_CONFIG_HOME");
        if (SavedSanitizer)
            ::setenv("ASAN_OPTIONS", SavedSanitizer->c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
        fs::remove_all(Root);
    }

    // Runs `argv` to its end with standard output and error kept; `unset` names environment
    // variables the child must not see.
    Ended Run(std::vector<std::string> argv, const std::vector<std::string>& unset = {})
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            bool dropped = false;
            for (const auto& name : unset)
                dropped = dropped || text.rfind(name + "=", 0) == 0;
            if (!dropped)
                environment.push_back(text);
        }
        std::vector<char*> args, envp;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const fs::path out = Root / "out.txt", err = Root / "err.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        Ended ended;
        if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ended.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        ended.Out = ReadAll(out);
        ended.Err = ReadAll(err);
        return ended;
    }

    fs::path Root;
    std::optional<std::string> SavedSanitizer;
};

TEST_F(FurVerifyTest, CleanRunPassesWithTheSameFrames)
{
    std::string line;
    EXPECT_TRUE(RunFurVerify(Fur, 0, NoHang, &line));
    EXPECT_EQ(line, "verdict=pass frames=30 mismatches=0 resets=0");
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(FurVerifyTest, OneChangedPixelInOneFrameFails)
{
    ::setenv("FUR_VERIFY_FAULT", "flip", 1);
    std::string line;
    EXPECT_EQ(RunFurVerifyDetailed(Faulty, 0, NoHang, &line), VerifyEnd::Fail);
    EXPECT_EQ(line, "verdict=fail frames=30 mismatches=1 resets=0");
    EXPECT_TRUE(NoChildLeft());
}

// A frame drawn but never compared is no evidence: the pass fails and says how many were.
TEST_F(FurVerifyTest, AFrameThatWasNotComparedDoesNotCountAndFailsThePass)
{
    ::setenv("FUR_VERIFY_FAULT", "lose", 1);
    Ended ended = Run({Faulty, "--verify", "0"});
    EXPECT_EQ(ended.Code, 1);
    EXPECT_EQ(ended.Out, "verdict=fail frames=29 mismatches=0 resets=0\n");
    EXPECT_NE(ended.Err.find("Fur: only 29 of the 30 test frames drawn were compared\n"),
              std::string::npos)
        << ended.Err;
}

TEST_F(FurVerifyTest, FramesThatAllLookAlikeCheckNothingAndFail)
{
    ::setenv("FUR_VERIFY_FAULT", "still", 1);
    Ended ended = Run({Faulty, "--verify", "0"});
    EXPECT_EQ(ended.Code, 1);
    EXPECT_EQ(ended.Out, "verdict=fail frames=0 mismatches=0 resets=0\n");
    EXPECT_NE(ended.Err.find("Fur: the scene drew nearly the same picture in every frame\n"),
              std::string::npos)
        << ended.Err;
}

// The renderer hangs in its test frames: the run ends by the test frames' limit, which is known
// only once the reference frames are done, so the reason shows it got that far.
TEST_F(FurVerifyTest, HangIsFailedByTheTestFramesLimitAndTheChildIsReaped)
{
    ::setenv("FUR_VERIFY_FAULT", "hang", 1);
    std::optional<std::chrono::milliseconds> limit;
    VerifyRunOptions options;
    options.ApplyTrialClocks = [&](std::chrono::milliseconds testFramesLimit) {
        limit = testFramesLimit;
        return true;
    };
    // Short bounds keep this quick: a hung child ends the same way whatever they are.
    options.GraceFloor = options.GraceCeiling = std::chrono::milliseconds(500);
    std::string line;
    EXPECT_EQ(RunFurVerifyDetailed(Faulty, 0, NoHang, &line, options), VerifyEnd::TimedOut) << line;
    EXPECT_EQ(limit, std::chrono::milliseconds(500));
    EXPECT_THAT(line, testing::MatchesRegex("no verdict within 500 ms of the trial clocks \\(the "
                                            "reference pass took [0-9]+ ms\\)"));
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(FurVerifyTest, HangBeforeTheReferenceFramesAreDoneReachesNoTrial)
{
    ::setenv("FUR_VERIFY_FAULT", "hang-reference", 1);
    bool applied = false;
    VerifyRunOptions options;
    options.ApplyTrialClocks = [&](std::chrono::milliseconds) { return applied = true; };
    std::string line;
    // The last guard is the only limit before the trial; a hung child reaches it whatever it is.
    EXPECT_EQ(RunFurVerifyDetailed(Faulty, 0, 1500, &line, options), VerifyEnd::NoTrialReached);
    EXPECT_EQ(line, "no trial reached: no reference frames within 1500 ms");
    EXPECT_FALSE(applied);
    EXPECT_TRUE(NoChildLeft());
}

// The grace of the test frames is a multiple of the run's own reference pass, within bounds.
TEST(TestFramesLimitTest, GraceIsAMultipleOfTheReferencePassWithinItsBounds)
{
    using std::chrono::milliseconds;
    struct Case {
        int Seconds;
        milliseconds ReferencePass;
        int Passes;
        milliseconds Floor, Ceiling, Limit;
    };
    for (const Case& c : {Case{5, milliseconds(1500), 3, milliseconds(2000), milliseconds(20000), milliseconds(9500)},
                          Case{0, milliseconds(9000), 3, milliseconds(2000), milliseconds(20000), milliseconds(20000)},
                          Case{1, milliseconds(100), 3, milliseconds(2000), milliseconds(20000), milliseconds(3000)},
                          // A ceiling below the floor wins: it is the caller's last word.
                          Case{0, milliseconds(100), 3, milliseconds(2000), milliseconds(300), milliseconds(300)},
                          Case{2, milliseconds(700), 0, milliseconds(1), milliseconds(20000), milliseconds(2700)}}) {
        VerifyRunOptions options;
        options.GraceReferencePasses = c.Passes;
        options.GraceFloor = c.Floor;
        options.GraceCeiling = c.Ceiling;
        EXPECT_EQ(nvgpio::TestFramesLimit(c.Seconds, c.ReferencePass, options), c.Limit)
            << c.Seconds << " s, reference " << c.ReferencePass.count() << " ms x " << c.Passes;
    }
}

TEST_F(FurVerifyTest, TrialClocksGoInForceOnceBetweenReferenceAndTestFrames)
{
    int applied = 0;
    VerifyRunOptions options;
    options.ApplyTrialClocks = [&](std::chrono::milliseconds) { return ++applied == 1; };
    std::string line;
    EXPECT_EQ(RunFurVerifyDetailed(Fur, 0, NoHang, &line, options), VerifyEnd::Pass);
    EXPECT_EQ(line, "verdict=pass frames=30 mismatches=0 resets=0");
    EXPECT_EQ(applied, 1);

    // Clocks that cannot be put in force end the run at once: no test frames, no verdict.
    options.ApplyTrialClocks = [](std::chrono::milliseconds) { return false; };
    EXPECT_EQ(RunFurVerifyDetailed(Fur, 0, NoHang, &line, options), VerifyEnd::Abandoned);
    EXPECT_EQ(line, "the trial clocks could not be put in force");
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(FurVerifyTest, WhatCannotStartIsNoPass)
{
    struct Case {
        std::string Path;
        int Seconds;
    };
    for (const Case& c : {Case{"Fur", 0}, Case{"/nonexistent/Fur", 0}, Case{Fur, -1}}) {
        SCOPED_TRACE(c.Path);
        std::string line;
        EXPECT_EQ(RunFurVerifyDetailed(c.Path, c.Seconds, NoHang, &line), VerifyEnd::NotStarted);
        EXPECT_FALSE(line.empty());
    }
    // The renderer itself fails to start: missing media.
    fs::create_directories(Root / "empty");
    ::setenv("FUR_VERIFY_FOLDER", (Root / "empty").c_str(), 1);
    std::string line;
    EXPECT_EQ(RunFurVerifyDetailed(Faulty, 0, NoHang, &line), VerifyEnd::NotStarted);
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(FurVerifyTest, StartFailuresSayWhyOnStandardErrorAndExitWithOne)
{
    fs::create_directories(Root / "empty");
    ::setenv("FUR_VERIFY_FOLDER", (Root / "empty").c_str(), 1);
    Ended noMedia = Run({Faulty, "--verify", "0"});
    EXPECT_EQ(noMedia.Code, 1);
    EXPECT_EQ(noMedia.Out, "");
    // The system's message for a missing effect file, and where it was looked for.
    EXPECT_NE(noMedia.Err.find("Fur: cannot verify: Generic application error."),
              std::string::npos)
        << noMedia.Err;
    EXPECT_NE(noMedia.Err.find((Root / "empty" / "Media").string()), std::string::npos)
        << noMedia.Err;

    Ended noDisplay = Run({Fur, "--verify", "0"}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(noDisplay.Code, 1);
    EXPECT_EQ(noDisplay.Out, "");
    EXPECT_EQ(noDisplay.Err, "Fur: cannot verify: no display to draw on (DISPLAY is not set)\n");
}

TEST_F(FurVerifyTest, UnusableArgumentsAreRefusedAndHelpTellsTheForm)
{
    const std::vector<std::vector<std::string>> refused{
        {Fur, "--verify"},           {Fur, "--verify", "-1"},    {Fur, "--verify", "ten"},
        {Fur, "--verify", "86401"},  {Fur, "--verify", "1", "--await"},
        {Fur, "--verify", "1", "--await-trial", "x"},
    };
    for (const auto& argv : refused) {
        SCOPED_TRACE(argv.size() > 2 ? argv[2] : "(no seconds)");
        Ended ended = Run(argv);
        EXPECT_EQ(ended.Code, 2);
        EXPECT_EQ(ended.Out, "");
        EXPECT_NE(ended.Err.find("--verify takes a number of seconds"), std::string::npos);
    }
    Ended help = Run({Fur, "--help"});
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("--verify SECONDS"), std::string::npos);
    EXPECT_NE(help.Out.find("verdict=pass|fail"), std::string::npos);
}

}  // namespace
