#include "tavi/vertex_verifier.hpp"

#include <cmath>

#include "cstdrq/guard.hpp"
#include "math/vector2.hpp"
#include "math/vector3.hpp"
#include "math/vector4.hpp"

namespace Tavi {

namespace {

bool isFinite(float v) { return std::isfinite(v); }

// Unit length within 0.1, in single precision.
bool isUnitLength(float x, float y, float z) { return std::abs(std::sqrt(x * x + y * y + z * z) - 1.0f) < 0.1f; }

// Runs `check` over every vertex of the accessor's buffer when the format has the attribute.
template <typename Accessor, typename Check>
void countInvalid(const Accessor& accessor, uint32_t& counter, Check check) {
    if (accessor.isEmpty()) {
        return;
    }
    const uint64_t count = accessor.vertexCount();
    for (uint64_t i = 0; i < count; ++i) {
        if (!check(i)) {
            ++counter;
        }
    }
}

} // namespace

void Verifier::reset() {
    ZQ_GUARD;
    m_invalidPositions = 0;
    m_invalidNormals = 0;
    m_invalidTangents = 0;
    m_invalidUVs = 0;
}

void Verifier::verifyPositions(const ElementAccessor<VertexUsage::POSITION>& accessor, uint32_t& counter) {
    ZQ_GUARD;
    countInvalid(accessor, counter, [&](uint64_t i) {
        const Vector3 p = accessor.get<Vector3>(i);
        return isFinite(p.x) && isFinite(p.y) && isFinite(p.z);
    });
}

void Verifier::verifyNormals(const ElementAccessor<VertexUsage::NORMAL>& accessor, uint32_t& counter) {
    ZQ_GUARD;
    countInvalid(accessor, counter, [&](uint64_t i) {
        const Vector3 n = accessor.get<Vector3>(i);
        return isFinite(n.x) && isFinite(n.y) && isFinite(n.z) && isUnitLength(n.x, n.y, n.z);
    });
}

void Verifier::verifyTangents(const ElementAccessor<VertexUsage::TANGENT>& accessor, uint32_t& counter) {
    ZQ_GUARD;
    countInvalid(accessor, counter, [&](uint64_t i) {
        const Vector4 t = accessor.get<Vector4>(i);
        const float handedness = std::abs(t.w) - 1.0f;
        // Written so that a NaN w fails the test.
        const bool handednessOk = handedness > -0.1f && handedness < 0.1f;
        return isFinite(t.x) && isFinite(t.y) && isFinite(t.z) && isUnitLength(t.x, t.y, t.z) && handednessOk;
    });
}

void Verifier::verifyUVs(const ElementAccessor<VertexUsage::TEXCOORD>& accessor, uint32_t& counter) {
    ZQ_GUARD;
    countInvalid(accessor, counter, [&](uint64_t i) {
        const Vector2 uv = accessor.get<Vector2>(i);
        return isFinite(uv.x) && isFinite(uv.y);
    });
}

void Verifier::verify(const std::byte* bytes, size_t size, const VertexFormat& format) {
    ZQ_GUARD;
    reset();
    // An empty buffer has no vertex to check, and an accessor over it would be refused.
    if (bytes == nullptr || size == 0) {
        return;
    }
    verifyPositions(format.getAccessor<VertexUsage::POSITION>(bytes, size, 0, 0), m_invalidPositions);
    verifyNormals(format.getAccessor<VertexUsage::NORMAL>(bytes, size, 0, 0), m_invalidNormals);
    verifyTangents(format.getAccessor<VertexUsage::TANGENT>(bytes, size, 0, 0), m_invalidTangents);
    verifyUVs(format.getAccessor<VertexUsage::TEXCOORD>(bytes, size, 0, 0), m_invalidUVs);
}

} // namespace Tavi
