#include "MatrixMath.h"

#include <cmath>

namespace platform::render {

Matrix* MatrixIdentity(Matrix* out)
{
    *out = {};
    for (int i = 0; i < 4; ++i)
        out->m[i][i] = 1.0f;
    return out;
}

Matrix* MatrixMultiply(Matrix* out, const Matrix* a, const Matrix* b)
{
    Matrix product;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a->m[row][k] * b->m[k][column];
            product.m[row][column] = sum;
        }
    *out = product;
    return out;
}

Matrix* MatrixRotationX(Matrix* out, float angle)
{
    MatrixIdentity(out);
    const float c = std::cos(angle), s = std::sin(angle);
    out->m[1][1] = c;
    out->m[1][2] = s;
    out->m[2][1] = -s;
    out->m[2][2] = c;
    return out;
}

Matrix* MatrixRotationY(Matrix* out, float angle)
{
    MatrixIdentity(out);
    const float c = std::cos(angle), s = std::sin(angle);
    out->m[0][0] = c;
    out->m[0][2] = -s;
    out->m[2][0] = s;
    out->m[2][2] = c;
    return out;
}

Vector3 Vec3Cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vector3* Vec3Normalize(Vector3* out, const Vector3* v)
{
    const float length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    *out = length > 0.0f ? Vector3{v->x / length, v->y / length, v->z / length} : Vector3{};
    return out;
}

namespace {

float Dot(const Vector3& a, const Vector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

// The camera's axes are the rows of the rotation's inverse: x right, y up, z towards `at`.
Matrix* MatrixLookAtLH(Matrix* out, const Vector3* eye, const Vector3* at, const Vector3* up)
{
    Vector3 forward{at->x - eye->x, at->y - eye->y, at->z - eye->z};
    Vec3Normalize(&forward, &forward);
    Vector3 right = Vec3Cross(*up, forward);
    Vec3Normalize(&right, &right);
    const Vector3 upward = Vec3Cross(forward, right);
    *out = {{{right.x, upward.x, forward.x, 0.0f},
             {right.y, upward.y, forward.y, 0.0f},
             {right.z, upward.z, forward.z, 0.0f},
             {-Dot(right, *eye), -Dot(upward, *eye), -Dot(forward, *eye), 1.0f}}};
    return out;
}

// Depth z/w runs from 0 at the near plane to 1 at the far plane.
Matrix* MatrixPerspectiveFovLH(Matrix* out, float fovY, float aspect, float zNear, float zFar)
{
    const float yScale = 1.0f / std::tan(fovY / 2.0f);
    const float xScale = yScale / aspect;
    const float depth = zFar / (zFar - zNear);
    *out = {{{xScale, 0.0f, 0.0f, 0.0f},
             {0.0f, yScale, 0.0f, 0.0f},
             {0.0f, 0.0f, depth, 1.0f},
             {0.0f, 0.0f, -zNear * depth, 0.0f}}};
    return out;
}

}  // namespace platform::render
