#include "Fuzzymodethread.h"

#include "Modeoperations.h"

using namespace std::chrono_literals;

TFuzzyModeThread::TFuzzyModeThread(TModeOperations& operations, platform::Clock& clock)
    : TWorkerThread(clock, 3000ms), Operations(operations)
{
}

TFuzzyModeThread::~TFuzzyModeThread() { Join(); }

void TFuzzyModeThread::Execute(std::stop_token stop)
{
    do {
        FuzzyStep();
    } while (WaitPeriod(stop));
}

void TFuzzyModeThread::FuzzyStep()
{
    if (Operations.Model().Read().Mode.FuzzySelected)
        Operations.ApplyFuzzyMode();
}
