#include "tavi/camera.hpp"

#include "cstdrq/float_equal.hpp"
#include "cstdrq/rq_assert.hpp"
#include "math/math_constants.hpp"

#include <atomic>
#include <cmath>

namespace Tavi {
namespace {
std::atomic<bool> s_reversedDepth{true};
} // namespace

bool Camera::reversedDepth() { return s_reversedDepth.load(std::memory_order_relaxed); }
void Camera::setReversedDepth(bool reversed) { s_reversedDepth.store(reversed, std::memory_order_relaxed); }

Camera::Camera(float nP, float fP, float f, float aR) : m_nearPlane(nP), m_farPlane(fP), m_fov(f), m_aspectRatio(aR) {
    RQ_ASSERT_DEV(nP < fP);
    RQ_ASSERT_DEV(nP > 0);
    RQ_ASSERT_DEV(f > 0 && f < MATH_PI);
    RQ_ASSERT_DEV(aR != 0);
    setView(Matrix::identity());
    setPerspective(f, aR, nP, fP);
}

Camera::Camera() : m_prevZoomFactor(1.0f), m_view(Matrix::identity()) {}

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

void Camera::setPerspective(float fov, float aspectRatio, float nearPlane, float farPlane) {
    RQ_ASSERT_DEV(fov > 0 && fov < MATH_PI);
    RQ_ASSERT_DEV(aspectRatio != 0);
    RQ_ASSERT_DEV(nearPlane < farPlane);
    m_isOrthographic = false;
    const Matrix projection = perspectiveMatrix(fov, aspectRatio, nearPlane, farPlane);
    m_projectionOffset = Vector2(projection(2, 0), projection(2, 1));
    updateProjection(projection);
    updateViewProjection();
    m_aspectRatio = aspectRatio;
    m_fov = fov;
    m_nearPlane = nearPlane;
    m_farPlane = farPlane;
    m_zoomFactor = ZOOM_REFERENCE / m_projection(1, 1);
}

void Camera::setPerspective(const Matrix& view, const Matrix& projection, bool notReversed) {
    m_isOrthographic = false;
    m_projectionOffset = Vector2(projection(2, 0), projection(2, 1));
    updateView(view);
    updateProjection(projection);
    updateViewProjection();

    const float m11 = m_projection(0, 0);
    const float m22 = m_projection(1, 1);
    const float m33 = m_projection(2, 2);
    const float m43 = m_projection(3, 2);
    RQ_ASSERT_DEV_TEXT(!RQ_FLOAT_EQUAL(m11, 0) && !RQ_FLOAT_EQUAL(m22, 0),
                       "!RQ_FLOAT_EQUAL(m_projection._11, 0) && !RQ_FLOAT_EQUAL(m_projection._22, 0)");
    m_aspectRatio = m22 / m11;
    m_fov = 2.0f * std::atan(1.0f / m22);
    RQ_ASSERT_DEV(m_fov > 0 && m_fov < MATH_PI);

    RQ_ASSERT_DEV_TEXT(!RQ_FLOAT_EQUAL(m33, 0), "!RQ_FLOAT_EQUAL(m_projection._33, 0)");
    const float planeA = -m43 / m33;
    const float planeB = m43 / (1.0f - m33);
    if (!reversedDepth() || notReversed) {
        m_nearPlane = planeA;
        m_farPlane = planeB;
    } else {
        m_farPlane = planeA;
        m_nearPlane = planeB;
    }
    RQ_ASSERT_DEV(m_nearPlane < m_farPlane);
    m_zoomFactor = ZOOM_REFERENCE / m22;
}

void Camera::setOrthographic(const Matrix& view, const Matrix& projection, bool notReversed) {
    m_isOrthographic = true;
    m_projectionOffset = Vector2(projection(3, 0), projection(3, 1));
    updateView(view);
    updateProjection(projection);
    updateViewProjection();

    RQ_ASSERT_DEV_TEXT(!RQ_FLOAT_EQUAL(m_projection(0, 0), 0), "!RQ_FLOAT_EQUAL(m_projection._11, 0)");
    m_aspectRatio = 1.0f;
    m_fov = MATH_PI / 2.0f;

    const float m33 = m_projection(2, 2);
    const float m43 = m_projection(3, 2);
    RQ_ASSERT_DEV_TEXT(!RQ_FLOAT_EQUAL(m33, 0), "!RQ_FLOAT_EQUAL(m_projection._33, 0)");
    const float r = 1.0f / m33;
    if (!reversedDepth() || notReversed) {
        m_nearPlane = std::fabs(r * m43);
        m_farPlane = (m_nearPlane * m33 + 1.0f) * r;
    } else {
        m_farPlane = std::fabs(r * m43);
        m_nearPlane = (m_farPlane * m33 + 1.0f) * r;
    }
    RQ_ASSERT_DEV(m_nearPlane < m_farPlane);
    m_zoomFactor = 1.0f;
}

void Camera::setView(const Matrix& view) {
    updateView(view);
    updateViewProjection();
}

bool Camera::isValidPlaneDistance(float distance) {
    // A distance so small that its reciprocal overflows (the shaders are handed 1/far) is none.
    return std::isfinite(distance) && distance > 0.0f && std::isfinite(1.0f / distance);
}

bool Camera::isValidPerspective(float fov, float aspectRatio, float nearPlane, float farPlane) {
    if (!(std::isfinite(fov) && fov > 0.0f && fov < MATH_PI) || !std::isfinite(aspectRatio) || aspectRatio == 0.0f ||
        !isValidPlaneDistance(nearPlane) || !isValidPlaneDistance(farPlane) || !(nearPlane < farPlane))
        return false;
    // Valid values may still make a singular matrix (a near plane of 1e-38, planes so close that
    // their difference rounds away); the offsets a projection carries do not change its determinant.
    Matrix inverse;
    return inverse.invert(perspectiveMatrix(fov, aspectRatio, nearPlane, farPlane));
}

void Camera::rebuildPerspective(float fov, float aspectRatio, float nearPlane, float farPlane) {
    if (isValidPerspective(fov, aspectRatio, nearPlane, farPlane))
        setPerspective(fov, aspectRatio, nearPlane, farPlane);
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

void Camera::setNDCOffset(const Vector2& offset) {
    m_prevNdcOffset = m_ndcOffset;
    m_ndcOffset = offset;
    updateProjection(Matrix(m_projection));
    updateViewProjection();
}

void Camera::storePreviousFrame() {
    m_prevViewProjection = m_viewProjection;
    m_prevView = m_view;
    m_prevInvView = m_invView;
    m_prevPosition = m_position;
    m_prevZoomFactor = m_zoomFactor;
}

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
    xAxis = xAxis * 2.0f;
    yAxis = yAxis * 2.0f;
}

void Camera::updateProjection(const Matrix& projection) {
    m_projection = projection;
    const Vector2 offset(m_projectionOffset.x + m_ndcOffset.x, m_projectionOffset.y + m_ndcOffset.y);
    const int row = m_isOrthographic ? 3 : 2;
    m_projection(row, 0) = offset.x;
    m_projection(row, 1) = offset.y;
    RQ_ASSERT(m_invProjection.invert(m_projection));
}

void Camera::updateView(const Matrix& view) {
    m_view = view;
    RQ_ASSERT(m_invView.invert(view));
    const Vector4& fourth = m_invView.row(3);
    m_position = Vector3(fourth.x, fourth.y, fourth.z);
}

void Camera::updateViewProjection() {
    m_viewProjection = m_view * m_projection;
    m_invViewProjection = m_invProjection * m_invView;
}
} // namespace Tavi
