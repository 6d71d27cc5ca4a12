#include "ParticleFountain.h"

#include <gtest/gtest.h>

#include <cmath>

using pointsprites::FountainSettings;
using pointsprites::ParticleFountain;

TEST(ParticleFountain, EveryParticleStaysBetweenFloorApexAndSpreadOverManyLives)
{
    ParticleFountain fountain(2000, 7);
    const FountainSettings& c = fountain.Settings();
    const float apex = c.MaxSpeedUp * c.MaxSpeedUp / (2 * c.Gravity) + 0.01f;
    const float reach = c.Spread * c.Life + 0.01f;
    for (int frame = 0; frame < 600; ++frame) {  // ten seconds at 60 frames per second
        fountain.Step(1.0f / 60.0f);
        for (const auto& s : fountain.Vertices()) {
            ASSERT_TRUE(std::isfinite(s.X) && std::isfinite(s.Y) && std::isfinite(s.Z));
            ASSERT_GE(s.Y, 0.0f);
            ASSERT_LE(s.Y, apex);
            ASSERT_LE(std::hypot(s.X, s.Z), reach);
            ASSERT_GE(s.Heat, 0.0f);
            ASSERT_LE(s.Heat, 1.0f);
        }
    }
    // After more than one life every particle has been born and is drawn.
    for (const auto& s : fountain.Vertices())
        EXPECT_GT(s.Heat, 0.0f);
}

TEST(ParticleFountain, ParticleRisesToBallisticApexAndBouncesOffTheFloor)
{
    FountainSettings straightUp;
    straightUp.MinSpeedUp = straightUp.MaxSpeedUp = 9.0f;
    straightUp.Spread = 0.0f;
    ParticleFountain fountain(1, 1, straightUp);
    const float step = 0.001f;
    float highest = 0, landedAt = -1, time = 0;
    fountain.Step(step);  // launch
    while (time < 2.5f) {
        fountain.Step(step);
        time += step;
        const auto& s = fountain.Vertices()[0];
        highest = std::max(highest, s.Y);
        if (landedAt < 0 && time > 0.5f && s.Y == 0.0f)
            landedAt = time;
    }
    EXPECT_NEAR(highest, 81.0f / (2 * 9.81f), 0.02f);
    EXPECT_NEAR(landedAt, 2 * 9.0f / 9.81f, 0.01f);
    EXPECT_GT(fountain.Vertices()[0].Y, 0.0f) << "the bounce throws it up again";
}

TEST(ParticleFountain, StalledFrameMovesNoFurtherThanOneLongestStep)
{
    FountainSettings straightUp;
    straightUp.MinSpeedUp = straightUp.MaxSpeedUp = 9.0f;
    straightUp.Spread = 0.0f;
    ParticleFountain fountain(1, 1, straightUp);
    fountain.Step(0.001f);
    fountain.Step(10.0f);
    EXPECT_LE(fountain.Vertices()[0].Y, 9.0f * straightUp.MaxStep);
    EXPECT_GT(fountain.Vertices()[0].Y, 0.0f);
}
