#include "FurCube.h"

#include "platform/render/MatrixMath.h"

namespace fur {

namespace {

// Each face: U points out through its centre, V and N = U × V span it.
struct Face {
    Vector3 U, V, N;
};
constexpr Face Faces[6] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},    {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},    {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
    {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}, {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
};

Vector3 Add(const Vector3& a, const Vector3& b, float scale)
{
    return {a.x + b.x * scale, a.y + b.y * scale, a.z + b.z * scale};
}

}  // namespace

FurCube::FurCube(UINT columns, UINT rows, D3DCOLOR colour, float cellSize)
    : Columns(columns), Rows(rows), Colour(colour), CellSize(cellSize)
{
}

void FurCube::Fill(FurVertex* positions, std::uint16_t* indices, FurTexCoord* shellCoords,
                   FurTexCoord* finCoords) const
{
    // The grid is square on every face; its size is the column count.
    const UINT n = Columns;
    const UINT perFace = (n + 1) * (n + 1);
    const UINT surface = VertexCount();
    const float step = 2.0f / float(n);
    std::uint16_t* index = indices;
    for (UINT f = 0; f < 6; ++f) {
        const Face& face = Faces[f];
        const UINT base = perFace * f;
        for (UINT i = 0; i <= n; ++i)
            for (UINT j = 0; j <= n; ++j) {
                Vector3 p = Add(Add(face.U, face.V, 1.0f), face.N, 1.0f);
                p = Add(Add(p, face.V, -step * float(j)), face.N, -step * float(i));
                Vector3 normal = face.U;
                if (i == 0)
                    normal = Add(normal, face.N, 1.0f);
                if (i == n)
                    normal = Add(normal, face.N, -1.0f);
                if (j == 0)
                    normal = Add(normal, face.V, 1.0f);
                if (j == n)
                    normal = Add(normal, face.V, -1.0f);
                Vec3Normalize(&normal, &normal);
                const UINT k = base + i * (n + 1) + j;
                positions[k] = {p.x, p.y, p.z, normal.x, normal.y, normal.z, Colour | 0xFF000000u};
                shellCoords[k] = {float(j) * CellSize, float(i) * CellSize};
                const float u = float(i + j) * CellSize * 0.5f;
                finCoords[k] = {u, 0.0f};
                finCoords[k + surface] = {u, 1.0f};
            }
        for (UINT i = 0; i < n; ++i)
            for (UINT j = 0; j < n; ++j) {
                const auto a = std::uint16_t(base + i * (n + 1) + j);
                const auto b = std::uint16_t(a + 1), c = std::uint16_t(a + n + 1),
                           d = std::uint16_t(c + 1);
                for (std::uint16_t v : {a, b, c, c, b, d})
                    *index++ = v;
            }
    }
    for (UINT k = 0; k < surface; ++k)
        positions[k + surface] = positions[k];

    const auto tip = std::uint16_t(surface);
    auto fin = [&](std::uint16_t e, std::uint16_t next) {
        for (std::uint16_t v : {e, std::uint16_t(e + tip), next, next, std::uint16_t(e + tip),
                                std::uint16_t(next + tip)})
            *index++ = v;
    };
    for (UINT f = 0; f < 6; ++f)  // along the rows
        for (UINT i = 0; i <= n; ++i)
            for (UINT j = 0; j < n; ++j) {
                const auto e = std::uint16_t(perFace * f + i * (n + 1) + j);
                fin(e, std::uint16_t(e + 1));
            }
    for (UINT f = 0; f < 6; ++f)  // along the columns
        for (UINT i = 0; i <= n; ++i)
            for (UINT j = 0; j < n; ++j) {
                const auto e = std::uint16_t(perFace * f + j * (n + 1) + i);
                fin(e, std::uint16_t(e + n + 1));
            }
}

}  // namespace fur
