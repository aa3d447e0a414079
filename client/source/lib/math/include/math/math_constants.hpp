// Math constants shared by the engine's geometry code.
#pragma once

// Pi in single precision (3.1415927).
inline constexpr float MATH_PI = 3.14159265358979323846f;
