// Affine transforms in the matrix type: composition from a translation, a rotation and a scale,
// the decomposition back, the inverse of a rigid transform, tests of the rotation part and the
// Gram-Schmidt orthonormalisation of three axes. The first three rows of a transform are its axes
// and the fourth its translation (row vectors, see matrix.hpp).
#pragma once

#include "math/matrix.hpp"
#include "math/quaternion.hpp"
#include "math/vector3.hpp"

#include <cmath>

namespace math_detail {
// How far from each other (or from 0) row lengths may lie and still count as equal.
inline constexpr float kScaleTolerance = 0.0004f;

constexpr Vector3 axis(const Matrix& m, int row) { return {m(row, 0), m(row, 1), m(row, 2)}; }
constexpr Vector4 axisRow(const Vector3& v) { return {v.x, v.y, v.z, 0.0f}; }
} // namespace math_detail

// The rotation of a unit quaternion; translation 0, w = 1.
constexpr Matrix matrixFromQuaternion(const Quaternion& q) {
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    return Matrix({1.0f - 2.0f * (yy + zz), 2.0f * (xy + wz), 2.0f * (xz - wy), 0.0f},
                  {2.0f * (xy - wz), 1.0f - 2.0f * (xx + zz), 2.0f * (yz + wx), 0.0f},
                  {2.0f * (xz + wy), 2.0f * (yz - wx), 1.0f - 2.0f * (xx + yy), 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f});
}

// The transform that scales along the rotated axes, then moves: the rotation's rows scaled by
// the scale's components, the translation as the fourth row, w = 1.
constexpr Matrix matrixFromTransform(const Vector3& translation, const Quaternion& rotation, const Vector3& scale) {
    Matrix m = matrixFromQuaternion(rotation);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) *= scale[r];
    m.row(3) = Vector4(translation.x, translation.y, translation.z, 1.0f);
    return m;
}

// The rotation by `roll` about z, then `pitch` about x, then `yaw` about y (radians, each
// counter-clockwise seen from the positive axis with row vectors); translation 0, w = 1.
inline Matrix matrixFromAngles(float yaw, float pitch, float roll) {
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    const float cp = std::cos(pitch), sp = std::sin(pitch);
    const float cr = std::cos(roll), sr = std::sin(roll);
    const Matrix aboutZ({cr, sr, 0, 0}, {-sr, cr, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1});
    const Matrix aboutX({1, 0, 0, 0}, {0, cp, sp, 0}, {0, -sp, cp, 0}, {0, 0, 0, 1});
    const Matrix aboutY({cy, 0, -sy, 0}, {0, 1, 0, 0}, {sy, 0, cy, 0}, {0, 0, 0, 1});
    return aboutZ * aboutX * aboutY;
}

// The quaternion of a pure rotation matrix (orthonormal rows, positive determinant).
inline Quaternion quaternionFromRotation(const Matrix& m) {
    const float trace = m(0, 0) + m(1, 1) + m(2, 2);
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        return {(m(1, 2) - m(2, 1)) / s, (m(2, 0) - m(0, 2)) / s, (m(0, 1) - m(1, 0)) / s, 0.25f * s};
    }
    if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        const float s = std::sqrt(1.0f + m(0, 0) - m(1, 1) - m(2, 2)) * 2.0f;
        return {0.25f * s, (m(0, 1) + m(1, 0)) / s, (m(2, 0) + m(0, 2)) / s, (m(1, 2) - m(2, 1)) / s};
    }
    if (m(1, 1) > m(2, 2)) {
        const float s = std::sqrt(1.0f + m(1, 1) - m(0, 0) - m(2, 2)) * 2.0f;
        return {(m(0, 1) + m(1, 0)) / s, 0.25f * s, (m(1, 2) + m(2, 1)) / s, (m(2, 0) - m(0, 2)) / s};
    }
    const float s = std::sqrt(1.0f + m(2, 2) - m(0, 0) - m(1, 1)) * 2.0f;
    return {(m(2, 0) + m(0, 2)) / s, (m(1, 2) + m(2, 1)) / s, 0.25f * s, (m(0, 1) - m(1, 0)) / s};
}

// Splits a transform into translation, rotation and scale (the lengths of its three axes). An
// axis of length within 0.0004 of 0 leaves no rotation to find: the result is false with the
// translation, the identity rotation and the scales. A left-handed basis is made right-handed by
// negating the third axis and its scale.
inline bool decomposeMatrix(const Matrix& m, Vector3& translation, Quaternion& rotation, Vector3& scale) {
    using namespace math_detail;
    translation = axis(m, 3);
    Vector3 axes[3] = {axis(m, 0), axis(m, 1), axis(m, 2)};
    scale = Vector3(axes[0].length(), axes[1].length(), axes[2].length());
    if (std::fabs(scale.x) < kScaleTolerance || std::fabs(scale.y) < kScaleTolerance ||
        std::fabs(scale.z) < kScaleTolerance) {
        rotation = Quaternion::identity();
        return false;
    }
    for (int i = 0; i < 3; ++i)
        axes[i] = axes[i] * (1.0f / scale[i]);
    if (dot(cross(axes[0], axes[1]), axes[2]) < 0.0f) {
        axes[2] = -axes[2];
        scale.z = -scale.z;
    }
    const Matrix pure(axisRow(axes[0]), axisRow(axes[1]), axisRow(axes[2]), {0, 0, 0, 1});
    rotation = quaternionFromRotation(pure);
    return true;
}

// The inverse of a rotation followed by a translation: the transposed rotation, and as
// translation the negated translation times the transposed rotation.
constexpr Matrix rigidInverse(const Matrix& m) {
    Matrix inverse = Matrix::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            inverse(r, c) = m(c, r);
    for (int c = 0; c < 3; ++c)
        inverse(3, c) = -(m(3, 0) * inverse(0, c) + m(3, 1) * inverse(1, c) + m(3, 2) * inverse(2, c));
    return inverse;
}

// Whether the three axes form a right-handed basis (their triple product is above 0).
constexpr bool hasPositiveDeterminant(const Matrix& m) {
    using namespace math_detail;
    return dot(cross(axis(m, 0), axis(m, 1)), axis(m, 2)) > 0.0f;
}

// Whether the three axes have the same length, pairwise within 0.0004.
inline bool hasUniformScale(const Matrix& m) {
    using namespace math_detail;
    const float a = axis(m, 0).length(), b = axis(m, 1).length(), c = axis(m, 2).length();
    return std::fabs(a - b) < kScaleTolerance && std::fabs(b - c) < kScaleTolerance &&
           std::fabs(a - c) < kScaleTolerance;
}

// Gram-Schmidt: `a` normalised, `b` made orthogonal to `a` and normalised, `c` made orthogonal
// to both and normalised. A vector with nothing left after the projections becomes 0.
inline void orthonormalise(Vector3& a, Vector3& b, Vector3& c) {
    a = a.normalised();
    b = (b - a * dot(a, b)).normalised();
    c = (c - a * dot(a, c) - b * dot(b, c)).normalised();
}
