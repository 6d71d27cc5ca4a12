#include "Gputempthread.h"

#include "Modeoperations.h"

using namespace std::chrono_literals;

TGPUTempThread::TGPUTempThread(TModeOperations& operations, platform::Clock& clock)
    : TWorkerThread(clock, 2000ms), Operations(operations)
{
}

TGPUTempThread::~TGPUTempThread() { Join(); }

void TGPUTempThread::Execute(std::stop_token stop)
{
    do {
        Operations.UpdateTemperature();
    } while (WaitPeriod(stop));
}
