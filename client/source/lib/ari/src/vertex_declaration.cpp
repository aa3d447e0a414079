/*
 * Describes how vertex data is laid out across streams and gives each layout a hash. The
 * constructor takes over the element and stream lists, requires the element list to end with the
 * terminator, and hashes both lists once. Stream sizes are worked out on request from element
 * offsets and the size table.
 */
#include "ari/vertex_declaration.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

namespace {

// Indexed directly by VertexDataType, so the order of entries matters: type 13 is the fourth entry
// of the second row, 8 bytes. The last entry, for VERTEX_DATA_TYPE_UNUSED, is 0.
constexpr int32_t s_vertexDataTypeSizes[] = {
    4, 8, 12, 16, 4,  1,  4, 2, 4, 8, // 0..9
    4, 4, 4,  8,  4,  8,  4, 4, 2, 4, // 10..19
    8, 4, 4,  8,  12, 16, 3, 2, 0,    // 20..28
};
// Ties the table's length to the enum, so a type inserted before the unused one without a size
// here does not compile.
static_assert(std::size(s_vertexDataTypeSizes) == VERTEX_DATA_TYPE_UNUSED + 1);

} // namespace

int32_t getVertexDataTypeSize(VertexDataType type) {
    // The bound is tested before the table is read; a type past the end asserts and yields 0.
    if (type < std::size(s_vertexDataTypeSizes)) {
        return s_vertexDataTypeSizes[type];
    }
    RQ_ASSERT(false && __func__);
    return 0;
}

VertexDeclaration::VertexDeclaration(VertexElementList&& elements, StreamInfoList&& streamInfos, const char* debugName)
    : Resource(ResourceType::VERTEXDECLARATION, debugName), elements_(std::move(elements)),
      streamInfos_(std::move(streamInfos)) {
    ZQ_GUARD;
    // The list must be known to be non-empty before back() may be called on it.
    RQ_ASSERT(!elements_.empty());
    RQ_ASSERT(elements_.back() == VERTEXELEMENT_TERMINATOR);
    // Hashes the members, because the parameters have been moved from by now. The terminator is
    // part of the list and so of the hash.
    hash_ = generateHash(elements_, streamInfos_);
}

VertexDeclaration::~VertexDeclaration() {
    ZQ_GUARD;
    RQ_ASSERT(hasNullPrivateData());
}

uint64_t VertexDeclaration::generateHash(const VertexElementList& elements, const StreamInfoList& streamInfos) {
    ZQ_GUARD;
    uint64_t e = FNV1A_64_OFFSET;
    for (const VertexElement& element : elements) {
        // Spelling out the bytes keeps struct padding and host byte order out of the hash. Stream
        // 1 at offset 300 starts with the bytes 1, 0, 44, 1.
        const uint8_t bytes[8] = {
            static_cast<uint8_t>(element.stream_),
            static_cast<uint8_t>(element.stream_ >> 8),
            static_cast<uint8_t>(element.offset_),
            static_cast<uint8_t>(element.offset_ >> 8),
            element.type_,
            element.method_,
            element.usage_,
            element.usageIndex_,
        };
        // Passing the previous result back in chains the elements, so their order affects the
        // hash.
        e = fnv1a64(bytes, sizeof(bytes), e);
    }
    uint64_t s = FNV1A_64_OFFSET;
    for (const StreamInfo& info : streamInfos) {
        const uint32_t mode = static_cast<uint32_t>(info.progressionMode_);
        const uint32_t rate = info.instanceDataStepRate_;
        const uint8_t bytes[12] = {
            static_cast<uint8_t>(info.stream_),
            static_cast<uint8_t>(info.stream_ >> 8),
            0,
            0,
            static_cast<uint8_t>(mode),
            static_cast<uint8_t>(mode >> 8),
            static_cast<uint8_t>(mode >> 16),
            static_cast<uint8_t>(mode >> 24),
            static_cast<uint8_t>(rate),
            static_cast<uint8_t>(rate >> 8),
            static_cast<uint8_t>(rate >> 16),
            static_cast<uint8_t>(rate >> 24),
        };
        s = fnv1a64(bytes, sizeof(bytes), s);
    }
    // The two lists are hashed separately and then joined. An empty stream list still contributes
    // the starting offset value.
    uint64_t result = e;
    hashCombineHash(result, s);
    return result;
}

// The size is the furthest end of any element in the stream, not the sum of sizes, so element
// order is irrelevant and gaps count. Elements of 12 bytes at offset 0 and 4 bytes at offset 12
// give 16.
int32_t VertexDeclaration::computeStreamDataSize(const VertexElementList& elements, int32_t streamIndex) {
    ZQ_GUARD;
    RQ_ASSERT(streamIndex >= 0);
    int32_t result = 0;
    for (const VertexElement& element : elements) {
        if (element.stream_ == streamIndex) {
            result = std::max(result, element.offset_ + getVertexDataTypeSize(element.type_));
        }
    }
    RQ_ASSERT_TEXT((result > 0) && "No match for streamIndex.", "( result > 0 ) && \"No match for streamIndex.\"");
    return result;
}

int32_t VertexDeclaration::getStreamDataSize(uint32_t streamIndex) const {
    ZQ_GUARD;
    // An index above the signed 32-bit range turns negative in the cast and is caught by the
    // assertion on streamIndex.
    return computeStreamDataSize(elements_, static_cast<int32_t>(streamIndex));
}

} // namespace ari
