// Bounding spheres and the intersection tests of the engine's geometry code: a sphere from its
// center and radius or around a box, the line-sphere test and the ray-triangle intersection.
#pragma once

#include "math/vector3.hpp"

#include <cmath>

struct BoundingSphere {
    Vector3 center;
    float radius = 0.0f;

    constexpr BoundingSphere() = default;
    constexpr BoundingSphere(const Vector3& center_, float radius_) : center(center_), radius(radius_) {}
    // The sphere through the corners of the box from `boxMin` to `boxMax`: centered on the box,
    // with half its diagonal as radius.
    BoundingSphere(const Vector3& boxMin, const Vector3& boxMax)
        : center((boxMin + boxMax) * 0.5f), radius((boxMax - boxMin).length() * 0.5f) {}

    friend constexpr bool operator==(const BoundingSphere&, const BoundingSphere&) = default;
};

static_assert(sizeof(BoundingSphere) == 16);

// Whether the line through `origin` along the unit vector `direction` meets the sphere. The whole
// line counts, so a sphere behind the origin is met too; a line that only grazes the sphere (a
// discriminant below 0.001) is not.
constexpr bool lineIntersectsSphere(const BoundingSphere& sphere, const Vector3& origin, const Vector3& direction) {
    const Vector3 d = sphere.center - origin;
    const float along = dot(direction, d);
    return along * along - (d.lengthSquared() - sphere.radius * sphere.radius) >= 0.001f;
}

// Moeller-Trumbore: whether the ray from `origin` along `direction` hits the triangle (v0, v1,
// v2) at a distance above 0 and not beyond `distance`, which then receives the distance of the
// hit. A ray parallel to the triangle's plane (|det| below 1e-6) never hits.
inline bool rayIntersectsTriangle(const Vector3& v0, const Vector3& v1, const Vector3& v2, const Vector3& origin,
                                  const Vector3& direction, float& distance) {
    const Vector3 edge1 = v1 - v0;
    const Vector3 edge2 = v2 - v0;
    const Vector3 p = cross(direction, edge2);
    const float det = dot(edge1, p);
    if (std::fabs(det) < 1e-6f)
        return false;
    const float invDet = 1.0f / det;
    const Vector3 s = origin - v0;
    const float u = dot(s, p) * invDet;
    if (u < 0.0f || u > 1.0f)
        return false;
    const Vector3 q = cross(s, edge1);
    const float v = dot(direction, q) * invDet;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    const float t = dot(edge2, q) * invDet;
    if (t <= 0.0f || t > distance)
        return false;
    distance = t;
    return true;
}
