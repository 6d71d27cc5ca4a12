#include "Modeoperations.h"

#include "Dtmmodethread.h"
#include "Fuzzymodethread.h"
#include "Gputempthread.h"

#include "common/settings/SettingsLocation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr uint32_t HzPerMHz = 1'000'000;
constexpr uint32_t CoreStepHz = 5'000'000;
constexpr uint32_t MemoryStepHz = 1'000'000;

// A code from the settings file, truncated toward zero. A value no regulator code can be (a
// hand-edited 1e30, "inf") is kept within 32 bits; the voltage control clamps it to the
// regulator's range before anything reaches the bus.
int32_t CodeFromSetting(double value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<int32_t>(std::trunc(std::clamp(value, -1e9, 1e9)));
}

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

std::string MHzText(uint32_t hz) { return std::to_string(hz / HzPerMHz); }

// The memory slider's value: doubled on the Hz value in 32 bits before the division.
double MemorySliderMHz(uint32_t memoryHz, bool doubled)
{
    return static_cast<double>((doubled ? static_cast<uint32_t>(2 * memoryHz) : memoryHz) /
                               HzPerMHz);
}

}  // namespace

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

// A worker is created once and runs from then on; starting it again changes nothing.
template <class Worker>
void TModeOperations::StartOnce(std::unique_ptr<Worker>& slot)
{
    std::lock_guard lock(ThreadsMutex);
    if (slot)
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
    s.Main.MEM2ClkLab = MHzText(static_cast<uint32_t>(2 * memory));
    s.Main.MEMClkLab = MHzText(memory);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Operating modes

// Saving and Default mode: the default clocks with the mode's voltages. Saving sets the clocks
// first when they go down, Default when they go up; Saving moves the memory slider first (doubled
// when the display is), Default the core slider first (never doubled).
void TModeOperations::ApplyDefaultClocks(bool saving)
{
    BoardGuard guard(Services.Board);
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
            SetSliderPosition(s, SliderId::MEMClkider,
                              MemorySliderMHz(memory, s.Main.MemoryClockDoubled));
        SetSliderPosition(s, SliderId::GPUClkider, core / HzPerMHz);
        if (!saving)
            SetSliderPosition(s, SliderId::MEMClkider, memory / HzPerMHz);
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
    int32_t g = CodeFromSetting(ini.ReadFloat(codes.Section, "GPUVoltage", codes.CoreDefault));
    int32_t m = CodeFromSetting(ini.ReadFloat(codes.Section, "MEMVoltage", codes.MemoryDefault));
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
    common::IniFile ini = Settings();
    if (VoltageControl && ini.ReadFloat("UserMode", "GPUVoltage", 0.0) != 0) {
        const int32_t g = CodeFromSetting(ini.ReadFloat("UserMode", "GPUVoltage", 0.0));
        const int32_t m = CodeFromSetting(ini.ReadFloat("UserMode", "MEMVoltage", 0.0));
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
                SetSliderPosition(s, SliderId::MEMClkider,
                                  MemorySliderMHz(*memory, s.Main.MemoryClockDoubled));
            });
        }
    }
}

void TModeOperations::TestCurrentClocks()
{
    BoardGuard guard(Services.Board);
    if (!ClockControl)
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
    if (!ClockControl)
        return;
    ClockControl->ReadClocks3D();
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
    PanelModel.Change([](PanelState& s) { s.Main.MemoryClockDoubled = false; });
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
    PanelModel.Change([](PanelState& s) { s.Mode.FuzzySelected = true; });
    common::IniFile ini = Settings();
    ini.WriteString("Active", "ActiveMode", "Fuzzy");
    if (ini.ReadFloat("Fuzzy", "GPUClock", 0.0) == 0) {
        Services.Dialogs.MessageBox("Detect Fuzzy mode table please wait a minute ! ",
                                    "Information", platform::MessageIcon::Information,
                                    platform::MessageButtons::Ok);
        DetectFuzzyTable(stop);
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
    BoardGuard guard(Services.Board);
    if (!ClockControl)
        return;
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
    // Beyond the board's 3D maximum (when the library gave one) nothing is tried.
    auto withinMaximum = [](uint32_t clockHz, uint32_t maximum) {
        return maximum == 0 || clockHz <= maximum;
    };
    for (;;) {
        ini.WriteInteger("Fuzzy", "GPUClock", static_cast<int>(core / HzPerMHz));
        ini.WriteInteger("Fuzzy", "MEMClock", static_cast<int>(memory / HzPerMHz));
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
            !withinMaximum(*nextMemory, limits.MemoryClockMax) || stop.stop_requested())
            break;
        core = *nextCore;
        memory = *nextMemory;
        // The memory clock as the window shows it (doubled on boards outside the list).
        const bool doubled = PanelModel.Read().Main.MemoryClockDoubled;
        const std::string trying =
            "Fuzzy search: trying " + MHzText(core) + " / " +
            std::to_string(static_cast<uint64_t>(memory) * (doubled ? 2 : 1) / HzPerMHz) +
            " MHz\nEsc stops";
        PanelModel.Change([&](PanelState& s) { s.Main.BusyText = trying; });
        if (!clock.TestClocks(core, memory))
            break;
    }
    Services.Board.Report([&dialogs = Services.Dialogs] {
        dialogs.MessageBox(" Test Max GPU and Max Memory PASS !", "Information",
                           platform::MessageIcon::Information, platform::MessageButtons::Ok);
    });
}

void TModeOperations::ApplyFuzzyMode()
{
    BoardGuard guard(Services.Board);
    if (!ClockControl)
        return;
    NvClockControl& clock = *ClockControl;
    clock.ReadClocks3D();
    common::IniFile ini = Settings();
    if (VoltageControl && !FuzzyVoltagesApplied && ini.ReadFloat("Fuzzy", "GPUVoltage", 0.0) != 0) {
        const int32_t g = CodeFromSetting(ini.ReadFloat("Fuzzy", "GPUVoltage", 0.0));
        const int32_t m = CodeFromSetting(ini.ReadFloat("Fuzzy", "MEMVoltage", 0.0));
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
            SetSliderPosition(s, SliderId::MEMClkider,
                              MemorySliderMHz(*memory, s.Main.MemoryClockDoubled));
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
    BoardGuard guard(Services.Board);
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
    BoardGuard guard(Services.Board);
    return ClockControl ? ClockControl->Clock3DLimits().CoreClockDefault / HzPerMHz : 0;
}

uint32_t TModeOperations::DefaultMemoryClockMHz()
{
    BoardGuard guard(Services.Board);
    return ClockControl ? ClockControl->Clock3DLimits().MemoryClockDefault / HzPerMHz : 0;
}

void TModeOperations::ApplyThrottledClocks(uint32_t core, uint32_t memory)
{
    BoardGuard guard(Services.Board);
    if (!ClockControl || !(ClockControl->Clock3DLimits().CoreClockDefault < core))
        return;
    if (!ClockControl->TestClocks(core, memory))
        return;
    ClockControl->SetClocks3D(core, memory);
    PanelModel.Change([&](PanelState& s) {
        SetSliderPosition(s, SliderId::GPUClkider, core / HzPerMHz);
        SetSliderPosition(s, SliderId::MEMClkider, MemorySliderMHz(memory, true));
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
    PanelModel.Change([](PanelState& s) {
        ProtectLayout(s.DTM);
        s.DTM.UnitLabelsEnabled = false;
    });
    Settings().WriteString("Active", "ActiveMode", "Protect");
}

void TModeOperations::DTMiLedClick(std::stop_token stop)
{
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
    StartDTMThread();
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
