// The vector and matrix helpers of the 3D API's utility library: row vectors (v × M), left-handed
// coordinates and projections that map depth to 0…1 (the device remaps it for OpenGL).
#pragma once

namespace platform::render {

struct Vector3 {
    float x = 0, y = 0, z = 0;
};

struct Matrix {
    float m[4][4] = {};
};

Matrix* MatrixIdentity(Matrix* out);
// out = a × b (a applied first to a row vector); out may be a or b.
Matrix* MatrixMultiply(Matrix* out, const Matrix* a, const Matrix* b);
Matrix* MatrixRotationX(Matrix* out, float angle);
Matrix* MatrixRotationY(Matrix* out, float angle);
Matrix* MatrixLookAtLH(Matrix* out, const Vector3* eye, const Vector3* at, const Vector3* up);
Matrix* MatrixPerspectiveFovLH(Matrix* out, float fovY, float aspect, float zNear, float zFar);
// A zero vector stays zero.
Vector3* Vec3Normalize(Vector3* out, const Vector3* v);
Vector3 Vec3Cross(const Vector3& a, const Vector3& b);

}  // namespace platform::render
