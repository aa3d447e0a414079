#include "ari/index_buffer_utilities.hpp"

#include "ari/buffer.hpp"

#include "cstdrq/flags.hpp"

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

uint64_t getMaxNumIndices(const Buffer& buffer) {
    ZQ_GUARD;
    RQ_ASSERT(ZQ::containsAllFlags(buffer.getBindTypes(), BindType::INDEX_BUFFER));
    return buffer.getSizeInBytes() / buffer.getIndexBufferElementSize();
}

int32_t getNumIndices(int32_t numPrimitives, PrimitiveType type) {
    ZQ_GUARD;
    RQ_ASSERT(numPrimitives >= 0);
    if (numPrimitives == 0) {
        return 0;
    }
    switch (type) {
    case PrimitiveType::POINT_LIST:
        return numPrimitives;
    case PrimitiveType::LINE_LIST:
        return 2 * numPrimitives;
    case PrimitiveType::LINE_STRIP:
        return numPrimitives + 1;
    case PrimitiveType::TRIANGLE_LIST:
        return 3 * numPrimitives;
    case PrimitiveType::TRIANGLE_STRIP:
        return numPrimitives + 2;
    default:
        break;
    }
    if (isPatchType(type)) {
        return static_cast<int32_t>(static_cast<uint32_t>(type) - 8) * numPrimitives;
    }
    RQ_ASSERT(false && "Unexpected primitive type. ");
    return 0;
}

} // namespace ari
