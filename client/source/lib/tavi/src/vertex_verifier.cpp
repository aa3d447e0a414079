#include "tavi/vertex_verifier.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "math/vector2.hpp"
#include "math/vector3.hpp"
#include "math/vector4.hpp"
#include "tavi/vertex_conversion.hpp"

namespace Tavi {

namespace {

bool isFinite(float v) { return std::isfinite(v); }

// Unit length within 0.1, in single precision.
bool isUnitSquaredLength(float squaredLength) { return std::abs(std::sqrt(squaredLength) - 1.0f) < 0.1f; }
bool isUnitLength(float x, float y, float z) { return isUnitSquaredLength(x * x + y * y + z * z); }

// Runs `check` over every vertex of the accessor's buffer when the format has the attribute.
// An attribute stored as T is checked in place; another is read a block of vertices at a time
// with one conversion loop; a stored type that cannot be read as T takes get, whose assertion
// reports it.
template <typename T, typename Accessor, typename Check>
void countInvalid(const Accessor& accessor, uint32_t& counter, Check check) {
    if (accessor.isEmpty()) {
        return;
    }
    const uint64_t count = accessor.vertexCount();
    if (accessor.template storesAs<T>()) {
        uint32_t invalid = 0;
        for (uint64_t i = 0; i < count; ++i) {
            T value;
            std::memcpy(&value, accessor.elementAt(i), sizeof(T));
            invalid += check(value) ? 0 : 1;
        }
        counter += invalid;
        return;
    }
    constexpr size_t kBlock = 256;
    T values[kBlock];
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

bool isValidPosition(const Vector3& p) { return isFinite(p.x) && isFinite(p.y) && isFinite(p.z); }

bool isValidNormal(const Vector3& n) {
    return isFinite(n.x) && isFinite(n.y) && isFinite(n.z) && isUnitLength(n.x, n.y, n.z);
}

bool isValidUV(const Vector2& uv) { return isFinite(uv.x) && isFinite(uv.y); }

// Normals stored as biased bytes: each component is one of 256 values, converted once by the
// conversion itself, so every vertex gets the very floats a conversion gives it. All 256 are
// finite, so only the length test is left, and it is the same single-precision sum of the same
// squares in the same order as isUnitLength's: the squares come from a table.
void countInvalidBiasedNormals(const ElementAccessor<VertexUsage::NORMAL>& accessor, uint32_t& counter) {
    const ConversionFunc convert =
        fetchConversionFunc(VertexUsage::NORMAL, VertexType::FLOAT3, VertexType::BIASED_UBYTE4);
    RQ_ASSERT(convert != nullptr);
    float square[256];
    for (uint32_t byte = 0; byte < 256; ++byte) {
        const uint8_t stored[4] = {uint8_t(byte), 0, 0, 0};
        Vector3 value;
        const bool converted = convert(&value, stored, sizeof(value));
        RQ_ASSERT(converted && isFinite(value.x));
        square[byte] = value.x * value.x;
    }
    const uint64_t count = accessor.vertexCount();
    uint32_t invalid = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* stored = accessor.elementAt(i);
        invalid += isUnitSquaredLength(square[stored[0]] + square[stored[1]] + square[stored[2]]) ? 0 : 1;
    }
    counter += invalid;
}

// Texture coordinates stored as halves: a half converts to a value that is not finite exactly
// when its exponent bits are all set (infinity or NaN); any other half is finite and at most
// 65504 in size, so adding the conversion's 0.5 keeps it finite. The bits alone decide.
void countInvalidHalfUVs(const ElementAccessor<VertexUsage::TEXCOORD>& accessor, uint32_t& counter) {
    constexpr uint16_t kExponent = 0x7C00u;
    const uint64_t count = accessor.vertexCount();
    uint32_t invalid = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint16_t halves[2];
        std::memcpy(halves, accessor.elementAt(i), sizeof(halves));
        const bool finite = (halves[0] & kExponent) != kExponent && (halves[1] & kExponent) != kExponent;
        invalid += finite ? 0 : 1;
    }
    counter += invalid;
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
    countInvalid<Vector3>(accessor, counter, isValidPosition);
}

void Verifier::verifyNormals(const ElementAccessor<VertexUsage::NORMAL>& accessor, uint32_t& counter) {
    ZQ_GUARD;
    if (!accessor.isEmpty() && accessor.type() == VertexType::BIASED_UBYTE4) {
        countInvalidBiasedNormals(accessor, counter);
        return;
    }
    countInvalid<Vector3>(accessor, counter, isValidNormal);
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
    if (!accessor.isEmpty() && accessor.type() == VertexType::HALF2) {
        countInvalidHalfUVs(accessor, counter);
        return;
    }
    countInvalid<Vector2>(accessor, counter, isValidUV);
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
