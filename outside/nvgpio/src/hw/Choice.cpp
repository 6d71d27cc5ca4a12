#include "Choice.h"

#include "CardBackend.h"
#include "Cards.h"
#include "FileIo.h"
#include "Ini.h"

#include <cstdlib>

namespace nvgpio::hw {

namespace {

// Asked for a card that is not there: the library answers as a board that cannot be reached.
class NoCardBackend final : public Backend {
public:
    explicit NoCardBackend(std::string why) : why_(std::move(why)) {}
    std::string Describe() const override { return "No card (" + why_ + ")"; }
    Identity Identify() const override { return {"hardware", "No card", "", ""}; }
    int32_t ClockInit(int32_t) override { return board::kNoBoard; }
    int32_t ClockUnInit() override { return board::kNoBoard; }
    int32_t ClockGetCurrent(uint32_t*, uint32_t*) override { return board::kNoBoard; }
    int32_t ClockGet3D(uint32_t*, uint32_t*) override { return board::kNoBoard; }
    int32_t ClockGet3DLimits(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) override
    {
        return board::kNoBoard;
    }
    int32_t ThermGetTemperature(int32_t*) override { return board::kNoBoard; }

private:
    std::string why_;
};

std::optional<BackendKind> KindOf(const std::string& text)
{
    if (board::EqualNoCase(text, "sim")) return BackendKind::Sim;
    if (board::EqualNoCase(text, "hardware")) return BackendKind::Hardware;
    if (board::EqualNoCase(text, "auto")) return BackendKind::Auto;
    return std::nullopt;
}

}  // namespace

std::string LibrarySettingsPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/nvgpio/nvgpio.ini";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/nvgpio/nvgpio.ini";
    return {};
}

BackendChoice ReadBackendChoice(const char* backendValue, const char* cardValue, const std::string& settingsText)
{
    const board::Ini settings = board::Ini::Parse(settingsText);
    BackendChoice choice;
    // An empty variable counts as unset.
    if (backendValue != nullptr && backendValue[0] == '\0') backendValue = nullptr;
    if (cardValue != nullptr && cardValue[0] == '\0') cardValue = nullptr;
    std::string backend = backendValue != nullptr ? backendValue : settings.Get("Library", "Backend").value_or("");
    backend = Trim(backend);
    if (!backend.empty()) {
        if (auto kind = KindOf(backend))
            choice.Kind = *kind;
        else
            board::SayOnce("nvgpio: backend \"" + backend + "\" is none of sim, hardware, auto; using auto");
    }
    choice.Card = Trim(cardValue != nullptr ? cardValue : settings.Get("Library", "Card").value_or(""));
    return choice;
}

BackendChoice CurrentBackendChoice()
{
    std::string path = LibrarySettingsPath();
    std::string text = path.empty() ? std::string() : board::ReadRegularFile(path).value_or("");
    return ReadBackendChoice(std::getenv("NVGPIO_BACKEND"), std::getenv("NVGPIO_CARD"), text);
}

std::unique_ptr<Backend> ChooseBackend(const BackendChoice& choice, const Sysfs& sysfs,
                                       const std::function<std::unique_ptr<Backend>()>& makeSim)
{
    if (choice.Kind == BackendKind::Sim) return makeSim();
    auto card = PickCard(FindCards(sysfs), choice.Card);
    if (card && (choice.Kind == BackendKind::Hardware || IsSupportedDriver(card->Driver)))
        return MakeCardBackend(sysfs, *card);
    std::string why = choice.Card.empty() ? "no supported graphics card found"
                                          : "no graphics card named " + choice.Card;
    // A card the user named is never silently stood in for by the simulated board.
    if (choice.Kind == BackendKind::Hardware || !choice.Card.empty()) {
        board::SayOnce("nvgpio: hardware backend: " + why);
        return std::make_unique<NoCardBackend>(why);
    }
    board::SayOnce("nvgpio: " + why + "; using the simulated board");
    return makeSim();
}

}  // namespace nvgpio::hw
