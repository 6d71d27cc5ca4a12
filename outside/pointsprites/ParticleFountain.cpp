#include "ParticleFountain.h"

#include <algorithm>
#include <cmath>

namespace pointsprites {

ParticleFountain::ParticleFountain(std::size_t count, std::uint32_t seed, FountainSettings settings)
    : Config(settings), Sprites(count, SpriteVertex{0, 0, 0, 0}), Motions(count), Random(seed)
{
    // Births are spread over one life so the fountain flows evenly instead of in one burst.
    for (std::size_t i = 0; i < count; ++i)
        Motions[i] = Motion{0, 0, 0, -Config.Life * static_cast<float>(i) / static_cast<float>(count)};
}

void ParticleFountain::Launch(std::size_t i)
{
    std::uniform_real_distribution<float> up(Config.MinSpeedUp, Config.MaxSpeedUp);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float a = angle(Random);
    const float side = Config.Spread * std::sqrt(unit(Random));
    Motions[i].VX = side * std::cos(a);
    Motions[i].VY = up(Random);
    Motions[i].VZ = side * std::sin(a);
    Sprites[i] = SpriteVertex{0, 0, 0, 1};
}

void ParticleFountain::Move(std::size_t i, float seconds)
{
    Motion& m = Motions[i];
    SpriteVertex& s = Sprites[i];
    m.Age += seconds;
    if (m.Age < 0)
        return;
    // Heat 0 marks a particle never launched yet.
    if (s.Heat <= 0 || m.Age >= Config.Life) {
        m.Age = std::fmod(m.Age, Config.Life);
        Launch(i);
        return;
    }
    m.VY -= Config.Gravity * seconds;
    s.X += m.VX * seconds;
    s.Y += m.VY * seconds;
    s.Z += m.VZ * seconds;
    if (s.Y < 0) {
        s.Y = 0;
        m.VY = -m.VY * Config.Bounce;
    }
    s.Heat = 1.0f - m.Age / Config.Life;
}

void ParticleFountain::Step(float seconds)
{
    seconds = std::clamp(seconds, 0.0f, Config.MaxStep);
    for (std::size_t i = 0; i < Sprites.size(); ++i)
        Move(i, seconds);
}

}  // namespace pointsprites
