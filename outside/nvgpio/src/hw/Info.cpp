#include "Info.h"

#include "AmdgpuBackend.h"
#include "CardBackend.h"
#include "Cards.h"
#include "Hwmon.h"

#include <sstream>

namespace nvgpio::hw {

namespace {

std::string MHz(uint32_t hz) { return std::to_string(hz / 1000000) + " MHz"; }

std::string FanModeText(std::optional<int64_t> mode)
{
    if (!mode) return {};
    switch (*mode) {
    case 0: return ", full speed";
    case 1: return ", manual";
    case 2: return ", automatic";
    default: return ", mode " + std::to_string(*mode);
    }
}

void PrintClocks(std::ostream& out, CardBackend& backend)
{
    uint32_t core = 0, memory = 0;
    if (backend.ClockGetCurrent(&core, &memory) == board::kOk)
        out << "current clocks: core " << MHz(core) << ", memory " << MHz(memory) << '\n';
    else
        out << "current clocks: not readable\n";
    if (backend.ClockGet3D(&core, &memory) == board::kOk)
        out << "3D clocks: core " << MHz(core) << ", memory " << MHz(memory) << '\n';
    else
        out << "3D clocks: not readable\n";
    uint32_t l[6] = {};
    if (backend.ClockGet3DLimits(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5]) == board::kOk)
        out << "3D limits: core default " << MHz(l[0]) << ", maximum " << MHz(l[2]) << "; memory default "
            << MHz(l[3]) << ", maximum " << MHz(l[5]) << '\n';
    else
        out << "3D limits: not readable\n";
}

void PrintSensors(std::ostream& out, CardBackend& backend)
{
    const Card& card = backend.TheCard();
    int32_t celsius = 0;
    if (backend.ThermGetTemperature(&celsius) == board::kOk) {
        out << "temperature: " << celsius << " °C";
        auto all = Temperatures(backend.TheSysfs(), card.HwmonDir);
        if (all.size() > 1) {
            out << " (";
            for (std::size_t i = 0; i < all.size(); ++i) out << (i ? ", " : "") << all[i].Label << ' ' << all[i].Celsius;
            out << ')';
        }
        out << '\n';
    } else {
        out << "temperature: not readable\n";
    }
    uint32_t percent = 0;
    if (backend.FanGetSpeed(&percent) == board::kOk) {
        out << "fan: " << percent << " %";
        if (auto rpm = FanRpm(backend.TheSysfs(), card.HwmonDir)) out << " (" << *rpm << " RPM)";
        out << FanModeText(FanMode(backend.TheSysfs(), card.HwmonDir)) << '\n';
    } else {
        auto rpm = FanRpm(backend.TheSysfs(), card.HwmonDir);
        if (rpm) out << "fan: not readable as a percentage (" << *rpm << " RPM, no range to measure it against)\n";
        else out << "fan: not readable\n";
    }
}

}  // namespace

InfoResult DescribeChoice(const BackendChoice& choice, const Sysfs& sysfs, const std::string& simulatorShow)
{
    std::ostringstream out;
    const auto cards = FindCards(sysfs);
    bool sim = false;
    auto backend = ChooseBackend(choice, sysfs, [&] {
        sim = true;
        return std::unique_ptr<Backend>();
    });
    const char* kind = choice.Kind == BackendKind::Sim ? "sim" : choice.Kind == BackendKind::Hardware ? "hardware" : "auto";
    out << "backend setting: " << kind << (choice.Card.empty() ? "" : ", card " + choice.Card) << '\n';
    InfoResult result;
    if (sim) {
        out << "in use: Simulated board (" << simulatorShow << " tells its state)\n";
    } else if (auto* card = dynamic_cast<CardBackend*>(backend.get())) {
        out << "in use: " << card->Describe() << '\n';
        out << "PCI slot: " << card->TheCard().Slot << '\n';
        out << "driver: " << card->TheCard().Driver << '\n';
        if (card->ClockInit(0) != board::kOk) out << "library: the card does not answer\n";
        PrintClocks(out, *card);
        PrintSensors(out, *card);
        for (const std::string& line : card->Report()) out << line << '\n';
    } else {
        out << "in use: " << (backend ? backend->Describe() : std::string("nothing")) << '\n';
        result.ExitCode = 1;
    }
    if (!cards.empty()) {
        out << "cards found:";
        for (const Card& card : cards) out << "\n  " << card.Describe() << ' ' << card.Slot;
        out << '\n';
    } else {
        out << "cards found: none\n";
    }
    result.Text = out.str();
    return result;
}

}  // namespace nvgpio::hw
