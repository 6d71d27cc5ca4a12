// One scrape in this process: the exposition's own rules, a recorded card, and values that
// cannot be read, which must be missing samples and never zeros.
#include "CardMetrics.h"
#include "Exposition.h"
#include "TrialRecord.h"

#include "platform_os/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using gravik::exporter::EscapeLabelValue;
using gravik::exporter::FormatValue;
using gravik::exporter::ParseTrialRecord;
using gravik::exporter::ScrapeBoards;
using gravik::exporter::ScrapeSetup;
using testing::HasSubstr;
using testing::Not;

const std::string Rdna2Labels = R"({slot="0000:0b:00.0",name="card1",driver="amdgpu",backend="hardware"})";
const std::string Rdna2Device = "sys/devices/pci0000:00/0000:00:01.0/0000:0b:00.0";

TEST(Exposition, LabelValuesAndNumbersAreWrittenAsTheFormatReadsThem)
{
    EXPECT_EQ(EscapeLabelValue(R"(Radeon "Pro" C:\ 1)" "\n2"), R"(Radeon \"Pro\" C:\\ 1\n2)");
    const std::pair<double, const char*> numbers[] = {
        {400000000, "400000000"}, {0.6, "0.6"}, {-5, "-5"}, {0, "0"}, {1e300, "1e+300"}, {0.125, "0.125"}};
    for (auto [value, text] : numbers) EXPECT_EQ(FormatValue(value), text) << value;
}

TEST(TrialRecordText, OnlyTheHelpersFormIsRead)
{
    const auto record = ParseTrialRecord("run=7\nfailed=2\nactive=1\n");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Run, 7u);
    EXPECT_EQ(record->Failed, 2u);
    EXPECT_TRUE(record->InForce);
    for (const char* bad : {"run=7\nfailed=2\n", "run=-1\nfailed=0\nactive=0\n", "run=1\nfailed=0\nactive=2\n",
                            "run=1\nfailed=0\nactive=0\nother=1\n", "run=1 \nfailed=0\nactive=0\n", ""})
        EXPECT_FALSE(ParseTrialRecord(bad)) << bad;
}

class CardScrape : public testing::Test {
protected:
    void SetUp() override
    {
        fs::copy(std::string(GVK_SOURCE_DIR) + "/tests/nvgpio/hardware/cards/rdna2", Root(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::create_directories(Folder.path() / "runtime");
        ::setenv("XDG_RUNTIME_DIR", (Folder.path() / "runtime").c_str(), 1);
        Folder.Write("root/" + Rdna2Device + "/hwmon/hwmon3/temp1_crit", "100000\n");
    }

    fs::path Root() const { return Folder.path() / "root"; }
    fs::path Hwmon() const { return Root() / Rdna2Device / "hwmon/hwmon3"; }

    std::string Scrape(const fs::path& helperRunFolder = "/nonexistent")
    {
        auto boards = nvgpio::OpenAllBoards({nvgpio::hw::BackendKind::Hardware, ""}, nvgpio::hw::Sysfs(Root()));
        return ScrapeBoards(boards, ScrapeSetup{helperRunFolder});
    }

    static std::map<std::string, std::string> Files(const fs::path& root)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && !entry.is_symlink()) {
                std::ifstream in(entry.path());
                std::ostringstream text;
                text << in.rdbuf();
                files[entry.path().string()] = text.str();
            }
        return files;
    }

    testing_support::TempFolder Folder;
};

TEST_F(CardScrape, TheRecordedCardsValuesAreItsSamplesAndNothingIsWritten)
{
    const auto before = Files(Root());
    const std::string text = Scrape();
    for (const std::string& line : std::vector<std::string>
         {"gravik_board_info" + Rdna2Labels.substr(0, Rdna2Labels.size() - 1) + R"(,product="AMD )",
          "gravik_card_up" + Rdna2Labels + " 1\n", "gravik_core_clock_hertz" + Rdna2Labels + " 2044000000\n",
          "gravik_memory_clock_hertz" + Rdna2Labels + " 1000000000\n",
          "gravik_temperature_celsius" + Rdna2Labels + " 44\n",
          "gravik_temperature_limit_celsius" + Rdna2Labels + " 100\n", "gravik_fan_rpm" + Rdna2Labels + " 0\n",
          "gravik_fan_ratio" + Rdna2Labels + " 0\n", "gravik_power_limit_watts" + Rdna2Labels + " 203\n",
          "gravik_power_draw_watts" + Rdna2Labels + " 23\n", std::string("# TYPE gravik_temperature_celsius gauge\n")})
        EXPECT_THAT(text, HasSubstr(line));
    EXPECT_EQ(Files(Root()), before) << "a scrape changed the card's files";
}

struct Unreadable {
    const char* Name;
    std::vector<std::string> Removed;  // relative to the card's hwmon folder; "*" the whole card
    std::vector<std::string> Missing;  // families with no sample for the card
    int Up;
};

class UnreadableValues : public CardScrape, public testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableValues, AreMissingSamplesNotZeros)
{
    const Unreadable& c = GetParam();
    auto boards = nvgpio::OpenAllBoards({nvgpio::hw::BackendKind::Hardware, ""}, nvgpio::hw::Sysfs(Root()));
    ASSERT_EQ(boards.size(), 1u);
    // Removed after the card was found, as a sensor that stops answering or a card that goes.
    for (const std::string& file : c.Removed) fs::remove_all(file == "*" ? Root() / Rdna2Device : Hwmon() / file);
    const std::string text = ScrapeBoards(boards, ScrapeSetup{"/nonexistent"});
    EXPECT_THAT(text, HasSubstr("gravik_card_up" + Rdna2Labels + " " + std::to_string(c.Up) + "\n"));
    EXPECT_THAT(text, HasSubstr("gravik_board_info{"));
    for (const std::string& family : c.Missing) EXPECT_THAT(text, Not(HasSubstr(family + "{"))) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableValues,
    testing::Values(Unreadable{"Sensor", {"temp1_input", "temp2_input", "temp3_input"},
                               {"gravik_temperature_celsius", "gravik_temperature_limit_celsius"}, 1},
                    Unreadable{"Fan", {"fan1_input", "pwm1"}, {"gravik_fan_rpm", "gravik_fan_ratio"}, 1},
                    Unreadable{"CardGone",
                               {"*"},
                               {"gravik_core_clock_hertz", "gravik_core_clock_set_hertz", "gravik_temperature_celsius",
                                "gravik_fan_ratio", "gravik_core_clock_max_hertz"},
                               0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CardScrape, TheHelpersTrialRecordGivesTheTrialMetrics)
{
    const fs::path run = Folder.path() / "helper-run";
    fs::create_directories(run);
    // No record yet: no trial since boot, all zero (a later failure is then an increase).
    EXPECT_THAT(Scrape(run), HasSubstr("gravik_trials_failed_total" + Rdna2Labels + " 0\n"));
    Folder.Write("helper-run/0000:0b:00.0.trials", "run=3\nfailed=1\nactive=1\n");
    const std::string text = Scrape(run);
    EXPECT_THAT(text, HasSubstr("# TYPE gravik_trials_total counter\n"));
    EXPECT_THAT(text, HasSubstr("gravik_trials_total" + Rdna2Labels + " 3\n"));
    EXPECT_THAT(text, HasSubstr("gravik_trials_failed_total" + Rdna2Labels + " 1\n"));
    EXPECT_THAT(text, HasSubstr("gravik_trial_in_force" + Rdna2Labels + " 1\n"));
    // Without the helper's folder nothing is known: no sample rather than a zero.
    EXPECT_THAT(Scrape(Folder.path() / "no-helper"), Not(HasSubstr("gravik_trials_total{")));
}

TEST(SimulatedScrape, TheSimulatedBoardSaysSoAndItsAbsentSensorIsMissing)
{
    testing_support::TempFolder folder;
    ::setenv("NVGPIO_STATE", (folder.path() / "state.ini").c_str(), 1);
    ::setenv("NVGPIO_BOARD", folder.Write("board.ini", "[Faults]\nSensorAbsent=1\n").c_str(), 1);
    auto boards = nvgpio::OpenAllBoards({nvgpio::hw::BackendKind::Auto, ""}, nvgpio::hw::Sysfs(folder.path()));
    const std::string text = ScrapeBoards(boards, ScrapeSetup{});
    const std::string labels = R"({slot="sim",name="sim",driver="sim",backend="sim"})";
    EXPECT_THAT(text, HasSubstr("gravik_card_up" + labels + " 1\n"));
    EXPECT_THAT(text, HasSubstr("gravik_core_clock_set_hertz" + labels + " 400000000\n"));
    EXPECT_THAT(text, Not(HasSubstr("gravik_temperature_celsius{")));
    ::unsetenv("NVGPIO_BOARD");
    ::unsetenv("NVGPIO_STATE");
}

}  // namespace
