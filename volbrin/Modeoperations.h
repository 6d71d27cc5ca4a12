// The board side of the advanced utility's windows: the operating modes, the fuzzy table, the
// thermal management and the worker threads. The main window owns one; its handlers run these
// operations on an operation thread, the workers on their own threads. Every operation holds the
// board (BoardGuard) from its first to its last board call, so no two operations interleave; it
// reads and writes what the windows show only through the panel model; its messages go through
// the dialogs (shown on the user-interface thread, never while the board is held).
#pragma once

#include "Boardstate.h"
#include "Nvclockunit.h"
#include "Nvvoltageunit.h"
#include "Panelmodel.h"
#include "common/settings/IniFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>

// A regulator code from the settings file. Only a whole number from 0 to 63 is a code; an empty or
// missing value gives `absent`, anything else (negative, fractional, text, huge) is said once on
// standard error and gives the Default code of that regulator ([Default] `key`, else 25 for
// GPUVoltage and 32 for MEMVoltage), never the top of the range.
int32_t StoredCode(const common::IniFile& ini, const char* section, const char* key, int32_t absent);
// Whether [section] key holds a code (a whole number from 0 to 63), saying nothing.
bool HoldsCode(const common::IniFile& ini, const char* section, const char* key);

class TGPUTempThread;
class TFuzzyModeThread;
class TDTMModeThread;

class TModeOperations {
public:
    // `settings`: where ".\Gravik.ini" is opened (tests pass a folder).
    TModeOperations(const HardwareServices& hardware, TPanelModel& model,
                    common::IniFileOptions settings = {});
    // Stops and joins the workers (DTM, fuzzy, temperature) and releases the hardware objects.
    ~TModeOperations();
    TModeOperations(const TModeOperations&) = delete;
    TModeOperations& operator=(const TModeOperations&) = delete;

    // The hardware objects of the main window. Read, used and replaced only with the board held;
    // the showing sequence replaces them.
    std::unique_ptr<NvClockControl> ClockControl;
    std::unique_ptr<NvVoltageControl> VoltageControl;

    // Main-window flags of the fuzzy stepping.
    std::atomic<bool> FuzzyVoltagesApplied{false};
    std::atomic<bool> FuzzyStepStopped{false};
    // A fuzzy search is running (a second click on what started it cancels it).
    std::atomic<bool> Searching{false};

    // The program is closing: no board operation starts from now on (the one under way ends,
    // a search after its current try), no worker is started, and the workers are asked to stop.
    void RequestClose();
    bool CloseRequested() const { return Closing.load(); }

    // Operating modes.
    void ApplySavingMode();
    void ApplyDefaultMode();
    void ApplyUserMode();
    void ApplyDefaultVoltages();
    void ApplySavingVoltages();
    void TestCurrentClocks();
    void TestUserMode();

    // Mode panel handlers (also called by the start-up sequence and the DEM button).
    void iLedSaveClick();
    void iLedDefClick();
    // `stop` cancels a fuzzy search the handler runs (Esc or a second click).
    void iLedFuzzyClick(std::stop_token stop = {});
    void iLedUserClick();
    void TestImgClick(std::stop_token stop = {});
    void DefImgClick();

    // Fuzzy table. The search stops at the first failed test, at a pair beyond the board's
    // 3D maximum or 32 bits, or when `stop` is requested; the table it stores is that of the
    // last passed pair. It owns the board's sequence but gives the board back between its
    // tries, so the temperature goes on being read. A search ended by a close announces nothing.
    void DetectFuzzyTable(std::stop_token stop = {});
    void ApplyFuzzyMode();
    void StartFuzzyThread();

    // Thermal management.
    void UpdateTemperature();
    uint32_t DefaultCoreClockMHz();
    uint32_t DefaultMemoryClockMHz();
    void ApplyThrottledClocks(uint32_t core, uint32_t memory);
    // Starts the temperature thread when none runs (the showing sequence, sensor readable).
    void StartTempThread();
    void StartDTMThread();
    void ProtectiLedClick();
    void DTMiLedClick(std::stop_token stop = {});
    // The DTM panel's FormShow.
    void DTMFormShow();

    // Close: asks every worker to stop, then waits for them in the order DTM, fuzzy,
    // temperature. `serve` is called while waiting, repeatedly, so the caller (the user-interface
    // thread) keeps serving what a worker needs to finish its step; it may block briefly.
    void StopThreads(const std::function<void()>& serve);
    // Releases VoltageControl, then ClockControl (board held).
    void ReleaseHardware();

    // Every worker started has made its step and waits for its next period (tests).
    bool WorkersIdle() const;
    bool HasTempThread() const;
    bool HasFuzzyThread() const;
    bool HasDTMThread() const;

    TPanelModel& Model() { return PanelModel; }
    const HardwareServices& Hardware() const { return Services; }
    common::IniFile Settings() const;

private:
    template <class Worker>
    void StartOnce(std::unique_ptr<Worker>& slot);
    void ApplyDefaultClocks(bool saving);
    // The search's tries; false when there was no board to search or a close ended it.
    bool RunFuzzySearch(std::stop_token stop);

    HardwareServices Services;
    TPanelModel& PanelModel;
    common::IniFileOptions SettingsOptions;

    std::unique_ptr<TGPUTempThread> TempThread;
    std::unique_ptr<TFuzzyModeThread> FuzzyThread;
    std::unique_ptr<TDTMModeThread> DTMThread;
    mutable std::mutex ThreadsMutex;
    std::atomic<bool> Closing{false};
};
