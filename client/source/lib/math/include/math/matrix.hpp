// Math value types: a 4x4 matrix of single-precision floats, four rows of four.
// Points are row vectors (a point times the matrix), so the translation sits in the last row;
// a 3x4 value (three axes and a translation) is carried in the same type with the fourth
// column 0, 0, 0, 1.
#pragma once

#include "math/vector4.hpp"

struct Matrix {
    Vector4 rows[4] = {};

    constexpr Matrix() = default;
    constexpr Matrix(const Vector4& r0, const Vector4& r1, const Vector4& r2, const Vector4& r3)
        : rows{r0, r1, r2, r3} {}

    static constexpr Matrix identity() { return Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}); }

    constexpr Vector4& row(int i) { return rows[i]; }
    constexpr const Vector4& row(int i) const { return rows[i]; }
    constexpr float& operator()(int r, int c) { return rows[r][c]; }
    constexpr float operator()(int r, int c) const { return rows[r][c]; }

    friend constexpr bool operator==(const Matrix&, const Matrix&) = default;
};

static_assert(sizeof(Matrix) == 64);
