/*
 * Describes a GPU buffer and checks when it is made that its pool, flags, strides and size agree.
 */
#include "ari/buffer.hpp"

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

Buffer::Buffer(uint64_t sizeInBytes, BindType bindTypes, Pool pool, UsageFlags usageFlags,
               BufferSpecialFlags specialFlags, uint32_t structuredViewStride, uint32_t indexBufferElementSize,
               const char* debugName)
    : Resource(ResourceType::BUFFER, debugName), sizeInBytes_(sizeInBytes), bindTypes_(bindTypes), pool_(pool),
      usageFlags_(usageFlags), specialFlags_(specialFlags), structuredViewStride_(structuredViewStride),
      indexBufferElementSize_(indexBufferElementSize) {
    ZQ_GUARD;
    RQ_ASSERT(areFlagsCompatible(pool_, usageFlags_));
    // Structured views need an element stride, so the flag that allows them is refused with a
    // stride of 0.
    RQ_ASSERT_TEXT((structuredViewStride_ > 0) ||
                       !ZQ::containsAllFlags(specialFlags_, BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS),
                   "(structuredViewStride_ > 0 ) || !ZQ::containsAllFlags(specialFlags_, "
                   "BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS)");
    // An element size of 0 means the buffer holds no indices, and is refused together with
    // INDEX_BUFFER.
    if (indexBufferElementSize_ != 0) {
        RQ_ASSERT((indexBufferElementSize_ == 0) || (indexBufferElementSize_ == 2) || (indexBufferElementSize_ == 4));
    } else {
        RQ_ASSERT((indexBufferElementSize_ > 0) || !ZQ::containsAllFlags(bindTypes, BindType::INDEX_BUFFER));
    }
    if (indexBufferElementSize_ != 0) {
        // The size must be a whole number of indices: with 4-byte indices, 12 bytes hold three and
        // 10 are refused.
        RQ_ASSERT((indexBufferElementSize_ == 0) || ((sizeInBytes_ % indexBufferElementSize_) == 0));
    }
}

Buffer::~Buffer() {
    ZQ_GUARD;
    // Whoever attached private data must clear it before the buffer is destroyed.
    RQ_ASSERT(hasNullPrivateData());
}

IndexFormat Buffer::getIndexBufferFormat() const {
    ZQ_GUARD;
    // Without this check, an element size of 0 would be reported as INDEX_32.
    RQ_ASSERT((indexBufferElementSize_ == 2) || (indexBufferElementSize_ == 4));
    return indexBufferElementSize_ == 2 ? IndexFormat::INDEX_16 : IndexFormat::INDEX_32;
}

} // namespace ari
