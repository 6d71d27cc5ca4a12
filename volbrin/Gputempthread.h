// TGPUTempThread: reads the core temperature every 2 s into the main window's readout.
#pragma once

#include "Workerthread.h"

class TModeOperations;

class TGPUTempThread final : public TWorkerThread {
public:
    TGPUTempThread(TModeOperations& operations, platform::Clock& clock);
    ~TGPUTempThread() override;

protected:
    void Execute(std::stop_token stop) override;

private:
    TModeOperations& Operations;
};
