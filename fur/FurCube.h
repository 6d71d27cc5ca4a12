// The fur's geometry: a cube of n × n grid cells per face, its shell triangles, and fins (a
// root and a tip vertex per surface vertex) standing on every grid edge.
#pragma once

#include "fur/RenderTypes.h"

#include <cstdint>

namespace fur {

// Stream 0: one vertex of the surface (position, normal, colour), 28 bytes.
struct FurVertex {
    float Px, Py, Pz;
    float Nx, Ny, Nz;
    D3DCOLOR Colour;
};
static_assert(sizeof(FurVertex) == 28);

// Stream 1: a texture coordinate, 8 bytes.
struct FurTexCoord {
    float U, V;
};
static_assert(sizeof(FurTexCoord) == 8);

class FurCube {
public:
    FurCube(UINT columns, UINT rows, D3DCOLOR colour, float cellSize);

    // Writes the positions (fin vertices: the surface, then a copy as the fin tips), the indices
    // (shell triangles, then fin triangles), the shell and the fin texture coordinates. Each
    // buffer is as large as the counts below say.
    void Fill(FurVertex* positions, std::uint16_t* indices, FurTexCoord* shellCoords,
              FurTexCoord* finCoords) const;

    UINT VertexCount() const { return 6 * (Columns + 1) * (Rows + 1); }
    UINT FinVertexCount() const { return 2 * VertexCount(); }
    UINT TriangleCount() const { return 12 * Columns * Rows; }
    UINT FinTriangleCount() const
    {
        return 12 * (Rows * (Columns + 1) + Columns * (Rows + 1));
    }

private:
    UINT Columns, Rows;
    D3DCOLOR Colour;
    float CellSize;
};

}  // namespace fur
