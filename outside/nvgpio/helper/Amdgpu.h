// One amdgpu card: its clock table, performance level and fan, each value checked against the
// card's own ranges before anything is written.
#pragma once

#include "FanCurve.h"
#include "OdTable.h"
#include "SysfsFiles.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nvgpio::helper {

// "" when a step succeeded, else "<CODE> <what happened>", the form the protocol answers.
using Answer = std::string;

struct FanState {
    int Enable = 2;  // pwm1_enable: 0 full speed, 1 manual, 2 automatic
    long Pwm = 0;
    bool operator==(const FanState&) const = default;
};

// What the helper puts back: the table, the performance level and the fan as they were. An
// amdgpu card keeps its hwmon fan as the one entry of Fans, or on RDNA3 and later the points of
// its fan curve instead. An NVIDIA card keeps level "nvidia", its core and memory offsets as the
// table ("100 400") and each fan's policy in Fans (2 automatic, 1 manual at Pwm percent).
struct CardState {
    std::string Level;
    std::string TableText;
    std::vector<FanState> Fans;
    std::vector<FanPoint> FanCurve;
    // The card's own curve, which the kernel may print as points no write can give (a freshly
    // booted RDNA3 card: five "0C 0%"): put back with "r" and "c".
    bool FanCurveDefault = false;
    // The power limit in the driver's own unit (amdgpu power1_cap: microwatts; NVML: milliwatts)
    // and the core voltage offset, where the card has them.
    std::optional<long long> PowerLimit;
    std::optional<long> OffsetMv;
};

// The controls of a card: each is locked, kept and put back on its own, so a client holding the
// fan never stands in the way of another one's clock trial.
enum class Control { Clocks, Fan, Power, Offset };
inline constexpr Control kControls[] = {Control::Clocks, Control::Fan, Control::Power, Control::Offset};
// "clocks", "fan", "power", "offset": the control's name in the helper's file names.
const char* ControlName(Control control);

// What the session changes on a card, whatever its driver.
class CardDevice {
public:
    virtual ~CardDevice() = default;
    virtual Answer Read(CardState& state) = 0;
    // core/memory are the 3D clocks in MHz; checked against the card's ranges before any write.
    virtual Answer SetClocks(long coreMhz, long memoryMhz) = 0;
    // percent 0 … 100, or nothing for automatic control.
    virtual Answer SetFan(std::optional<long> percent) = 0;
    // Checked against the card's own limits or offset range before any write.
    virtual Answer SetPowerLimit(long milliwatts) = 0;
    virtual Answer SetOffset(long) { return "UNSUPPORTED the card has no core voltage offset"; }
    // Puts back the one control as `state` holds it, leaving the others as they are.
    virtual Answer Restore(const CardState& state, Control control) = 0;
    // Whether Restore could put the control back as `state` holds it: asked before the first
    // write, so nothing is changed that could not be undone.
    virtual Answer CheckRestorable(const CardState&, Control) { return {}; }
};

class AmdgpuCard final : public CardDevice {
public:
    AmdgpuCard(SysfsFiles& files, std::filesystem::path device);

    Answer Read(CardState& state) override;
    // Makes core/memory (MHz) the top clocks; memory is left alone on a card without a memory
    // table. The card's answer is read back and compared.
    Answer SetClocks(long coreMhz, long memoryMhz) override;
    Answer SetFan(std::optional<long> percent) override;
    Answer SetPowerLimit(long milliwatts) override;
    Answer SetOffset(long millivolts) override;
    Answer Restore(const CardState& state, Control control) override;
    Answer CheckRestorable(const CardState& state, Control control) override;

private:
    Answer ReadTable(OdTable& table);
    Answer WriteTable(const OdTable& current, const OdTable& target);
    Answer WriteFile(const std::filesystem::path& file, const std::string& text);
    Answer ReadNumber(const std::filesystem::path& file, long& value);
    std::optional<std::filesystem::path> Hwmon();
    // The card's fan curve; nothing on a card without one (before RDNA3).
    std::optional<FileText> FanCurveFile();
    Answer ReadFanCurve(FanCurve& curve);
    Answer SetFanCurve(std::optional<long> percent);
    Answer WriteFanCurve(const FanCurve& current, const std::vector<FanPoint>& points);
    Answer SetHwmonFan(std::optional<long> percent);
    std::optional<FanState> ReadHwmonFan();
    Answer RestoreClocks(const CardState& state);
    Answer RestoreFan(const CardState& state);
    Answer RestoreHwmonFan(const FanState& fan);
    Answer ReadPowerAndOffset(CardState& state);
    Answer WritePowerCap(long long microwatts);
    Answer WriteOffset(long millivolts);
    Answer RestorePower(const CardState& state);
    Answer RestoreOffset(const CardState& state);
    Answer TopSclkAtNoOffset(const OdTable& table, long& mhz);

    SysfsFiles& Files;
    std::filesystem::path Device;
};

// "EINVAL" for EINVAL: the kernel's answer as the protocol names it.
std::string ErrnoName(int error);

}  // namespace nvgpio::helper
