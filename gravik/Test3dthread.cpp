#include "gravik/Test3dthread.h"

#include <algorithm>
#include <string>

namespace gravik {

using namespace std::chrono_literals;

TTest3DThread::TTest3DThread(Test3DServices services) : Services(services) {}

TTest3DThread::~TTest3DThread() { wait(); }

void TTest3DThread::run()
{
    // Nothing may escape a thread body; a fault of one step is as silent as a failed start.
    try {
        Execute();
    } catch (...) {
    }
}

bool TTest3DThread::Wait(std::chrono::milliseconds duration)
{
    while (duration > 0ms && !Abandoned) {
        const auto slice = std::min(duration, WaitSlice);
        Services.Clock.Sleep(slice);
        duration -= slice;
    }
    return !Abandoned;
}

void TTest3DThread::Execute()
{
    const auto run = [this](const char* program, const char* title) {
        if (Abandoned)
            return false;
        Services.Processes.StartProgram(program);  // a program that does not start: no window later
        if (!Wait(5000ms))
            return false;
        Services.Windows.CloseWindowTitled(title);  // closed by hand already: nothing to close
        return true;
    };
    if (run(FurProgram, FurWindowTitle) && Wait(500ms))
        run(PointSpritesProgram, PointSpritesWindowTitle);
}

Test3DStarter::Test3DStarter(Test3DServices services, QObject* parent)
    : QObject(parent), Services(services)
{
}

Test3DStarter::~Test3DStarter()
{
    Close();
    Thread.reset();
}


void Test3DStarter::StartTest3D()
{
    if (Closing)
        return;
    if (IsRunning()) {
        Thread->requestInterruption();
        Restart = true;
        return;
    }
    StartNew();
}

void Test3DStarter::Close()
{
    Closing = true;
    Restart = false;
    if (Thread)
        Thread->Abandon();
}

void Test3DStarter::StartNew()
{
    Restart = false;
    Thread.reset();  // already finished: returns at once
    Thread = std::make_unique<TTest3DThread>(Services);
    const std::uint64_t sequence = ++Sequence;
    connect(Thread.get(), &QThread::finished, this, [this, sequence] { Finished(sequence); },
            Qt::QueuedConnection);
    Running = true;
    Thread->start();
    emit SequenceStarted();
}

void Test3DStarter::Finished(std::uint64_t sequence)
{
    if (sequence == Sequence)
        Running = false;
    emit SequenceFinished();
    if (!Running && Restart && !Closing)
        StartNew();
}

}  // namespace gravik
