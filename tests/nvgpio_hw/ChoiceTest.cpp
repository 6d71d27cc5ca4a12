// Which backend the library takes: environment, settings file, card selectors and fallbacks.
#include "Cards.h"
#include "HwFixture.h"

namespace {

using namespace nvgpio::hw;

TEST(BackendChoice, EnvironmentWinsOverTheSettingsFileAndUnknownValuesKeepAuto)
{
    const std::string file = "[Library]\nBackend=hardware\nCard=card1\n";
    struct Case {
        const char* Backend;
        const char* Card;
        std::string Settings;
        BackendKind Kind;
        std::string ChosenCard;
    } cases[] = {
        {nullptr, nullptr, "", BackendKind::Auto, ""},
        {nullptr, nullptr, file, BackendKind::Hardware, "card1"},
        {"sim", nullptr, file, BackendKind::Sim, "card1"},
        {"SIM", "0000:0b:00.0", file, BackendKind::Sim, "0000:0b:00.0"},
        {nullptr, nullptr, "[library]\nbackend = Auto\n", BackendKind::Auto, ""},
        {"real", nullptr, file, BackendKind::Auto, "card1"},
        {"", nullptr, file, BackendKind::Hardware, "card1"},
    };
    for (const Case& c : cases) {
        BackendChoice choice = ReadBackendChoice(c.Backend, c.Card, c.Settings);
        EXPECT_EQ(choice.Kind, c.Kind) << (c.Backend ? c.Backend : "(unset)") << " / " << c.Settings;
        EXPECT_EQ(choice.Card, c.ChosenCard) << (c.Backend ? c.Backend : "(unset)") << " / " << c.Settings;
    }
}

class Choosing : public hwtest::HardwareTest {
protected:
    // Which backend a choice gives on a tree: "sim" or the card's description.
    std::string Chosen(const std::string& root, BackendKind kind, const std::string& card = "")
    {
        bool sim = false;
        auto backend = ChooseBackend({kind, card}, Sysfs(root), [&] {
            sim = true;
            return std::unique_ptr<nvgpio::Backend>();
        });
        return sim ? "sim" : backend ? backend->Describe() : "null";
    }

    // Two cards in one tree: the Intel card as card0 and the RX 6800 as card1.
    std::string TwoCards()
    {
        auto root = CopyTree("intel");
        const std::string merge = "cp -a '" + hwtest::CardTree("rdna2") + "/.' '" + root.string() + "'";
        EXPECT_EQ(std::system(merge.c_str()), 0);
        return root.string();
    }
};

TEST_F(Choosing, AutoTakesATunableCardBeforeAReadOnlyOneAndFallsBackToTheSimulatedBoard)
{
    const std::string rx6800 = "AMD Radeon RX 6800 (card1, amdgpu)", arc = "Intel Arc A770 (card0, i915)";
    const std::string two = TwoCards();
    auto empty = scratch_->Path() / "empty";
    std::filesystem::create_directories(empty);
    struct Case {
        std::string Root;
        BackendKind Kind;
        std::string Card, Expected;
    } cases[] = {
        {two, BackendKind::Auto, "", rx6800},
        {two, BackendKind::Auto, "card0", arc},
        {two, BackendKind::Auto, "0000:03:00.0", arc},
        {two, BackendKind::Hardware, "0000:0b:00.0", rx6800},
        {two, BackendKind::Sim, "card1", "sim"},
        {hwtest::CardTree("intel"), BackendKind::Auto, "", arc},
        {empty.string(), BackendKind::Auto, "", "sim"},
        // A card the user named that matches nothing is no card, never the simulated board.
        {two, BackendKind::Auto, "card7", "No card (no graphics card named card7)"},
        {two, BackendKind::Auto, "0000:0B:00.0", rx6800},
        {empty.string(), BackendKind::Hardware, "", "No card (no supported graphics card found)"},
        {two, BackendKind::Hardware, "card7", "No card (no graphics card named card7)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Chosen(c.Root, c.Kind, c.Card), c.Expected) << c.Root << " card " << c.Card;
}

TEST_F(Choosing, ProgramsAreToldTheBackendTheDriverAndWhichCardSitsInWhichSlot)
{
    auto empty = scratch_->Path() / "empty";
    std::filesystem::create_directories(empty);
    using Identity = nvgpio::Backend::Identity;
    auto identity = [](const Identity& id) { return id.Backend + "|" + id.Name + "|" + id.Driver + "|" + id.Card; };
    EXPECT_EQ(identity(Hardware(TwoCards())->Identify()),
              identity({"hardware", "AMD Radeon RX 6800", "amdgpu", "0000:0b:00.0 1002:73bf:1002:0e3a"}));
    EXPECT_EQ(identity(Hardware(empty.string())->Identify()), identity({"hardware", "No card", "", ""}));
}

TEST_F(Choosing, NoCardBackendAnswersEveryCallAsAnUnreachableBoard)
{
    auto empty = scratch_->Path() / "empty";
    std::filesystem::create_directories(empty);
    auto backend = Hardware(empty.string());
    ASSERT_TRUE(backend);
    uint32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    int32_t t = 0;
    EXPECT_EQ(backend->ClockInit(0), nvgpio::board::kNoBoard);
    EXPECT_EQ(backend->ClockGetCurrent(&a, &b), nvgpio::board::kNoBoard);
    EXPECT_EQ(backend->ClockGet3D(&a, &b), nvgpio::board::kNoBoard);
    EXPECT_EQ(backend->ClockGet3DLimits(&a, &b, &c, &d, &e, &f), nvgpio::board::kNoBoard);
    EXPECT_EQ(backend->ThermGetTemperature(&t), nvgpio::board::kNoBoard);
}

TEST_F(Choosing, CardsAreListedInDrmOrderWithoutConnectorsOrRenderNodes)
{
    auto cards = FindCards(Sysfs(TwoCards()));
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].Name, "card0");
    EXPECT_EQ(cards[0].Slot, "0000:03:00.0");
    EXPECT_EQ(cards[0].Driver, "i915");
    EXPECT_EQ(cards[1].Name, "card1");
    EXPECT_EQ(cards[1].Slot, "0000:0b:00.0");
    EXPECT_EQ(cards[1].Driver, "amdgpu");
    EXPECT_EQ(cards[1].HwmonDir, "sys/class/drm/card1/device/hwmon/hwmon3");
}

TEST_F(Choosing, WithoutTheIdListTheCardIsNamedByItsIds)
{
    auto root = CopyTree("rdna2");
    std::filesystem::remove(root / "usr/share/misc/pci.ids");
    EXPECT_EQ(Chosen(root.string(), BackendKind::Hardware), "AMD graphics card 1002:73bf (card1, amdgpu)");
}

}  // namespace
