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
