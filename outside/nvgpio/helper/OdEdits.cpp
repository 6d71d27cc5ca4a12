#include "OdEdits.h"

namespace nvgpio::helper {

namespace {

std::string Edit(char domain, const OdLevel& level, bool withVolts)
{
    std::string command = std::string(1, domain) + " " + std::to_string(level.Index) + " " + std::to_string(level.MHz);
    if (withVolts && level.MilliVolts) command += " " + std::to_string(*level.MilliVolts);
    return command;
}

void AddMinMaxEdits(char domain, const std::vector<OdLevel>& from, const std::vector<OdLevel>& to,
                    std::vector<std::string>& commands)
{
    auto edit = [&](std::size_t i) {
        if (from[i].MHz != to[i].MHz) commands.push_back(Edit(domain, to[i], false));
    };
    if (to[0].MHz > from[1].MHz) {
        edit(1);
        edit(0);
    } else {
        edit(0);
        edit(1);
    }
}

void AddLevelEdits(char domain, const std::vector<OdLevel>& from, const std::vector<OdLevel>& to,
                   std::vector<std::string>& commands)
{
    for (std::size_t i = 0; i < to.size() && i < from.size(); ++i)
        if (from[i] != to[i]) commands.push_back(Edit(domain, to[i], true));
}

void AddEdits(char domain, const std::vector<OdLevel>& from, const std::vector<OdLevel>& to,
              std::vector<std::string>& commands)
{
    if (from.size() != to.size()) return;
    const bool minMax = to.size() == 2 && !to[0].MilliVolts;
    if (minMax) AddMinMaxEdits(domain, from, to, commands);
    else AddLevelEdits(domain, from, to, commands);
}

}  // namespace

std::vector<std::string> EditCommands(const OdTable& from, const OdTable& to)
{
    std::vector<std::string> commands;
    AddEdits('s', from.Sclk, to.Sclk, commands);
    if (from.SclkOffsetMHz && to.SclkOffsetMHz && *from.SclkOffsetMHz != *to.SclkOffsetMHz)
        commands.push_back("s " + std::to_string(*to.SclkOffsetMHz));
    AddEdits('m', from.Mclk, to.Mclk, commands);
    return commands;
}

}  // namespace nvgpio::helper
