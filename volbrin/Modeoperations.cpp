#include "Modeoperations.h"

#include "Dtmmodethread.h"
#include "Fuzzymodethread.h"
#include "Gputempthread.h"

#include "common/settings/ProfileValues.h"
#include "common/settings/SettingsLocation.h"
#include "platform/os/SafeFileWrite.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr uint32_t HzPerMHz = 1'000'000;
constexpr uint32_t CoreStepHz = 5'000'000;
constexpr uint32_t MemoryStepHz = 1'000'000;

// MHz from the settings file in Hz, or nothing when the clock does not fit in 32 bits.
std::optional<uint32_t> HzFromSetting(double mhz)
{
    const double hz = std::trunc(mhz * HzPerMHz);
    if (!std::isfinite(hz) || hz < 0 || hz > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uint32_t>(hz);
}

// A clock raised by a step, or nothing when it would wrap around 32 bits.
std::optional<uint32_t> Raised(uint32_t clock, uint32_t step)
{
    const uint64_t raised = uint64_t{clock} + step;
    if (raised > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uint32_t>(raised);
}

// A whole number of 0 or more is a code; one above 63 means 63, the lowest voltage, as the write
// would clamp it. Anything else (text, a fraction, a negative value) is no code at all.
std::optional<int32_t> CodeFromText(const common::IniFile& ini, const std::string& text)
{
    const std::optional<double> value = common::ParseProfileFloat(text, ini.DecimalSeparator());
    if (!value || !std::isfinite(*value) || *value < 0 || std::trunc(*value) != *value)
        return std::nullopt;
    return static_cast<int32_t>(std::min<double>(*value, HighestCode));
}

std::string MHzText(uint32_t hz) { return std::to_string(hz / HzPerMHz); }

// The memory slider's value, in the unit of every memory readout.
double MemorySliderMHz(const PanelState& s, uint32_t memoryHz)
{
    return MemoryShownMHz(memoryHz, s.Main.MemoryClockDoubled);
}

}  // namespace

bool HoldsCode(const common::IniFile& ini, const char* section, const char* key)
{
    return CodeFromText(ini, ini.ReadString(section, key, "")).has_value();
}

int32_t StoredCode(const common::IniFile& ini, const char* section, const char* key, int32_t absent)
{
    const std::string text = ini.ReadString(section, key, "");
    if (text.empty())
        return absent;
    if (std::optional<int32_t> code = CodeFromText(ini, text))
        return *code;
    const bool core = std::string_view(key) == "GPUVoltage";
    const int32_t fallback = core ? 25 : 32;
    const int32_t defaultCode = std::string_view(section) == "Default" || !HoldsCode(ini, "Default", key)
                                    ? fallback
                                    : StoredCode(ini, "Default", key, fallback);
    platform::ReportOnce("[" + std::string(section) + "] " + key + "=" + text +
                         " is not a regulator code (a whole number, 0 or more); the Default code " +
                         std::to_string(defaultCode) + " is used instead");
    return defaultCode;
}

TModeOperations::TModeOperations(const HardwareServices& hardware, TPanelModel& model,
                                 common::IniFileOptions settings)
    : Services(hardware), PanelModel(model), SettingsOptions(std::move(settings))
{
}

TModeOperations::~TModeOperations()
{
    StopThreads([] {});
    ReleaseHardware();
}

common::IniFile TModeOperations::Settings() const
{
    // Both utilities settle on one file: the program folder's while it is writable, else the
    // user's own, with the program folder's behind it.
    std::filesystem::path folder = SettingsOptions.BaseFolder;
    if (folder.empty())
        folder = std::filesystem::current_path();
    return common::OpenSettings(folder, SettingsOptions);
}

// A worker is created once and runs from then on; starting it again changes nothing, and
// none starts once the program is closing.
template <class Worker>
void TModeOperations::StartOnce(std::unique_ptr<Worker>& slot)
{
    std::lock_guard lock(ThreadsMutex);
    if (slot || Closing)
        return;
    slot = std::make_unique<Worker>(*this, Services.Clock);
    slot->Start();
}

// ---------------------------------------------------------------------------------------------
// Readouts

namespace {

void ShowClockReadouts(PanelState& s, uint32_t core, uint32_t memory)
{
    s.Main.GPUClkLab = MHzText(core);
    ShowMemoryCaptions(s, memory);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Operating modes

// Saving and Default mode: the default clocks with the mode's voltages. Saving sets the clocks
// first when they go down, Default when they go up; Saving moves the memory slider first,
// Default the core slider first. The memory slider is in the readouts' unit in both.
void TModeOperations::ApplyDefaultClocks(bool saving)
{
    BoardGuard guard(Services.Board);
    if (Closing)
        return;
    FuzzyVoltagesApplied = false;
    if (!ClockControl)
        return;
    NvClockControl& clock = *ClockControl;
    clock.ReadClocks3D();
    const ClockLimits limits = clock.Clock3DLimits();
    const bool clocksFirst = saving ? limits.CoreClockDefault < clock.CoreClock3D()
                                    : limits.CoreClockDefault > clock.CoreClock3D();
    auto voltages = [&] { saving ? ApplySavingVoltages() : ApplyDefaultVoltages(); };
    if (!clocksFirst)
        voltages();
    clock.SetClocks3D(limits.CoreClockDefault, limits.MemoryClockDefault);
    if (clocksFirst)
        voltages();
    clock.ReadClocks3D();
    const uint32_t core = clock.CoreClock3D(), memory = clock.MemoryClock3D();
    PanelModel.Change([&](PanelState& s) {
        ShowClockReadouts(s, core, memory);
        if (saving)
            SetSliderPosition(s, SliderId::MEMClkider, MemorySliderMHz(s, memory));
        SetSliderPosition(s, SliderId::GPUClkider, core / HzPerMHz);
        if (!saving)
            SetSliderPosition(s, SliderId::MEMClkider, MemorySliderMHz(s, memory));
    });
}

void TModeOperations::ApplySavingMode() { ApplyDefaultClocks(true); }

void TModeOperations::ApplyDefaultMode() { ApplyDefaultClocks(false); }

namespace {

struct VoltageCodes {
    const char* Section;
    double CoreDefault, MemoryDefault;
    int32_t CoreWhenZero, MemoryWhenZero;  // 0: a stored 0 stays 0
};

}  // namespace

static void ApplyStoredVoltages(TModeOperations& ops, const VoltageCodes& codes, bool disableSliders)
{
    NvVoltageControl& voltage = *ops.VoltageControl;
    common::IniFile ini = ops.Settings();
    int32_t g = StoredCode(ini, codes.Section, "GPUVoltage", codes.CoreDefault);
    int32_t m = StoredCode(ini, codes.Section, "MEMVoltage", codes.MemoryDefault);
    if (g == 0 && codes.CoreWhenZero != 0)
        g = codes.CoreWhenZero;
    if (m == 0 && codes.MemoryWhenZero != 0)
        m = codes.MemoryWhenZero;
    voltage.SetCoreCode(g);
    voltage.SetMemoryCode(m);
    ops.Model().Change([&](PanelState& s) {
        SetSliderPosition(s, SliderId::GPUVoltageider, SliderPositionFromCode(g));
        SetSliderPosition(s, SliderId::MEMVoltageider, SliderPositionFromCode(m));
    });
    voltage.ReadRegulators();
    const float core = voltage.CoreVolts(), memory = voltage.MemoryVolts();
    ops.Model().Change([&](PanelState& s) {
        s.Main.iAnalogGPUVoltage = core;
        s.Main.iAnalogMEMVoltage = memory;
        if (disableSliders) {
            s.Mode.Slider(SliderId::GPUVoltageider).Enabled = false;
            s.Mode.Slider(SliderId::MEMVoltageider).Enabled = false;
        }
    });
}

void TModeOperations::ApplyDefaultVoltages()
{
    BoardGuard guard(Services.Board);
    if (VoltageControl)
        ApplyStoredVoltages(*this, {"Default", 25.0, 32.0, 0, 0}, false);
}

void TModeOperations::ApplySavingVoltages()
{
    BoardGuard guard(Services.Board);
    if (VoltageControl)
        ApplyStoredVoltages(*this, {"Save", 25.0, 32.0, 63, 50}, true);
}

void TModeOperations::ApplyUserMode()
{
    BoardGuard guard(Services.Board);
    if (Closing)
        return;
    common::IniFile ini = Settings();
    const int32_t userCore = VoltageControl ? StoredCode(ini, "UserMode", "GPUVoltage", 0) : 0;
    if (VoltageControl && userCore != 0) {
        const int32_t g = userCore;
        const int32_t m = StoredCode(ini, "UserMode", "MEMVoltage", 0);
        VoltageControl->SetCoreCode(g);
        VoltageControl->SetMemoryCode(m);
        VoltageControl->ReadRegulators();
        const int32_t coreCode = VoltageControl->CoreCode();
        const int32_t memoryCode = VoltageControl->MemoryCode();
        PanelModel.Change([&](PanelState& s) {
            SetSliderPosition(s, SliderId::GPUVoltageider, SliderPositionFromCode(coreCode));
            SetSliderPosition(s, SliderId::MEMVoltageider, SliderPositionFromCode(memoryCode));
        });
    }
    if (ClockControl && ini.ReadFloat("UserMode", "GPUClock", 0.0) != 0) {
        const auto core = HzFromSetting(ini.ReadFloat("UserMode", "GPUClock", 500.0));
        const auto memory = HzFromSetting(ini.ReadFloat("UserMode", "MEMClock", 1000.0));
        // Nothing below the default clocks is ever set; the board would refuse it anyway.
        const ClockLimits limits = ClockControl->Clock3DLimits();
        const bool atOrAboveDefaults = core && memory && *core >= limits.CoreClockDefault &&
                                       *memory >= limits.MemoryClockDefault;
        if (atOrAboveDefaults && ClockControl->TestClocks(*core, *memory)) {
            ClockControl->SetClocks3D(*core, *memory);
            PanelModel.Change([&](PanelState& s) {
                SetSliderPosition(s, SliderId::GPUClkider, *core / HzPerMHz);
                SetSliderPosition(s, SliderId::MEMClkider, MemorySliderMHz(s, *memory));
            });
        }
    }
}

void TModeOperations::TestCurrentClocks()
{
    BoardGuard guard(Services.Board);
    if (!ClockControl || Closing)
        return;
    ClockControl->ReadClocks3D();
    if (ClockControl->TestClocks(ClockControl->CoreClock3D(), ClockControl->MemoryClock3D()))
        Services.Board.Report([&dialogs = Services.Dialogs] {
            dialogs.MessageBox(" Test GPU and Memory PASS !", "Information",
                               platform::MessageIcon::Information, platform::MessageButtons::Ok);
        });
}

namespace {

// The number a caption shows, in Hz; nothing when it is no number or does not fit in 32 bits.
std::optional<uint32_t> HzFromCaption(const std::string& caption, bool halve)
{
    try {
        size_t used = 0;
        int64_t mhz = std::stoll(caption, &used);
        if (halve)
            mhz /= 2;
        const int64_t hz = mhz * HzPerMHz;
        if (hz < 0 || hz > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
        return static_cast<uint32_t>(hz);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void TModeOperations::TestUserMode()
{
    BoardGuard guard(Services.Board);
    if (!ClockControl || Closing)
        return;
    ClockControl->ReadClocks3D();
    const uint32_t boardMemory = ClockControl->MemoryClock3D();
    const ClockLimits limits = ClockControl->Clock3DLimits();
    const PanelState state = PanelModel.Read();
    const auto core = HzFromCaption(state.Main.GPUClkLab, false);
    const auto memory = HzFromCaption(state.Main.MEMClkLab, state.Main.MemoryClockDoubled);
    const int32_t coreCode = CodeFromSliderPosition(SliderPosition(state, SliderId::GPUVoltageider));
    const int32_t memoryCode =
        CodeFromSliderPosition(SliderPosition(state, SliderId::MEMVoltageider));
    if (VoltageControl) {
        VoltageControl->SetCoreCode(coreCode);
        VoltageControl->SetMemoryCode(memoryCode);
    }
    // From here on the memory clock is shown as it is: the slider and the captions go over to
    // that unit now, so a second Apply reads what the board is meant to get.
    PanelModel.Change([&](PanelState& s) {
        if (!std::exchange(s.Main.MemoryClockDoubled, false))
            return;
        ShowMemorySlider(s, limits.MemoryClockDefault, limits.MemoryClockMax,
                         memory.value_or(boardMemory));
    });
    common::IniFile ini = Settings();
    auto& dialogs = Services.Dialogs;
    if (core && memory && ClockControl->TestClocks(*core, *memory)) {
        ClockControl->SetClocks3D(*core, *memory);
        ini.WriteString("UserMode", "GPUClock", MHzText(*core));
        ini.WriteString("UserMode", "MEMClock", MHzText(*memory));
        if (VoltageControl) {
            ini.WriteFloat("UserMode", "GPUVoltage", coreCode);
            ini.WriteFloat("UserMode", "MEMVoltage", memoryCode);
        }
        Services.Board.Report([&dialogs] {
            dialogs.MessageBox(" Test GPU and Memory PASS !", "Information",
                               platform::MessageIcon::Information, platform::MessageButtons::Ok);
        });
        return;
    }
    ini.WriteString("UserMode", "GPUClock", "");
    ini.WriteString("UserMode", "MEMClock", "");
    if (VoltageControl) {
        ini.WriteFloat("UserMode", "GPUVoltage", 25);
        ini.WriteFloat("UserMode", "MEMVoltage", 32);
    }
    Services.Board.Report([&dialogs] {
        dialogs.MessageBox("!! Test GPU and memory Fail !! ", "Information",
                           platform::MessageIcon::Error, platform::MessageButtons::Ok);
    });
    ApplyDefaultMode();
}

// ---------------------------------------------------------------------------------------------
// Mode panel handlers

namespace {

void ShowClockLocks(PanelState& s, bool hasVoltageControl)
{
    s.Mode.Image3Visible = true;
    s.Mode.Image4Visible = true;
    if (hasVoltageControl) {
        s.Mode.GPULockImgVisible = true;
        s.Mode.MEMLockImgVisible = true;
    }
}

}  // namespace

void TModeOperations::iLedSaveClick()
{
    if (Closing)
        return;
    PanelModel.Change([](PanelState& s) { s.Mode.FuzzySelected = false; });
    ApplySavingMode();
    Settings().WriteString("Active", "ActiveMode", "Saving");
    const bool voltage = VoltageControl != nullptr;
    PanelModel.Change([voltage](PanelState& s) {
        s.Mode.Slider(SliderId::GPUClkider).Enabled = false;
        s.Mode.Slider(SliderId::MEMClkider).Enabled = false;
        s.Mode.LightOnly(&ModePanelState::iLedSave);
        ShowClockLocks(s, voltage);
    });
}

void TModeOperations::iLedDefClick()
{
    if (Closing)
        return;
    PanelModel.Change([](PanelState& s) { s.Mode.FuzzySelected = false; });
    ApplyDefaultMode();
    Settings().WriteString("Active", "ActiveMode", "Default");
    const bool voltage = VoltageControl != nullptr;
    PanelModel.Change([voltage](PanelState& s) {
        s.Mode.LightOnly(&ModePanelState::iLedDef);
        ShowClockLocks(s, voltage);
        for (SliderState& slider : s.Mode.Sliders)
            slider.Enabled = false;
    });
}

void TModeOperations::iLedFuzzyClick(std::stop_token stop)
{
    if (Closing)
        return;
    PanelModel.Change([](PanelState& s) { s.Mode.FuzzySelected = true; });
    common::IniFile ini = Settings();
    ini.WriteString("Active", "ActiveMode", "Fuzzy");
    if (ini.ReadFloat("Fuzzy", "GPUClock", 0.0) == 0) {
        Services.Dialogs.MessageBox("Detect Fuzzy mode table please wait a minute ! ",
                                    "Information", platform::MessageIcon::Information,
                                    platform::MessageButtons::Ok);
        DetectFuzzyTable(stop);
        if (Closing)
            return;  // a search ended by the close starts no stepping
    }
    StartFuzzyThread();
    ApplyFuzzyMode();
    const bool voltage = VoltageControl != nullptr;
    PanelModel.Change([voltage](PanelState& s) {
        s.Mode.LightOnly(&ModePanelState::iLedFuzzy);
        ShowClockLocks(s, voltage);
        if (voltage) {
            s.Mode.Slider(SliderId::GPUVoltageider).Enabled = false;
            s.Mode.Slider(SliderId::MEMVoltageider).Enabled = false;
        }
        s.Mode.Slider(SliderId::GPUClkider).Enabled = false;
        s.Mode.Slider(SliderId::MEMClkider).Enabled = false;
    });
}

void TModeOperations::iLedUserClick()
{
    if (Closing)
        return;
    Settings().WriteString("Active", "ActiveMode", "User");
    const bool voltage = VoltageControl != nullptr;
    PanelModel.Change([voltage](PanelState& s) {
        s.Mode.FuzzySelected = false;
        s.Mode.LightOnly(&ModePanelState::iLedUser);
        s.Mode.GPULockImgVisible = false;
        s.Mode.Image3Visible = false;
        s.Mode.Image4Visible = false;
        s.Mode.MEMLockImgVisible = false;
        if (voltage) {
            s.Mode.Slider(SliderId::GPUVoltageider).Enabled = true;
            s.Mode.Slider(SliderId::MEMVoltageider).Enabled = true;
        }
        s.Mode.Slider(SliderId::GPUClkider).Enabled = true;
        s.Mode.Slider(SliderId::MEMClkider).Enabled = true;
    });
    ApplyUserMode();
}

void TModeOperations::TestImgClick(std::stop_token stop)
{
    if (Closing)
        return;
    const ModePanelState leds = PanelModel.Read().Mode;
    if (leds.iLedSave || leds.iLedDef) {
        TestCurrentClocks();
    } else if (leds.iLedFuzzy) {
        Services.Dialogs.MessageBox("Test again , clear old Fuzzy table !", "Information",
                                    platform::MessageIcon::Information,
                                    platform::MessageButtons::Ok);
        DetectFuzzyTable(stop);
    } else if (leds.iLedUser) {
        TestUserMode();
    }
}

void TModeOperations::DefImgClick() { ApplyDefaultMode(); }

// ---------------------------------------------------------------------------------------------
// Fuzzy table

void TModeOperations::DetectFuzzyTable(std::stop_token stop)
{
    if (!RunFuzzySearch(stop))
        return;
    BoardGuard guard(Services.Board);
    Services.Board.Report([&dialogs = Services.Dialogs] {
        dialogs.MessageBox(" Test Max GPU and Max Memory PASS !", "Information",
                           platform::MessageIcon::Information, platform::MessageButtons::Ok);
    });
}

// The board is held for each try and given back between tries; the sequence keeps every other
// change (fuzzy and DTM steps) out until the search has ended.
bool TModeOperations::RunFuzzySearch(std::stop_token stop)
{
    BoardState& board = Services.Board;
    BoardSequence sequence(board);
    std::optional<BoardGuard> start(std::in_place, board);
    if (!ClockControl || Closing)
        return false;
    NvClockControl& clock = *ClockControl;
    Searching = true;
    struct SearchEnd {
        std::atomic<bool>& Flag;
        ~SearchEnd() { Flag = false; }
    } searchEnd{Searching};
    common::IniFile ini = Settings();
    const ClockLimits limits = clock.Clock3DLimits();
    clock.SetClocks3D(limits.CoreClockDefault, limits.MemoryClockDefault);
    clock.ReadClocks3D();
    uint32_t core = clock.CoreClock3D();
    uint32_t memory = clock.MemoryClock3D();
    if (VoltageControl)
        ApplyDefaultVoltages();
    start.reset();
    // Beyond the board's 3D maximum (when the library gave one) nothing is tried.
    auto withinMaximum = [](uint32_t clockHz, uint32_t maximum) {
        return maximum == 0 || clockHz <= maximum;
    };
    for (;;) {
        ini.WriteInteger("Fuzzy", "GPUClock", static_cast<int>(core / HzPerMHz));
        ini.WriteInteger("Fuzzy", "MEMClock", static_cast<int>(memory / HzPerMHz));
        BoardGuard tryGuard(board);
        if (Closing)
            break;
        if (VoltageControl) {
            const int32_t g = VoltageControl->CoreCode() - 3;
            const int32_t m = VoltageControl->MemoryCode() - 3;
            VoltageControl->SetCoreCode(g);
            VoltageControl->SetMemoryCode(m);
            ini.WriteInteger("Fuzzy", "GPUVoltage", g);
            ini.WriteInteger("Fuzzy", "MEMVoltage", m);
        }
        const auto nextCore = Raised(core, CoreStepHz);
        const auto nextMemory = Raised(memory, MemoryStepHz);
        if (!nextCore || !nextMemory || !withinMaximum(*nextCore, limits.CoreClockMax) ||
            !withinMaximum(*nextMemory, limits.MemoryClockMax) || stop.stop_requested() ||
            Closing)
            break;
        core = *nextCore;
        memory = *nextMemory;
        // The memory clock as the window shows it (doubled on boards outside the list).
        const bool doubled = PanelModel.Read().Main.MemoryClockDoubled;
        const std::string trying = "Fuzzy search: trying " + MHzText(core) + " / " +
                                   std::to_string(MemoryShownMHz(memory, doubled)) +
                                   " MHz\nEsc stops";
        PanelModel.Change([&](PanelState& s) { s.Main.BusyText = trying; });
        if (!clock.TestClocks(core, memory))
            break;
    }
    return !Closing;
}

void TModeOperations::ApplyFuzzyMode()
{
    BoardGuard guard(Services.Board);
    if (!ClockControl || Closing)
        return;
    NvClockControl& clock = *ClockControl;
    clock.ReadClocks3D();
    common::IniFile ini = Settings();
    const int32_t fuzzyCore =
        VoltageControl && !FuzzyVoltagesApplied ? StoredCode(ini, "Fuzzy", "GPUVoltage", 0) : 0;
    if (fuzzyCore != 0) {
        const int32_t g = fuzzyCore;
        const int32_t m = StoredCode(ini, "Fuzzy", "MEMVoltage", 0);
        VoltageControl->SetCoreCode(g);
        VoltageControl->SetMemoryCode(m);
        FuzzyVoltagesApplied = true;
        VoltageControl->ReadRegulators();
        const int32_t coreCode = VoltageControl->CoreCode();
        const int32_t memoryCode = VoltageControl->MemoryCode();
        PanelModel.Change([&](PanelState& s) {
            SetSliderPosition(s, SliderId::GPUVoltageider, SliderPositionFromCode(coreCode));
            SetSliderPosition(s, SliderId::MEMVoltageider, SliderPositionFromCode(memoryCode));
        });
    }
    if (FuzzyStepStopped || ini.ReadFloat("Fuzzy", "GPUClock", 0.0) == 0)
        return;
    const auto target = HzFromSetting(ini.ReadFloat("Fuzzy", "GPUClock", 400.0));
    if (!target || clock.CoreClock3D() >= *target)
        return;
    const auto core = Raised(clock.CoreClock3D(), CoreStepHz);
    const auto memory = Raised(clock.MemoryClock3D(), MemoryStepHz);
    if (core && memory && clock.TestClocks(*core, *memory)) {
        clock.SetClocks3D(*core, *memory);
        PanelModel.Change([&](PanelState& s) {
            SetSliderPosition(s, SliderId::GPUClkider, *core / HzPerMHz);
            SetSliderPosition(s, SliderId::MEMClkider, MemorySliderMHz(s, *memory));
        });
    } else {
        FuzzyStepStopped = true;
    }
}

void TModeOperations::StartFuzzyThread() { StartOnce(FuzzyThread); }

// ---------------------------------------------------------------------------------------------
// Thermal management

void TModeOperations::UpdateTemperature()
{
    if (!PanelModel.Read().Main.HasThermalSensor)
        return;
    // A read: it may come between the tries of a search.
    BoardGuard guard(Services.Board, BoardAccess::Read);
    if (!ClockControl)
        return;
    ClockControl->ReadTemperature();
    const int32_t temperature = ClockControl->Temperature();
    PanelModel.Change([temperature](PanelState& s) {
        s.Main.GPUTemperature = temperature;
        s.DTM.GPUTempLab = std::to_string(temperature) + "   C";
    });
}

uint32_t TModeOperations::DefaultCoreClockMHz()
{
    BoardGuard guard(Services.Board, BoardAccess::Read);
    return ClockControl ? ClockControl->Clock3DLimits().CoreClockDefault / HzPerMHz : 0;
}

uint32_t TModeOperations::DefaultMemoryClockMHz()
{
    BoardGuard guard(Services.Board, BoardAccess::Read);
    return ClockControl ? ClockControl->Clock3DLimits().MemoryClockDefault / HzPerMHz : 0;
}

void TModeOperations::ApplyThrottledClocks(uint32_t core, uint32_t memory)
{
    BoardGuard guard(Services.Board);
    if (!ClockControl || Closing || !(ClockControl->Clock3DLimits().CoreClockDefault < core))
        return;
    if (!ClockControl->TestClocks(core, memory))
        return;
    ClockControl->SetClocks3D(core, memory);
    PanelModel.Change([&](PanelState& s) {
        SetSliderPosition(s, SliderId::GPUClkider, core / HzPerMHz);
        SetSliderPosition(s, SliderId::MEMClkider, MemorySliderMHz(s, memory));
    });
}

void TModeOperations::StartTempThread() { StartOnce(TempThread); }

void TModeOperations::StartDTMThread() { StartOnce(DTMThread); }

namespace {

void ProtectLayout(DTMPanelState& d)
{
    d.ProtectiLed = true;
    d.EditEnabled = {true, false, false, false};
    d.DTMiLed = false;
    d.BandLabelsEnabled = false;
}

void DTMLayout(DTMPanelState& d)
{
    d.ProtectiLed = false;
    d.EditEnabled = {false, true, true, true};
    d.DTMiLed = true;
    d.BandLabelsEnabled = true;
}

}  // namespace

void TModeOperations::ProtectiLedClick()
{
    if (Closing)
        return;
    PanelModel.Change([](PanelState& s) {
        ProtectLayout(s.DTM);
        s.DTM.UnitLabelsEnabled = false;
    });
    Settings().WriteString("Active", "ActiveMode", "Protect");
}

void TModeOperations::DTMiLedClick(std::stop_token stop)
{
    if (Closing)
        return;
    PanelModel.Change([](PanelState& s) {
        DTMLayout(s.DTM);
        s.DTM.UnitLabelsEnabled = true;
    });
    common::IniFile ini = Settings();
    ini.WriteString("Active", "ActiveMode", "DTM");
    PanelModel.Change([](PanelState& s) { s.DTM.Timer1Enabled = true; });
    ini.WriteString("Active", "Active", "DTM");
    if (ini.ReadFloat("Fuzzy", "GPUClock", 0.0) == 0) {
        Services.Dialogs.MessageBox("Detect DTM mode table please wait a minute ! ", "Information",
                                    platform::MessageIcon::Information,
                                    platform::MessageButtons::Ok);
        DetectFuzzyTable(stop);
    }
    StartDTMThread();  // not once the program is closing
}

void TModeOperations::DTMFormShow()
{
    common::IniFile ini = Settings();
    const std::string mode = ini.ReadString("Active", "ActiveMode", "Default");
    if (mode == "Default") {
        PanelModel.Change([](PanelState& s) { ProtectLayout(s.DTM); });
    } else if (mode == "Protect") {
        ini.WriteString("Active", "ActiveMode", "Protect");
        PanelModel.Change([](PanelState& s) { ProtectLayout(s.DTM); });
    } else if (mode == "DTM") {
        ini.WriteString("Active", "ActiveMode", "DTM");
        PanelModel.Change([](PanelState& s) { DTMLayout(s.DTM); });
    }
}

// ---------------------------------------------------------------------------------------------
// Close

void TModeOperations::RequestClose()
{
    Closing = true;
    std::lock_guard lock(ThreadsMutex);
    for (TWorkerThread* thread : {static_cast<TWorkerThread*>(DTMThread.get()),
                                  static_cast<TWorkerThread*>(FuzzyThread.get()),
                                  static_cast<TWorkerThread*>(TempThread.get())})
        if (thread != nullptr)
            thread->RequestStop();
}

void TModeOperations::StopThreads(const std::function<void()>& serve)
{
    std::unique_ptr<TDTMModeThread> dtm;
    std::unique_ptr<TFuzzyModeThread> fuzzy;
    std::unique_ptr<TGPUTempThread> temperature;
    {
        std::lock_guard lock(ThreadsMutex);
        dtm = std::move(DTMThread);
        fuzzy = std::move(FuzzyThread);
        temperature = std::move(TempThread);
    }
    for (TWorkerThread* thread : {static_cast<TWorkerThread*>(dtm.get()),
                                  static_cast<TWorkerThread*>(fuzzy.get()),
                                  static_cast<TWorkerThread*>(temperature.get())})
        if (thread != nullptr)
            thread->RequestStop();
    for (TWorkerThread* thread : {static_cast<TWorkerThread*>(dtm.get()),
                                  static_cast<TWorkerThread*>(fuzzy.get()),
                                  static_cast<TWorkerThread*>(temperature.get())}) {
        if (thread == nullptr)
            continue;
        while (!thread->Ended())
            serve();
        thread->Join();
    }
}

void TModeOperations::ReleaseHardware()
{
    BoardGuard guard(Services.Board);
    VoltageControl.reset();
    ClockControl.reset();
}

bool TModeOperations::WorkersIdle() const
{
    std::lock_guard lock(ThreadsMutex);
    for (const TWorkerThread* thread : {static_cast<const TWorkerThread*>(DTMThread.get()),
                                        static_cast<const TWorkerThread*>(FuzzyThread.get()),
                                        static_cast<const TWorkerThread*>(TempThread.get())})
        if (thread != nullptr && !thread->Idle())
            return false;
    return true;
}

bool TModeOperations::HasTempThread() const
{
    std::lock_guard lock(ThreadsMutex);
    return TempThread != nullptr;
}

bool TModeOperations::HasFuzzyThread() const
{
    std::lock_guard lock(ThreadsMutex);
    return FuzzyThread != nullptr;
}

bool TModeOperations::HasDTMThread() const
{
    std::lock_guard lock(ThreadsMutex);
    return DTMThread != nullptr;
}
