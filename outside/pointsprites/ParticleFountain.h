// The fountain's particles on the CPU: born at the nozzle in turn, thrown up, pulled down by
// gravity, bounced off the floor, reborn at the end of their life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace pointsprites {

// What the vertex buffer holds per particle. Heat runs from 1 at birth to 0 at death; a particle
// not yet born has heat 0 and is not drawn.
struct SpriteVertex {
    float X, Y, Z;
    float Heat;
};

struct FountainSettings {
    float Gravity = 9.81f;        // units per second squared, downwards
    float Life = 3.0f;            // seconds
    float MinSpeedUp = 6.5f;      // upward launch speed range
    float MaxSpeedUp = 9.0f;
    float Spread = 1.6f;          // largest sideways launch speed
    float Bounce = 0.45f;         // part of the downward speed kept at the floor
    float MaxStep = 0.05f;        // longer frames are cut so a stall does not scatter the fountain
};

class ParticleFountain {
public:
    ParticleFountain(std::size_t count, std::uint32_t seed, FountainSettings settings = {});

    void Step(float seconds);
    const std::vector<SpriteVertex>& Vertices() const { return Sprites; }
    std::size_t Count() const { return Sprites.size(); }
    const FountainSettings& Settings() const { return Config; }

private:
    struct Motion {
        float VX, VY, VZ;
        float Age;  // negative until the particle is born
    };

    void Launch(std::size_t i);
    void Move(std::size_t i, float seconds);

    FountainSettings Config;
    std::vector<SpriteVertex> Sprites;
    std::vector<Motion> Motions;
    std::mt19937 Random;
};

}  // namespace pointsprites
