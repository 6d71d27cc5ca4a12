/*
 * Tests of common::IniFile against real files in a temporary folder, under the Windows-style name
 * ".\\Gravik.ini" resolved against a base folder. Each test seeds the raw file, calls typed reads
 * and writes, then compares the bytes on disk, the file's mode and the folder's entries. Later
 * tests cover symbolic links and the users who own them, the private ".lock" file and its bounded
 * wait driven by injected clocks, stray temporary files, odd file types, and hostile or oversized
 * content. SettingsReadFailure checks the reason ReadFailure gives for a file that exists but
 * cannot be read. Tests that need another user run as root and hand the work to an unprivileged
 * child.
 */
#include "common/settings/IniFile.h"
#include "common/settings/SettingsFile.h"

#include "doubles/OtherUser.h"
#include "TempFolder.h"
#include "doubles/ManualClock.h"
#include "platform/os/FileDescriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class IniFileTest : public testing::Test {
protected:
    // Each call builds a fresh IniFile over the same folder, so a check sees what a newly started
    // program would see; separator sets the decimal separator that floats are written with.
    common::IniFile Ini(const char* separator = ".") const
    {
        return common::IniFile(".\\Gravik.ini", {.BaseFolder = folder_.Path(), .DecimalSeparator = separator});
    }
    std::string Content() const { return folder_.ReadFile("Gravik.ini"); }
    // Sorted names of everything in the folder, so leftover lock or temporary files show up in a
    // comparison whatever the directory order.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.Path()))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    TempFolder folder_;
};

// Reads of a missing file never create it; the first write creates it holding only its own
// section, with no leading blank line.
TEST_F(IniFileTest, MissingFileGivesEveryDefaultAndFirstWriteCreatesIt)
{
    common::IniFile ini = Ini();
    EXPECT_EQ(ini.ReadString("Active", "Active", "DEM"), "DEM");
    EXPECT_EQ(ini.ReadInteger("Fuzzy", "GPUClock", 0), 0);
    EXPECT_FALSE(ini.ReadBool("Default", "Shutdown", false));
    EXPECT_EQ(ini.ReadFloat("Default", "GPUVoltage", 25), 25);
    EXPECT_FALSE(fs::exists(folder_ / "Gravik.ini"));

    ini.WriteBool("Default", "Shutdown", true);
    EXPECT_EQ(Content(), "[Default]\nShutdown=1\n");
    EXPECT_TRUE(ini.ReadBool("Default", "Shutdown", false));
}

// Section and key names match without regard to case. "2" reads as true, but "yes" is no bool, so
// Hidden gives whichever default is passed. Integers accept hexadecimal. Surrounding spaces are
// trimmed. An empty value gives the default to the number reads, but ReadString gives "".
TEST_F(IniFileTest, TypedValuesAreReadByTheirRules)
{
    folder_.WriteFile("Gravik.ini",
                      "[default]\n"
                      "GPUVoltage=25.5\nMEMVoltage=abc\nshutdown=2\n"
                      "[Fuzzy]\nGPUClock=0x1A0\nMEMClock=yes\nGPUVoltage=\n"
                      "[UserMode]\nGPUClock=\nMEMClock=  450  \n"
                      "[APPCTRL]\nHidden=yes\n"
                      "[Active]\nActiveMode=DTM\nActive=\n");
    common::IniFile ini = Ini();
    EXPECT_EQ(std::trunc(ini.ReadFloat("Default", "GPUVoltage", 25)), 25);
    EXPECT_EQ(ini.ReadFloat("Default", "GPUVoltage", 0), 25.5);
    EXPECT_EQ(ini.ReadFloat("Default", "MEMVoltage", 32), 32);
    EXPECT_TRUE(ini.ReadBool("DEFAULT", "Shutdown", false));
    EXPECT_FALSE(ini.ReadBool("APPCTRL", "Hidden", false));
    EXPECT_TRUE(ini.ReadBool("APPCTRL", "Hidden", true));
    EXPECT_EQ(ini.ReadInteger("Fuzzy", "GPUClock", 0), 0x1A0);
    EXPECT_EQ(ini.ReadFloat("Fuzzy", "GPUClock", 0), 0);  // hexadecimal is not a Float
    EXPECT_EQ(ini.ReadInteger("Fuzzy", "MEMClock", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Fuzzy", "GPUVoltage", 7), 7);
    EXPECT_EQ(ini.ReadFloat("UserMode", "GPUClock", 0), 0);
    EXPECT_EQ(ini.ReadFloat("UserMode", "MEMClock", 0), 450);
    EXPECT_EQ(ini.ReadString("active", "activemode", "Default"), "DTM");
    EXPECT_EQ(ini.ReadString("Active", "Active", "DEM"), "");
    EXPECT_EQ(ini.ReadString("Active", "Missing", "DEM"), "DEM");
}

// With "," as separator, 1.5 is written "1,5" and reads back as 1.5, while 25.0 is written "25"
// with no fraction. Every section after the first is preceded by one blank line.
TEST_F(IniFileTest, TypedValuesAreWrittenAsText)
{
    common::IniFile comma = Ini(",");
    comma.WriteFloat("Default", "GPUVoltage", 25.0);
    comma.WriteFloat("Default", "MEMVoltage", 1.5);
    comma.WriteInteger("Fuzzy", "GPUClock", 450);
    comma.WriteInteger("Fuzzy", "MEMVoltage", -3);
    comma.WriteBool("APPCTRL", "Hidden", false);
    comma.WriteString("UserMode", "GPUClock", "");
    EXPECT_EQ(Content(),
              "[Default]\nGPUVoltage=25\nMEMVoltage=1,5\n"
              "\n[Fuzzy]\nGPUClock=450\nMEMVoltage=-3\n"
              "\n[APPCTRL]\nHidden=0\n"
              "\n[UserMode]\nGPUClock=\n");
    EXPECT_EQ(comma.ReadFloat("Default", "MEMVoltage", 0), 1.5);
    EXPECT_EQ(comma.ReadFloat("Fuzzy", "GPUClock", 0), 450);
    EXPECT_EQ(comma.ReadString("UserMode", "GPUClock", "none"), "");
}

// The existing CRLF line ends are used for new lines. "default"/"gpuvoltage" update the existing
// "[Default]" GPUVoltage and keep its spelling. A new key goes after the section's last key,
// before the blank line. The last line, which had no line end, gets one, and a new section is
// appended after a blank line.
TEST_F(IniFileTest, WritesKeepEveryOtherLineCommentAndBlank)
{
    const std::string installed =
        "; Gravik settings and hint texts\r\n"
        "\r\n"
        "[ENU]\r\n"
        "Exit = Leave the program \r\n"
        "Reset=Back to the board's clocks\r\n"
        "\r\n"
        "; voltages found at the first start\r\n"
        "[Default]\r\n"
        "GPUVoltage=25\r\n"
        "\r\n"
        "[Save]\r\n"
        "GPUVoltage=0\r\n"
        "MEMVoltage=0";
    folder_.WriteFile("Gravik.ini", installed);
    common::IniFile ini = Ini();
    ini.WriteFloat("default", "gpuvoltage", 27);
    ini.WriteBool("Default", "Shutdown", true);
    ini.WriteString("Active", "ActiveMode", "Fuzzy");
    ini.WriteFloat("SAVE", "MEMVoltage", 50);
    EXPECT_EQ(Content(),
              "; Gravik settings and hint texts\r\n"
              "\r\n"
              "[ENU]\r\n"
              "Exit = Leave the program \r\n"
              "Reset=Back to the board's clocks\r\n"
              "\r\n"
              "; voltages found at the first start\r\n"
              "[Default]\r\n"
              "GPUVoltage=27\r\n"
              "Shutdown=1\r\n"
              "\r\n"
              "[Save]\r\n"
              "GPUVoltage=0\r\n"
              "MEMVoltage=50\r\n"
              "\r\n"
              "[Active]\r\n"
              "ActiveMode=Fuzzy\r\n");
    // Spaces around the key and the value are trimmed on reading, though the line itself is kept
    // byte for byte.
    EXPECT_EQ(ini.ReadString("ENU", "Exit", ""), "Leave the program");
}

// The name is found as GRAVIK.INI and writes keep that spelling. After two writes only the file
// and its lock remain, so no temporary file is left behind.
TEST_F(IniFileTest, NameIsMatchedWithoutRegardToCaseAndNothingIsLeftBehind)
{
    folder_.WriteFile("GRAVIK.INI", "[Default]\nShutdown=0\n");
    common::IniFile ini = Ini();
    EXPECT_EQ(ini.FilePath(), folder_ / "GRAVIK.INI");
    ini.WriteBool("Default", "Shutdown", true);
    ini.WriteBool("Default", "Shutdown", true);  // unchanged: no new file either
    EXPECT_EQ(folder_.ReadFile("GRAVIK.INI"), "[Default]\nShutdown=1\n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"GRAVIK.INI", "GRAVIK.INI.lock"}));
}

// Without BaseFolder, ".\\Gravik.ini" is taken relative to the process's current directory, here
// switched to the temporary folder.
TEST_F(IniFileTest, CurrentDirectoryIsTheDefaultBase)
{
    folder_.WriteFile("Gravik.ini", "[S]\nK=here\n");
    fs::path previous = fs::current_path();
    fs::current_path(folder_.Path());
    common::IniFile ini(".\\Gravik.ini");
    std::string value = ini.ReadString("S", "K", "");
    fs::current_path(previous);
    EXPECT_EQ(value, "here");
}

// The current directory is removed while it is still current; the write must fail quietly and the
// read then gives the default.
TEST_F(IniFileTest, VanishedCurrentDirectoryGivesDefaults)
{
    fs::path previous = fs::current_path();
    fs::create_directory(folder_ / "gone");
    fs::current_path(folder_ / "gone");
    fs::remove(folder_ / "gone");
    common::IniFile ini(".\\Gravik.ini");
    ini.WriteString("S", "K", "V");
    std::string value = ini.ReadString("S", "K", "default");
    fs::current_path(previous);
    EXPECT_EQ(value, "default");
}

// With the file at mode 0444, both writes are dropped without any error reaching the caller, and
// the content and the 0444 mode stay as they were.
TEST_F(IniFileTest, FailedWriteIsQuietAndLeavesTheFileWhole)
{
    folder_.WriteFile("Gravik.ini", "[Default]\nShutdown=0\n");
    fs::permissions(folder_ / "Gravik.ini", fs::perms(0444));
    common::IniFile ini = Ini();
    ini.WriteBool("Default", "Shutdown", true);
    ini.WriteString("Active", "Active", "DTM");
    EXPECT_FALSE(ini.ReadBool("Default", "Shutdown", false));
    EXPECT_EQ(Content(), "[Default]\nShutdown=0\n");
    EXPECT_EQ(fs::status(folder_ / "Gravik.ini").permissions(), fs::perms(0444));
}

// Mode 0555 on the folder blocks creating or renaming entries in it, but the superuser is not held
// to it, so the test is skipped for root.
TEST_F(IniFileTest, ReadOnlyFolderIsNotWritten)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into read-only folders";
    folder_.WriteFile("Gravik.ini", "[Default]\nShutdown=0\n");
    fs::permissions(folder_.Path(), fs::perms(0555));
    common::IniFile ini = Ini();
    ini.WriteBool("Default", "Shutdown", true);
    EXPECT_FALSE(ini.ReadBool("Default", "Shutdown", false));
    // Write permission on the folder is given back so its entries can be deleted again.
    fs::permissions(folder_.Path(), fs::perms(0755));
    EXPECT_EQ(Content(), "[Default]\nShutdown=0\n");
}

// A rewrite must carry over the 0640 mode instead of giving the file the mode of a newly created
// one.
TEST_F(IniFileTest, WriteKeepsPermissions)
{
    folder_.WriteFile("Gravik.ini", "[S]\nK=1\n");
    fs::permissions(folder_ / "Gravik.ini", fs::perms(0640));
    Ini().WriteInteger("S", "K", 2);
    EXPECT_EQ(Content(), "[S]\nK=2\n");
    EXPECT_EQ(fs::status(folder_ / "Gravik.ini").permissions(), fs::perms(0640));
}

// Anyone able to write the program folder could point the settings file at a file of another
// user (or at /etc/passwd of a program run as root). A link is written through only when the
// link and its target belong to the ordinary user running the program.
TEST_F(IniFileTest, LinkIsWrittenThroughOnlyWhenItAndItsTargetAreTheUsersOwn)
{
    // One setup per row; followed is the expected outcome: the write reaches the target and its
    // lock sits beside the target.
    struct Case {
        const char* name;
        bool asRoot;           // the writer runs as root
        bool linkIsUsers;      // the link belongs to the writer
        bool targetIsUsers;    // the target belongs to the writer
        bool targetExists;
        bool followed;
    };
    const Case cases[] = {
        {"own link to own file", false, true, true, true, true},
        {"own link to someone else's file", false, true, false, true, false},
        {"someone else's link to own file", false, false, true, true, false},
        {"own link to nothing", false, true, true, false, false},
        {"root and a link of root's own", true, true, true, true, false},
    };
    // Making the link or the target root's while the writer is another user needs chown and
    // lchown, so every row needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing files to another user needs root";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        fs::create_directory(folder / "shared");
        if (c.targetExists)
            folder.WriteFile("shared/real.ini", "[S]\nK=1\n");
        // The link target is relative, so it resolves against the folder that holds the link.
        fs::create_symlink("shared/real.ini", folder / "Gravik.ini");
        if (!c.asRoot) {
            // Everything is first handed to the unprivileged user; then lchown gives the link
            // itself back to root, and chown does the same for the target.
            GiveToUnprivileged(folder.Path());
            if (!c.linkIsUsers) {
                ASSERT_EQ(::lchown((folder / "Gravik.ini").c_str(), 0, 0), 0);
            }
            if (!c.targetIsUsers && c.targetExists) {
                ASSERT_EQ(::chown((folder / "shared/real.ini").c_str(), 0, 0), 0);
            }
        }
        const auto write = [&] {
            common::IniFile ini(".\\Gravik.ini", {.BaseFolder = folder.Path(), .DecimalSeparator = "."});
            ini.WriteInteger("S", "K", 2);
            return ini.ReadInteger("S", "K", 0);
        };
        testing::internal::CaptureStderr();
        // Rows for ordinary users run the lambda in an unprivileged child, and the child's return
        // value comes back as read.
        const int read = c.asRoot ? write() : RunUnprivileged(write);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(fs::is_symlink(folder / "Gravik.ini"));
        if (c.followed) {
            EXPECT_EQ(read, 2);
            EXPECT_EQ(folder.ReadFile("shared/real.ini"), "[S]\nK=2\n");
            EXPECT_TRUE(fs::exists(folder / "shared/real.ini.lock"));
            EXPECT_FALSE(fs::exists(folder / "Gravik.ini.lock"));
        } else {
            // A link that is not followed is still read through: 1 when the target exists,
            // otherwise the 0 default, and no lock appears beside the target.
            EXPECT_EQ(read, c.targetExists ? 1 : 0) << "the link is still read as it is";
            if (c.targetExists) {
                EXPECT_EQ(folder.ReadFile("shared/real.ini"), "[S]\nK=1\n");
            }
            EXPECT_FALSE(fs::exists(folder / "shared/real.ini.lock"));
        }
        if (c.asRoot) {  // a child's standard error is not captured here
            // The warning names the link's path. The second call builds a new IniFile, so the
            // warning is given only once per process, not once per object.
            EXPECT_NE(said.find((folder / "Gravik.ini").string() + " is a symbolic link"), std::string::npos) << said;
            testing::internal::CaptureStderr();
            write();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said once only";
        }
    }
}

// Writers through a link and writers naming the file itself share one lock, the target's.
TEST_F(IniFileTest, WriterThroughALinkAndADirectWriterLoseNothing)
{
    // Each of the two writers adds 150 keys of its own, under its own prefix.
    constexpr int kWrites = 150;
    folder_.WriteFile("Gravik.ini", "[Shared]\nSeed=1\n");
    fs::create_directory(folder_ / "linked");
    // Both writers name Gravik.ini, one in the folder itself and one in "linked", whose link leads
    // back to the same file.
    fs::create_symlink("../Gravik.ini", folder_ / "linked" / "Gravik.ini");
    // Ownership goes to the unprivileged user so the link and its target are the user's own, the
    // only case the previous test lets a write follow.
    GiveToUnprivileged(folder_.Path());
    const auto writer = [&](const fs::path& base, const std::string& prefix) {
        return [base, prefix] {
            // Exclusion is tested here, not the wait's limit: a loaded machine may hold one write
            // longer than the 2 s.
            common::IniFile ini(".\\Gravik.ini", {.BaseFolder = base, .DecimalSeparator = ".",
                                                  .LockWait = std::chrono::minutes(1)});
            for (int i = 0; i < kWrites; ++i)
                ini.WriteInteger("Shared", prefix + std::to_string(i), i);
            return 0;
        };
    };
    // The two children run at the same time. Each lambda returns 0, and the wait is expected to
    // report that.
    const pid_t direct = StartUnprivileged(writer(folder_.Path(), "D"));
    const pid_t linked = StartUnprivileged(writer(folder_ / "linked", "L"));
    EXPECT_EQ(WaitUnprivileged(linked), 0);
    EXPECT_EQ(WaitUnprivileged(direct), 0);
    common::IniFile ini = Ini();
    int lost = 0;
    for (int i = 0; i < kWrites; ++i) {
        lost += ini.ReadInteger("Shared", "D" + std::to_string(i), -1) != i;
        lost += ini.ReadInteger("Shared", "L" + std::to_string(i), -1) != i;
    }
    EXPECT_EQ(lost, 0);
    // Writes through the link replaced its target, not the link itself.
    EXPECT_TRUE(fs::is_symlink(folder_ / "linked" / "Gravik.ini"));
}

// Anyone who could open the lock file could hold it and freeze both utilities: it is the owner's
// alone, and a lock held too long makes an access give up as on an unreadable or read-only file.
TEST_F(IniFileTest, LockIsPrivateAndItsWaitIsBounded)
{
    folder_.WriteFile("Gravik.ini", "[S]\nK=1\n");
    folder_.WriteFile("Gravik.ini.lock", "");
    // The lock is seeded at 0644 to check that an access tightens it.
    fs::permissions(folder_ / "Gravik.ini.lock", fs::perms(0644));  // as an older version left it
    doubles::ManualClock clock;
    common::IniFile ini(".\\Gravik.ini", {.BaseFolder = folder_.Path(), .DecimalSeparator = ".", .Clock = &clock});
    // One read is enough to bring the lock file to 0600.
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
    EXPECT_EQ(fs::status(folder_ / "Gravik.ini.lock").permissions(), fs::perms(0600));

    // flock takes an exclusive lock even on a descriptor opened read-only, so this holder blocks
    // the IniFile.
    platform::FileDescriptor holder(::open((folder_ / "Gravik.ini.lock").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
    const auto start = clock.Now();
    testing::internal::CaptureStderr();
    // The read gives up, returns the default 7, and the time on the injected clock covers at least
    // kSettingsLockWait but no more than 100 ms past it.
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
    const auto waited = clock.Now() - start;
    EXPECT_GE(waited, common::kSettingsLockWait);
    EXPECT_LT(waited, common::kSettingsLockWait + std::chrono::milliseconds(100));
    // Once a lock is found stuck, these writes are dropped at once: the clock does not move.
    ini.WriteInteger("S", "K", 2);
    ini.WriteInteger("S", "N", 3);
    EXPECT_EQ(clock.Now() - start, waited) << "a lock found stuck is not waited for again";
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("stayed locked by another program"), std::string::npos) << said;

    holder.Close();
    // The dropped writes were not kept for later: the file still holds K=1 after the holder lets
    // go.
    EXPECT_EQ(Content(), "[S]\nK=1\n");
    // The wait given up above still queues for the lock and drops it when it comes; a safety
    // net, not a measured time.
    for (int tries = 0; tries < 5000 && ini.ReadInteger("S", "K", 7) == 7; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // With the lock free again, writes go through as usual.
    ini.WriteInteger("S", "K", 2);
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 2);
}

// Under heavy disk load another utility may hold the lock for long, one write after the other;
// while the file keeps changing the wait goes on.
TEST_F(IniFileTest, LockOfAWriterThatKeepsWritingIsWaitedFor)
{
    folder_.WriteFile("Gravik.ini", "[S]\nK=1\n");
    // The holder creates the lock itself, at mode 0600, and keeps it for the whole write below.
    platform::FileDescriptor holder(::open((folder_ / "Gravik.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
    // Virtual time in which the holder rewrites the file every 100 ms for 5 s, then lets go.
    class BusyWriterClock final : public platform::Clock {
    public:
        // Keeps references to the folder and the holder, both declared before the clock and
        // outliving it.
        BusyWriterClock(const TempFolder& folder, platform::FileDescriptor& holder) : folder_(folder), holder_(holder) {}
        std::chrono::nanoseconds Now() const override { return time_; }
        // Each sleep of the waiting IniFile moves virtual time forward. Before 5 s, the file is
        // rewritten once at least 100 ms have passed since the last rewrite, so K goes 2, 3, and
        // so on. From 5 s on, the holder is closed and the lock released.
        void Sleep(std::chrono::milliseconds duration) override
        {
            time_ += duration;
            if (time_ >= std::chrono::seconds(5)) {
                holder_.Close();
                // Real time for the waiting thread to take the lock now free; virtual time alone
                // would run out first.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (time_ - written_ >= std::chrono::milliseconds(100)) {
                written_ = time_;
                folder_.WriteFile("Gravik.ini", "[S]\nK=" + std::to_string(++writes_) + "\n");
            }
        }

    private:
        const TempFolder& folder_;
        platform::FileDescriptor& holder_;
        std::chrono::nanoseconds time_{0}, written_{0};
        int writes_ = 1;
    } clock(folder_, holder);
    common::IniFile ini(".\\Gravik.ini", {.BaseFolder = folder_.Path(), .DecimalSeparator = ".", .Clock = &clock});
    ini.WriteInteger("S", "N", 7);
    // The write waited past 5 s of virtual time, well past the bounded wait of the previous test,
    // because the file kept changing.
    EXPECT_GE(clock.Now(), std::chrono::seconds(5));
    EXPECT_EQ(ini.ReadInteger("S", "N", 0), 7) << "the write waited for the busy writer instead of giving up";
}

TEST_F(IniFileTest, StrayTemporaryOfAKilledWriterIsReplacedNotWrittenThrough)
{
    folder_.WriteFile("Gravik.ini", "[S]\nK=1\n");
    folder_.WriteFile("victim", "keep");
    // A symbolic link under the name Gravik.ini.tmp stands where a killed writer's temporary file
    // would be; the write must replace it, not write into "victim".
    fs::create_symlink("victim", folder_ / "Gravik.ini.tmp");
    Ini().WriteInteger("S", "K", 2);
    EXPECT_EQ(Content(), "[S]\nK=2\n");
    EXPECT_EQ(folder_.ReadFile("victim"), "keep");
    // Afterwards neither the ".tmp" name nor anything else besides the file, its lock and victim
    // is left.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Gravik.ini", "Gravik.ini.lock", "victim"}));
}

TEST_F(IniFileTest, CarriageReturnLineEndsAreLinesAndAreKept)
{
    // Lone CR bytes end lines, and new lines added by writes use CR as well.
    folder_.WriteFile("Gravik.ini", "[ENU]\rExit=Leave\r[Default]\rShutdown=1\r");
    common::IniFile ini = Ini();
    EXPECT_EQ(ini.ReadString("ENU", "Exit", ""), "Leave");
    EXPECT_TRUE(ini.ReadBool("Default", "Shutdown", false));
    ini.WriteInteger("Default", "GPUVoltage", 25);
    ini.WriteString("Active", "Active", "DEM");
    EXPECT_EQ(Content(), "[ENU]\rExit=Leave\r[Default]\rShutdown=1\rGPUVoltage=25\r\r[Active]\rActive=DEM\r");
}

TEST_F(IniFileTest, SomethingElseUnderTheNameGivesDefaults)
{
    // A FIFO under the name must not be read as the settings file. Opening one for reading can
    // block until a writer appears, so the read must give the default and the write must neither
    // hang nor replace it.
    ASSERT_EQ(::mkfifo((folder_ / "Gravik.ini").c_str(), 0644), 0);
    common::IniFile ini = Ini();
    EXPECT_EQ(ini.ReadString("S", "K", "default"), "default");
    ini.WriteString("S", "K", "V");  // must neither hang nor replace the pipe
    EXPECT_TRUE(fs::is_fifo(folder_ / "Gravik.ini"));
    fs::remove(folder_ / "Gravik.ini");
    // A folder under the name is treated the same way: reads give defaults and writes leave it in
    // place.
    fs::create_directory(folder_ / "Gravik.ini");
    ini.WriteString("S", "K", "V");
    EXPECT_EQ(ini.ReadString("S", "K", "default"), "default");
    EXPECT_TRUE(fs::is_directory(folder_ / "Gravik.ini"));
}

TEST_F(IniFileTest, BadContentIsReadWithoutHarm)
{
    // A fixed seed makes the 1 MiB of random bytes the same on every run. longLine is 2 MiB of 'x'
    // with no line end.
    std::mt19937 random(7);
    std::string binary(1 << 20, '\0');
    for (char& c : binary)
        c = static_cast<char>(random());
    const std::string longLine(2 << 20, 'x');
    // Random bytes, random bytes followed by a valid section, a huge value before the key, NUL
    // bytes inside lines, one endless line, and 1 MiB of only line ends, only '[' or only '='.
    const std::string cases[] = {
        binary,
        binary + "\n[S]\nK=found\n",
        "[S]\nLong=" + longLine + "\nK=found",
        "[S]\0\0\0\nK=found\0\n"s,
        longLine,
        std::string(1 << 20, '\n'),
        std::string(1 << 20, '['),
        std::string(1 << 20, '='),
    };
    for (const std::string& content : cases) {
        folder_.WriteFile("Gravik.ini", content);
        common::IniFile ini = Ini();
        std::string found = ini.ReadString("S", "K", "default");
        // How the NUL bytes and random bytes end up parsed is left open; the checks only require a
        // sane result without harm.
        EXPECT_TRUE(found == "found" || found == "default" || found == "found\0"s);
        ini.WriteString("Active", "ActiveMode", "DTM");
        EXPECT_EQ(ini.ReadString("Active", "ActiveMode", ""), "DTM");
        // Whatever was there stays as it was, byte for byte, and the write only appends its
        // section.
        EXPECT_TRUE(Content().starts_with(content));  // the new section is appended
    }
    // A 2 MiB value is replaced whole by the short one.
    folder_.WriteFile("Gravik.ini", "[S]\nLong=" + longLine + "\n");
    Ini().WriteString("S", "Long", "short");
    EXPECT_EQ(Content(), "[S]\nLong=short\n");
}

TEST_F(IniFileTest, OversizedFileIsReadToTheLimitAndNeverRewritten)
{
    folder_.WriteFile("Gravik.ini", "[S]\nK=1\n");
    // resize_file makes a sparse file kMaxSettingsFileSize plus 4096 bytes long, which still
    // begins with the K=1 section.
    fs::resize_file(folder_ / "Gravik.ini", common::kMaxSettingsFileSize + 4096);  // sparse
    common::IniFile ini = Ini();
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
    ini.WriteInteger("S", "K", 2);
    // The write is dropped, so the read still sees 1, and the size shows the file was never
    // rewritten.
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
    EXPECT_EQ(fs::file_size(folder_ / "Gravik.ini"), common::kMaxSettingsFileSize + 4096);
}

}  // namespace

namespace {

// A file that is there but cannot be read is told apart from one that is missing (whose reads
// simply give the defaults), with the reason.
TEST(SettingsReadFailure, NamesWhyAFileThatIsThereCannotBeRead)
{
    enum class Setup { Missing, Readable, Folder, NoPermission, LockHeld };
    struct Case {
        const char* Name;
        Setup How;
        const char* Reason;  // empty: readable or missing
    };
    const Case cases[] = {
        {"missing", Setup::Missing, ""},
        {"readable", Setup::Readable, ""},
        {"a folder under its name", Setup::Folder, "not a regular file"},
        {"no permission", Setup::NoPermission, "Permission denied"},
        {"lock held past the wait", Setup::LockHeld, "stayed locked by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder folder;
        if (c.How == Setup::Folder)
            fs::create_directory(folder / "Gravik.ini");
        else if (c.How != Setup::Missing)
            folder.WriteFile("Gravik.ini", "[Default]\nGPUVoltage=32\n");
        // The holder stays empty unless the lock is to be held; it holds the lock until the end of
        // the loop body.
        platform::FileDescriptor holder;
        if (c.How == Setup::LockHeld) {
            holder = platform::FileDescriptor(::open((folder / "Gravik.ini.lock").c_str(), O_RDWR | O_CREAT, 0600));
            ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
        }
        // The injected clock, so the lock wait of the LockHeld case is measured on it.
        doubles::ManualClock instant;
        // ReadFailure is called on a const IniFile, so asking for the reason changes nothing in
        // the object.
        const common::IniFile ini(".\\Gravik.ini", {.BaseFolder = folder.Path(), .DecimalSeparator = ".", .Clock = &instant});
        testing::internal::CaptureStderr();
        std::string reason;
        // Root is not held to mode 0, so the refusal is only seen by an unprivileged child. Its
        // findings come back only through its exit code.
        if (c.How == Setup::NoPermission) {
            GiveToUnprivileged(folder.Path());
            ::chmod((folder / "Gravik.ini").c_str(), 0);
            // The child says by its exit code whether the reason names the refusal.
            const int named = RunUnprivileged([&] {
                auto why = ini.ReadFailure();
                return why && why->find(c.Reason) != std::string::npos ? 0 : 1;
            });
            reason = named == 0 ? c.Reason : "(something else)";
        } else {
            reason = ini.ReadFailure().value_or("");
        }
        // Captured standard error is thrown away; it only keeps warnings out of the test output.
        testing::internal::GetCapturedStderr();
        // An empty Reason means ReadFailure must give no reason at all.
        if (*c.Reason == '\0')
            EXPECT_EQ(reason, "");
        else
            EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
    }
}

}  // namespace
