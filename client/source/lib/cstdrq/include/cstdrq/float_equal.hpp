// Float comparison with the single-precision epsilon as tolerance.
#pragma once

// Two floats are equal when their difference is below 1.1920929e-7 in magnitude.
#define RQ_FLOAT_EQUAL(a, b) (::ZQ::floatEqual(static_cast<float>(a), static_cast<float>(b)))

namespace ZQ {
inline constexpr float FLOAT_TOLERANCE = 1.1920929e-7f;

constexpr bool floatEqual(float a, float b) {
    const float difference = a - b;
    return (difference < 0.0f ? -difference : difference) < FLOAT_TOLERANCE;
}
} // namespace ZQ
