// Test helpers of the math tests: element-wise comparisons of math values within a tolerance.
#pragma once

#include <gtest/gtest.h>

#include "math/matrix.hpp"
#include "math/vector3.hpp"

inline void expectNear(const Matrix& actual, const Matrix& expected, float tolerance = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << "element " << r + 1 << c + 1;
}

inline void expectNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}
