#include "Panelmodel.h"

#include "Nvvoltageunit.h"

#include <algorithm>
#include <cmath>

void ModePanelState::LightOnly(bool ModePanelState::*led)
{
    for (bool ModePanelState::*each :
         {&ModePanelState::iLedSave, &ModePanelState::iLedDef, &ModePanelState::iLedFuzzy,
          &ModePanelState::iLedUser})
        this->*each = (each == led);
}

namespace {

void PositionChanged(PanelState& state, SliderId id)
{
    const int32_t p = SliderPosition(state, id);
    switch (id) {
    case SliderId::GPUVoltageider:
        state.Main.iAnalogGPUVoltage = VoltsFromCode(Regulator::Core, CodeFromSliderPosition(p));
        break;
    case SliderId::MEMVoltageider:
        state.Main.iAnalogMEMVoltage = VoltsFromCode(Regulator::Memory, CodeFromSliderPosition(p));
        break;
    case SliderId::GPUClkider:
        state.Main.GPUClkLab = std::to_string(p);
        break;
    case SliderId::MEMClkider:
        state.Main.MEMClkLab = std::to_string(p);
        state.Main.MEM2ClkLab = std::to_string(p);
        break;
    }
}

void Place(PanelState& state, SliderId id, double position)
{
    SliderState& slider = state.Mode.Slider(id);
    if (std::isnan(position))
        return;
    const double clamped = std::clamp(position, slider.Min, std::max(slider.Min, slider.Max));
    if (clamped == slider.Position)
        return;
    slider.Position = clamped;
    PositionChanged(state, id);
}

}  // namespace

void SetSliderPosition(PanelState& state, SliderId id, double position)
{
    Place(state, id, position);
}

void SetSliderMax(PanelState& state, SliderId id, double max)
{
    SliderState& slider = state.Mode.Slider(id);
    slider.Max = max;
    if (slider.Min > max)
        slider.Min = max;
    Place(state, id, slider.Position);
}

void SetSliderMin(PanelState& state, SliderId id, double min)
{
    SliderState& slider = state.Mode.Slider(id);
    slider.Min = min;
    if (slider.Max < min)
        slider.Max = min;
    Place(state, id, slider.Position);
}

int32_t SliderPosition(const PanelState& state, SliderId id)
{
    return static_cast<int32_t>(std::trunc(state.Mode.Slider(id).Position));
}

void ResetSlider(PanelState& state, SliderId id, double min, double max, double position)
{
    SliderState& slider = state.Mode.Slider(id);
    slider.Min = min;
    slider.Max = std::max(min, max);
    if (!std::isnan(position))
        slider.Position = std::clamp(position, slider.Min, slider.Max);
    PositionChanged(state, id);
}

uint32_t MemoryShownMHz(uint32_t memoryHz, bool doubled)
{
    return (doubled ? static_cast<uint32_t>(2 * memoryHz) : memoryHz) / 1'000'000;
}

void ShowMemoryCaptions(PanelState& state, uint32_t memoryHz)
{
    const std::string shown = std::to_string(MemoryShownMHz(memoryHz, state.Main.MemoryClockDoubled));
    state.Main.MEMClkLab = shown;
    state.Main.MEM2ClkLab = shown;
}

void ShowMemorySlider(PanelState& state, uint32_t defaultHz, uint32_t maxHz, uint32_t memoryHz)
{
    const bool doubled = state.Main.MemoryClockDoubled;
    ResetSlider(state, SliderId::MEMClkider, MemoryShownMHz(defaultHz, doubled),
                MemoryShownMHz(maxHz, doubled), MemoryShownMHz(memoryHz, doubled));
}

PanelState TPanelModel::Read() const
{
    std::lock_guard lock(Mutex);
    return State;
}

void TPanelModel::Change(const std::function<void(PanelState&)>& change)
{
    {
        std::lock_guard lock(Mutex);
        change(State);
    }
    if (Listener)
        Listener();
}
