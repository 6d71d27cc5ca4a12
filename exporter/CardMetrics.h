// One scrape: every board read once, written as the suite's metrics. A value that cannot be read
// is a missing sample, never a zero; gravik_card_up says whether the card answered at all. Only
// reading calls reach the boards.
#pragma once

#include "AllBoards.h"

#include <filesystem>
#include <string>
#include <vector>

namespace gravik::exporter {

struct ScrapeSetup {
    // Where the root helper publishes its trial record per card.
    std::filesystem::path HelperRunFolder = "/run/nvgpio";
};

std::string ScrapeBoards(std::vector<nvgpio::OpenedBoard>& boards, const ScrapeSetup& setup);

}  // namespace gravik::exporter
