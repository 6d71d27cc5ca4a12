#include "AllBoards.h"

#include "SimBackend.h"
#include "hw/Cards.h"

namespace nvgpio {

namespace {

OpenedBoard SimulatedBoard()
{
    OpenedBoard opened;
    opened.Slot = opened.Name = opened.Driver = "sim";
    opened.Board = MakeSimBackend();
    opened.Product = opened.Board->Describe();
    opened.Simulated = true;
    return opened;
}

OpenedBoard RealCard(const hw::Sysfs& sysfs, const hw::Card& card)
{
    OpenedBoard opened;
    opened.Slot = card.Slot;
    opened.Name = card.Name;
    opened.Driver = card.Driver;
    opened.Product = card.Product;
    auto backend = hw::MakeCardBackend(sysfs, card);
    opened.Card = backend.get();
    opened.Board = std::move(backend);
    return opened;
}

}  // namespace

std::vector<OpenedBoard> OpenAllBoards(const hw::BackendChoice& choice, const hw::Sysfs& sysfs)
{
    std::vector<OpenedBoard> boards;
    if (choice.Kind == hw::BackendKind::Sim) {
        boards.push_back(SimulatedBoard());
        return boards;
    }
    for (const hw::Card& card : hw::FindCards(sysfs)) {
        if (!hw::IsSupportedDriver(card.Driver)) continue;
        if (!choice.Card.empty() && choice.Card != card.Slot && choice.Card != card.Name) continue;
        boards.push_back(RealCard(sysfs, card));
    }
    if (boards.empty() && choice.Kind == hw::BackendKind::Auto && choice.Card.empty())
        boards.push_back(SimulatedBoard());
    return boards;
}

}  // namespace nvgpio
