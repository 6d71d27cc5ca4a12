// The hardware classes on the in-process fake GPU library, with their own board state, dialogs,
// virtual clock and debugger stream. Sleeps are also marked in the call sequence, so a test sees
// where a pause fell between the library calls.
#pragma once

#include "doubles/FakeGpuLibrary.h"
#include "doubles/ManualClock.h"
#include "doubles/RecordingDialogs.h"
#include "volbrin/Boardstate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

class MarkingClock final : public platform::Clock {
public:
    MarkingClock(doubles::ManualClock& time, doubles::FakeGpuLibrary& gpu) : Time(time), Gpu(gpu) {}
    std::chrono::nanoseconds Now() const override { return Time.Now(); }
    void Sleep(std::chrono::milliseconds duration) override
    {
        std::lock_guard lock(Mutex);
        Recorded.emplace_back(Gpu.Calls().size(), "Sleep " + std::to_string(duration.count()));
        Time.Sleep(duration);
    }
    // Each sleep with the number of library calls made before it.
    std::vector<std::pair<size_t, std::string>> Marks() const
    {
        std::lock_guard lock(Mutex);
        return Recorded;
    }

private:
    mutable std::mutex Mutex;
    std::vector<std::pair<size_t, std::string>> Recorded;
    doubles::ManualClock& Time;
    doubles::FakeGpuLibrary& Gpu;
};

class FakeBoardTest : public ::testing::Test {
protected:
    doubles::FakeGpuLibrary Gpu;
    doubles::FakeModuleLoader Loader;
    doubles::RecordingDialogs Dialogs;
    doubles::ManualClock Time;
    MarkingClock Clock{Time, Gpu};
    std::ostringstream Debugger;
    BoardState Board;
    HardwareServices Services{Loader, Dialogs, Clock, Debugger, Board};

    // The library calls with the sleeps in their places.
    std::vector<std::string> Sequence() const
    {
        std::vector<std::string> calls = Gpu.Calls();
        const auto marks = Clock.Marks();
        for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark)
            calls.insert(calls.begin() + static_cast<std::ptrdiff_t>(mark->first), mark->second);
        return calls;
    }
};

using Lines = std::vector<std::string>;
