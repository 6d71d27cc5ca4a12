// gravik-ctl metrics: the exporter's exposition once on standard output, or atomically into a
// folder for node_exporter's textfile collector.
#include "Processes.h"

#include "platform_os/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using exporter_tests::Finished;
using exporter_tests::RunProgram;
using testing::HasSubstr;

const std::string Ctl = std::string(GVK_DIST_DIR) + "/gravik-ctl";
const std::string SimLabels = R"({slot="sim",name="sim",driver="sim",backend="sim"})";

class CtlMetrics : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RunProgram({std::string(GVK_DIST_DIR) + "/nvgpio-sim", "set-temp", "66"}, Env()).ExitCode, 0);
    }
    std::vector<std::string> Env() const
    {
        return {"NVGPIO_BACKEND=sim", "NVGPIO_STATE=" + (Folder.path() / "state.ini").string()};
    }
    static std::string Read(const fs::path& file)
    {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    testing_support::TempFolder Folder;
};

TEST_F(CtlMetrics, PrintsTheExportersExpositionOnce)
{
    const Finished printed = RunProgram({Ctl, "metrics"}, Env());
    ASSERT_EQ(printed.ExitCode, 0) << printed.Err;
    EXPECT_THAT(printed.Out, HasSubstr("gravik_temperature_celsius" + SimLabels + " 66\n"));

    exporter_tests::Started exporter({std::string(GVK_DIST_DIR) + "/gravik-exporter", "--web.listen-address=127.0.0.1:0"},
                                     Env(), Folder.path() / "exporter.err");
    const std::string line = exporter.AwaitLine("/metrics");
    ASSERT_FALSE(line.empty()) << exporter.Errors();
    const int port = std::stoi(line.substr(line.rfind(':') + 1));
    EXPECT_EQ(exporter_tests::HttpGet(port, "/metrics"), printed.Out) << "the same board read twice";
}

TEST_F(CtlMetrics, TextfileIsWrittenWholeForTheCollector)
{
    const fs::path folder = Folder.path() / "textfile";
    fs::create_directories(folder);
    Folder.Write("textfile/gravik.prom", "old\n");
    const Finished written = RunProgram({Ctl, "metrics", "--textfile", folder.string()}, Env());
    ASSERT_EQ(written.ExitCode, 0) << written.Err;
    EXPECT_EQ(written.Out, "");
    const std::string text = Read(folder / "gravik.prom");
    EXPECT_THAT(text, HasSubstr("gravik_temperature_celsius" + SimLabels + " 66\n"));
    EXPECT_EQ(fs::status(folder / "gravik.prom").permissions() & fs::perms::all, fs::perms(0644));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"gravik.prom"}) << "a temporary file was left behind";
    const Finished check = RunProgram({"promtool", "check", "metrics"}, {}, folder / "gravik.prom");
    EXPECT_EQ(check.ExitCode, 0) << check.Out << check.Err;
}

TEST_F(CtlMetrics, ProblemsExitWithTheirCodesAndOneLine)
{
    const Finished missing = RunProgram({Ctl, "metrics", "--textfile", (Folder.path() / "no-such-folder").string()}, Env());
    EXPECT_EQ(missing.ExitCode, 3);
    EXPECT_THAT(missing.Err, HasSubstr("cannot write the metrics: "));
    EXPECT_FALSE(fs::exists(Folder.path() / "no-such-folder"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{Ctl, "metrics", "--textfile"}, {Ctl, "metrics", "--json"}}) {
        const Finished bad = RunProgram(args, Env());
        EXPECT_EQ(bad.ExitCode, 2) << args.back();
        EXPECT_EQ(std::count(bad.Err.begin(), bad.Err.end(), '\n'), 1) << bad.Err;
    }
}

}  // namespace

namespace {

// gravik-ctl boot show: the file as the boot apply reads it, and the guard's word.
TEST(CtlBootShow, SaysWhatIsAppliedAndWhetherTheGuardHoldsIt)
{
    testing_support::TempFolder folder;
    const std::string ctl = std::string(GVK_DIST_DIR) + "/gravik-ctl";
    const std::string config = folder.Write("boot.ini", "[Card 0000:0b:00.0]\nCoreMHz=2100\nMemoryMHz=1000\nFan=auto\n");
    fs::create_directories(folder.path() / "state");
    const auto show = [&] {
        return exporter_tests::RunProgram(
            {ctl, "boot", "show", "--config", config, "--state-folder", (folder.path() / "state").string()});
    };
    Finished shown = show();
    EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
    EXPECT_THAT(shown.Out, HasSubstr("  card 0000:0b:00.0: clocks 2100/1000 MHz (its Fan is left to the per-user agent)\n"));
    EXPECT_THAT(shown.Out, HasSubstr("Guard: clear"));

    folder.Write("state/boot-apply.state", "boot=an-earlier-boot\nstate=open\n");
    shown = show();
    EXPECT_THAT(shown.Out, HasSubstr("Guard: holds the apply back: the settings applied at boot an-earlier-boot were in "
                                     "force when it ended without a clean shutdown.\n"));
    EXPECT_THAT(shown.Out, HasSubstr("'gravik-boot-apply --enable' as root"));

    folder.Write("boot.ini", "[Card 0000:0b:00.0]\nCoreMHz=2100\n");
    shown = show();
    EXPECT_EQ(shown.ExitCode, 3);
    EXPECT_THAT(shown.Err, HasSubstr("CoreMHz and MemoryMHz go together"));
}

}  // namespace
