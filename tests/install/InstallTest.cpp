// cmake --install into a temporary prefix: the program folder under lib/gravik, launchers, valid
// desktop entries, icons and metainfo; the installed Gravik started from another folder with a
// read-only program folder keeps its settings per user; the Debian package holds the same files.
#include "Desktop.h"

#include "platform_os/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace e2e;

const fs::path Source = GVK_SOURCE_DIR;
const std::vector<std::string> Commands{"gravik", "volbrin", "fur"};

// Desktop entries carry the reverse-domain name the AppStream component's id has.
std::string DesktopFile(const std::string& command) { return "example.kelvorn." + command + ".desktop"; }

struct CommandResult {
    int ExitCode = -1;
    std::string Output;  // standard output and error
};

CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            result.Output.append(buffer, n);
        const int status = ::pclose(pipe);
        result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string Content(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool HasTool(const std::string& tool) { return RunCommand("command -v " + tool).ExitCode == 0; }

// One installation for every test of the program.
class Installed : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Folder = new testing_support::TempFolder;
        const CommandResult install =
            RunCommand(std::string(Quoted(GVK_CMAKE_COMMAND)) + " --install " + Quoted(GVK_BINARY_DIR) +
                       " --prefix " + Quoted(Prefix()));
        InstallOutput = new std::string(install.Output);
        InstallExitCode = install.ExitCode;
    }
    static void TearDownTestSuite()
    {
        fs::permissions(ProgramFolder(), fs::perms::owner_all, fs::perm_options::add);
        delete Folder;
        delete InstallOutput;
    }
    void SetUp() override { ASSERT_EQ(InstallExitCode, 0) << *InstallOutput; }

    static fs::path Prefix() { return Folder->path() / "prefix"; }
    static fs::path ProgramFolder() { return Prefix() / "lib" / "gravik"; }

    static inline testing_support::TempFolder* Folder = nullptr;
    static inline std::string* InstallOutput = nullptr;
    static inline int InstallExitCode = -1;
};

TEST_F(Installed, ProgramFolderLaunchersEntriesIconsAndMetainfo)
{
    for (const char* entry : {"Gravik", "nvgpio.so", "nvgpio-sim", "pointsprites", "Image/back.bmp",
                              "Image/Exit-1.bmp"})
        EXPECT_TRUE(fs::is_regular_file(ProgramFolder() / entry)) << entry;
    // The settings file as shipped, not as a run of the build's copy left it; no lock files.
    EXPECT_EQ(Content(ProgramFolder() / "Gravik.ini"), Content(Source / "assets" / "Gravik.ini"));
    for (const auto& entry : fs::recursive_directory_iterator(ProgramFolder()))
        EXPECT_NE(entry.path().extension(), ".lock") << entry.path();

    for (const std::string& command : Commands) {
        const fs::path launcher = Prefix() / "bin" / command;
        EXPECT_TRUE(fs::is_regular_file(launcher)) << launcher;
        EXPECT_NE(fs::status(launcher).permissions() & fs::perms::others_exec, fs::perms::none);
        EXPECT_TRUE(fs::is_regular_file(Prefix() / "share" / "applications" / DesktopFile(command)));
        const fs::path manual = Prefix() / "share/man/man1" / (command + ".1.gz");
        EXPECT_THAT(RunCommand("gzip -dc " + Quoted(manual)).Output,
                    testing::HasSubstr(".SH NAME\n" + command + " \\-"))
            << manual;
        for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"}) {
            const fs::path icon = Prefix() / "share/icons/hicolor" / size / "apps" / (command + ".png");
            const QImage picture(QString::fromStdString(icon.string()));
            EXPECT_FALSE(picture.isNull()) << icon;
            EXPECT_EQ(picture.width(), std::stoi(size)) << icon;
        }
        const fs::path svg = Prefix() / "share/icons/hicolor/scalable/apps" / (command + ".svg");
        EXPECT_THAT(Content(svg), testing::HasSubstr("<svg")) << svg;
    }
    EXPECT_TRUE(fs::is_regular_file(Prefix() / "share/metainfo/example.kelvorn.gravik.metainfo.xml"));
    EXPECT_THAT(Content(Prefix() / "share/doc/gravik/copyright"),
                testing::StartsWith("Format: https://www.debian.org/doc/packaging-manuals/"
                                    "copyright-format/1.0/\n"));
    EXPECT_THAT(RunCommand("gzip -dc " + Quoted(Prefix() / "share/doc/gravik/changelog.gz")).Output,
                testing::StartsWith(std::string("gravik (") + GVK_VERSION + ") "));
}

// Every command on the path and the helper has its manual page, and every file of the package's
// documents that a page names is installed.
TEST_F(Installed, ManualPagesForEveryCommandNameInstalledDocuments)
{
    struct Page {
        const char* Command;
        const char* Section;
    };
    const Page pages[] = {{"gravik", "1"}, {"volbrin", "1"},     {"fur", "1"},
                          {"gravik-ctl", "1"}, {"nvgpio-info", "1"}, {"nvgpio-helper", "8"}};
    for (const Page& page : pages) {
        const fs::path manual =
            Prefix() / "share/man" / (std::string("man") + page.Section) / (std::string(page.Command) + "." + page.Section + ".gz");
        const std::string text = RunCommand("gzip -dc " + Quoted(manual)).Output;
        EXPECT_THAT(text, testing::HasSubstr(".SH NAME\n" + std::string(page.Command) + " \\-")) << manual;
        for (std::size_t at = text.find("/usr/share/doc/gravik/"); at != std::string::npos;
             at = text.find("/usr/share/doc/gravik/", at + 1)) {
            const std::size_t end = text.find_first_of("\\ \n", at);
            const std::string named = text.substr(at + 5, end - at - 5);  // past "/usr/"
            EXPECT_TRUE(fs::is_regular_file(Prefix() / named)) << page.Command << " names " << named;
        }
    }
    // The pages tell what the programs added: the Monitor, the stability check, real cards.
    for (const auto& [command, words] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"gravik", {"\\-\\-monitor", "nvgpio-helper", "real-cards.txt"}},
             {"volbrin", {"\\-\\-monitor", "nvgpio-helper", "real-cards.txt"}},
             {"fur", {"\\-\\-verify", "\\-\\-await\\-trial"}}}) {
        const std::string text =
            RunCommand("gzip -dc " + Quoted(Prefix() / "share/man/man1" / (command + ".1.gz"))).Output;
        for (const std::string& word : words)
            EXPECT_THAT(text, testing::HasSubstr(word)) << command;
    }
    const std::string steps = Content(Prefix() / "share/doc/gravik/real-cards.txt");
    for (const char* step : {"ppfeaturemask", "systemctl enable --now nvgpio-helper.socket", "pkcheck",
                             "--allow-group"})
        EXPECT_THAT(steps, testing::HasSubstr(step));
}

// The root helper: where systemd's search path finds it (not in the program folder), started per
// connection on its socket, restoring after it stops, authorised by a polkit action that asks once
// per session; its folders made at boot. The installed helper takes no option that moves its files.
TEST_F(Installed, HelperUnitsPolkitActionAndFolders)
{
    const fs::path helper = Prefix() / "sbin" / "nvgpio-helper";
    ASSERT_TRUE(fs::is_regular_file(helper));
    EXPECT_NE(fs::status(helper).permissions() & fs::perms::others_exec, fs::perms::none);
    EXPECT_FALSE(fs::exists(ProgramFolder() / "nvgpio-helper"));

    const std::string socket = Content(Prefix() / "lib/systemd/system/nvgpio-helper.socket");
    EXPECT_THAT(socket, testing::HasSubstr("\nListenStream=/run/nvgpio/helper.sock\n"));
    EXPECT_THAT(socket, testing::HasSubstr("\nAccept=yes\n"));
    EXPECT_THAT(socket, testing::HasSubstr("\nWantedBy=sockets.target\n"));
    const std::string service = Content(Prefix() / "lib/systemd/system/nvgpio-helper@.service");
    EXPECT_THAT(service, testing::HasSubstr("\nExecStart=nvgpio-helper\n"));
    EXPECT_THAT(service, testing::HasSubstr("\nExecStopPost=nvgpio-helper --restore\n"));

    const fs::path policy = Prefix() / "share/polkit-1/actions/example.kelvorn.gravik.policy";
    EXPECT_THAT(Content(policy), testing::HasSubstr("<action id=\"example.kelvorn.gravik.overclock\">"));
    EXPECT_THAT(Content(policy), testing::HasSubstr("<allow_active>auth_admin_keep</allow_active>"));
    if (HasTool("xmllint")) {
        EXPECT_EQ(RunCommand("xmllint --noout " + Quoted(policy)).ExitCode, 0);
    }

    const std::string tmpfiles = Content(Prefix() / "lib/tmpfiles.d/nvgpio.conf");
    EXPECT_THAT(tmpfiles, testing::HasSubstr("d /run/nvgpio 0755 root root -\n"));
    EXPECT_THAT(tmpfiles, testing::HasSubstr("d /var/lib/nvgpio 0700 root root -\n"));

    const CommandResult testOption = RunCommand(Quoted(helper) + " --sysfs-root /tmp");
    EXPECT_EQ(testOption.ExitCode, 2);
    EXPECT_THAT(testOption.Output, testing::StartsWith("nvgpio-helper: unknown option '--sysfs-root'\n"));
    const CommandResult noConnection = RunCommand(Quoted(helper) + " < /dev/null");
    EXPECT_EQ(noConnection.ExitCode, 2);
}

// The per-user agent: a user unit of the graphical session and a D-Bus activation file, both
// starting the program of the installed folder under the bus name clients call.
TEST_F(Installed, AgentUserUnitAndBusActivation)
{
    const std::string agent = (ProgramFolder() / "gravik-agent").string();
    ASSERT_TRUE(fs::is_regular_file(agent));
    const std::string unit = Content(Prefix() / "lib/systemd/user/gravik-agent.service");
    EXPECT_THAT(unit, testing::HasSubstr("\nExecStart=" + agent + "\n"));
    EXPECT_THAT(unit, testing::HasSubstr("\nBusName=example.kelvorn.Gravik.Agent\n"));
    EXPECT_THAT(unit, testing::HasSubstr("\nWantedBy=graphical-session.target\n"));
    const std::string activation = Content(Prefix() / "share/dbus-1/services/example.kelvorn.Gravik.Agent.service");
    EXPECT_THAT(activation, testing::HasSubstr("\nName=example.kelvorn.Gravik.Agent\n"));
    EXPECT_THAT(activation, testing::HasSubstr("\nExec=" + agent + "\n"));
    EXPECT_THAT(activation, testing::HasSubstr("\nSystemdService=gravik-agent.service\n"));
    EXPECT_TRUE(fs::is_regular_file(Prefix() / "share/dbus-1/interfaces/example.kelvorn.Gravik.Agent.xml"));
}

// The exporter: where systemd's search path finds it, a read-only service of a dynamic user on
// the loopback by default; the alert rules for Prometheus beside it.
TEST_F(Installed, ExporterUnitAndAlertRules)
{
    const fs::path exporter = Prefix() / "sbin" / "gravik-exporter";
    ASSERT_TRUE(fs::is_regular_file(exporter));
    EXPECT_FALSE(fs::exists(ProgramFolder() / "gravik-exporter"));
    const std::string service = Content(Prefix() / "lib/systemd/system/gravik-exporter.service");
    for (const char* line : {"\nExecStart=gravik-exporter $ARGS\n", "\nDynamicUser=yes\n", "\nProtectSystem=strict\n",
                             "\nCapabilityBoundingSet=\n", "\nWantedBy=multi-user.target\n"})
        EXPECT_THAT(service, testing::HasSubstr(line));
    EXPECT_THAT(RunCommand(Quoted(exporter) + " --help").Output, testing::HasSubstr("default 127.0.0.1:9843"));
    EXPECT_THAT(Content(Prefix() / "share/gravik/prometheus/gravik-rules.yml"),
                testing::HasSubstr("alert: GravikCardGone"));
}

// The boot apply: a oneshot after the helper's socket, stopped in order at shutdown; its example
// file and the fleet guide in the documentation.
TEST_F(Installed, BootApplyUnitExampleAndFleetGuide)
{
    const fs::path apply = Prefix() / "sbin" / "gravik-boot-apply";
    ASSERT_TRUE(fs::is_regular_file(apply));
    EXPECT_FALSE(fs::exists(ProgramFolder() / "gravik-boot-apply"));
    const std::string service = Content(Prefix() / "lib/systemd/system/gravik-apply.service");
    for (const char* line : {"\nAfter=nvgpio-helper.socket\n", "\nType=oneshot\n", "\nRemainAfterExit=yes\n",
                             "\nExecStart=gravik-boot-apply\n", "\nExecStop=gravik-boot-apply --shutdown\n"})
        EXPECT_THAT(service, testing::HasSubstr(line));
    EXPECT_TRUE(fs::is_regular_file(Prefix() / "share/doc/gravik/examples/boot.ini.example"));
    EXPECT_THAT(Content(Prefix() / "share/doc/gravik/fleet.md"), testing::HasSubstr("gravik-boot-apply --enable"));
    const CommandResult testOption = RunCommand(Quoted(apply) + " --config /tmp/x");
    EXPECT_EQ(testOption.ExitCode, 2) << "the installed apply took an option that moves its files";
}

TEST_F(Installed, DesktopEntriesAndMetainfoAreValid)
{
    if (!HasTool("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup.sh installs it)";
    for (const std::string& command : Commands) {
        const fs::path entry = Prefix() / "share" / "applications" / DesktopFile(command);
        const CommandResult validated = RunCommand("desktop-file-validate " + Quoted(entry));
        EXPECT_EQ(validated.ExitCode, 0) << validated.Output;
        EXPECT_THAT(validated.Output, testing::Not(testing::HasSubstr("error"))) << entry;
        EXPECT_THAT(Content(entry), testing::HasSubstr("\nExec=" + command + "\n"));
        EXPECT_THAT(Content(entry), testing::HasSubstr("\nIcon=" + command + "\n"));
    }
    // The Monitor window's own entry starts the clock utility with --monitor.
    const fs::path monitorEntry = Prefix() / "share/applications/gravik-monitor.desktop";
    const CommandResult monitorValidated = RunCommand("desktop-file-validate " + Quoted(monitorEntry));
    EXPECT_EQ(monitorValidated.ExitCode, 0) << monitorValidated.Output;
    EXPECT_THAT(Content(monitorEntry), testing::HasSubstr("\nExec=gravik --monitor\n"));
    if (HasTool("appstreamcli")) {
        const CommandResult validated = RunCommand(
            "appstreamcli validate --no-net " +
            Quoted(Prefix() / "share/metainfo/example.kelvorn.gravik.metainfo.xml"));
        EXPECT_EQ(validated.ExitCode, 0) << validated.Output;
        // The component is the clock utility's desktop entry.
        const std::string metainfo =
            Content(Prefix() / "share/metainfo/example.kelvorn.gravik.metainfo.xml");
        EXPECT_THAT(metainfo, testing::HasSubstr("<id>example.kelvorn.gravik</id>"));
        EXPECT_THAT(metainfo,
                    testing::HasSubstr("<launchable type=\"desktop-id\">" + DesktopFile("gravik")));
        EXPECT_THAT(metainfo, testing::HasSubstr("<screenshot type=\"default\">"));
        for (const char* binary : {"gravik", "volbrin", "fur", "gravik-ctl", "nvgpio-info"})
            EXPECT_THAT(metainfo, testing::HasSubstr(std::string("<binary>") + binary + "</binary>"));
        for (const char* word : {"Monitor", "gravik-ctl", "Real graphics cards"})
            EXPECT_THAT(metainfo, testing::HasSubstr(word));
    }
}

TEST_F(Installed, LaunchersAnswerHelpVersionAndUnknownOptions)
{
    const fs::path gravik = Prefix() / "bin" / "gravik";
    const CommandResult version = RunCommand(Quoted(gravik) + " --version");
    EXPECT_EQ(version.ExitCode, 0);
    // The version names the board the installed library drives (the tests pin the simulated one).
    EXPECT_EQ(version.Output, std::string("Gravik ") + GVK_VERSION + "\nBoard: Simulated board\n");

    // nvgpio-info is on the path too and tells which board is in use.
    const CommandResult info = RunCommand(Quoted(Prefix() / "bin" / "nvgpio-info"));
    EXPECT_EQ(info.ExitCode, 0) << info.Output;
    // It names the simulated board's companion by a path that works, since that is not on the path.
    const std::string simulated = "in use: Simulated board (";
    const std::size_t named = info.Output.find(simulated);
    ASSERT_NE(named, std::string::npos) << info.Output;
    const std::size_t start = named + simulated.size();
    const std::string companion = info.Output.substr(start, info.Output.find(' ', start) - start);
    EXPECT_EQ(fs::path(companion), ProgramFolder() / "nvgpio-sim") << info.Output;
    const CommandResult infoVersion = RunCommand(Quoted(Prefix() / "bin" / "nvgpio-info") + " --version");
    EXPECT_EQ(infoVersion.ExitCode, 0);
    EXPECT_EQ(infoVersion.Output, std::string("nvgpio-info ") + GVK_VERSION + "\n");

    // The usage names the command as the user called it: the launcher's name.
    const CommandResult help = RunCommand(Quoted(gravik) + " --help");
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_THAT(help.Output, testing::StartsWith("Usage: gravik [--help | --version | --monitor]\n"));

    const CommandResult ctlHelp = RunCommand(Quoted(Prefix() / "bin" / "gravik-ctl") + " --help");
    EXPECT_EQ(ctlHelp.ExitCode, 0);
    EXPECT_THAT(ctlHelp.Output, testing::StartsWith("Usage: gravik-ctl COMMAND"));

    const CommandResult unknown = RunCommand(Quoted(gravik) + " --fast");
    EXPECT_EQ(unknown.ExitCode, 2);
    EXPECT_EQ(unknown.Output, "Gravik: unknown option '--fast' (try 'gravik --help')\n");
}

// The installed copy started by its launcher from another folder, its program folder read-only:
// what it writes goes to the user's configuration folder, the hints still come from the installed
// file; Boot's autostart entry names the installed program folder, the program and its icon.
TEST_F(Installed, ReadOnlyInstalledCopyKeepsItsSettingsPerUser)
{
    fs::permissions(ProgramFolder(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const fs::path home = Folder->path() / "home";
    const fs::path config = home / ".config";
    fs::create_directories(config);
    const std::map<std::string, std::string> environment{
        {"NVGPIO_STATE", (Folder->path() / "state.ini").string()},
        {"NVGPIO_LOG", (Folder->path() / "calls.log").string()},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", config.string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    XSession x;
    Program gravik(Prefix() / "bin" / "gravik", "/", environment, Folder->path() / "output.txt");
    WindowId main = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (WindowId w : x.WindowsOf(gravik.Pid()))
                if (Rect r = x.Geometry(w); r.Width == 699 && r.Height == 468)
                    main = w;
            return main != 0 && Content(Folder->path() / "calls.log").find("nvuClockGet3DLimits") !=
                                    std::string::npos;
        },
        20s))
        << Content(Folder->path() / "output.txt");

    // Nothing of the installation is copied to the user: no hint text is frozen there.
    const fs::path userSettings = config / "gravik" / "Gravik.ini";
    EXPECT_THAT(Content(userSettings), testing::Not(testing::HasSubstr("[ENU]")));
    EXPECT_FALSE(fs::exists(ProgramFolder() / "Gravik.ini.lock"));

    const Rect r = x.Geometry(main);
    x.Click(r.X + 356 + 22, r.Y + 82 + 14);  // Boot
    const fs::path autostart = config / "autostart" / "DovIrevEdu.desktop";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(autostart); }, 10s));
    EXPECT_THAT(Content(autostart), testing::HasSubstr((ProgramFolder() / "Volbrin").string()));
    EXPECT_THAT(Content(autostart), testing::HasSubstr("\nName=Volbrin\n"));
    EXPECT_THAT(Content(autostart),
                testing::HasSubstr("\nTryExec=" + (ProgramFolder() / "Volbrin").string() + "\n"));
    EXPECT_THAT(Content(autostart), testing::HasSubstr("\nIcon=volbrin\n"));
    if (HasTool("desktop-file-validate")) {
        const CommandResult validated = RunCommand("desktop-file-validate " + Quoted(autostart));
        EXPECT_EQ(validated.ExitCode, 0) << validated.Output;
    }

    x.Click(r.X + 451 + 18, r.Y + 209 + 18);  // Exit
    EXPECT_EQ(gravik.WaitExit(20s), 0) << Content(Folder->path() / "output.txt");
}

// The Debian package: the same files under /usr, and its run-time dependencies declared.
TEST(DebianPackage, HoldsTheInstallationAndDeclaresItsDependencies)
{
    if (!HasTool("dpkg-deb") || !HasTool("dpkg-shlibdeps"))
        GTEST_SKIP() << "dpkg-deb and dpkg-shlibdeps (dpkg-dev) are needed to build the package";
    testing_support::TempFolder folder;
    const CommandResult packed =
        RunCommand("cd " + Quoted(GVK_BINARY_DIR) + " && " + Quoted(GVK_CPACK_COMMAND) +
                   " -G DEB -B " + Quoted(folder.path()));
    ASSERT_EQ(packed.ExitCode, 0) << packed.Output;
    fs::path package;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        if (entry.path().extension() == ".deb")
            package = entry.path();
    ASSERT_FALSE(package.empty()) << packed.Output;

    const std::string contents = RunCommand("dpkg-deb -c " + Quoted(package)).Output;
    for (const char* file :
         {"./usr/lib/gravik/Gravik", "./usr/lib/gravik/nvgpio.so", "./usr/lib/gravik/Gravik.ini",
          "./usr/lib/gravik/Image/back.bmp", "./usr/bin/gravik", "./usr/bin/volbrin", "./usr/bin/fur", "./usr/bin/gravik-ctl",
          "./usr/share/applications/example.kelvorn.gravik.desktop",
          "./usr/share/applications/example.kelvorn.fur.desktop",
          "./usr/share/applications/gravik-monitor.desktop", "./usr/lib/gravik/gravik-ctl",
          "./usr/share/man/man1/gravik.1.gz", "./usr/share/man/man1/gravik-ctl.1.gz",
          "./usr/share/man/man1/nvgpio-info.1.gz", "./usr/share/man/man8/nvgpio-helper.8.gz",
          "./usr/share/doc/gravik/real-cards.txt", "./usr/share/doc/gravik/copyright",
          "./usr/share/doc/gravik/changelog.gz",
          "./usr/share/icons/hicolor/48x48/apps/gravik.png",
          "./usr/share/icons/hicolor/scalable/apps/volbrin.svg",
          "./usr/share/metainfo/example.kelvorn.gravik.metainfo.xml", "./usr/sbin/nvgpio-helper",
          "./usr/lib/systemd/system/nvgpio-helper.socket", "./usr/lib/systemd/system/nvgpio-helper@.service",
          "./usr/share/polkit-1/actions/example.kelvorn.gravik.policy", "./usr/lib/tmpfiles.d/nvgpio.conf",
          "./usr/sbin/gravik-exporter", "./usr/lib/systemd/system/gravik-exporter.service",
          "./usr/share/gravik/prometheus/gravik-rules.yml", "./usr/sbin/gravik-boot-apply",
          "./usr/lib/systemd/system/gravik-apply.service"})
        EXPECT_THAT(contents, testing::HasSubstr(std::string(file) + "\n")) << file;
    EXPECT_THAT(contents, testing::Not(testing::HasSubstr(".lock")));

    const std::string depends = RunCommand("dpkg-deb -f " + Quoted(package) + " Depends").Output;
    for (const char* dependency : {"libc6", "libqt6widgets6", "libqt6gui6", "libx11-6", "libgl1-mesa-dri", "libqt6charts6"})
        EXPECT_THAT(depends, testing::HasSubstr(dependency)) << depends;
    EXPECT_EQ(depends.find("libqt6charts6"), depends.rfind("libqt6charts6")) << "named twice: " << depends;
    // The helper asks polkit's pkcheck (Debian's polkitd) who may set clocks.
    EXPECT_EQ(RunCommand("dpkg-deb -f " + Quoted(package) + " Recommends").Output, "polkitd\n");
    EXPECT_EQ(RunCommand("dpkg-deb -f " + Quoted(package) + " Package").Output, "gravik\n");
    // The package's scripts are the ones the build wrote (package_scripts_test runs them).
    for (const char* script : {"postinst", "prerm", "postrm"})
        EXPECT_EQ(RunCommand("dpkg-deb -I " + Quoted(package) + " " + script).Output,
                  Content(fs::path(GVK_BINARY_DIR) / "packaging/debian" / script))
            << script;

    // The programs are stripped; their debug information is in the debug symbols package.
    const fs::path unpacked = folder.path() / "unpacked";
    ASSERT_EQ(RunCommand("dpkg-deb -x " + Quoted(package) + " " + Quoted(unpacked)).ExitCode, 0);
    for (const char* binary : {"Gravik", "Volbrin", "Fur", "nvgpio.so"}) {
        const std::string described =
            RunCommand("file -b " + Quoted(unpacked / "usr/lib/gravik" / binary)).Output;
        EXPECT_THAT(described, testing::HasSubstr("ELF")) << binary;
        EXPECT_THAT(described, testing::Not(testing::HasSubstr("not stripped"))) << binary;
    }
    bool debugPackage = false;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        debugPackage |= entry.path().filename().string().starts_with("gravik-dbgsym_");
    EXPECT_TRUE(debugPackage) << packed.Output;

    if (HasTool("lintian")) {
        // Errors, and programs without a manual page; other warnings are about a package outside
        // the archive (its maintainer address, licence), no faults of the package.
        const CommandResult linted = RunCommand("lintian --no-tag-display-limit " + Quoted(package));
        std::string errors;
        std::istringstream lines(linted.Output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("E: ", 0) == 0 || line.find("manual-page") != std::string::npos ||
                line.find("manpage") != std::string::npos)
                errors += line + "\n";
        EXPECT_EQ(errors, "") << linted.Output;
    }
}

}  // namespace
