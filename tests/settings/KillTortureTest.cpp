// Writers killed with SIGKILL at random points of a settings write: the file is never torn, no
// acknowledged write is lost and at most one stray temporary file is ever left. GVK_KILLS sets
// the number of kills (50 here; scripts/kill-torture.sh runs 1,000).
#include "common/settings/IniFile.h"

#include "TempFolder.h"
#include "doubles/KilledChild.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

bool IsWhole(const std::string& content)
{
    static const std::regex shape("; torture\n\\[Shared\\]\nSeed=1\n(W[0-9]+=[0-9]+\n)*");
    return std::regex_match(content, shape);
}

TEST(KillTorture, KilledSettingsWritersTearNothingLoseNothingAndLeaveAtMostOneFile)
{
    TempFolder folder;
    folder.WriteFile("Gravik.ini", "; torture\n[Shared]\nSeed=1\n");
    common::IniFile ini(".\\Gravik.ini", {.BaseFolder = folder.Path(), .DecimalSeparator = "."});
    const int kills = doubles::KillsToRun();
    int torn = 0, lost = 0, acknowledged = 0;
    std::size_t mostLeftovers = 0;
    for (int round = 1; round <= kills; ++round) {
        // Each writer writes W0, W1, ... with its round as the value.
        const auto acks = doubles::RunAndKill(
            {SETTINGS_WRITER, "ack", folder.Path().string(), std::to_string(round), "100000"}, 4000);
        ASSERT_FALSE(acks.empty()) << "the writer did not start";
        torn += !IsWhole(folder.ReadFile("Gravik.ini"));
        for (unsigned long i : acks)
            lost += ini.ReadInteger("Shared", "W" + std::to_string(i), -1) != round;
        acknowledged += static_cast<int>(acks.size());
        mostLeftovers = std::max(mostLeftovers, doubles::StrayFiles(folder.Path(), {"Gravik.ini", "Gravik.ini.lock"}));
    }
    std::printf("settings kill torture: %d kills, %d acknowledged writes, %d torn files, %d lost "
                "acknowledged writes, at most %zu leftover files\n",
                kills, acknowledged, torn, lost, mostLeftovers);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_LE(mostLeftovers, 1u);
}

}  // namespace
