#include "tavi/octahedral_tangent.hpp"

#include <cmath>

#include "cstdrq/rq_assert.hpp"

namespace Tavi {

namespace {

bool almostEqual(float a, float b, float epsilon) { return std::fabs(a - b) <= epsilon; }

// +1 for 0 or more, -1 otherwise.
float signNotZero(float value) { return value >= 0.0f ? 1.0f : -1.0f; }

} // namespace

uint32_t packFloat4toOctUByte4(float x, float y, float z, float w) {
    struct {
        float x, y, z, w;
    } unpacked{x, y, z, w};
    // The assertion texts are the conditions as written here, spaces included.
    // clang-format off
    RQ_ASSERT(( almostEqual( unpacked.w, 1.0f, 0.001f ) || almostEqual( unpacked.w, -1.0f, 0.001f ) ) && "expected W component to be -1 or 1");
    // clang-format on

    const float length = std::fabs(x) + std::fabs(y) + std::fabs(z);
    float px = 0.0f;
    float py = 0.0f;
    if (std::isfinite(length) && length > 0.0f) {
        px = x / length;
        py = y / length;
        const float pz = z / length;
        if (!(pz >= 0.0f)) {
            const float foldedX = (1.0f - std::fabs(py)) * signNotZero(px);
            const float foldedY = (1.0f - std::fabs(px)) * signNotZero(py);
            px = foldedX;
            py = foldedY;
        }
    }
    // |p.x| and |p.y| are at most 1 here, so both products lie in [0, 65535] and [0, 32767].
    const uint32_t u = static_cast<uint32_t>((px + 1.0f) * 32767.5f) & 0xFFFFu;
    const uint32_t v = static_cast<uint32_t>((py + 1.0f) * 16383.5f) & 0x7FFFu;
    const uint32_t handedness = w > 0.0f ? 0x80000000u : 0u;
    return u | (v << 16) | handedness;
}

} // namespace Tavi
