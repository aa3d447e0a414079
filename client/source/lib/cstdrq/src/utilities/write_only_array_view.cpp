#include "cstdrq/write_only_array_view.hpp"

#include <cstring>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ZQ {

WriteOnlyArrayView::WriteOnlyArrayView(void* buffer, int32_t size)
    : buffer_(static_cast<uint8_t*>(buffer)), size_(size) {
    ZQ_GUARD;
    RQ_ASSERT(size_ >= 0);
    RQ_ASSERT_TEXT((size_ == 0) || buffer_, "( size_ == 0 ) || buffer_");
}

void WriteOnlyArrayView::memcpy(int32_t offset, const void* src, int32_t size) {
    ZQ_GUARD;
    RQ_ASSERT(src);
    RQ_ASSERT(size >= 0);
    RQ_ASSERT(offset >= 0);
    // The end is summed in 64 bits so that a large offset cannot wrap past the check.
    RQ_ASSERT_TEXT(int64_t{offset} + size <= size_, "( offset + size ) <= size_");
    if (size > 0) {
        std::memcpy(buffer_ + offset, src, static_cast<size_t>(size));
    }
}

} // namespace ZQ
