#include "fur/FurCube.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace fur;

namespace {

class FurCubeTest : public testing::Test {
protected:
    void SetUp() override
    {
        Positions.resize(Cube.FinVertexCount());
        Indices.resize(3 * (Cube.TriangleCount() + Cube.FinTriangleCount()));
        ShellCoords.resize(Cube.VertexCount());
        FinCoords.resize(Cube.FinVertexCount());
        Cube.Fill(Positions.data(), Indices.data(), ShellCoords.data(), FinCoords.data());
    }

    FurCube Cube{8, 8, 0xFF60A040, 0.125f};
    std::vector<FurVertex> Positions;
    std::vector<std::uint16_t> Indices;
    std::vector<FurTexCoord> ShellCoords, FinCoords;
};

TEST_F(FurCubeTest, Counts)
{
    EXPECT_EQ(Cube.VertexCount(), 486u);
    EXPECT_EQ(Cube.TriangleCount(), 768u);
    EXPECT_EQ(Cube.FinVertexCount(), 972u);
    EXPECT_EQ(Cube.FinTriangleCount(), 1728u);
}

struct VertexCase {
    unsigned K;
    float P[3], N[3], ShellUv[2], FinU;
};

TEST_F(FurCubeTest, VerticesNormalsAndTextureCoordinates)
{
    const float r3 = 1.0f / std::sqrt(3.0f), r2 = 1.0f / std::sqrt(2.0f);
    const VertexCase cases[] = {
        {0, {1, 1, 1}, {r3, r3, r3}, {0, 0}, 0},                    // face 0, first corner
        {80, {1, -1, -1}, {r3, -r3, -r3}, {1, 1}, 1},               // face 0, last corner
        {121, {0, 1, 0}, {0, 1, 0}, {0.5f, 0.5f}, 0.5f},            // face 1, centre
        {327, {-0.25f, -1, -1}, {0, -r2, -r2}, {0.375f, 0}, 0.1875f},  // face 4, an edge
        {477, {-1, -1, -1}, {-r3, -r3, -r3}, {0, 1}, 0.5f},         // face 5, a corner
    };
    for (const VertexCase& c : cases) {
        SCOPED_TRACE(c.K);
        const FurVertex& v = Positions[c.K];
        EXPECT_NEAR(v.Px, c.P[0], 1e-6f);
        EXPECT_NEAR(v.Py, c.P[1], 1e-6f);
        EXPECT_NEAR(v.Pz, c.P[2], 1e-6f);
        EXPECT_NEAR(v.Nx, c.N[0], 1e-6f);
        EXPECT_NEAR(v.Ny, c.N[1], 1e-6f);
        EXPECT_NEAR(v.Nz, c.N[2], 1e-6f);
        EXPECT_EQ(v.Colour, 0xFF60A040u);
        EXPECT_FLOAT_EQ(ShellCoords[c.K].U, c.ShellUv[0]);
        EXPECT_FLOAT_EQ(ShellCoords[c.K].V, c.ShellUv[1]);
        EXPECT_FLOAT_EQ(FinCoords[c.K].U, c.FinU);
        EXPECT_FLOAT_EQ(FinCoords[c.K].V, 0.0f);
        EXPECT_FLOAT_EQ(FinCoords[c.K + 486].U, c.FinU);
        EXPECT_FLOAT_EQ(FinCoords[c.K + 486].V, 1.0f);
    }
}

TEST_F(FurCubeTest, FinTipsCopyTheSurfaceAndAlphaIsForcedOpaque)
{
    FurCube translucent(8, 8, 0x0060A040, 0.125f);
    translucent.Fill(Positions.data(), Indices.data(), ShellCoords.data(), FinCoords.data());
    for (unsigned k = 0; k < 486; ++k) {
        EXPECT_EQ(std::memcmp(&Positions[k], &Positions[k + 486], sizeof(FurVertex)), 0) << k;
        EXPECT_EQ(Positions[k].Colour, 0xFF60A040u);
    }
}

TEST_F(FurCubeTest, IndexTable)
{
    const std::pair<unsigned, std::vector<std::uint16_t>> cases[] = {
        {0, {0, 1, 9, 9, 1, 10}},                   // face 0, first cell
        {2298, {475, 476, 484, 484, 476, 485}},     // face 5, last cell
        {2304, {0, 486, 1, 1, 486, 487}},           // first fin along a row
        {4896, {0, 486, 9, 9, 486, 495}},           // first fin along a column
        {7482, {476, 962, 485, 485, 962, 971}},     // last fin
    };
    ASSERT_EQ(Indices.size(), 7488u);
    for (const auto& [start, expected] : cases)
        EXPECT_EQ(std::vector<std::uint16_t>(Indices.begin() + start,
                                             Indices.begin() + start + 6), expected)
            << "at " << start;
    for (unsigned i = 0; i < 2304; ++i)
        ASSERT_LT(Indices[i], 486) << i;
    for (std::uint16_t index : Indices)
        ASSERT_LT(index, 972);
}

}  // namespace
