// Math value types: a vector of four single-precision floats.
#pragma once

// Holds four floats reached by name or by index, with exact comparison; Matrix stores its four
// rows in this type.
struct Vector4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr Vector4() = default;
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    // Indexes are not checked: any value other than 0, 1 or 2 selects w.
    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

    friend constexpr bool operator==(const Vector4&, const Vector4&) = default;
};

static_assert(sizeof(Vector4) == 16);
