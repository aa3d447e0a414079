/*
 * Converts between index formats, buffer sizes, primitive counts and index counts for indexed
 * drawing.
 */
#include "ari/index_buffer_utilities.hpp"

#include "ari/buffer.hpp"

#include "cstdrq/flags.hpp"
#include "cstdrq/range_check_cast.hpp"

namespace ari {

uint32_t getIndexSize(IndexFormat format) {
    ZQ_GUARD;
    switch (format) {
    case IndexFormat::INDEX_16:
        return 2;
    case IndexFormat::INDEX_32:
        return 4;
    }
    RQ_ASSERT(false && "Unhandled type. ");
    return 0;
}

// The division rounds down, so trailing bytes that do not fill an element are not counted: 10
// bytes of 4-byte indices hold 2.
uint64_t getMaxNumIndices(const Buffer& buffer) {
    ZQ_GUARD;
    RQ_ASSERT(ZQ::containsAllFlags(buffer.getBindTypes(), BindType::INDEX_BUFFER));
    return buffer.getSizeInBytes() / buffer.getIndexBufferElementSize();
}

int32_t getNumIndices(int32_t numPrimitives, PrimitiveType type) {
    ZQ_GUARD;
    RQ_ASSERT(numPrimitives >= 0);
    // Needed ahead of the switch, since the strip formulas add a constant and would give 1 or 2
    // indices for no primitives.
    if (numPrimitives == 0) {
        return 0;
    }
    // Counted in 64 bits: a count past the 32-bit range is refused rather than wrapped.
    const int64_t primitives = numPrimitives;
    int64_t indices = 0;
    switch (type) {
    case PrimitiveType::POINT_LIST:
        indices = primitives;
        break;
    case PrimitiveType::LINE_LIST:
        indices = 2 * primitives;
        break;
    case PrimitiveType::LINE_STRIP:
        indices = primitives + 1;
        break;
    case PrimitiveType::TRIANGLE_LIST:
        indices = 3 * primitives;
        break;
    case PrimitiveType::TRIANGLE_STRIP:
        indices = primitives + 2;
        break;
    default:
        if (!isPatchType(type)) {
            RQ_ASSERT(false && "Unexpected primitive type. ");
            return 0;
        }
        // The patch test comes first because the subtraction is unsigned and would wrap for a
        // value below 8. A patch type of value 11 takes 3 indices, so 10 patches need 30.
        indices = static_cast<int64_t>(static_cast<uint32_t>(type) - 8) * primitives;
        break;
    }
    return ZQ::range_check_cast<int32_t>(indices);
}

} // namespace ari
