#include "CardControl.h"

#include <unistd.h>

namespace agent {

namespace {

constexpr uint32_t kHzPerMHz = 1'000'000;
// As long as the clock utility's own trial.
constexpr std::chrono::milliseconds kTrialTime{1000};

template <typename Fn>
void Resolve(const platform::Module& module, const char* name, Fn& slot)
{
    slot = reinterpret_cast<Fn>(module.Symbol(name));
}

std::string MHzText(const ClockSetting& clocks)
{
    return std::to_string(clocks.CoreMHz) + "/" + std::to_string(clocks.MemoryMHz) + " MHz";
}

}  // namespace

PowerControls PowerControls::From(const platform::Module& module)
{
    PowerControls power;
    Resolve(module, "nvuPowerGetLimits", power.PowerGetLimits);
    Resolve(module, "nvuPowerSetLimit", power.PowerSetLimit);
    Resolve(module, "nvuVoltageGetOffset", power.VoltageGetOffset);
    Resolve(module, "nvuVoltageSetOffset", power.VoltageSetOffset);
    return power;
}

CardControl::CardControl(CardInfo info, std::unique_ptr<monitor::BoardLink> board, PowerControls power,
                         platform::Clock& clock, monitor::FanKeeper& keeper)
    : Info_(std::move(info)), Board_(std::move(board)), Power(power), Clock(clock), Keeper(keeper)
{
}

CardControl::~CardControl() = default;

std::string CardControl::SetFan(const FanSetting& fan)
{
    std::string why;
    if (fan.Mode == FanMode::Auto) {
        Controller.reset();
        LastPercent.reset();
        Fan_ = fan;
        // The card's own control (the library's automatic mode), and the suite's note gone.
        return Keeper.RestoreAutomatic(*Board_, &why) ? "" : why;
    }
    if (!Board_->Functions().FanSetSpeed || !Board_->FanVariable())
        return "the fan reports that its speed is fixed";
    // Noted as this process's, so the next program of the suite gives the fan back if the agent
    // dies holding it.
    if (!Keeper.Remember(*Board_, ::getpid(), fan.Mode == FanMode::Curve ? fan.Curve.Text() : "", &why))
        return why;
    Fan_ = fan;
    LastPercent.reset();
    if (fan.Mode == FanMode::Fixed) {
        Controller.reset();
        return Board_->SetFanPercent(static_cast<uint32_t>(fan.Percent)) == 0 ? ""
                                                                               : "the board refused the fan speed";
    }
    const int minimum = monitor::FanSettings{}.MinimumPercent;
    Controller.emplace(fan.Curve, minimum);
    StepCurve();
    return LastPercent ? "" : "the board refused the fan speed";
}

void CardControl::StepCurve()
{
    if (!Controller)
        return;
    const int percent = Controller->Decide(Board_->Temperature());
    if (percent != LastPercent && Board_->SetFanPercent(static_cast<uint32_t>(percent)) == 0)
        LastPercent = percent;
}

bool CardControl::TryAndKeep(const std::function<int32_t(int32_t)>& setWanted, const std::function<int32_t()>& putBack)
{
    if (setWanted(0) != 0)
        return false;
    Clock.Sleep(kTrialTime);
    if (putBack() != 0)
        return false;
    return setWanted(3) == 0;
}

std::string CardControl::ApplyClocks(const std::optional<ClockSetting>& wanted, const TrialNote& note)
{
    const auto& f = Board_->Functions();
    if (!f.ClockSet3D || !f.ClockGet3D)
        return "the board library cannot set clocks";
    if (wanted == Kept && wanted)
        return "clocks " + MHzText(*wanted) + " in force";
    if (!wanted) {
        if (!Kept)
            return {};
        uint32_t limits[6] = {};
        if (!f.ClockGet3DLimits || f.ClockGet3DLimits(&limits[0], &limits[1], &limits[2], &limits[3], &limits[4],
                                                      &limits[5]) != 0 ||
            f.ClockSet3D(limits[0], limits[3], 3) != 0)
            return "the board refused its default clocks";
        Kept.reset();
        return "default clocks";
    }
    const uint32_t core = wanted->CoreMHz * kHzPerMHz, memory = wanted->MemoryMHz * kHzPerMHz;
    bool passed = false;
    note(wanted);
    if (f.Clock3DInternalTestExists && f.Clock3DInternalTestExists() != 0) {
        passed = f.ClockSet3D(core, memory, 2) == 0 && f.ClockSet3D(core, memory, 3) == 0;
    } else {
        uint32_t savedCore = 0, savedMemory = 0;
        passed = f.ClockGet3D(&savedCore, &savedMemory) == 0 &&
                 TryAndKeep([&](int32_t flag) { return f.ClockSet3D(core, memory, flag); },
                            [&] { return f.ClockSet3D(savedCore, savedMemory, 1); });
    }
    note(std::nullopt);
    if (!passed)
        return "clocks " + MHzText(*wanted) + " failed their trial; the clocks before it stay";
    Kept = wanted;
    return "clocks " + MHzText(*wanted) + " passed their trial";
}

std::string CardControl::ApplyPower(const std::optional<uint32_t>& milliwatts)
{
    if (milliwatts == KeptPower)
        return {};
    if (!Power.PowerGetLimits || !Power.PowerSetLimit)
        return milliwatts ? "the board library has no power limit" : "";
    uint32_t minimum = 0, standard = 0, maximum = 0, current = 0;
    if (Power.PowerGetLimits(&minimum, &standard, &maximum, &current) != 0)
        return "the card has no power limit";
    const uint32_t wanted = milliwatts.value_or(standard);
    if (!milliwatts) {
        KeptPower.reset();
        return Power.PowerSetLimit(standard, 3) == 0 ? "default power limit" : "the card refused its default power limit";
    }
    if (wanted < minimum || wanted > maximum)
        return "power limit " + std::to_string(wanted) + " mW lies outside the card's " + std::to_string(minimum) +
               " … " + std::to_string(maximum) + " mW";
    if (!TryAndKeep([&](int32_t flag) { return Power.PowerSetLimit(wanted, flag); },
                    [&] { return Power.PowerSetLimit(current, 1); }))
        return "power limit " + std::to_string(wanted) + " mW failed its trial";
    KeptPower = wanted;
    return "power limit " + std::to_string(wanted) + " mW";
}

std::string CardControl::ApplyOffset(const std::optional<int32_t>& millivolts)
{
    if (millivolts == KeptOffset)
        return {};
    if (!Power.VoltageGetOffset || !Power.VoltageSetOffset)
        return millivolts ? "the board library has no voltage offset" : "";
    int32_t minimum = 0, maximum = 0, current = 0;
    if (Power.VoltageGetOffset(&minimum, &maximum, &current) != 0)
        return "the card has no voltage offset";
    if (!millivolts) {
        KeptOffset.reset();
        return Power.VoltageSetOffset(0, 3) == 0 ? "no voltage offset" : "the card refused to drop its voltage offset";
    }
    const int32_t wanted = *millivolts;
    if (wanted < minimum || wanted > maximum)
        return "voltage offset " + std::to_string(wanted) + " mV lies outside the card's " + std::to_string(minimum) +
               " … " + std::to_string(maximum) + " mV";
    if (!TryAndKeep([&](int32_t flag) { return Power.VoltageSetOffset(wanted, flag); },
                    [&] { return Power.VoltageSetOffset(current, 1); }))
        return "voltage offset " + std::to_string(wanted) + " mV failed its trial";
    KeptOffset = wanted;
    return "voltage offset " + std::to_string(wanted) + " mV";
}

void CardControl::Release()
{
    SetFan(FanSetting{});
    ApplyClocks(std::nullopt, [](const std::optional<ClockSetting>&) {});
    ApplyPower(std::nullopt);
    ApplyOffset(std::nullopt);
}

}  // namespace agent
