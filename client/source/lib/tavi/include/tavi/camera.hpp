// Tavi::Camera, one view of the renderer: the view and projection matrices with their products
// and inverses, the clip planes and field of view they were made from, the camera position, the
// same data of the previous frame and a small projection offset in normalised device coordinates.
// Matrices are row-major and used with row vectors; perspective projections use reversed depth
// (the near plane maps to depth 1, the far plane to 0).
#pragma once

#include "math/matrix.hpp"
#include "math/vector2.hpp"
#include "math/vector3.hpp"
#include "math/vector4.hpp"

#include <optional>

namespace Tavi {
class Camera {
public:
    // The height scale of a 60 degree field of view: a projection with this `_22` has zoom 1.
    static constexpr float ZOOM_REFERENCE = 1.7320509f;

    // Near and far clip distances, vertical field of view in radians, width over height. Values
    // that make no valid perspective (isValidPerspective) leave the camera without a projection,
    // as the default constructor does.
    Camera(float nP, float fP, float f, float aR);
    // An empty camera: no projection is computed, the view is the identity.
    Camera();

    // Whether perspective matrices map the near plane to depth 1 and the far plane to 0.
    static bool reversedDepth();
    static void setReversedDepth(bool reversed);

    // The perspective matrix of the builder: rows (h / aspect, 0, 0, 0), (0, h, 0, 0),
    // (0, 0, q, 1), (0, 0, -q a, 0) with h the cotangent of half the field of view and
    // q = b / (b - a), (a, b) being (near, far), or (far, near) with reversed depth.
    static Matrix perspectiveMatrix(float fov, float aspectRatio, float nearPlane, float farPlane);

    // Every setter of the projection or the view below goes through one check: the matrices it
    // would set, the NDC offset included, must have finite inverses, and the field of view,
    // aspect ratio and planes it would store must make a valid perspective (a perspective setter,
    // isValidPerspective) or finite planes in order (an orthographic one), since the plane and
    // aspect setters rebuild from them. A setter whose values fail it changes nothing and answers
    // false; the camera keeps its last projection and view.
    bool setPerspective(float fov, float aspectRatio, float nearPlane, float farPlane);
    // Takes over a perspective projection made elsewhere and reads its planes, field of view and
    // aspect ratio back from it; `notReversed` says the matrix maps the near plane to depth 0.
    bool setPerspective(const Matrix& view, const Matrix& projection, bool notReversed);
    bool setOrthographic(const Matrix& view, const Matrix& projection, bool notReversed);
    bool setView(const Matrix& view);

    // A plane distance a projection can use: finite and above zero, with a finite reciprocal.
    static bool isValidPlaneDistance(float distance);
    // Whether a perspective projection can be built from these values and inverted: all finite, a
    // field of view in (0, pi), a non-zero aspect ratio, 0 < near < far, and a matrix whose inverse
    // is finite.
    static bool isValidPerspective(float fov, float aspectRatio, float nearPlane, float farPlane);

    // These rebuild a perspective projection from the stored values when the value changes. A
    // value with which the stored ones make no valid perspective (isValidPerspective) is ignored:
    // a far plane not above the near plane or not finite, a near plane not below the far one or
    // not above zero, an aspect ratio of zero or not finite.
    void setAspectRatio(float aspectRatio);
    void setFarPlane(float farPlane);
    void setNearPlane(float nearPlane);

    // Moves the projection's off-centre terms by `offset`; refused (false) when the offset is not
    // finite or the camera has no projection it could move.
    bool setNDCOffset(const Vector2& offset);

    // The per-frame step: the current view data becomes the previous frame's.
    void storePreviousFrame();
    // Copies `other` but keeps this camera's previous-frame data and NDC offsets.
    void copyKeepingPreviousFrame(const Camera& other);

    // The near plane's rectangle: its lower-left corner and its full width and height as axes.
    void getNearPlaneRect(Vector3& corner, Vector3& xAxis, Vector3& yAxis) const;

    // Sets the projection (with the NDC offset added) and its inverse, through the same check;
    // the stored planes, field of view and view-projection products stay.
    bool updateProjection(const Matrix& projection);
    // setPerspective with these values when they are valid; otherwise nothing changes.
    bool rebuildPerspective(float fov, float aspectRatio, float nearPlane, float farPlane);
    // Sets the view, its inverse and the position, through the same check; the view-projection
    // products stay.
    bool updateView(const Matrix& view);
    void updateViewProjection();

    float nearPlane() const { return m_nearPlane; }
    float farPlane() const { return m_farPlane; }
    float fov() const { return m_fov; }
    float aspectRatio() const { return m_aspectRatio; }
    float zoomFactor() const { return m_zoomFactor; }
    float prevZoomFactor() const { return m_prevZoomFactor; }
    float extraFactor() const { return m_extraFactor; }
    const Matrix& view() const { return m_view; }
    const Matrix& projection() const { return m_projection; }
    const Matrix& viewProjection() const { return m_viewProjection; }
    const Matrix& prevViewProjection() const { return m_prevViewProjection; }
    const Matrix& prevView() const { return m_prevView; }
    const Matrix& invView() const { return m_invView; }
    const Matrix& invProjection() const { return m_invProjection; }
    const Matrix& invViewProjection() const { return m_invViewProjection; }
    const Matrix& prevInvView() const { return m_prevInvView; }
    const Vector3& position() const { return m_position; }
    const Vector4& clipPlane() const { return m_clipPlane; }
    bool clipPlaneEnabled() const { return m_clipPlaneEnabled; }
    bool isOrthographic() const { return m_isOrthographic; }
    const Vector3& prevPosition() const { return m_prevPosition; }
    const Vector2& ndcOffset() const { return m_ndcOffset; }
    const Vector2& prevNdcOffset() const { return m_prevNdcOffset; }
    const Vector2& projectionOffset() const { return m_projectionOffset; }

private:
    // A projection or view matrix that passed the check, with its finite inverse: only `check`
    // makes one, and the camera's matrices and inverses change only by adopting one.
    class Checked {
    public:
        // The matrix when every element of it and of its inverse is finite; none otherwise.
        static std::optional<Checked> check(const Matrix& matrix);
        const Matrix& matrix() const { return matrix_; }
        const Matrix& inverse() const { return inverse_; }

    private:
        Checked() = default;
        Matrix matrix_;
        Matrix inverse_;
    };
    void adoptProjection(const Checked& projection);
    void adoptView(const Checked& view);
    // The projection `base` with the off-centre terms `projectionOffset` + the NDC offset, checked.
    static std::optional<Checked> offsetProjection(const Matrix& base, const Vector2& projectionOffset,
                                                   bool orthographic, const Vector2& ndcOffset);

    float m_nearPlane = 0.0f;
    float m_farPlane = 0.0f;
    float m_fov = 0.0f;
    float m_aspectRatio = 0.0f;
    float m_zoomFactor = 1.0f;
    float m_prevZoomFactor = 0.0f;
    // Carried with the camera and copied with it; no camera operation reads or changes it.
    float m_extraFactor = 100.0f;
    Matrix m_view;
    Matrix m_projection;
    Matrix m_viewProjection;
    Matrix m_prevViewProjection;
    Matrix m_prevView;
    Matrix m_invView;
    Matrix m_invProjection;
    Matrix m_invViewProjection;
    Matrix m_prevInvView;
    Vector3 m_position;
    Vector4 m_clipPlane;
    bool m_clipPlaneEnabled = false;
    bool m_isOrthographic = false;
    Vector3 m_prevPosition;
    Vector2 m_ndcOffset;
    Vector2 m_prevNdcOffset;
    Vector2 m_projectionOffset;
};
} // namespace Tavi
