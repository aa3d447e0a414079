// Math value types: a vector of two single-precision floats.
#pragma once

struct Vector2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

    constexpr float& operator[](int i) { return i == 0 ? x : y; }
    constexpr float operator[](int i) const { return i == 0 ? x : y; }

    friend constexpr bool operator==(const Vector2&, const Vector2&) = default;
};

static_assert(sizeof(Vector2) == 8);
