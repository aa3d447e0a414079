/*
 * Keeps a camera's view and projection together with their inverses, their product and the values
 * they derive from (planes, field of view, aspect, zoom). Vectors are rows, so translation sits in
 * row 3 and the view comes first in a product. Each new matrix passes through Checked, which hands
 * it on only with a finite input and a found inverse; the setters finish their checks before
 * writing members, so a refused call leaves the camera as it was. The adopt functions then store
 * matrix and inverse, and updateViewProjection must follow them to refresh the combined pair.
 */
#include "tavi/camera.hpp"

#include "cstdrq/float_equal.hpp"
#include "math/math_constants.hpp"

#include <atomic>
#include <cmath>

namespace Tavi {
namespace {
// Shared by all cameras and read when a perspective is built or planes are recovered from a
// matrix. Changing it leaves the matrices cameras already hold as they are.
std::atomic<bool> s_reversedDepth{true};
} // namespace

bool Camera::reversedDepth() { return s_reversedDepth.load(std::memory_order_relaxed); }
void Camera::setReversedDepth(bool reversed) { s_reversedDepth.store(reversed, std::memory_order_relaxed); }

// Takes the planes first, unlike setPerspective, which takes them last.
Camera::Camera(float nP, float fP, float f, float aR) {
    setView(Matrix::identity());
    setPerspective(f, aR, nP, fP);
}

Camera::Camera() : m_prevZoomFactor(1.0f), m_view(Matrix::identity()) {}

// The inverse is computed here once and travels with its matrix, so adopting a checked matrix
// cannot fail halfway.
std::optional<Camera::Checked> Camera::Checked::check(const Matrix& matrix) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(matrix(r, c)))
                return std::nullopt;
    Checked checked;
    if (!checked.inverse_.invert(matrix))
        return std::nullopt;
    checked.matrix_ = matrix;
    return checked;
}

std::optional<Camera::Checked> Camera::offsetProjection(const Matrix& base, const Vector2& projectionOffset,
                                                        bool orthographic, const Vector2& ndcOffset) {
    Matrix projection = base;
    const int row = orthographic ? 3 : 2;
    projection(row, 0) = projectionOffset.x + ndcOffset.x;
    projection(row, 1) = projectionOffset.y + ndcOffset.y;
    return Checked::check(projection);
}

void Camera::adoptProjection(const Checked& projection) {
    m_projection = projection.matrix();
    m_invProjection = projection.inverse();
}

void Camera::adoptView(const Checked& view) {
    m_view = view.matrix();
    m_invView = view.inverse();
    // The last row of the inverse view is the view-space origin in world space, which is the
    // camera's position.
    const Vector4& fourth = m_invView.row(3);
    m_position = Vector3(fourth.x, fourth.y, fourth.z);
}

// Depth is 0 at plane a and 1 at plane b, so reversing depth only swaps the two. With near 1 and
// far 100 reversed, a = 100, b = 1 and q = -1/99: z = 1 gives q * (1 - 100) = 1, and z = 100 gives
// 0.
Matrix Camera::perspectiveMatrix(float fov, float aspectRatio, float nearPlane, float farPlane) {
    float a = nearPlane;
    float b = farPlane;
    if (reversedDepth()) {
        a = farPlane;
        b = nearPlane;
    }
    const float h = std::cos(fov / 2.0f) / std::sin(fov / 2.0f);
    const float q = b / (b - a);
    return Matrix({h / aspectRatio, 0, 0, 0}, {0, h, 0, 0}, {0, 0, q, 1}, {0, 0, -q * a, 0});
}

bool Camera::setPerspective(float fov, float aspectRatio, float nearPlane, float farPlane) {
    if (!isValidPerspective(fov, aspectRatio, nearPlane, farPlane))
        return false;
    const Matrix base = perspectiveMatrix(fov, aspectRatio, nearPlane, farPlane);
    // Zero for a matrix built here, so an off-centre shift taken from an earlier matrix ends with
    // this call, while the NDC offset is applied again.
    const Vector2 projectionOffset(base(2, 0), base(2, 1));
    const std::optional<Checked> projection = offsetProjection(base, projectionOffset, false, m_ndcOffset);
    if (!projection)
        return false;
    m_isOrthographic = false;
    m_projectionOffset = projectionOffset;
    adoptProjection(*projection);
    updateViewProjection();
    m_aspectRatio = aspectRatio;
    m_fov = fov;
    m_nearPlane = nearPlane;
    m_farPlane = farPlane;
    // Reads the projection just adopted, so it has to come after adoptProjection. A wider field of
    // view gives a larger factor.
    m_zoomFactor = ZOOM_REFERENCE / m_projection(1, 1);
    return true;
}

bool Camera::setPerspective(const Matrix& view, const Matrix& projection, bool notReversed) {
    const std::optional<Checked> checkedView = Checked::check(view);
    const Vector2 projectionOffset(projection(2, 0), projection(2, 1));
    const std::optional<Checked> checked = offsetProjection(projection, projectionOffset, false, m_ndcOffset);
    if (!checkedView || !checked)
        return false;
    const Matrix& p = checked->matrix();
    const float m11 = p(0, 0);
    const float m22 = p(1, 1);
    const float m33 = p(2, 2);
    const float m43 = p(3, 2);
    if (RQ_FLOAT_EQUAL(m11, 0) || RQ_FLOAT_EQUAL(m22, 0) || RQ_FLOAT_EQUAL(m33, 0))
        return false;
    // Undoes perspectiveMatrix: m11 is h / aspect and m22 is h. For near 1 and far 100 unreversed,
    // m33 = 100/99 and m43 = -100/99, so planeA = 1 and planeB = (-100/99) / (-1/99) = 100. An m33
    // of exactly 1 has no finite planeB and is refused below.
    const float aspectRatio = m22 / m11;
    const float fov = 2.0f * std::atan(1.0f / m22);
    const float planeA = -m43 / m33;
    const float planeB = m43 / (1.0f - m33);
    // notReversed marks a matrix whose depth grows from near to far even while the global setting
    // is reversed.
    const bool nearFirst = !reversedDepth() || notReversed;
    const float nearPlane = nearFirst ? planeA : planeB;
    const float farPlane = nearFirst ? planeB : planeA;
    // The plane and aspect setters rebuild from these values: they must make a perspective.
    if (!isValidPerspective(fov, aspectRatio, nearPlane, farPlane))
        return false;

    m_isOrthographic = false;
    m_projectionOffset = projectionOffset;
    adoptView(*checkedView);
    adoptProjection(*checked);
    updateViewProjection();
    m_aspectRatio = aspectRatio;
    m_fov = fov;
    m_nearPlane = nearPlane;
    m_farPlane = farPlane;
    m_zoomFactor = ZOOM_REFERENCE / m22;
    return true;
}

bool Camera::setOrthographic(const Matrix& view, const Matrix& projection, bool notReversed) {
    const std::optional<Checked> checkedView = Checked::check(view);
    const Vector2 projectionOffset(projection(3, 0), projection(3, 1));
    const std::optional<Checked> checked = offsetProjection(projection, projectionOffset, true, m_ndcOffset);
    if (!checkedView || !checked)
        return false;
    const Matrix& p = checked->matrix();
    const float m33 = p(2, 2);
    const float m43 = p(3, 2);
    if (RQ_FLOAT_EQUAL(p(0, 0), 0) || RQ_FLOAT_EQUAL(m33, 0))
        return false;
    // With m33 = 0.01 and m43 = -0.1, r is 100, first is 10 and second is (0.1 + 1) * 100 = 110.
    // The reversed matrix of the same planes (-0.01 and 1.1) gives 110 and then 10, hence the swap
    // below.
    const float r = 1.0f / m33;
    const float first = std::fabs(r * m43);
    const float second = (first * m33 + 1.0f) * r;
    const bool nearFirst = !reversedDepth() || notReversed;
    const float nearPlane = nearFirst ? first : second;
    const float farPlane = nearFirst ? second : first;
    if (!std::isfinite(nearPlane) || !std::isfinite(farPlane) || !(nearPlane < farPlane))
        return false;

    m_isOrthographic = true;
    m_projectionOffset = projectionOffset;
    adoptView(*checkedView);
    adoptProjection(*checked);
    updateViewProjection();
    // Fixed values, not read from the matrix.
    m_aspectRatio = 1.0f;
    m_fov = MATH_PI / 2.0f;
    m_nearPlane = nearPlane;
    m_farPlane = farPlane;
    m_zoomFactor = 1.0f;
    return true;
}

bool Camera::setView(const Matrix& view) {
    if (!updateView(view))
        return false;
    updateViewProjection();
    return true;
}

bool Camera::isValidPlaneDistance(float distance) {
    // A distance so small that its reciprocal overflows (the shaders are handed 1/far) is none.
    return std::isfinite(distance) && distance > 0.0f && std::isfinite(1.0f / distance);
}

bool Camera::isValidPerspective(float fov, float aspectRatio, float nearPlane, float farPlane) {
    // The comparisons are written to be true for valid values and then negated, so a NaN fails
    // them. The planes come in natural order here, also with reversed depth.
    if (!(std::isfinite(fov) && fov > 0.0f && fov < MATH_PI) || !std::isfinite(aspectRatio) || aspectRatio == 0.0f ||
        !isValidPlaneDistance(nearPlane) || !isValidPlaneDistance(farPlane) || !(nearPlane < farPlane))
        return false;
    // Valid values may still make a singular matrix (a near plane of 1e-38, planes so close that
    // their difference rounds away); the offsets a projection carries do not change its determinant.
    Matrix inverse;
    return inverse.invert(perspectiveMatrix(fov, aspectRatio, nearPlane, farPlane));
}

// The plane and aspect setters end here and return nothing: a refused value shows only in the
// camera keeping its old one.
bool Camera::rebuildPerspective(float fov, float aspectRatio, float nearPlane, float farPlane) {
    return setPerspective(fov, aspectRatio, nearPlane, farPlane);
}

void Camera::setAspectRatio(float aspectRatio) {
    if (!RQ_FLOAT_EQUAL(aspectRatio, m_aspectRatio))
        rebuildPerspective(m_fov, aspectRatio, m_nearPlane, m_farPlane);
}

void Camera::setFarPlane(float farPlane) {
    if (!RQ_FLOAT_EQUAL(farPlane, m_farPlane))
        rebuildPerspective(m_fov, m_aspectRatio, m_nearPlane, farPlane);
}

void Camera::setNearPlane(float nearPlane) {
    if (!RQ_FLOAT_EQUAL(nearPlane, m_nearPlane))
        rebuildPerspective(m_fov, m_aspectRatio, nearPlane, m_farPlane);
}

bool Camera::setNDCOffset(const Vector2& offset) {
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y))
        return false;
    // An empty camera has no projection to move: its zero matrix fails the check.
    const std::optional<Checked> projection =
        offsetProjection(m_projection, m_projectionOffset, m_isOrthographic, offset);
    if (!projection)
        return false;
    // Moves on with each accepted call, not in storePreviousFrame, so a second call within a frame
    // makes the first call's offset the previous one.
    m_prevNdcOffset = m_ndcOffset;
    m_ndcOffset = offset;
    adoptProjection(*projection);
    updateViewProjection();
    return true;
}

// Has to run before the new frame's view and projection are set, or the previous values equal the
// current ones.
void Camera::storePreviousFrame() {
    m_prevViewProjection = m_viewProjection;
    m_prevView = m_view;
    m_prevInvView = m_invView;
    m_prevPosition = m_position;
    m_prevZoomFactor = m_zoomFactor;
}

// Whatever is not put back below comes from the other camera, so a new previous-frame member needs
// its own line here.
void Camera::copyKeepingPreviousFrame(const Camera& other) {
    Camera copy = other;
    copy.m_prevZoomFactor = m_prevZoomFactor;
    copy.m_prevViewProjection = m_prevViewProjection;
    copy.m_prevView = m_prevView;
    copy.m_prevInvView = m_prevInvView;
    copy.m_prevPosition = m_prevPosition;
    copy.m_ndcOffset = m_ndcOffset;
    copy.m_prevNdcOffset = m_prevNdcOffset;
    *this = copy;
}

// The rows of the inverse view are the camera's axes in world space, normalised to drop any scale.
// At 90 degrees, near 1 and aspect 2 the half extents are 1 and 2, so the corner lies 2 left and 1
// down from the plane's centre, and the returned edges are 4 and 2 long. Projection offsets are
// not counted in.
void Camera::getNearPlaneRect(Vector3& corner, Vector3& xAxis, Vector3& yAxis) const {
    const auto axis = [this](int row) {
        const Vector4& r = m_invView.row(row);
        return Vector3(r.x, r.y, r.z).normalised();
    };
    const Vector3 right = axis(0);
    const Vector3 up = axis(1);
    const Vector3 forward = axis(2);
    const float halfHeight = std::tan(m_fov / 2.0f) * m_nearPlane;
    const float halfWidth = halfHeight * m_aspectRatio;
    xAxis = right * halfWidth;
    yAxis = up * halfHeight;
    corner = m_position + forward * m_nearPlane - xAxis - yAxis;
    // Doubled only now, since the corner needed the half extents.
    xAxis = xAxis * 2.0f;
    yAxis = yAxis * 2.0f;
}

// Leaves the combined matrices, planes and field of view untouched; the caller refreshes what it
// needs.
bool Camera::updateProjection(const Matrix& projection) {
    const std::optional<Checked> checked =
        offsetProjection(projection, m_projectionOffset, m_isOrthographic, m_ndcOffset);
    if (!checked)
        return false;
    adoptProjection(*checked);
    return true;
}

bool Camera::updateView(const Matrix& view) {
    const std::optional<Checked> checked = Checked::check(view);
    if (!checked)
        return false;
    adoptView(*checked);
    return true;
}

void Camera::updateViewProjection() {
    m_viewProjection = m_view * m_projection;
    // The inverse of a product is the product of the inverses in reverse order, so no further
    // inversion is needed that could fail.
    m_invViewProjection = m_invProjection * m_invView;
}
} // namespace Tavi
