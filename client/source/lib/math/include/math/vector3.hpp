// Math value types: a vector of three single-precision floats.
#pragma once

#include <cmath>

// Holds three floats and supplies the arithmetic that the spheres, triangles and transforms are
// built on. Only length and normalised are left out of constexpr, as they need a square root at
// run time. Comparison is exact, component by component, so computed results usually need a
// tolerance instead.
struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    // There is no range check: 0 gives x, 1 gives y, and any other index gives z.
    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    friend constexpr bool operator==(const Vector3&, const Vector3&) = default;

    friend constexpr Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend constexpr Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend constexpr Vector3 operator*(const Vector3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

    friend constexpr Vector3 operator-(const Vector3& v) { return {-v.x, -v.y, -v.z}; }

    friend constexpr float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    // The order matters: x cross y gives z, y cross x gives -z, and parallel vectors give 0.
    friend constexpr Vector3 cross(const Vector3& a, const Vector3& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }

    constexpr float lengthSquared() const { return x * x + y * y + z * z; }
    float length() const { return std::sqrt(x * x + y * y + z * z); }
    // The vector scaled to length 1; a zero vector stays zero.
    Vector3 normalised() const {
        // Testing the length first keeps 1 / 0 out of the scaling; a NaN length fails the test too
        // and gives the zero vector.
        const float len = length();
        return len > 0.0f ? *this * (1.0f / len) : Vector3{};
    }
};

static_assert(sizeof(Vector3) == 12);
