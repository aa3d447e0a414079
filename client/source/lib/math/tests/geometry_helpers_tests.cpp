/*
 * Checks the sphere, ray, transform and bit helpers against values worked out by hand and against
 * each other. Tables of named cases drive the tests with many inputs, and the name is printed when
 * a case fails. The transform tests compare independent routes to the same result, such as angles
 * against quaternions, or composing and then decomposing. Exact comparison is kept for results
 * without rounding; the others go through a tolerance.
 */
#include "math/bit_helpers.hpp"
#include "math/bounding_sphere.hpp"
#include "math/math_constants.hpp"
#include "math/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "math_expect.hpp"

namespace {
// A quaternion and its negation are the same rotation.
void expectSameRotation(const Quaternion& actual, const Quaternion& expected) {
    // The sign of the four-component dot product tells whether the two quaternions point opposite
    // ways. For (0, 0, 0, -1) against the identity it is -1, so the actual w is flipped to 1
    // before the comparison.
    const float sign = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w < 0
                           ? -1.0f
                           : 1.0f;
    EXPECT_NEAR(actual.x * sign, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y * sign, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z * sign, expected.z, 1e-5f);
    EXPECT_NEAR(actual.w * sign, expected.w, 1e-5f);
}

// Builds the quaternion from the sine and cosine of half the angle. The axis may have any length
// but 0: a zero axis stays zero and would leave a quaternion that is not of unit length.
Quaternion aboutAxis(const Vector3& axis, float angle) {
    const Vector3 n = axis.normalised();
    const float s = std::sin(angle * 0.5f);
    return {n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f)};
}

TEST(BoundingSphereTest, Constructors) {
    EXPECT_EQ(BoundingSphere(), BoundingSphere(Vector3(0, 0, 0), 0.0f));
    const BoundingSphere given(Vector3(1, 2, 3), 4.0f);
    EXPECT_EQ(given.center, Vector3(1, 2, 3));
    EXPECT_EQ(given.radius, 4.0f);
    // A 2 x 4 x 4 box: half of the diagonal of length 6.
    const BoundingSphere box(Vector3(-1, 0, 2), Vector3(1, 4, 6));
    EXPECT_EQ(box.center, Vector3(0, 2, 4));
    EXPECT_FLOAT_EQ(box.radius, 3.0f);
    // Equal corners are a valid box: the diagonal is 0, and so is the radius.
    EXPECT_EQ(BoundingSphere(Vector3(5, 5, 5), Vector3(5, 5, 5)), BoundingSphere(Vector3(5, 5, 5), 0.0f));
}

// The direction has to be a unit vector, because the tested function does not divide by its
// length.
struct LineCase {
    const char* name;
    BoundingSphere sphere;
    Vector3 origin;
    Vector3 direction;
    bool meets;
};

// The case just inside the margin has along = 10 and a squared center distance of 100.998001, so
// the discriminant is 100 - 99.998001 = 0.001999, above 0.001. A sphere of radius 0 on the line
// gives exactly 0 and so is not met.
TEST(BoundingSphereTest, LineSphere) {
    const LineCase cases[] = {
        {"through the center", {{0, 0, 10}, 1}, {0, 0, 0}, {0, 0, 1}, true},
        {"behind the origin", {{0, 0, -10}, 1}, {0, 0, 0}, {0, 0, 1}, true},
        {"beside", {{3, 0, 10}, 1}, {0, 0, 0}, {0, 0, 1}, false},
        // Distance 0.9995 from the center of a unit sphere: discriminant 0.000999 < 0.001.
        {"grazing", {{0.9995f, 0, 10}, 1}, {0, 0, 0}, {0, 0, 1}, false},
        {"just inside the margin", {{0.999f, 0, 10}, 1}, {0, 0, 0}, {0, 0, 1}, true},
        {"origin inside", {{0, 0, 0}, 2}, {0.5f, 0, 0}, {0, 1, 0}, true},
        {"zero sphere on the line", {{0, 0, 5}, 0}, {0, 0, 0}, {0, 0, 1}, false},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(lineIntersectsSphere(c.sphere, c.origin, c.direction), c.meets) << c.name;
}

struct TriangleCase {
    const char* name;
    Vector3 origin;
    Vector3 direction;
    float maxDistance;
    bool hits;
    float distance; // the distance stored on a hit; the given one is kept on a miss
};

// For the hit inside, p is (-1, 0, 0) and det is -1; u and v come out as 0.25 and t as 5. The
// negative det is accepted because only its magnitude is tested, so a triangle is hit from either
// side.
TEST(RayTriangleTest, MoellerTrumbore) {
    const Vector3 v0(0, 0, 5), v1(1, 0, 5), v2(0, 1, 5);
    const TriangleCase cases[] = {
        {"hit inside", {0.25f, 0.25f, 0}, {0, 0, 1}, 100, true, 5},
        {"hit at a vertex", {0, 0, 0}, {0, 0, 1}, 100, true, 5},
        {"beyond the distance", {0.25f, 0.25f, 0}, {0, 0, 1}, 4, false, 4},
        {"exactly at the distance", {0.25f, 0.25f, 0}, {0, 0, 1}, 5, true, 5},
        {"behind the origin", {0.25f, 0.25f, 10}, {0, 0, 1}, 100, false, 100},
        {"origin on the plane", {0.25f, 0.25f, 5}, {0, 0, 1}, 100, false, 100},
        {"u below 0", {-0.1f, 0.25f, 0}, {0, 0, 1}, 100, false, 100},
        {"u above 1", {1.1f, 0, 0}, {0, 0, 1}, 100, false, 100},
        {"v below 0", {0.25f, -0.1f, 0}, {0, 0, 1}, 100, false, 100},
        {"u plus v above 1", {0.6f, 0.6f, 0}, {0, 0, 1}, 100, false, 100},
        {"parallel to the plane", {0.25f, 0.25f, 0}, {1, 0, 0}, 100, false, 100},
    };
    for (const TriangleCase& c : cases) {
        // The variable is both the limit going in and the result coming out, so each case starts
        // from its own copy.
        float distance = c.maxDistance;
        EXPECT_EQ(rayIntersectsTriangle(v0, v1, v2, c.origin, c.direction, distance), c.hits) << c.name;
        EXPECT_FLOAT_EQ(distance, c.distance) << c.name;
    }
    // A degenerate triangle (three points on a line) has no plane to hit.
    float distance = 100;
    // Both edges lie along x, so p is (0, 2, 0), at right angles to the first edge, and det is 0.
    EXPECT_FALSE(rayIntersectsTriangle({0, 0, 5}, {1, 0, 5}, {2, 0, 5}, {0.5f, 0, 0}, {0, 0, 1}, distance));
}

TEST(TransformTest, RotationsMoveAxesCounterClockwise) {
    const float quarter = MATH_PI * 0.5f;
    // A quarter turn about z takes x to y (row vectors: the first row is the image of x).
    expectNear(matrixFromQuaternion(aboutAxis({0, 0, 1}, quarter)),
               Matrix({0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}));
    expectNear(matrixFromQuaternion(Quaternion::identity()), Matrix::identity());
    // Turning by one angle at a time ties each argument to its axis: the third to z, the second to
    // x and the first to y.
    expectNear(matrixFromAngles(0, 0, quarter), matrixFromQuaternion(aboutAxis({0, 0, 1}, quarter)));
    expectNear(matrixFromAngles(0, quarter, 0), matrixFromQuaternion(aboutAxis({1, 0, 0}, quarter)));
    expectNear(matrixFromAngles(quarter, 0, 0), matrixFromQuaternion(aboutAxis({0, 1, 0}, quarter)));
    // Roll first, then pitch, then yaw.
    expectNear(matrixFromAngles(0.3f, 0.2f, 0.1f),
               matrixFromAngles(0, 0, 0.1f) * matrixFromAngles(0, 0.2f, 0) * matrixFromAngles(0.3f, 0, 0));
    // Unequal scales show that whole rows are scaled: the first row (0, 1, 0) becomes (0, 2, 0).
    // Scaling columns would give (0, 3, 0) instead.
    expectNear(matrixFromTransform({1, 2, 3}, aboutAxis({0, 0, 1}, quarter), {2, 3, 4}),
               Matrix({0, 2, 0, 0}, {-3, 0, 0, 0}, {0, 0, 4, 0}, {1, 2, 3, 1}));
}

struct DecomposeCase {
    const char* name;
    Vector3 translation;
    Quaternion rotation;
    Vector3 scale;
};

// The cases reach each branch of quaternionFromRotation. A half turn has a trace of -1, so the
// largest diagonal element selects the branch for x, y or z; the other cases have a positive
// trace. The scales are positive because signs cannot be recovered from axis lengths alone.
TEST(TransformTest, DecompositionGivesBackWhatWasComposed) {
    const DecomposeCase cases[] = {
        {"identity", {0, 0, 0}, Quaternion::identity(), {1, 1, 1}},
        {"about z", {1, 2, 3}, aboutAxis({0, 0, 1}, 0.7f), {2, 2, 2}},
        {"half turn about x", {-4, 0, 9}, aboutAxis({1, 0, 0}, MATH_PI), {1, 3, 0.5f}},
        {"half turn about y", {0, 0, 0}, aboutAxis({0, 1, 0}, MATH_PI), {1, 1, 1}},
        {"half turn about z", {0, 0, 0}, aboutAxis({0, 0, 1}, MATH_PI), {1, 1, 1}},
        {"oblique", {5, 6, 7}, aboutAxis({1, 2, 3}, 2.0f), {0.25f, 8, 1}},
    };
    for (const DecomposeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3 translation, scale;
        // Starts from a value that is no rotation, so a result left unwritten would fail the
        // comparison.
        Quaternion rotation(9, 9, 9, 9);
        ASSERT_TRUE(
            decomposeMatrix(matrixFromTransform(c.translation, c.rotation, c.scale), translation, rotation, scale));
        expectNear(translation, c.translation);
        expectNear(scale, c.scale, 1e-4f);
        expectSameRotation(rotation, c.rotation);
    }
}

TEST(TransformTest, DecompositionOfMirrorsAndFlatTransforms) {
    Vector3 translation, scale;
    Quaternion rotation;
    // A mirror in z: the third axis and its scale are negated, the rest is the identity.
    const Matrix mirror({2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, -2, 0}, {1, 1, 1, 1});
    // The triple product is 2 * 2 * -2 = -8.
    EXPECT_FALSE(hasPositiveDeterminant(mirror));
    ASSERT_TRUE(decomposeMatrix(mirror, translation, rotation, scale));
    // The measured lengths are 2, 2, 2; the minus sign comes from the handedness correction.
    expectNear(scale, {2, 2, -2});
    expectSameRotation(rotation, Quaternion::identity());
    // An axis of length 0.0003 leaves no rotation: false, identity, the scales as measured.
    const Matrix flat({3, 0, 0, 0}, {0, 0.0003f, 0, 0}, {0, 0, 1, 0}, {7, 8, 9, 1});
    // The mirror left the identity here, so another value is needed to show that the failing call
    // writes it.
    rotation = Quaternion(1, 0, 0, 0);
    EXPECT_FALSE(decomposeMatrix(flat, translation, rotation, scale));
    expectNear(translation, {7, 8, 9});
    EXPECT_EQ(rotation, Quaternion::identity());
    expectNear(scale, {3, 0.0003f, 1});
}

// The scale has to be 1, since a transpose inverts only orthonormal axes: with scale 2 it would
// keep 2 where 0.5 is needed. The general inverse serves as a second route to the same matrix.
TEST(TransformTest, RigidInverseUndoesTheTransform) {
    const Matrix rigid = matrixFromTransform({3, -2, 5}, aboutAxis({1, 1, 0}, 1.1f), {1, 1, 1});
    const Matrix inverse = rigidInverse(rigid);
    expectNear(rigid * inverse, Matrix::identity());
    Matrix general;
    ASSERT_TRUE(general.invert(rigid));
    expectNear(inverse, general);
    expectNear(rigidInverse(Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {4, 5, 6, 1})),
               Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-4, -5, -6, 1}));
}

TEST(TransformTest, DeterminantSignAndUniformScale) {
    EXPECT_TRUE(hasPositiveDeterminant(Matrix::identity()));
    // A flat basis has a triple product of 0, which does not count as positive.
    EXPECT_FALSE(hasPositiveDeterminant(Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1})));
    EXPECT_TRUE(hasUniformScale(matrixFromTransform({1, 2, 3}, aboutAxis({0, 1, 0}, 0.5f), {2, 2, 2})));
    // Differences of 0.0003 here and 0.0005 below lie on either side of the 0.0004 tolerance.
    EXPECT_TRUE(hasUniformScale(Matrix({1, 0, 0, 0}, {0, 1.0003f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1})));
    EXPECT_FALSE(hasUniformScale(Matrix({1, 0, 0, 0}, {0, 1.0005f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1})));
    EXPECT_FALSE(hasUniformScale(Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1})));
}

TEST(TransformTest, GramSchmidt) {
    Vector3 a(2, 0, 0), b(1, 1, 0), c(1, 1, 1);
    // Removing the x part of b leaves (0, 1, 0), and removing the x and y parts of c leaves (0, 0,
    // 1).
    orthonormalise(a, b, c);
    expectNear(a, {1, 0, 0});
    expectNear(b, {0, 1, 0});
    expectNear(c, {0, 0, 1});
    // A second vector along the first leaves nothing: it becomes 0, and so does a zero input.
    Vector3 p(0, 3, 0), q(0, -1, 0), r(0, 0, 0);
    // The projection of q on p is -1, so the subtraction leaves exactly 0, which normalised keeps
    // as 0 instead of dividing by it.
    orthonormalise(p, q, r);
    expectNear(p, {0, 1, 0});
    EXPECT_EQ(q, Vector3());
    EXPECT_EQ(r, Vector3());
}

// The values sit around powers of two: 256 gives the bit width of 255, which is 8, while 257 gives
// that of 256, which is 9. Above 0x80000000 the result is 32, too large to be a shift count for a
// 32-bit value.
TEST(BitHelpersTest, CeilLog2AndPopCount) {
    const struct {
        uint32_t value;
        uint32_t log2;
        uint32_t bits;
    } cases[] = {{0, 0, 0},
                 {1, 0, 1},
                 {2, 1, 1},
                 {3, 2, 2},
                 {256, 8, 1},
                 {257, 9, 2},
                 {300, 9, 4},
                 {0x80000000u, 31, 1},
                 {0x80000001u, 32, 2},
                 {0xFFFFFFFFu, 32, 32}};
    for (const auto& c : cases) {
        EXPECT_EQ(ceilLog2(c.value), c.log2) << c.value;
        EXPECT_EQ(popCount(c.value), c.bits) << c.value;
    }
}
} // namespace
