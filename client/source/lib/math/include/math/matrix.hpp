// Math value types: a 4x4 matrix of single-precision floats, four rows of four.
// Points are row vectors (a point times the matrix), so the translation sits in the last row;
// a 3x4 value (three axes and a translation) is carried in the same type with the fourth
// column 0, 0, 0, 1. Products, determinants and the general inverse are here too.
#pragma once

#include "math/vector4.hpp"

#include <cmath>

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

    // The product a x b: with row vectors, v x (a x b) applies a first, then b.
    friend constexpr Matrix operator*(const Matrix& a, const Matrix& b) {
        Matrix out;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c) + a(r, 3) * b(3, c);
        return out;
    }

    // The determinant, expanded along the first row.
    constexpr float determinant() const {
        float det = 0.0f;
        for (int c = 0; c < 4; ++c)
            det += rows[0][c] * cofactor(0, c);
        return det;
    }

    // Makes this matrix the general inverse of `m`: the adjugate (the transposed cofactors) times
    // the reciprocal of the determinant, which goes to every component of `determinantOut` when
    // given. A singular `m` leaves infinite or undefined (NaN) elements; the result says whether
    // every element is finite, so a caller can refuse a singular matrix.
    bool invert(const Matrix& m, Vector4* determinantOut = nullptr) {
        const float det = m.determinant();
        if (determinantOut)
            *determinantOut = Vector4(det, det, det, det);
        const float reciprocal = 1.0f / det;
        Matrix inverse;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                inverse(c, r) = m.cofactor(r, c) * reciprocal;
        *this = inverse;
        for (const Vector4& row : rows)
            for (int c = 0; c < 4; ++c)
                if (!std::isfinite(row[c]))
                    return false;
        return true;
    }

    // The signed determinant of the 3x3 minor without row `r` and column `c`.
    constexpr float cofactor(int r, int c) const {
        int rs[3] = {};
        int cs[3] = {};
        for (int i = 0, n = 0; i < 4; ++i)
            if (i != r)
                rs[n++] = i;
        for (int i = 0, n = 0; i < 4; ++i)
            if (i != c)
                cs[n++] = i;
        const auto at = [&](int i, int j) { return rows[rs[i]][cs[j]]; };
        const float minor = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                            at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                            at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
        return (r + c) % 2 == 0 ? minor : -minor;
    }
};

static_assert(sizeof(Matrix) == 64);
