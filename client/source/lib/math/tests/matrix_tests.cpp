/*
 * Checks the matrix product and the general inverse, with the row-vector convention fixing the
 * expected order and layout. Invertible matrices are compared with known inverses and multiplied
 * back to the identity; singular ones must be refused while still reporting their determinant.
 */
#include "math/matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "math_expect.hpp"

namespace {
TEST(MatrixTest, ProductAppliesTheLeftMatrixFirst) {
    const Matrix scale({2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1});
    const Matrix translate({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 20, 30, 1});
    // Scaled first, then moved: the translation is not scaled.
    EXPECT_EQ(scale * translate, Matrix({2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {10, 20, 30, 1}));
    // Moved first, so the offset is scaled as well: 10 * 2, 20 * 3 and 30 * 4.
    EXPECT_EQ(translate * scale, Matrix({2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {20, 60, 120, 1}));
    EXPECT_EQ(Matrix::identity() * scale, scale);
}

struct InverseCase {
    const char* name;
    Matrix m;
    Matrix inverse;
    float determinant;
};

// In the scale and translation case the determinant is 2 * 4 * 0.5 = 4, and the inverse moves by
// -1 / 2, -2 / 4 and -3 / 0.5.
TEST(MatrixTest, InverseIsTheAdjugateOverTheDeterminant) {
    const InverseCase cases[] = {
        {"identity", Matrix::identity(), Matrix::identity(), 1.0f},
        {"scale and translation", Matrix({2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 0.5f, 0}, {1, 2, 3, 1}),
         Matrix({0.5f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 2, 0}, {-0.5f, -0.5f, -6, 1}), 4.0f},
        {"rotation about z", Matrix({0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}),
         Matrix({0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}), 1.0f},
        // A reversed-depth perspective matrix (near 1, far 3, 90 degrees, square): its fourth
        // column moves z into w, so the inverse carries depth back into z.
        {"perspective", Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -0.5f, 1}, {0, 0, 1.5f, 0}),
         Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0.6666667f}, {0, 0, 1, 0.3333333f}), -1.5f},
        {"general", Matrix({1, 2, 0, 0}, {0, 1, 0, 3}, {0, 0, 2, 0}, {1, 0, 0, 1}),
         Matrix({0.14285715f, -0.2857143f, 0, 0.85714287f}, {0.42857143f, 0.14285715f, 0, -0.42857143f},
                {0, 0, 0.5f, 0}, {-0.14285715f, 0.2857143f, 0, 0.14285715f}),
         14.0f},
    };
    for (const InverseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix inverse;
        Vector4 determinant;
        EXPECT_TRUE(inverse.invert(c.m, &determinant));
        expectNear(inverse, c.inverse);
        // Exact comparison works because these determinants need no rounding; the value must fill
        // all four components.
        EXPECT_EQ(determinant, Vector4(c.determinant, c.determinant, c.determinant, c.determinant));
        expectNear(c.m * inverse, Matrix::identity());
    }
}

TEST(MatrixTest, SingularMatrixHasNoFiniteInverse) {
    const Matrix singular[] = {
        Matrix(),                                                       // all zero: every element undefined
        Matrix({1, 2, 3, 4}, {2, 4, 6, 8}, {0, 0, 1, 0}, {0, 0, 0, 1}), // two dependent rows
        Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}), // rank three: infinities
    };
    // The starting 9s show that the determinant is written even when the inversion fails.
    for (const Matrix& m : singular) {
        Matrix inverse = Matrix::identity();
        Vector4 determinant(9, 9, 9, 9);
        EXPECT_FALSE(inverse.invert(m, &determinant));
        EXPECT_EQ(determinant, Vector4());
    }
    Matrix inverse;
    inverse.invert(Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}));
    // The cofactor here is 1, and 1 times the reciprocal of 0 is infinite; zero cofactors give NaN
    // instead.
    EXPECT_TRUE(std::isinf(inverse(3, 3)));
}
} // namespace
