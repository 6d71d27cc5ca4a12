// A backend for one real card, and the choice of the right one for its driver.
#pragma once

#include "Backend.h"
#include "Cards.h"
#include "Sysfs.h"

#include <memory>
#include <string>
#include <vector>

namespace nvgpio::hw {

class CardBackend : public Backend {
public:
    CardBackend(Sysfs sysfs, Card card) : sysfs_(std::move(sysfs)), card_(std::move(card)) {}

    std::string Describe() const override { return card_.Describe(); }
    Identity Identify() const override { return {"hardware", card_.Product, card_.Driver, card_.Key()}; }
    const Card& TheCard() const { return card_; }
    const Sysfs& TheSysfs() const { return sysfs_; }

    int32_t ClockInit(int32_t) override;
    int32_t ClockUnInit() override { return board::kOk; }
    // Applying the pair already in force needs no write and succeeds (the advanced utility
    // applies its mode's clocks at every start); any other change is not supported here.
    int32_t ClockSet3D(uint32_t core, uint32_t memory, int32_t flag) override;

    // What nvgpio-info prints beyond the API's answers: "label: value" lines about the card,
    // its sensors, overdrive, and what can be set and why not.
    virtual std::vector<std::string> Report() const = 0;

protected:
    Sysfs sysfs_;
    Card card_;
};

std::unique_ptr<CardBackend> MakeCardBackend(const Sysfs& sysfs, const Card& card);

// Writes the three pair values of a limits call; kInvalid for a null out-pointer.
int32_t PutLimits(uint32_t coreDefault, uint32_t coreSecond, uint32_t coreMax, uint32_t memoryDefault,
                  uint32_t memorySecond, uint32_t memoryMax, uint32_t* outs[6]);

}  // namespace nvgpio::hw
