/*
 * Converts vertex data between element types, one element of the format at a time. convertVertices
 * pairs target and source elements by usage and usage index and hands each pair to
 * convertElements, which copies equal types and otherwise looks up a row of a constant table. A
 * row's loop runs its converter over the vertices and stops at the first one refused. Converters
 * that write biased bytes can refuse, since that packing takes only unit or zero directions with a
 * w of -1, 0 or 1. The half-float and packing helpers are also callable on their own.
 */
#include "tavi/vertex_conversion.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xj/logger.hpp"
#include "tavi/vertex_format.hpp"

namespace Tavi {

namespace {

// Each factor is the reciprocal of the largest value of its field: 511 for a signed 10-bit field,
// 1023 for a signed 11-bit one, 32767 and 65535 for unsigned 15 and 16 bits.
constexpr float INV_127 = 1.0f / 127.0f;
constexpr float INV_255 = 1.0f / 255.0f;
constexpr float INV_511 = 1.0f / 511.0f;
constexpr float INV_1023 = 1.0f / 1023.0f;
constexpr float INV_32767 = 1.0f / 32767.0f;
constexpr float INV_65535 = 1.0f / 65535.0f;

// Vertex data is packed without alignment: every read and write goes through memcpy.
template <class T>
T load(const void* src) {
    // T has to be trivially copyable, because its bytes are filled in directly.
    T value;
    std::memcpy(&value, src, sizeof(T));
    return value;
}

template <class T>
void store(void* dest, const T& value) {
    std::memcpy(dest, &value, sizeof(T));
}

const uint8_t* bytesOf(const void* p) { return static_cast<const uint8_t*>(p); }

// Byte 0 is the lowest whatever the host's byte order: 01 02 03 04 reads as 0x04030201. Each byte
// is widened before its shift, so the top one cannot run into the sign bit of an int.
uint32_t loadWord(const void* src) {
    const uint8_t* b = bytesOf(src);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The inverse of loadWord, with the same byte order, so a word survives a round trip on any host.
void storeWord(void* dest, uint32_t word) {
    const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    std::memcpy(dest, bytes, 4);
}

// Maps 0 to -1, 127 to 0 and 254 to 1. Byte 255 comes out slightly above 1, at 128/127.
float biased(uint8_t byte) { return float(int32_t(byte) - 127) * INV_127; }

// Signed 11:11:10: x bits 0-10, y bits 11-21 (11-bit signed), z bits 22-31 (10-bit signed).
Vector3 decodeSigned111110(uint32_t word) {
    // The left shift brings the field's top bit to bit 31, and the signed right shift then copies
    // it downwards: a field of 0x7FF becomes -1, not 2047. z already ends at bit 31 and needs only
    // the right shift.
    const int32_t x = static_cast<int32_t>(word << 21) >> 21;
    const int32_t y = static_cast<int32_t>(word << 10) >> 21;
    const int32_t z = static_cast<int32_t>(word) >> 22;
    return Vector3(float(x) * INV_1023, float(y) * INV_1023, float(z) * INV_511);
}

// Octahedral 16:15 with the handedness in bit 31.
Vector4 decodeOctahedral(uint32_t word) {
    const float u = float(word & 0xFFFFu) * INV_65535;
    const float v = float((word >> 16) & 0x7FFFu) * INV_32767;
    float x = 2.0f * u - 1.0f;
    float y = 2.0f * v - 1.0f;
    // A negative z marks the lower half of the octahedron, whose corners were folded outwards; t
    // is then -z and folds them back. For 0x7FFFFFFF, x and y are 1 and z is -1, so t is 1 and the
    // direction becomes (0, 0, -1), with w -1 as bit 31 is clear.
    const float z = 1.0f - std::fabs(x) - std::fabs(y);
    const float t = std::fmin(std::fmax(-z, 0.0f), 1.0f);
    x = x >= 0.0f ? x - t : x + t;
    y = y >= 0.0f ? y - t : y + t;
    const float length = std::sqrt(x * x + y * y + z * z);
    Vector4 result(0.0f, 0.0f, 0.0f, (word & 0x80000000u) ? 1.0f : -1.0f);
    // After folding, |x| + |y| + |z| is 1 up to rounding, so the length is about 0.577 or more.
    // The division brings the point from the octahedron to the unit sphere.
    if (length != 0.0f) {
        result.x = x / length;
        result.y = y / length;
        result.z = z / length;
    }
    return result;
}

// This test and almostZero are both false for NaN, so a NaN in any component fails the packing
// checks.
bool almostEqual(float a, float b, float epsilon) { return std::fabs(a - b) <= epsilon; }
bool almostZero(float value) { return value > -0.0004f && value < 0.0004f; }

struct PackingVector {
    float x, y, z;
    float length() const { return std::sqrt(x * x + y * y + z * z); }
};

bool wIsPackable(const Vector4& unpacked) {
    return almostEqual(unpacked.w, 1.0f, 0.001f) || almostEqual(unpacked.w, 0.0f, 0.001f) ||
           almostEqual(unpacked.w, -1.0f, 0.001f);
}

// A zero vector passes as well as a unit one, so an absent direction can be packed. The tolerance
// on the unit length is 0.01, ten times that on w.
bool lengthIsPackable(const PackingVector& packingReadyVector) {
    const float length = packingReadyVector.length();
    return almostZero(length) || almostEqual(length, 1.0f, 0.01f);
}

// The inverse of biased, with x in the lowest byte. The cast truncates toward zero before the bias
// is added: 1 gives 254, 0 gives 127, and 0.5 gives 63 + 127 = 190. Callers check the vector
// first.
uint32_t packChecked(const Vector4& v) {
    uint32_t word = 0;
    const float components[4] = {v.x, v.y, v.z, v.w};
    for (int i = 0; i < 4; ++i) {
        // In range once the checks passed: |c| <= 1.01, so c * 127 fits an int.
        const int32_t byte = (static_cast<int32_t>(components[i] * 127.0f) + 127) & 0xFF;
        word |= static_cast<uint32_t>(byte) << (8 * i);
    }
    return word;
}

// On refusal dest keeps its old bytes, and the false travels up through the converter to its loop.
bool packTo(void* dest, const Vector4& v) {
    uint32_t word = 0;
    if (!tryPackFloat4toUByte4Normal888(v.x, v.y, v.z, v.w, word)) {
        return false;
    }
    storeWord(dest, word);
    return true;
}

// ---- the conversion rows ----

bool blendWeightsUByte4ToFloat3(void* dest, const void* src, size_t) {
    // Only two weights are read, and the third is what remains to 1: bytes 51 and 102 give 0.2,
    // 0.4 and 0.4. Source bytes 2 and 3 are ignored.
    const uint8_t* s = bytesOf(src);
    const float x = float(s[0]) * INV_255;
    const float y = float(s[1]) * INV_255;
    store(dest, Vector3(x, y, 1.0f - x - y));
    return true;
}

bool blendWeightsUByte2ToUByte4(void* dest, const void* src, size_t) {
    const uint8_t* s = bytesOf(src);
    // The two weights land swapped in the middle bytes: 10, 20 becomes 0, 20, 10, 0.
    const uint8_t out[4] = {0, s[1], s[0], 0};
    std::memcpy(dest, out, 4);
    return true;
}

bool blendIndicesUByte4ToUByte3(void* dest, const void* src, size_t) {
    const uint8_t* s = bytesOf(src);
    // The source indices are divided by 3, so 0, 3, 6 become 0, 1, 2. The fourth byte is dropped.
    const uint8_t out[3] = {uint8_t(s[0] / 3), uint8_t(s[1] / 3), uint8_t(s[2] / 3)};
    std::memcpy(dest, out, 3);
    return true;
}

bool blendIndicesUByte3ToUByte4(void* dest, const void* src, size_t) {
    const uint8_t* s = bytesOf(src);
    // The order is reversed and the fourth byte zeroed: 1, 2, 3 becomes 3, 2, 1, 0. The values
    // themselves are not scaled.
    const uint8_t out[4] = {s[2], s[1], s[0], 0};
    std::memcpy(dest, out, 4);
    return true;
}

bool normalBiasedToFloat3(void* dest, const void* src, size_t) {
    const uint8_t* s = bytesOf(src);
    // The fourth source byte is not read; the tangent converter below is the one that keeps it as
    // w.
    store(dest, Vector3(biased(s[0]), biased(s[1]), biased(s[2])));
    return true;
}

bool normalPackedToFloat3(void* dest, const void* src, size_t) {
    store(dest, decodeSigned111110(loadWord(src)));
    return true;
}

bool normalPackedToBiased(void* dest, const void* src, size_t) {
    const Vector3 n = decodeSigned111110(loadWord(src));
    // The w of 0 passes the w check and is stored as byte 127, so a refusal here can come only
    // from the length of the decoded direction.
    return packTo(dest, Vector4(n.x, n.y, n.z, 0.0f));
}

bool normalFloat3ToBiased(void* dest, const void* src, size_t) {
    const Vector3 n = load<Vector3>(src);
    return packTo(dest, Vector4(n.x, n.y, n.z, 0.0f));
}

bool conv_TexCoord_Float2_to_Float16_2(void* dest, const void* src, size_t destSize) {
    RQ_ASSERT(destSize == sizeof(PackedVector2Float16_X2));
    const Vector2 uv = load<Vector2>(src);
    PackedVector2Float16_X2 packed;
    // The shift by 0.5 centres coordinates from 0 to 1 on zero, where half floats are finest: 0.75
    // is stored as 0.25. The converters that read this type add the 0.5 back, so the two sides
    // have to change together.
    packed.x = floatToHalfTruncated(uv.x - 0.5f);
    packed.y = floatToHalfTruncated(uv.y - 0.5f);
    store(dest, packed);
    return true;
}

bool conv_TexCoord_Float16_2_to_Float2(void* dest, const void* src, size_t destSize) {
    RQ_ASSERT(destSize == sizeof(Vector2));
    const PackedVector2Float16_X2 packed = load<PackedVector2Float16_X2>(src);
    store(dest, Vector2(halfToFloat(packed.x) + 0.5f, halfToFloat(packed.y) + 0.5f));
    return true;
}

bool conv_TexCoord_Float16_2_to_Float3(void* dest, const void* src, size_t destSize) {
    RQ_ASSERT(destSize == sizeof(Vector3));
    const PackedVector2Float16_X2 packed = load<PackedVector2Float16_X2>(src);
    // The source has only two coordinates, so the third is set to 0.
    store(dest, Vector3(halfToFloat(packed.x) + 0.5f, halfToFloat(packed.y) + 0.5f, 0.0f));
    return true;
}

bool tangentBiasedToFloat4(void* dest, const void* src, size_t) {
    const uint8_t* s = bytesOf(src);
    // The handedness goes through the same bias as the direction: byte 254 gives 1 and byte 0
    // gives -1.
    store(dest, Vector4(biased(s[0]), biased(s[1]), biased(s[2]), biased(s[3])));
    return true;
}

bool tangentOctahedralToFloat4(void* dest, const void* src, size_t) {
    store(dest, decodeOctahedral(loadWord(src)));
    return true;
}

bool tangentOctahedralToBiased(void* dest, const void* src, size_t) {
    // The decoded direction has unit length and its w is 1 or -1, so it meets both packing checks.
    return packTo(dest, decodeOctahedral(loadWord(src)));
}

bool tangentFloat4ToBiased(void* dest, const void* src, size_t) { return packTo(dest, load<Vector4>(src)); }

template <size_t Size>
void copyStrided(uint8_t* dest, size_t destStride, const uint8_t* src, size_t srcStride, size_t count) {
    // Source and destination elements must not overlap, as memcpy requires.
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(dest + i * destStride, src + i * srcStride, Size);
    }
}

// copyStrided for the one of `Sizes` that equals `size`; false when none does.
template <size_t... Sizes>
bool copyStridedOfSize(size_t size, uint8_t* dest, size_t destStride, const uint8_t* src, size_t srcStride,
                       size_t count) {
    // The fold stops at the first match, and the comma operator turns that copy into true. With
    // sizes 4, 8, 12, 16 and a size of 8, the test for 4 fails, 8 copies, and 12 and 16 are not
    // tried.
    return ((size == Sizes && (copyStrided<Sizes>(dest, destStride, src, srcStride, count), true)) || ...);
}

// Runs `Func` over `count` vertices with the call inlined into the loop; the position of the
// first vertex it refuses, or count.
using ConversionLoop = size_t (*)(uint8_t* dest, size_t destStride, const uint8_t* src, size_t srcStride, size_t count,
                                  size_t destSize);

template <ConversionFunc Func>
size_t convertAll(uint8_t* dest, size_t destStride, const uint8_t* src, size_t srcStride, size_t count,
                  size_t destSize) {
    // Vertices ahead of a refused one are already written when the loop stops. A return equal to
    // count is the sign of success, also for a count of 0.
    for (size_t i = 0; i < count; ++i) {
        if (!Func(dest + i * destStride, src + i * srcStride, destSize)) {
            return i;
        }
    }
    return count;
}

// func converts one vertex and is what fetchConversionFunc hands out; loop is the strided run that
// convertElements calls.
struct ConversionRow {
    uint8_t usage;
    uint8_t targetType;
    uint8_t sourceType;
    ConversionFunc func;
    ConversionLoop loop;
};

// Both pointers come from the one template argument, so a row's single call and its loop cannot
// disagree.
template <ConversionFunc Func>
constexpr ConversionRow row(uint8_t usage, uint8_t targetType, uint8_t sourceType) {
    return {usage, targetType, sourceType, Func, convertAll<Func>};
}

using namespace VertexType;
namespace U = VertexUsage;

// The arguments run usage, target type, source type, with the target before the source. Normals
// and binormals share their converters but need rows of their own, since the usage is part of the
// key.
constexpr ConversionRow s_conversions[] = {
    row<blendWeightsUByte4ToFloat3>(U::BLEND_WEIGHTS, FLOAT3, UBYTE4N),
    row<blendWeightsUByte2ToUByte4>(U::BLEND_WEIGHTS, UBYTE4N, UBYTE2),
    row<blendIndicesUByte4ToUByte3>(U::BLEND_INDICES, UBYTE3, UBYTE4N),
    row<blendIndicesUByte3ToUByte4>(U::BLEND_INDICES, UBYTE4N, UBYTE3),
    row<normalBiasedToFloat3>(U::NORMAL, FLOAT3, BIASED_UBYTE4),
    row<normalPackedToFloat3>(U::NORMAL, FLOAT3, PACKED_DWORD),
    row<normalPackedToBiased>(U::NORMAL, BIASED_UBYTE4, PACKED_DWORD),
    row<normalFloat3ToBiased>(U::NORMAL, BIASED_UBYTE4, FLOAT3),
    row<normalBiasedToFloat3>(U::BINORMAL, FLOAT3, BIASED_UBYTE4),
    row<normalPackedToFloat3>(U::BINORMAL, FLOAT3, PACKED_DWORD),
    row<normalPackedToBiased>(U::BINORMAL, BIASED_UBYTE4, PACKED_DWORD),
    row<normalFloat3ToBiased>(U::BINORMAL, BIASED_UBYTE4, FLOAT3),
    row<conv_TexCoord_Float2_to_Float16_2>(U::TEXCOORD, HALF2, FLOAT2),
    row<conv_TexCoord_Float16_2_to_Float2>(U::TEXCOORD, FLOAT2, HALF2),
    row<conv_TexCoord_Float16_2_to_Float3>(U::TEXCOORD, FLOAT3, HALF2),
    row<tangentBiasedToFloat4>(U::TANGENT, FLOAT4, BIASED_UBYTE4),
    row<tangentOctahedralToFloat4>(U::TANGENT, FLOAT4, PACKED_DWORD),
    row<tangentOctahedralToBiased>(U::TANGENT, BIASED_UBYTE4, PACKED_DWORD),
    row<tangentFloat4ToBiased>(U::TANGENT, BIASED_UBYTE4, FLOAT4),
};

// All three keys must match exactly. The returned pointer refers to the constant table and stays
// valid for the whole run.
const ConversionRow* findConversion(uint8_t usage, uint8_t targetType, uint8_t sourceType) {
    for (const ConversionRow& row : s_conversions) {
        if (row.usage == usage && row.targetType == targetType && row.sourceType == sourceType) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

// Null means there is no row. That includes equal types, which convertElements copies without
// looking here.
ConversionFunc fetchConversionFunc(uint8_t usage, uint8_t targetType, uint8_t sourceType) {
    const ConversionRow* row = findConversion(usage, targetType, sourceType);
    return row != nullptr ? row->func : nullptr;
}

// Leaves packed untouched when it returns false.
bool tryPackFloat4toUByte4Normal888(float x, float y, float z, float w, uint32_t& packed) {
    const Vector4 unpacked(x, y, z, w);
    if (!wIsPackable(unpacked) || !lengthIsPackable(PackingVector{x, y, z})) {
        return false;
    }
    packed = packChecked(unpacked);
    return true;
}

// Applies the same two conditions as tryPackFloat4toUByte4Normal888, but as assertions, with no
// refusal in its result. Use the other function where the input may fail them.
uint32_t packFloat4toUByte4Normal888(float x, float y, float z, float w) {
    const Vector4 unpacked(x, y, z, w);
    const PackingVector packingReadyVector{x, y, z};
    // The assertion texts are the conditions as written here, spaces included.
    // clang-format off
    RQ_ASSERT(( almostEqual( unpacked.w, 1.0f, 0.001f ) || almostEqual( unpacked.w, 0.0f, 0.001f ) || almostEqual( unpacked.w, -1.0f, 0.001f ) ) && "expected W component to only be -1, 0 or 1");
    // clang-format on
    // The message binds to the second test only; the outcome is the same, and the text is the one reported.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
    // clang-format off
    RQ_ASSERT(almostZero( packingReadyVector.length() ) || almostEqual( packingReadyVector.length(), 1.0f, 0.01f ) && "Normal must be normalized before packing");
    // clang-format on
#pragma GCC diagnostic pop
    return packChecked(unpacked);
}

// Drops the low 13 mantissa bits without rounding, so finite values that fit move toward zero. The
// sign is split off first and put back in every branch.
uint16_t floatToHalfTruncated(float value) {
    const uint32_t bits = load<uint32_t>(&value);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitudeBits = bits & 0x7FFFFFFFu;
    float a;
    std::memcpy(&a, &magnitudeBits, sizeof(a));
    if (std::isnan(a)) {
        uint16_t mantissa = static_cast<uint16_t>((magnitudeBits >> 13) & 0x3FFu);
        // A NaN whose upper mantissa bits are all zero would otherwise turn into infinity.
        if (mantissa == 0) {
            mantissa = 1;
        }
        return static_cast<uint16_t>(sign | 0x7C00u | mantissa);
    }
    // 65504 is the largest finite half; anything above it, infinity included, becomes infinity of
    // the same sign.
    if (a > 65504.0f) {
        return static_cast<uint16_t>(sign | 0x7C00u);
    }
    if (a >= 0x1p-14f) {
        // Moves the exponent from a bias of 127 to one of 15: 0.25 has 125, which becomes 13,
        // giving 0x3400. The smallest value admitted here, 2^-14, gets exponent 1; the unsigned
        // subtraction may wrap on the way, and the addition undoes it.
        const uint32_t exponent = (magnitudeBits >> 23) - 127u + 15u;
        const uint32_t mantissa = (magnitudeBits >> 13) & 0x3FFu;
        return static_cast<uint16_t>(sign | (exponent << 10) | mantissa);
    }
    // Subnormal halves count in steps of 2^-24. Below 2^-14 the count stays under 1024 and fits
    // the mantissa with a zero exponent; below one step it is a signed zero.
    return static_cast<uint16_t>(sign | static_cast<uint16_t>(a * 0x1p24f));
}

float halfToFloat(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0) {
        // Zero or subnormal: mantissa * 2^-24, exact in single precision.
        const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
        // Negating the magnitude also keeps a negative zero negative.
        return sign ? -magnitude : magnitude;
    }
    uint32_t bits;
    // An exponent of all ones is infinity with a zero mantissa and NaN otherwise; the moved
    // mantissa keeps the two apart.
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        // Undoes the change of bias: 0x3C00 has exponent 15, which becomes 127 and yields 1.0.
        bits = sign | ((exponent - 15u + 127u) << 23) | (mantissa << 13);
    }
    return load<float>(&bits);
}

// Offsets locate the element in the first vertex, and strides step to the next one. A pair of
// types without a row returns false before anything is written and without a log line; a refused
// vertex is logged and leaves the earlier ones converted.
bool convertElements(uint8_t usage, void* destData, uint8_t targetType, size_t targetOffset, size_t targetStride,
                     const void* srcData, uint8_t sourceType, size_t sourceOffset, size_t sourceStride, size_t count) {
    RQ_ASSERT(destData != nullptr);
    RQ_ASSERT(srcData != nullptr);
    const size_t destSize = static_cast<size_t>(ari::getVertexDataTypeSize(targetType));
    uint8_t* dest = static_cast<uint8_t*>(destData) + targetOffset;
    const uint8_t* src = static_cast<const uint8_t*>(srcData) + sourceOffset;
    // Equal types are copied whatever the usage, and the values are not checked.
    if (targetType == sourceType) {
        // The usual element sizes are copied with a size the compiler knows.
        if (!copyStridedOfSize<4, 8, 12, 16>(destSize, dest, targetStride, src, sourceStride, count)) {
            for (size_t i = 0; i < count; ++i) {
                std::memcpy(dest + i * targetStride, src + i * sourceStride, destSize);
            }
        }
        return true;
    }
    const ConversionRow* row = findConversion(usage, targetType, sourceType);
    if (row == nullptr) {
        return false;
    }
    const size_t refused = row->loop(dest, targetStride, src, sourceStride, count, destSize);
    if (refused != count) {
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                      "Tavi::convertElements: vertex %zu of usage %u cannot be converted from type %u to type %u: "
                      "a direction that is neither of unit length nor zero, or a w that is not -1, 0 or 1\n",
                      refused, unsigned(usage), unsigned(sourceType), unsigned(targetType));
        return false;
    }
    return true;
}

bool convertSingleElement(uint8_t usage, void* target, uint8_t targetType, const void* source, uint8_t sourceType) {
    // With a count of 1 the loops only reach index 0, so the zero strides are never stepped.
    return convertElements(usage, target, targetType, 0, 0, source, sourceType, 0, 0, 1);
}

// Both formats must have exactly one stream, whose computed size serves as the vertex stride. A
// target element without a matching source is left as it was in destData and does not make the
// result false.
bool convertVertices(void* destData, const VertexFormat& destFormat, const void* srcData, const VertexFormat& srcFormat,
                     size_t vertexCount) {
    ZQ_GUARD;
    RQ_ASSERT(destFormat.streams.size() == 1);
    RQ_ASSERT(destFormat.streams.size() == srcFormat.streams.size());
    const size_t destStride = static_cast<size_t>(
        ari::VertexDeclaration::computeStreamDataSize(destFormat.elements, destFormat.streams[0].stream_));
    const size_t srcStride = static_cast<size_t>(
        ari::VertexDeclaration::computeStreamDataSize(srcFormat.elements, srcFormat.streams[0].stream_));
    bool result = true;
    for (const ari::VertexElement& target : destFormat.elements) {
        for (const ari::VertexElement& source : srcFormat.elements) {
            if (source.usage_ == target.usage_ && source.usageIndex_ == target.usageIndex_) {
                // The result is accumulated instead of returned at once, so one failed element
                // does not keep the others from being converted.
                result &= convertElements(target.usage_, destData, target.type_, target.offset_, destStride, srcData,
                                          source.type_, source.offset_, srcStride, vertexCount);
                // Only the first source element with the same usage and index is used.
                break;
            }
        }
    }
    return result;
}

// Judges from the formats alone whether convertVertices covers the whole stride. With a stride of
// 16 and an unmatched 4-byte element at offset 12, bytes 12 to 15 stay unmarked and the answer is
// false. It does not check that a conversion exists or succeeds, so true holds only if
// convertVertices succeeds too.
bool convertVerticesWritesEveryByte(const VertexFormat& destFormat, const VertexFormat& srcFormat) {
    ZQ_GUARD;
    RQ_ASSERT(destFormat.streams.size() == 1);
    const size_t destStride = static_cast<size_t>(
        ari::VertexDeclaration::computeStreamDataSize(destFormat.elements, destFormat.streams[0].stream_));
    std::vector<bool> written(destStride, false);
    for (const ari::VertexElement& target : destFormat.elements) {
        const bool hasSource =
            std::any_of(srcFormat.elements.begin(), srcFormat.elements.end(), [&](const auto& source) {
                return source.usage_ == target.usage_ && source.usageIndex_ == target.usageIndex_;
            });
        if (hasSource) {
            // Clamped to the stride so the marking stays inside the vector; an offset at or past
            // the end marks nothing.
            const size_t end =
                std::min(destStride, size_t(target.offset_) + size_t(ari::getVertexDataTypeSize(target.type_)));
            for (size_t at = target.offset_; at < end; ++at) {
                written[at] = true;
            }
        }
    }
    // Padding between elements counts as unwritten, since no element marks it.
    return std::all_of(written.begin(), written.end(), [](bool byte) { return byte; });
}

} // namespace Tavi
