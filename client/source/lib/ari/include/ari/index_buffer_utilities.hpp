// Render API index utilities: bytes per index, and conversions between index and primitive counts.
#pragma once

#include <cstdint>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "ari/types.hpp"

namespace ari {

class Buffer;

// 2 for 16-bit indices, 4 for 32-bit ones; any other value is fatal.
uint32_t getIndexSize(IndexFormat format);

// How many indices an index buffer holds.
uint64_t getMaxNumIndices(const Buffer& buffer);

// Indices needed for a number of primitives of a topology.
int32_t getNumIndices(int32_t numPrimitives, PrimitiveType type);

// Primitives made by a number of indices of a topology; the inverse of getNumIndices.
inline uint32_t getNumPrimitives(uint32_t numIndices, PrimitiveType type) {
    ZQ_GUARD;
    if (numIndices == 0) {
        return 0;
    }
    const uint32_t value = static_cast<uint32_t>(type);
    const uint32_t patchIndices = value >= 9 && value <= 40 ? value - 8 : 0;
    if (type == PrimitiveType::POINT_LIST || patchIndices == 1) {
        return numIndices;
    }
    if (type == PrimitiveType::LINE_LIST || patchIndices == 2) {
        RQ_ASSERT(numIndices >= 2);
        RQ_ASSERT((numIndices % 2) == 0);
        return numIndices / 2;
    }
    if (type == PrimitiveType::LINE_STRIP) {
        RQ_ASSERT(numIndices >= 2);
        return numIndices - 1;
    }
    if (type == PrimitiveType::TRIANGLE_LIST || patchIndices == 3) {
        RQ_ASSERT(numIndices >= 3);
        RQ_ASSERT((numIndices % 3) == 0);
        return numIndices / 3;
    }
    if (type == PrimitiveType::TRIANGLE_STRIP) {
        RQ_ASSERT(numIndices >= 3);
        return numIndices - 2;
    }
    if (patchIndices >= 4) {
        RQ_ASSERT(numIndices >= patchIndices);
        RQ_ASSERT((numIndices % patchIndices) == 0);
        return numIndices / patchIndices;
    }
    RQ_ASSERT(false && "Unexpected primitive type. ");
    return 0;
}

} // namespace ari
