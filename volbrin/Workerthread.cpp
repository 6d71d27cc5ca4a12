#include "Workerthread.h"

TWorkerThread::TWorkerThread(platform::Clock& clock, std::chrono::milliseconds period)
    : Clock(clock), PeriodValue(period)
{
}

TWorkerThread::~TWorkerThread()
{
    // The derived part is gone by now, so a still running Execute must have ended before:
    // owners stop and join first; this only covers a thread that was never stopped.
    Join();
}

void TWorkerThread::Start(std::function<void()> ended)
{
    Running = true;
    Thread = std::jthread([this, ended = std::move(ended)](std::stop_token stop) {
        Execute(stop);
        Running = false;
        if (ended)
            ended();
    });
}

void TWorkerThread::RequestStop() { Thread.request_stop(); }

void TWorkerThread::Join()
{
    if (Thread.joinable()) {
        Thread.request_stop();
        Thread.join();
    }
}
