// TPanelModel: what the three windows of the advanced utility show and what the board operations
// read from them (LEDs, slider positions, the DTM edits, captions), kept in one place that any
// thread may read and change. Widgets are touched only on the user-interface thread: they follow
// the model whenever it tells them it changed. Board operations on other threads therefore read
// and write the model, never a widget.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// A slider as the panel needs it: a floating position held within a minimum and a maximum.
struct SliderState {
    double Min = 0;
    double Max = 100;
    double Position = 0;
    bool Enabled = false;
    bool Visible = true;
};

enum class SliderId { GPUVoltageider, GPUClkider, MEMClkider, MEMVoltageider };

struct MainWindowState {
    std::string GPUClkLab = "0";
    std::string MEMClkLab;
    std::string MEM2ClkLab;
    float iAnalogGPUVoltage = 0;
    float iAnalogMEMVoltage = 0;
    // iAnalogGPUVoltage, iAnalogMEMVoltage, GPUVoltageImg and MEMVoltageImg.
    bool VoltageDisplaysVisible = true;
    bool DTMImgVisible = true;
    bool MemoryClockDoubled = false;
    int32_t GPUTemperature = 0;
    bool HasThermalSensor = false;
    bool PanelsOpen = false;
    // What the board work in progress is doing; empty when the board is idle.
    std::string BusyText;
};

struct ModePanelState {
    bool iLedSave = false;
    bool iLedDef = false;
    bool iLedFuzzy = false;
    bool iLedUser = false;
    bool FuzzySelected = false;
    std::array<SliderState, 4> Sliders{
        SliderState{0, 52, 25}, SliderState{}, SliderState{}, SliderState{0, 52, 32}};
    bool GPULockImgVisible = true;
    bool Image3Visible = true;
    bool Image4Visible = true;
    bool MEMLockImgVisible = true;
    bool Enabled = true;  // the active panel
    int Alpha = 255;

    SliderState& Slider(SliderId id) { return Sliders[static_cast<size_t>(id)]; }
    const SliderState& Slider(SliderId id) const { return Sliders[static_cast<size_t>(id)]; }
    // Lights one LED (nullptr: none) and darkens the other three.
    void LightOnly(bool ModePanelState::*led);
};

struct DTMPanelState {
    bool ProtectiLed = false;
    bool DTMiLed = false;
    // Edit1 (protect limit), Edit2 (Limit), Edit3 (Gap), Edit4 (Bottom): 0 … 100.
    std::array<int32_t, 4> Edits{100, 100, 80, 75};
    std::array<bool, 4> EditEnabled{true, true, true, true};
    // Label3, Label4, Label5 (Limit, Gap, Bottom) and the unit labels Label7, Label8, Label9.
    bool BandLabelsEnabled = true;
    bool UnitLabelsEnabled = true;
    std::string GPUTempLab = "GPUTEMP";
    bool GPUTempLabVisible = true;
    bool Timer1Enabled = false;
    bool Enabled = true;  // the active panel
    int Alpha = 255;
};

struct PanelState {
    MainWindowState Main;
    ModePanelState Mode;
    DTMPanelState DTM;
};

// The slider rules of the mode panel, applied to the model. Setting the position clamps it into
// the range; only a real change runs the position-change handler, which writes the main window's
// readouts (a clock slider its caption(s), a voltage slider its display in volts of code 63 − p).
// Setting an end clamps the position into the new range the same way.
void SetSliderPosition(PanelState& state, SliderId id, double position);
void SetSliderMax(PanelState& state, SliderId id, double max);
void SetSliderMin(PanelState& state, SliderId id, double min);
// The position as the handlers use it: truncated to an integer.
int32_t SliderPosition(const PanelState& state, SliderId id);
// Both ends and the position at once; the readouts are written even when the number of the
// position stays the same, since the unit behind it may have changed.
void ResetSlider(PanelState& state, SliderId id, double min, double max, double position);

// The memory clock as every memory readout and the memory slider show it: in whole MHz, twice
// over while MemoryClockDoubled (doubled on the Hz value in 32 bits, before the division).
uint32_t MemoryShownMHz(uint32_t memoryHz, bool doubled);
// Both memory captions: they always carry the same number, in the memory slider's unit.
void ShowMemoryCaptions(PanelState& state, uint32_t memoryHz);
// The memory slider's range (default to maximum) and position in the unit MemoryClockDoubled
// gives now, with the captions following.
void ShowMemorySlider(PanelState& state, uint32_t defaultHz, uint32_t maxHz, uint32_t memoryHz);

class TPanelModel {
public:
    TPanelModel() = default;
    TPanelModel(const TPanelModel&) = delete;
    TPanelModel& operator=(const TPanelModel&) = delete;

    // A copy of the whole state, consistent at one moment.
    PanelState Read() const;
    // Runs `change` on the state with the model locked, then tells the listener. `change` must
    // not call back into the model.
    void Change(const std::function<void(PanelState&)>& change);

    // Called after every change, on the thread that made it (the windows post a refresh to the
    // user-interface thread). Set once, before other threads use the model.
    void SetListener(std::function<void()> listener) { Listener = std::move(listener); }

private:
    mutable std::mutex Mutex;
    PanelState State;
    std::function<void()> Listener;
};
