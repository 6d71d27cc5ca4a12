// The Debian package's scripts as the build writes them, run the way dpkg runs them for a system
// installed from outside (DPKG_ROOT: an image build, a chroot, no systemd running), with Debian's
// own deb-systemd-helper, systemd-tmpfiles and systemctl on a root folder of their own.
#include "platform_os/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

const fs::path Scripts = fs::path(GVK_BINARY_DIR) / "packaging" / "debian";
const fs::path HelperSource = fs::path(GVK_SOURCE_DIR) / "packaging" / "helper";
const std::string Socket = "nvgpio-helper.socket";

struct Ran {
    int ExitCode = -1;
    std::string Output;
};

Ran Shell(const std::string& command)
{
    Ran ran;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            ran.Output.append(buffer, n);
        const int status = ::pclose(pipe);
        ran.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return ran;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class PackageScripts : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"deb-systemd-helper", "systemd-tmpfiles", "systemctl"})
            if (Shell(std::string("command -v ") + tool).ExitCode != 0)
                GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs systemd)";
        if (::geteuid() != 0)
            GTEST_SKIP() << "the tmpfiles entries make folders owned by root";
        // What dpkg unpacks before it configures.
        fs::create_directories(Root() / "usr/lib/systemd/system");
        for (const char* unit : {"nvgpio-helper.socket", "nvgpio-helper@.service"})
            fs::copy_file(HelperSource / unit, Root() / "usr/lib/systemd/system" / unit);
        fs::create_directories(Root() / "usr/lib/tmpfiles.d");
        fs::copy_file(HelperSource / "nvgpio.conf", Root() / "usr/lib/tmpfiles.d/nvgpio.conf");
    }

    fs::path Root() const { return Folder.path() / "root"; }

    // One script with dpkg's arguments; it must always succeed.
    void Run(const std::string& script, const std::string& arguments)
    {
        const Ran ran = Shell("env DPKG_ROOT=" + Quoted(Root()) + " DPKG_MAINTSCRIPT_PACKAGE=gravik" +
                              " DPKG_MAINTSCRIPT_NAME=" + script + " sh " + Quoted(Scripts / script) + " " +
                              arguments);
        ASSERT_EQ(ran.ExitCode, 0) << script << " " << arguments << ":\n" << ran.Output;
    }
    void Administrator(const std::string& verb)
    {
        const Ran ran = Shell("systemctl --root=" + Quoted(Root()) + " " + verb + " " + Socket);
        ASSERT_EQ(ran.ExitCode, 0) << ran.Output;
    }
    bool Enabled() const
    {
        return fs::is_symlink(Root() / "etc/systemd/system/sockets.target.wants" / Socket);
    }
    // Whatever the package scripts, the helper or deb-systemd-helper left behind.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> left;
        for (const char* path : {"run/nvgpio", "var/lib/nvgpio", "etc/systemd/system/nvgpio-helper.socket",
                                 "etc/systemd/system/sockets.target.wants/nvgpio-helper.socket",
                                 "var/lib/systemd/deb-systemd-helper-enabled/nvgpio-helper.socket.dsh-also",
                                 "var/lib/systemd/deb-systemd-helper-masked/nvgpio-helper.socket"})
            if (fs::exists(fs::symlink_status(Root() / path)))
                left.push_back(path);
        return left;
    }

    testing_support::TempFolder Folder;
};

TEST_F(PackageScripts, FirstInstallEnablesTheSocketWhereSystemdDoesNotRun)
{
    Run("postinst", "configure ''");
    EXPECT_TRUE(Enabled()) << "an image built with the package would have no helper";
    // The helper's folders are there before its first connection.
    EXPECT_TRUE(fs::is_directory(Root() / "run/nvgpio"));
    EXPECT_EQ(fs::status(Root() / "var/lib/nvgpio").permissions(), fs::perms::owner_all);
}

TEST_F(PackageScripts, UpgradeKeepsTheAdministratorsChoice)
{
    Run("postinst", "configure ''");
    Administrator("disable");
    ASSERT_FALSE(Enabled());
    Run("postinst", "configure 2.0.0");
    EXPECT_FALSE(Enabled()) << "the upgrade enabled the socket the administrator had disabled";

    Administrator("enable");
    Run("postinst", "configure 2.0.0");
    EXPECT_TRUE(Enabled()) << "the upgrade disabled the socket the administrator had enabled";
}

TEST_F(PackageScripts, PurgeLeavesNothingAndAReinstallStartsAfresh)
{
    Run("postinst", "configure ''");
    fs::create_directories(Root() / "run/nvgpio");
    Folder.Write("root/run/nvgpio/0000:0b:00.0.snapshot", "table");
    Folder.Write("root/var/lib/nvgpio/0000:0b:00.0.journal", "trial");
    Run("prerm", "remove");
    // dpkg removes the package's files between the two scripts.
    fs::remove_all(Root() / "usr");
    Run("postrm", "remove");
    EXPECT_TRUE(fs::is_symlink(Root() / "etc/systemd/system" / Socket)) << "a removed unit stays masked";
    Run("postrm", "purge");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    SetUp();
    Run("postinst", "configure ''");
    EXPECT_TRUE(Enabled()) << "a purge forgets the state, so a new install enables again";
}

}  // namespace
