// The 3D test: one worker thread per run starts the renderer, lets it load the card for 5 s and
// closes its window by title, then does the same with the point-sprite program.
#pragma once

#include "platform/os/Clock.h"
#include "platform/os/DesktopWindows.h"
#include "platform/os/Processes.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace gravik {

inline constexpr const char* FurProgram = ".\\Fur.exe";
inline constexpr const char* FurWindowTitle = "Fur: Fur rendering using shells and fins";
inline constexpr const char* PointSpritesProgram = ".\\pointsprites.exe";
inline constexpr const char* PointSpritesWindowTitle = "PointSprites: Using particle effects";

struct Test3DServices {
    platform::Processes& Processes;
    platform::DesktopWindows& Windows;
    platform::Clock& Clock;
};

class TTest3DThread final : public QThread {
    Q_OBJECT
public:
    // Waits are cut into slices of this length so that Abandon takes effect soon.
    static constexpr std::chrono::milliseconds WaitSlice{100};

    // Created stopped so the caller can connect to finished() first; start() runs one sequence.
    explicit TTest3DThread(Test3DServices services);
    ~TTest3DThread() override;  // waits until Execute has ended

    // Ends the sequence before its next step, at most one wait slice from now; what it started
    // keeps running. Used when the program closes, where the sequence would die with the process.
    // (A restart's termination request is not looked at: the old sequence runs to its end.)
    void Abandon() { Abandoned = true; }

protected:
    void run() override;

private:
    void Execute();
    bool Wait(std::chrono::milliseconds duration);

    Test3DServices Services;
    std::atomic<bool> Abandoned{false};
};

// The Test 3D button's work (StartTest3D): the first click starts a sequence; a click while one
// runs asks it to terminate and starts the new one when it has finished, without ever making
// the window wait. Clicks while a restart is already due add nothing.
class Test3DStarter final : public QObject {
    Q_OBJECT
public:
    explicit Test3DStarter(Test3DServices services, QObject* parent = nullptr);
    ~Test3DStarter() override;  // abandons a running sequence and waits at most one wait slice

    void StartTest3D();
    // From the start of a sequence until its finish has been handled here. (The thread itself
    // may still be winding down for a moment after it signalled its finish.)
    bool IsRunning() const { return Running; }
    bool RestartPending() const { return Restart; }
    TTest3DThread* TestThread() const { return Thread.get(); }
    // Abandons a running sequence without waiting (closing the program); nothing restarts.
    void Close();

signals:
    void SequenceStarted();
    void SequenceFinished();

private:
    void StartNew();
    void Finished(std::uint64_t sequence);

    Test3DServices Services;
    std::unique_ptr<TTest3DThread> Thread;
    std::uint64_t Sequence = 0;  // number of the current thread: only its end may restart
    bool Running = false;
    bool Restart = false;
    bool Closing = false;
};

}  // namespace gravik
