// The board operations on the real simulated board: a panel model, the operations object with
// its clock and voltage objects built as a showing builds them, the settings file in the
// board's temporary folder.
#pragma once

#include "../volbrin_hardware/RealBoardFixture.h"
#include "common/settings/IniFile.h"
#include "volbrin/Modeoperations.h"

#include <memory>
#include <string>

class ModesTest : public RealBoardTest {
protected:
    static constexpr uint32_t MHz = 1'000'000;

    void TearDown() override
    {
        Ops.reset();
        RealBoardTest::TearDown();
    }

    // Builds the operations on a board described by `board` (the board file's text).
    void Start(const std::string& board, bool doubled = false)
    {
        WriteBoard(board);
        std::filesystem::remove(Folder / "state.ini");  // a fresh board at its defaults
        // The operations, their workers and their clock tests share one clock, as in the program.
        const HardwareServices hardware{Loader, Dialogs, WorkerClock ? *WorkerClock : Clock,
                                        Debugger, Board, Folder};
        Ops = std::make_unique<TModeOperations>(hardware, Model);
        BoardGuard guard(Board);
        Ops->ClockControl = std::make_unique<NvClockControl>(hardware);
        Ops->ClockControl->ReadClocks3D();
        auto voltage = std::make_unique<NvVoltageControl>(hardware);
        if (voltage->ReadRegulators())
            Ops->VoltageControl = std::move(voltage);
        const ClockLimits limits = Ops->ClockControl->Clock3DLimits();
        Model.Change([&](PanelState& s) {
            s.Main.MemoryClockDoubled = doubled;
            const uint32_t factor = doubled ? 2 : 1;
            SetSliderMax(s, SliderId::GPUClkider, limits.CoreClockMax / MHz);
            SetSliderMin(s, SliderId::GPUClkider, limits.CoreClockDefault / MHz);
            SetSliderMax(s, SliderId::MEMClkider, factor * limits.MemoryClockMax / MHz);
            SetSliderMin(s, SliderId::MEMClkider, factor * limits.MemoryClockDefault / MHz);
        });
    }

    common::IniFile Ini() const { return common::IniFile(".\\Gravik.ini"); }
    void WriteSettings(const std::string& text) const
    {
        std::ofstream(Folder / "Gravik.ini") << text;
    }

    // The board's 3D clocks in MHz, read afresh.
    std::pair<uint32_t, uint32_t> BoardMHz()
    {
        BoardGuard guard(Board);
        Ops->ClockControl->ReadClocks3D();
        return {Ops->ClockControl->CoreClock3D() / MHz, Ops->ClockControl->MemoryClock3D() / MHz};
    }
    std::pair<int32_t, int32_t> BoardCodes()
    {
        BoardGuard guard(Board);
        Ops->VoltageControl->ReadRegulators();
        return {Ops->VoltageControl->CoreCode(), Ops->VoltageControl->MemoryCode()};
    }

    // The core codes written to the core regulator, in order, from the call log.
    std::vector<int> CoreCodesWritten() const
    {
        std::vector<int> codes;
        const auto log = Log();
        for (size_t i = 0; i + 2 < log.size(); ++i)
            if (log[i].rfind("nvuI2CAccess32 3 48 69 ", 0) == 0 &&
                log[i + 2].rfind("nvuI2CAccess32 3 ", 0) == 0 &&
                log[i + 2].find(" 70 = ") != std::string::npos)
                codes.push_back(std::stoi(log[i + 2].substr(17)));
        return codes;
    }

    // The simulated board's own count of what must never reach it.
    std::string SafetyCounts() const
    {
        std::ifstream in(Folder / "state.ini");
        std::string line, counts;
        while (std::getline(in, line))
            if (line.rfind("OutOfRangeCodes=", 0) == 0 || line.rfind("WrappedClocks=", 0) == 0)
                counts += line + ";";
        return counts;
    }

    TPanelModel Model;
    // The clock of the operations and their workers; the manual clock when none is set.
    platform::Clock* WorkerClock = nullptr;
    std::unique_ptr<TModeOperations> Ops;
};

// Boards used by several tests: 400/350 MHz defaults, 600/550 maxima.
inline const char* StableBoard = "[Stability]\nCoreStableMHz=600\nMemoryStableMHz=550\n";
