// The three windows of the advanced utility on the real simulated board and the real hook
// library, with recording dialogs, an in-memory Run key naming the board's folder, and a clock
// whose worker waits last until the stop, so each worker makes exactly one step per start.
#pragma once

#include "../volbrin_hardware/RealBoardFixture.h"
#include "doubles/InMemoryRegistry.h"
#include "doubles/RecordingProcesses.h"
#include "volbrin/Controlunit.h"
#include "volbrin/Dtmunit.h"
#include "volbrin/Mainunit.h"

#include "platform/os/DeviceList.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>


class WaitUntilStopClock final : public platform::Clock {
public:
    std::chrono::nanoseconds Now() const override { return Time.Now(); }
    void Sleep(std::chrono::milliseconds duration) override { Time.Sleep(duration); }
    bool WaitFor(std::chrono::milliseconds, std::stop_token stop) override
    {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, stop, [] { return false; });
        return false;
    }

private:
    doubles::ManualClock Time;
};

// A machine whose only graphics board is listed (`listed`) or not.
class OneBoard final : public platform::DeviceList {
public:
    explicit OneBoard(bool listed) : Listed(listed) {}
    std::optional<std::vector<platform::Device>> PresentDevices() override
    {
        return std::vector<platform::Device>{{"0000:01:00.0"}};
    }
    platform::HardwareIdProperty HardwareIds(const platform::Device&) override
    {
        return {platform::HardwareIdProperty::State::Read,
                {Listed ? "PCI\\VEN_10DE&DEV_0040" : "PCI\\VEN_10DE&DEV_9999"}};
    }

private:
    bool Listed;
};

class VolbrinWindowsTest : public RealBoardTest {
protected:
    void SetUp() override
    {
        RealBoardTest::SetUp();
        const std::filesystem::path dist(GVK_DIST_DIR);
        std::filesystem::create_symlink(dist / "DX3DAPI.so", Folder / "DX3DAPI.so");
        std::filesystem::create_directory_symlink(dist / "Image", Folder / "Image");
        ::setenv("DX3DAPI_LOG", (Folder / "hook.log").c_str(), 1);
        Registry.PutValue("DovIrevEdu", (Folder / "Volbrin").string());
        ProgramFolderInUse = Folder;
    }
    void TearDown() override
    {
        Close();
        Panels.reset();
        Main.reset();
        ::unsetenv("DX3DAPI_LOG");
        RealBoardTest::TearDown();
    }

    void Create(bool listedBoard = true, common::IniFileOptions settings = {})
    {
        Devices = std::make_unique<OneBoard>(listedBoard);
        Services = std::make_unique<VolbrinServices>(VolbrinServices{
            *LoaderInUse, Dialogs, *ClockInUse, Registry, *Devices, *ProcessesInUse, 0x0409, Debugger,
            Board, settings, {}, [this] { return TrayAvailable; }, ProgramFolderInUse, Marker(),
            DisplayWait});
        Main = std::make_unique<TVoltageForm>(*Services);
        if (GivePanels) {
            Panels = std::make_unique<std::pair<TControlForm, TDTMForm>>(
                std::piecewise_construct, std::forward_as_tuple(*Main, Dialogs),
                std::forward_as_tuple(*Main, Dialogs));
            Main->SetPanels(&Panels->first, &Panels->second);
        }
        Main->FormCreate();
    }
    void Show()
    {
        Main->show();
        Main->WaitForBoardWork();
        QCoreApplication::processEvents();
    }
    void Close()
    {
        if (Main && Main->isVisible()) {
            // The workers make the step they were started for before the close, which lets no
            // new step begin: what a run shows then does not depend on when the close comes.
            Until([this] { return Main->Operations().WorkersIdle(); });
            Main->close();
            Main->WaitForBoardWork();
            Main->close();
        }
    }
    void WriteSettings(const std::string& text) const { std::ofstream(Folder / "Gravik.ini") << text; }
    common::IniFile Ini() const { return common::IniFile(".\\Gravik.ini"); }
    std::vector<std::string> HookCalls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(Folder / "hook.log");
        for (std::string line; std::getline(in, line);)
            calls.push_back(line.substr(line.rfind(' ') + 1));
        return calls;
    }
    // Processes events until `condition` holds (at most ten seconds).
    static bool Until(const std::function<bool()>& condition)
    {
        QElapsedTimer waited;
        waited.start();
        while (!condition()) {
            if (waited.elapsed() > 10000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // The simulated board's companion, as a user would run it.
    void HoldTemperature(int celsius) const
    {
        const std::string command = (std::filesystem::path(GVK_DIST_DIR) / "nvgpio-sim").string() +
                                    " set-temp " + std::to_string(celsius) + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // The codes written to the regulator at `address`, in order, from the board's call log.
    std::vector<int> CodesWritten(int address) const
    {
        std::vector<int> codes;
        const auto log = Log();
        const std::string device = "nvuI2CAccess32 3 " + std::to_string(address) + " 69 ";
        for (size_t i = 0; i + 2 < log.size(); ++i)
            if (log[i].rfind(device, 0) == 0 && log[i + 2].rfind("nvuI2CAccess32 3 ", 0) == 0 &&
                log[i + 2].find(" 70 = ") != std::string::npos)
                codes.push_back(std::stoi(log[i + 2].substr(17)));
        return codes;
    }
    // The pairs made the 3D clocks (flag 3) above the board's defaults of 400 and 350 MHz.
    std::vector<std::string> RaisedSets() const
    {
        std::vector<std::string> raised;
        for (const std::string& line : Log()) {
            unsigned long core = 0, memory = 0;
            int flag = -1;
            if (std::sscanf(line.c_str(), "nvuClockSet3D %lu %lu %d", &core, &memory, &flag) == 3 &&
                flag == 3 && (core > 400'000'000 || memory > 350'000'000))
                raised.push_back(line);
        }
        return raised;
    }
    int CountOf(const std::string& entryPoint) const
    {
        int count = 0;
        for (const std::string& line : Log())
            count += line.rfind(entryPoint + " ", 0) == 0;
        return count;
    }
    // Where the running marker is kept: the test's own state folder.
    std::filesystem::path Marker() const { return Folder / "state" / "gravik" / "running"; }
    // Ends the run as a crash would: no orderly close.
    void Crash()
    {
        Main->WaitForBoardWork();
        Main->hide();
        Panels.reset();
        Main.reset();
    }
    TControlForm& Mode() { return Panels->first; }
    TDTMForm& DTM() { return Panels->second; }

    WaitUntilStopClock WorkerClock;
    platform::Clock* ClockInUse = &WorkerClock;
    platform::ModuleLoader* LoaderInUse = &Loader;
    std::filesystem::path ProgramFolderInUse;
    doubles::InMemoryRegistry Registry;
    doubles::RecordingProcesses Processes;
    platform::Processes* ProcessesInUse = &Processes;
    std::unique_ptr<OneBoard> Devices;
    std::unique_ptr<VolbrinServices> Services;
    bool TrayAvailable = true;
    // What the window does to wait for the display server; empty: the real round trip.
    std::function<void()> DisplayWait;
    // False: the window builds its own panels, as in the program.
    bool GivePanels = true;
    std::unique_ptr<TVoltageForm> Main;
    std::unique_ptr<std::pair<TControlForm, TDTMForm>> Panels;
};
