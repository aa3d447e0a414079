#include "tavi/vertex_verifier.hpp"

#include <algorithm>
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
// The attribute is read a block of vertices at a time with one conversion loop; a stored type
// that cannot be read as T takes get, whose assertion reports it.
template <typename T, typename Accessor, typename Check>
void countInvalid(const Accessor& accessor, uint32_t& counter, Check check) {
    if (accessor.isEmpty()) {
        return;
    }
    constexpr size_t kBlock = 256;
    T values[kBlock];
    const uint64_t count = accessor.vertexCount();
    for (uint64_t first = 0; first < count; first += kBlock) {
        const size_t block = size_t(std::min<uint64_t>(kBlock, count - first));
        if (!accessor.template readRange<T>(first, block, values)) {
            for (size_t k = 0; k < block; ++k) {
                values[k] = accessor.template get<T>(first + k);
            }
        }
        for (size_t k = 0; k < block; ++k) {
            if (!check(values[k])) {
                ++counter;
            }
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
    countInvalid<Vector3>(accessor, counter,
                          [](const Vector3& p) { return isFinite(p.x) && isFinite(p.y) && isFinite(p.z); });
}

void Verifier::verifyNormals(const ElementAccessor<VertexUsage::NORMAL>& accessor, uint32_t& counter) {
    ZQ_GUARD;
    countInvalid<Vector3>(accessor, counter, [](const Vector3& n) {
        return isFinite(n.x) && isFinite(n.y) && isFinite(n.z) && isUnitLength(n.x, n.y, n.z);
    });
}

void Verifier::verifyTangents(const ElementAccessor<VertexUsage::TANGENT>& accessor, uint32_t& counter) {
    ZQ_GUARD;
    countInvalid<Vector4>(accessor, counter, [](const Vector4& t) {
        const float handedness = std::abs(t.w) - 1.0f;
        // Written so that a NaN w fails the test.
        const bool handednessOk = handedness > -0.1f && handedness < 0.1f;
        return isFinite(t.x) && isFinite(t.y) && isFinite(t.z) && isUnitLength(t.x, t.y, t.z) && handednessOk;
    });
}

void Verifier::verifyUVs(const ElementAccessor<VertexUsage::TEXCOORD>& accessor, uint32_t& counter) {
    ZQ_GUARD;
    countInvalid<Vector2>(accessor, counter, [](const Vector2& uv) { return isFinite(uv.x) && isFinite(uv.y); });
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
