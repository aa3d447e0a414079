// Vertex conversion: rewrites vertices from one vertex format description into another,
// attribute by attribute, and fixes the GPU encodings (biased-byte directions, half-float texture
// coordinates around 0.5, reordered blend data).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tavi {

struct VertexFormat;

// Two IEEE 754 binary16 values, the first at the lower address.
struct PackedVector2Float16_X2 {
    uint16_t x = 0;
    uint16_t y = 0;
};
static_assert(sizeof(PackedVector2Float16_X2) == 4);

// Writes one attribute of one vertex (destination, source, destination size in bytes). Buffers
// may be unaligned. Returns false when the source value cannot be encoded in the target: a
// direction that is neither of unit length nor zero, or a w that is not -1, 0 or 1.
using ConversionFunc = bool (*)(void* dest, const void* src, size_t destSize);

// Converts `vertexCount` vertices. Target elements are matched to source elements by usage and
// usage index; an unmatched target keeps its bytes. False when a matched pair has no conversion
// or a source value cannot be encoded (logged at ERROR); the other pairs are still converted.
// The caller guarantees the buffer sizes: vertexCount times each stride.
bool convertVertices(void* destData, const VertexFormat& destFormat, const void* srcData, const VertexFormat& srcFormat,
                     size_t vertexCount);

// Whether a successful convertVertices from `srcFormat` writes every byte of each `destFormat`
// vertex: every target element has a source and the elements leave no gap. When it does not,
// the caller zeroes the destination first so that the bytes left alone are the same each run.
bool convertVerticesWritesEveryByte(const VertexFormat& destFormat, const VertexFormat& srcFormat);

// Converts one attribute over `count` vertices; false (nothing written) when there is no
// conversion, false after logging when a source value cannot be encoded.
bool convertElements(uint8_t usage, void* destData, uint8_t targetType, size_t targetOffset, size_t targetStride,
                     const void* srcData, uint8_t sourceType, size_t sourceOffset, size_t sourceStride, size_t count);

bool convertSingleElement(uint8_t usage, void* target, uint8_t targetType, const void* source, uint8_t sourceType);

// The conversion for (usage, target type, source type), or null when there is none. Equal types
// are copied by convertElements without a look-up.
ConversionFunc fetchConversionFunc(uint8_t usage, uint8_t targetType, uint8_t sourceType);

// Biased-byte word of four floats: byte = (trunc(c * 127) + 127) mod 256, x in the lowest byte.
// w must be -1, 0 or 1 and (x, y, z) of unit length or zero, else fatal.
uint32_t packFloat4toUByte4Normal888(float x, float y, float z, float w);

// The checked road of the same packing, for values that come from outside data: false instead of
// a fatal ending when w or the length is out of range (NaN included).
bool tryPackFloat4toUByte4Normal888(float x, float y, float z, float w, uint32_t& packed);

// Float to IEEE binary16, rounding toward zero; NaN stays NaN, above 65504 becomes infinity.
uint16_t floatToHalfTruncated(float value);

// Exact binary16 to float, subnormals, infinities and NaNs included.
float halfToFloat(uint16_t half);

} // namespace Tavi
