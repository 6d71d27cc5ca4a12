// TFuzzyModeThread: every 3 s one step towards the fuzzy table, while Fuzzy mode is selected.
#pragma once

#include "Workerthread.h"

class TModeOperations;

class TFuzzyModeThread final : public TWorkerThread {
public:
    TFuzzyModeThread(TModeOperations& operations, platform::Clock& clock);
    ~TFuzzyModeThread() override;

    void FuzzyStep();

protected:
    void Execute(std::stop_token stop) override;

private:
    TModeOperations& Operations;
};
