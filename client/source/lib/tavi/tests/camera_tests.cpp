/*
 * Checks how Tavi::Camera builds projections from planes, a field of view and an aspect ratio,
 * reads those values back out of finished matrices, and refuses input that makes no usable
 * projection. Points are row vectors, so a translation sits in the fourth row and the view comes
 * before the projection in a product. A test typically builds a camera, calls setters and compares
 * the getters with worked numbers or with a copy taken earlier. Reversed depth is a static setting
 * that the tests expect to be on, so the one test that needs it off uses a scoped guard.
 */
#include "tavi/camera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace camera_tests {

namespace {
constexpr float kPi = 3.14159265358979323846f;
// pi / 3 in radians. Half of it has a tangent of 0.57735, whose inverse, 1.7320508, is the
// vertical scale the tests expect.
constexpr float kSixtyDegrees = 1.0471976f;

using Tavi::Camera;

// The tolerance is absolute, so it suits elements around 1. A failure names row and column counted
// from one: "element 12" is actual(0, 1).
void expectNear(const Matrix& actual, const Matrix& expected, float tolerance = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << "element " << r + 1 << c + 1;
}

// Depth of a point on the view axis at distance z after the projection.
float depthAt(const Matrix& projection, float z) {
    // With w at 1 the fourth row of the projection is added in full, which is where the depth
    // offset lives.
    const Vector4 p(0, 0, z, 1);
    float out[4] = {};
    for (int c = 0; c < 4; ++c)
        out[c] = p.x * projection(0, c) + p.y * projection(1, c) + p.z * projection(2, c) + p.w * projection(3, c);
    // In a perspective out[3] equals z, so z must not be 0.
    return out[2] / out[3];
}

// Used as a view it moves the world by (x, y, z), which puts the camera at the negated point:
// translation(1, 2, 3) gives the position (-1, -2, -3).
Matrix translation(float x, float y, float z) { return Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}); }

// A reversed-depth orthographic projection: near maps to depth 1, far to 0.
Matrix reversedOrthographic(float width, float height, float nearPlane, float farPlane, float dx, float dy) {
    // With planes 1 and 101 the depth is -0.01 * z + 1.01, so z = 1 gives 1 and z = 101 gives 0.
    // Equal planes divide by zero and fill the depth terms with infinities, which a refusal test
    // below relies on.
    return Matrix({2 / width, 0, 0, 0}, {0, 2 / height, 0, 0}, {0, 0, 1 / (nearPlane - farPlane), 0},
                  {dx, dy, farPlane / (farPlane - nearPlane), 1});
}

// Switches the static depth setting off for one scope and back on at its end, even if the scope is
// left early. The destructor sets true instead of the value it found, so a nested guard would end
// the outer one's effect too soon.
class ReversedDepthOff {
public:
    ReversedDepthOff() { Camera::setReversedDepth(false); }
    ~ReversedDepthOff() { Camera::setReversedDepth(true); }
};

TEST(CameraTest, LodCameraHasZoomOneAndReversedDepth) {
    const Camera camera(0.25f, 500.0f, kSixtyDegrees, 1.3333334f);
    // The zoom is ZOOM_REFERENCE divided by the vertical scale, as the round trip test below
    // spells out, so sixty degrees is the field of view at which it is 1.
    EXPECT_NEAR(camera.zoomFactor(), 1.0f, 1e-6f);
    // This element copies the view depth into w, which is what makes the later divide a
    // perspective one.
    EXPECT_EQ(camera.projection()(2, 3), 1.0f);
    EXPECT_NEAR(depthAt(camera.projection(), 0.25f), 1.0f, 1e-6f);
    EXPECT_NEAR(depthAt(camera.projection(), 500.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(camera.projection()(1, 1), 1.7320508f, 1e-6f);
    // The horizontal scale is the vertical one divided by the aspect ratio, here about 1.299.
    EXPECT_NEAR(camera.projection()(0, 0), 1.7320508f / 1.3333334f, 1e-6f);

    EXPECT_EQ(camera.nearPlane(), 0.25f);
    EXPECT_EQ(camera.farPlane(), 500.0f);
    EXPECT_EQ(camera.fov(), kSixtyDegrees);
    EXPECT_EQ(camera.aspectRatio(), 1.3333334f);
    EXPECT_FALSE(camera.isOrthographic());
    EXPECT_EQ(camera.view(), Matrix::identity());
    EXPECT_EQ(camera.position(), Vector3());
    EXPECT_EQ(camera.projectionOffset(), Vector2());
    // A camera made with values starts with a previous zoom of 0, a default one with 1. Storing a
    // frame replaces it with the current zoom.
    EXPECT_EQ(camera.prevZoomFactor(), 0.0f);
    EXPECT_EQ(camera.extraFactor(), 100.0f);
    // Exact equality holds because the view is still the identity.
    EXPECT_EQ(camera.viewProjection(), camera.projection());
    expectNear(camera.invViewProjection() * camera.viewProjection(), Matrix::identity());
}

TEST(CameraTest, DefaultCameraComputesNoProjection) {
    const Camera camera;
    EXPECT_EQ(camera.nearPlane(), 0.0f);
    EXPECT_EQ(camera.farPlane(), 0.0f);
    EXPECT_EQ(camera.fov(), 0.0f);
    EXPECT_EQ(camera.aspectRatio(), 0.0f);
    EXPECT_EQ(camera.zoomFactor(), 1.0f);
    EXPECT_EQ(camera.prevZoomFactor(), 1.0f);
    EXPECT_EQ(camera.extraFactor(), 100.0f);
    EXPECT_EQ(camera.view(), Matrix::identity());
    EXPECT_EQ(camera.projection(), Matrix());
    // The view starts as the identity, but its inverse and the combined matrix are expected to be
    // plain default matrices, so they mean nothing until a setter has run.
    EXPECT_EQ(camera.invView(), Matrix());
    EXPECT_EQ(camera.viewProjection(), Matrix());
    EXPECT_EQ(camera.clipPlane(), Vector4());
    EXPECT_FALSE(camera.clipPlaneEnabled());
}

TEST(CameraTest, PerspectiveMatrixRoundTrip) {
    struct Case {
        float fov, aspect, nearPlane, farPlane;
    };
    // The fields of view run from a narrow 0.4 to a wide 2.5 radians, and the far to near ratio
    // from 2 to 2000, because recovering the planes loses precision differently across that range.
    const Case cases[] = {{kSixtyDegrees, 1.3333334f, 0.25f, 500.0f},
                          {kPi / 2, 1.0f, 1.0f, 3.0f},
                          {0.4f, 2.3333333f, 0.1f, 50.0f},
                          {2.5f, 0.5f, 10.0f, 20.0f}};
    const Matrix view = translation(1, 2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fov);
        // The starting field of view and far plane differ from those of the cases, so values left
        // over from the constructor cannot pass for ones read from the matrix.
        Camera camera(1.0f, 2.0f, 1.0f, 1.0f);
        // The last argument says whether the matrix maps near to depth 0 instead of 1; false means
        // reversed depth.
        camera.setPerspective(view, Camera::perspectiveMatrix(c.fov, c.aspect, c.nearPlane, c.farPlane), false);
        EXPECT_NEAR(camera.fov(), c.fov, 1e-5f);
        EXPECT_NEAR(camera.aspectRatio(), c.aspect, 1e-5f);
        // Dividing by the expected plane makes the tolerance relative: 1e-4 allows an error of
        // 0.05 at 500 but only 0.00001 at 0.1.
        EXPECT_NEAR(camera.nearPlane() / c.nearPlane, 1.0f, 1e-4f);
        EXPECT_NEAR(camera.farPlane() / c.farPlane, 1.0f, 1e-4f);
        EXPECT_NEAR(camera.zoomFactor(), Camera::ZOOM_REFERENCE / camera.projection()(1, 1), 1e-6f);
        EXPECT_EQ(camera.position(), Vector3(-1, -2, -3));
        EXPECT_EQ(camera.viewProjection(), view * camera.projection());
    }
}

TEST(CameraTest, NotReversedMatrixReadsThePlanesTheOtherWayRound) {
    Matrix forward;
    {
        // The guard ends with this block, so only the matrix is built with forward depth. The
        // camera below is made with the setting on again and must rely on the flag passed to
        // setPerspective.
        const ReversedDepthOff off;
        forward = Camera::perspectiveMatrix(kSixtyDegrees, 1.5f, 2.0f, 40.0f);
        EXPECT_NEAR(depthAt(forward, 2.0f), 0.0f, 1e-6f);
        EXPECT_NEAR(depthAt(forward, 40.0f), 1.0f, 1e-6f);
    }
    Camera camera(1.0f, 2.0f, 1.0f, 1.0f);
    camera.setPerspective(Matrix::identity(), forward, true);
    EXPECT_NEAR(camera.nearPlane(), 2.0f, 1e-4f);
    EXPECT_NEAR(camera.farPlane(), 40.0f, 1e-3f);
    EXPECT_NEAR(camera.aspectRatio(), 1.5f, 1e-6f);
}

TEST(CameraTest, OrthographicProjection) {
    Camera camera(0.25f, 500.0f, kSixtyDegrees, 1.3333334f);
    // Set before the projection changes, to show that the offset carries over into the
    // orthographic matrix.
    camera.setNDCOffset({0.01f, 0.02f});
    camera.setOrthographic(translation(0, 0, 5), reversedOrthographic(20, 10, 1, 101, 0.5f, -0.25f), false);
    EXPECT_TRUE(camera.isOrthographic());
    EXPECT_NEAR(camera.nearPlane(), 1.0f, 1e-4f);
    EXPECT_NEAR(camera.farPlane(), 101.0f, 1e-3f);
    // The aspect ratio and field of view are fixed at 1 and pi / 2 here. They are not derived from
    // the matrix, whose 20 by 10 extent would give a ratio of 2.
    EXPECT_EQ(camera.aspectRatio(), 1.0f);
    EXPECT_EQ(camera.fov(), 1.5707964f);
    EXPECT_EQ(camera.zoomFactor(), 1.0f);
    // This is the offset found in the matrix itself, without the NDC offset. The projection holds
    // their sum: 0.5 + 0.01 = 0.51 and -0.25 + 0.02 = -0.23.
    EXPECT_EQ(camera.projectionOffset(), Vector2(0.5f, -0.25f));
    // The offset goes into the fourth row of an orthographic projection.
    EXPECT_FLOAT_EQ(camera.projection()(3, 0), 0.51f);
    EXPECT_FLOAT_EQ(camera.projection()(3, 1), -0.23f);
    EXPECT_EQ(camera.projection()(2, 0), 0.0f);
    EXPECT_EQ(camera.position(), Vector3(0, 0, -5));

    // A plane setter rebuilds a perspective projection with the stored values.
    camera.setAspectRatio(2.0f);
    EXPECT_FALSE(camera.isOrthographic());
    EXPECT_EQ(camera.fov(), 1.5707964f);
    // The rebuild drops the offset that came with the orthographic matrix but keeps the NDC
    // offset.
    EXPECT_EQ(camera.projectionOffset(), Vector2());
    // In a perspective the offset belongs in the third row: it is multiplied by z and then divided
    // by w, which is z too, so the shift is the same at every depth.
    EXPECT_FLOAT_EQ(camera.projection()(2, 0), 0.01f);
    EXPECT_FLOAT_EQ(camera.projection()(2, 1), 0.02f);
}

TEST(CameraTest, PlaneAndAspectSetters) {
    Camera camera(0.25f, 500.0f, kSixtyDegrees, 1.3333334f);
    const Matrix before = camera.projection();

    camera.setAspectRatio(1.3333334f + 5e-8f);
    EXPECT_EQ(camera.projection(), before);
    EXPECT_EQ(camera.aspectRatio(), 1.3333334f);
    // Each plane is checked against the other one as stored, and equality is refused too, since
    // the depth scale divides by their difference.
    camera.setFarPlane(0.25f); // not above the near plane
    camera.setFarPlane(0.1f);
    camera.setNearPlane(500.0f); // not below the far plane
    camera.setNearPlane(600.0f);
    EXPECT_EQ(camera.projection(), before);
    EXPECT_EQ(camera.nearPlane(), 0.25f);
    EXPECT_EQ(camera.farPlane(), 500.0f);

    camera.setAspectRatio(2.0f);
    EXPECT_NEAR(camera.projection()(0, 0), 1.7320508f / 2.0f, 1e-6f);
    // The order of the two plane setters can matter. Going from 0.25 and 500 to 600 and 1000 needs
    // the far plane first, as a near plane of 600 is ignored while the far one is still 500.
    camera.setFarPlane(1000.0f);
    EXPECT_NEAR(depthAt(camera.projection(), 1000.0f), 0.0f, 1e-6f);
    camera.setNearPlane(1.0f);
    EXPECT_NEAR(depthAt(camera.projection(), 1.0f), 1.0f, 1e-6f);
    EXPECT_EQ(camera.nearPlane(), 1.0f);
    EXPECT_EQ(camera.farPlane(), 1000.0f);
    EXPECT_EQ(camera.aspectRatio(), 2.0f);
}

TEST(CameraTest, NdcOffsetReplacesThePreviousOffset) {
    Camera camera(0.25f, 500.0f, kSixtyDegrees, 1.3333334f);
    // Rows three and four give a depth of -0.5 + 1.5 / z, which is 1 at z = 1 and 0 at z = 3: a
    // reversed perspective with an offset of its own, (0.1, 0.2).
    camera.setPerspective(Matrix::identity(),
                          Matrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0.1f, 0.2f, -0.5f, 1}, {0, 0, 1.5f, 0}), false);
    EXPECT_EQ(camera.projectionOffset(), Vector2(0.1f, 0.2f));
    camera.setNDCOffset({0.5f, -0.5f});
    camera.setNDCOffset({0.25f, 0.75f});
    // setNDCOffset itself moves the offset it replaces into the previous one; no
    // storePreviousFrame is involved. Calling it twice in a frame therefore loses the offset of
    // the frame before.
    EXPECT_EQ(camera.prevNdcOffset(), Vector2(0.5f, -0.5f));
    EXPECT_EQ(camera.ndcOffset(), Vector2(0.25f, 0.75f));
    // The matrix's own offset plus the latest NDC offset: 0.1 + 0.25 and 0.2 + 0.75. If offsets
    // piled up, the results would be 0.85 and 0.45.
    EXPECT_FLOAT_EQ(camera.projection()(2, 0), 0.35f);
    EXPECT_FLOAT_EQ(camera.projection()(2, 1), 0.95f);
    EXPECT_EQ(camera.viewProjection(), camera.projection());
    expectNear(camera.invProjection() * camera.projection(), Matrix::identity());
}

TEST(CameraTest, PreviousFrame) {
    Camera camera(0.25f, 500.0f, kSixtyDegrees, 1.3333334f);
    const Matrix oldView = translation(1, 0, 0);
    camera.setView(oldView);
    const Matrix oldViewProjection = camera.viewProjection();
    // Must come before the new frame's setters, because it takes the current matrices as they
    // stand. The view and aspect ratio changes after it must not reach the stored ones.
    camera.storePreviousFrame();
    camera.setView(translation(0, 2, 0));
    camera.setAspectRatio(2.0f);
    EXPECT_EQ(camera.prevView(), oldView);
    EXPECT_EQ(camera.prevViewProjection(), oldViewProjection);
    EXPECT_EQ(camera.prevInvView(), translation(-1, 0, 0));
    EXPECT_EQ(camera.prevPosition(), Vector3(-1, 0, 0));
    EXPECT_EQ(camera.position(), Vector3(0, -2, 0));
    EXPECT_NEAR(camera.prevZoomFactor(), 1.0f, 1e-6f);

    // A copy that keeps the previous frame takes everything else from the other camera.
    Camera other(1.0f, 10.0f, kPi / 2, 1.0f);
    other.setView(translation(7, 8, 9));
    other.setNDCOffset({0.5f, 0.5f});
    other.storePreviousFrame();
    camera.setNDCOffset({0.125f, 0.25f});
    camera.copyKeepingPreviousFrame(other);
    EXPECT_EQ(camera.view(), other.view());
    // The copied projection has the other camera's offset of (0.5, 0.5) in it, while ndcOffset()
    // below still answers this camera's own, so the two need not agree after the copy.
    EXPECT_EQ(camera.projection(), other.projection());
    EXPECT_EQ(camera.invViewProjection(), other.invViewProjection());
    EXPECT_EQ(camera.position(), Vector3(-7, -8, -9));
    EXPECT_EQ(camera.fov(), kPi / 2);
    EXPECT_EQ(camera.prevView(), oldView);
    EXPECT_EQ(camera.prevPosition(), Vector3(-1, 0, 0));
    EXPECT_EQ(camera.ndcOffset(), Vector2(0.125f, 0.25f));
    EXPECT_EQ(camera.prevNdcOffset(), Vector2());
}

TEST(CameraTest, NearPlaneRect) {
    Camera camera(1.0f, 100.0f, kPi / 2, 2.0f);
    // A camera at (5, 0, 0) looking down z, with the y axis scaled (the axes are normalised).
    camera.setView(Matrix({1, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {-5, 0, 0, 1}));
    Vector3 corner;
    Vector3 xAxis;
    Vector3 yAxis;
    camera.getNearPlaneRect(corner, xAxis, yAxis);
    // The near plane is 1 away and a quarter turn high, so half the height is 1 and half the width
    // 2. From the centre (5, 0, 1) that puts the corner at (3, -1, 1), and the axes span the full
    // 4 by 2. An axis left unnormalised would change the height.
    EXPECT_NEAR(corner.x, 3.0f, 1e-5f);
    EXPECT_NEAR(corner.y, -1.0f, 1e-5f);
    EXPECT_NEAR(corner.z, 1.0f, 1e-5f);
    EXPECT_NEAR(xAxis.x, 4.0f, 1e-5f);
    EXPECT_NEAR(yAxis.y, 2.0f, 1e-5f);
    EXPECT_EQ(xAxis.y, 0.0f);
    EXPECT_EQ(yAxis.x, 0.0f);
}

// Every setter of a plane or the aspect ratio ignores a value with which the stored ones make no
// invertible perspective, on a camera with a projection and on an empty one, instead of ending the
// process on a singular matrix; the effect constants' far plane ignores the same distances.
TEST(CameraTest, InvalidPlanesAndAspectRatiosAreIgnored) {
    const float inf = INFINITY;
    const float nan = NAN;
    struct Setter {
        const char* name;
        // These setters return nothing, so a refusal can be seen only in the camera's state.
        void (Camera::*set)(float);
    };
    const Setter setters[] = {
        {"setFarPlane", &Camera::setFarPlane},
        {"setNearPlane", &Camera::setNearPlane},
        {"setAspectRatio", &Camera::setAspectRatio},
    };
    struct Case {
        const char* what;
        float value;
        // Indexed by position in the setters array above, so both orders must change together.
        bool ignoredBy[3]; // far, near, aspect
    };
    // Setting the near plane to 0.25 or the far plane to 500 repeats the stored value, so true
    // there means no change. A negative aspect ratio is accepted because the mirrored projection
    // still inverts. The smallest value overflows the horizontal scale as an aspect ratio, and as
    // a near plane leaves a depth term too small to invert.
    const Case cases[] = {
        {"infinite", inf, {true, true, true}},
        {"minus infinite", -inf, {true, true, true}},
        {"NaN", nan, {true, true, true}},
        {"zero", 0.0f, {true, true, true}},
        {"negative", -1.0f, {true, true, false}},
        {"the near plane", 0.25f, {true, true, false}},
        {"the far plane", 500.0f, {true, true, false}},
        {"past the far plane", 600.0f, {false, true, false}},
        {"so small the projection is singular", 1e-45f, {true, true, true}},
    };
    for (const Setter& setter : setters) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(setter.name) + ", " + c.what);
            // The subtraction gives the index only because setter is a reference into the array; a
            // copy would have an unrelated address.
            const bool ignored = c.ignoredBy[&setter - setters];
            Camera camera(0.25f, 500.0f, kSixtyDegrees, 1.3333334f);
            const Camera before = camera;
            (camera.*setter.set)(c.value);
            // Checked in both directions: an ignored value must leave the projection equal, and an
            // accepted one must change it.
            EXPECT_EQ(camera.projection() == before.projection(), ignored);
            EXPECT_EQ(camera.nearPlane() == before.nearPlane() && camera.farPlane() == before.farPlane() &&
                          camera.aspectRatio() == before.aspectRatio(),
                      ignored);
            // A projection spoiled by NaN also compares as changed, so the inverse is checked for
            // finite elements separately.
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col)
                    ASSERT_TRUE(std::isfinite(camera.invProjection()(r, col)));

            Camera empty; // no projection: fov 0, every plane 0
            (empty.*setter.set)(c.value);
            // Holds even for values a working camera accepts, such as a far plane of 600, because
            // the field of view is still 0.
            EXPECT_EQ(empty.projection(), Camera().projection());
        }
    }
    EXPECT_FALSE(Camera::isValidPlaneDistance(inf));
    EXPECT_FALSE(Camera::isValidPlaneDistance(0.0f));
    EXPECT_TRUE(Camera::isValidPlaneDistance(1500.0f));
}

// What a camera shows a frame: every matrix, value and offset a setter may change.
void expectSameCamera(const Camera& actual, const Camera& expected) {
    // Compared exactly, since a refused call should write nothing at all.
    EXPECT_EQ(actual.projection(), expected.projection());
    EXPECT_EQ(actual.invProjection(), expected.invProjection());
    EXPECT_EQ(actual.view(), expected.view());
    EXPECT_EQ(actual.invView(), expected.invView());
    EXPECT_EQ(actual.viewProjection(), expected.viewProjection());
    EXPECT_EQ(actual.invViewProjection(), expected.invViewProjection());
    EXPECT_EQ(actual.position(), expected.position());
    EXPECT_EQ(actual.nearPlane(), expected.nearPlane());
    EXPECT_EQ(actual.farPlane(), expected.farPlane());
    EXPECT_EQ(actual.fov(), expected.fov());
    EXPECT_EQ(actual.aspectRatio(), expected.aspectRatio());
    EXPECT_EQ(actual.zoomFactor(), expected.zoomFactor());
    EXPECT_EQ(actual.isOrthographic(), expected.isOrthographic());
    EXPECT_EQ(actual.ndcOffset(), expected.ndcOffset());
    // Included because setNDCOffset shifts the current offset into this one; a refused offset must
    // not cause that shift.
    EXPECT_EQ(actual.prevNdcOffset(), expected.prevNdcOffset());
    EXPECT_EQ(actual.projectionOffset(), expected.projectionOffset());
}

// Every entry point that sets a projection or a view refuses values whose matrices cannot be
// inverted or whose planes make no perspective: it answers false and the camera keeps what it
// had, on a camera with a projection and on an empty one, instead of ending the process.
TEST(CameraTest, EveryProjectionAndViewEntryPointRefusesWhatItCannotInvert) {
    const float inf = INFINITY;
    const float nan = NAN;
    // The second row is twice the first, so the determinant is 0 although every element is finite.
    const Matrix singular({1, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1});
    const Matrix withNaN({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, nan, 1}, {0, 0, 1, 0});
    // This one can be inverted. Its depth is 1 / z, which reaches 0 only at infinity, so it is
    // refused for having no finite far plane.
    const Matrix zeroDepthScale({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0});
    const Matrix noFourthRow({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0});
    const Matrix flatOrthographic = reversedOrthographic(20, 10, 5, 5, 0, 0);
    // A sound matrix, so that the singular view is the sole reason for refusal where the two are
    // paired. It is accepted at the end of the test.
    const Matrix perspective = Camera::perspectiveMatrix(kSixtyDegrees, 1.5f, 1.0f, 100.0f);
    const struct Case {
        const char* what;
        // The lambdas capture the matrices above by reference, so they must not outlive this test
        // body.
        std::function<bool(Camera&)> set;
    } cases[] = {
        {"setPerspective with an infinite far plane", [&](Camera& c) { return c.setPerspective(1, 1, 0.1f, inf); }},
        {"setPerspective with a zero near plane", [&](Camera& c) { return c.setPerspective(1, 1, 0, 100); }},
        {"setPerspective with a NaN near plane", [&](Camera& c) { return c.setPerspective(1, 1, nan, 100); }},
        {"setPerspective with the planes swapped", [&](Camera& c) { return c.setPerspective(1, 1, 100, 1); }},
        {"setPerspective with a zero field of view", [&](Camera& c) { return c.setPerspective(0, 1, 1, 100); }},
        {"setPerspective with a field of view of pi", [&](Camera& c) { return c.setPerspective(kPi, 1, 1, 100); }},
        {"setPerspective with a zero aspect ratio", [&](Camera& c) { return c.setPerspective(1, 0, 1, 100); }},
        {"setPerspective with an infinite aspect ratio", [&](Camera& c) { return c.setPerspective(1, inf, 1, 100); }},
        {"rebuildPerspective with an infinite far plane",
         [&](Camera& c) { return c.rebuildPerspective(1, 1, 0.1f, inf); }},
        {"setPerspective from a singular view",
         [&](Camera& c) { return c.setPerspective(singular, perspective, false); }},
        {"setPerspective from a matrix with NaN",
         [&](Camera& c) { return c.setPerspective(Matrix::identity(), withNaN, false); }},
        {"setPerspective from a matrix without depth scale",
         [&](Camera& c) { return c.setPerspective(Matrix::identity(), zeroDepthScale, false); }},
        {"setPerspective from an infinite-far matrix",
         [&](Camera& c) {
             // The builder returns a plain matrix with no success flag, so the refusal has to come
             // from setPerspective.
             return c.setPerspective(Matrix::identity(), Camera::perspectiveMatrix(1, 1, 0.1f, inf), false);
         }},
        {"setOrthographic from a singular matrix",
         [&](Camera& c) { return c.setOrthographic(Matrix::identity(), noFourthRow, false); }},
        {"setOrthographic with both planes at one distance",
         [&](Camera& c) { return c.setOrthographic(Matrix::identity(), flatOrthographic, false); }},
        {"setOrthographic from a singular view",
         [&](Camera& c) { return c.setOrthographic(singular, reversedOrthographic(20, 10, 1, 101, 0, 0), false); }},
        {"setView with a singular matrix", [&](Camera& c) { return c.setView(singular); }},
        {"setView with NaN", [&](Camera& c) { return c.setView(withNaN); }},
        {"updateView with a singular matrix", [&](Camera& c) { return c.updateView(singular); }},
        {"updateProjection with a singular matrix", [&](Camera& c) { return c.updateProjection(noFourthRow); }},
        {"setNDCOffset with an infinite offset",
         [&](Camera& c) {
             // One bad component is enough to refuse the whole offset.
             return c.setNDCOffset({inf, 0});
         }},
        {"setNDCOffset with NaN",
         [&](Camera& c) {
             return c.setNDCOffset({0, nan});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera camera(0.25f, 500.0f, kSixtyDegrees, 1.3333334f);
        // With the current offset at (0.01, 0.02) and the previous one at zero, a refused call
        // that clears or shifts them would show in the comparison.
        camera.setNDCOffset({0.01f, 0.02f});
        const Camera before = camera;
        EXPECT_FALSE(c.set(camera));
        expectSameCamera(camera, before);
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col)
                ASSERT_TRUE(std::isfinite(camera.invViewProjection()(r, col)));

        Camera empty;
        EXPECT_FALSE(c.set(empty));
        expectSameCamera(empty, Camera());
    }

    // An empty camera has no projection for an offset to move.
    Camera empty;
    // The values are finite, so the missing projection alone causes the refusal, and the offset is
    // not kept for later.
    EXPECT_FALSE(empty.setNDCOffset({0.5f, 0.5f}));
    expectSameCamera(empty, Camera());
    // The same entry points take sound values.
    Camera camera;
    // Must come first: it gives the empty camera the projection without which the next call would
    // answer false, as it did just above.
    EXPECT_TRUE(camera.setPerspective(1, 1, 0.1f, 100));
    EXPECT_TRUE(camera.setNDCOffset({0.5f, 0.5f}));
    EXPECT_TRUE(camera.setView(translation(1, 2, 3)));
    EXPECT_TRUE(camera.setPerspective(Matrix::identity(), perspective, false));
    EXPECT_TRUE(camera.setOrthographic(Matrix::identity(), reversedOrthographic(20, 10, 1, 101, 0, 0), false));
}

// A camera made with values that make no perspective is an empty camera, with no projection,
// whatever the value that is wrong.
TEST(CameraTest, ConstructorValuesThatMakeNoPerspectiveLeaveAnEmptyCamera) {
    const float inf = INFINITY;
    // Each row spoils one thing and keeps the rest sound. At pi the half angle is a right angle,
    // so the vertical scale falls to about zero.
    const struct Case {
        const char* what;
        float nearPlane, farPlane, fov, aspect;
    } cases[] = {
        {"an infinite far plane", 0.1f, inf, 1.0f, 1.0f}, {"a zero near plane", 0.0f, 100.0f, 1.0f, 1.0f},
        {"the planes swapped", 2.0f, 1.0f, 1.0f, 1.0f},   {"a field of view of pi", 1.0f, 2.0f, kPi, 1.0f},
        {"a zero aspect ratio", 1.0f, 2.0f, 1.0f, 0.0f},  {"a NaN field of view", 1.0f, 2.0f, NAN, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera camera(c.nearPlane, c.farPlane, c.fov, c.aspect);
        EXPECT_EQ(camera.projection(), Matrix());
        // The planes passed in are dropped as well, even where they were sound on their own, as
        // with 1 and 2 beside a field of view of pi.
        EXPECT_EQ(camera.nearPlane(), 0.0f);
        EXPECT_EQ(camera.farPlane(), 0.0f);
        EXPECT_EQ(camera.view(), Matrix::identity());
        // The frame goes on with it: the per-frame setters answer.
        camera.setAspectRatio(2.0f);
        camera.setFarPlane(1000.0f);
        EXPECT_FALSE(camera.setNDCOffset({0.5f, 0.5f}));
        // A view needs no projection, so it is accepted where the offset is refused.
        EXPECT_TRUE(camera.setView(translation(1, 0, 0)));
        camera.storePreviousFrame();
        // Checked again after the setters, since a sound aspect ratio and far plane must not bring
        // a projection about without a field of view.
        EXPECT_EQ(camera.projection(), Matrix());
    }
}
} // namespace

} // namespace camera_tests
