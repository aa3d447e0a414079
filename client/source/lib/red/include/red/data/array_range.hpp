// red::data::ArrayRange<T>: a checked view of a counted array.
#pragma once

#include "cstdrq/rq_assert.hpp"

#include <cstdint>

namespace red::data {
template <typename T>
struct ArrayRange {
    T* data = nullptr;
    uint32_t count_ = 0;

    ArrayRange() = default;

    ArrayRange(T* first, uint32_t count) : data(first), count_(count) { RQ_ASSERT(count_ == 0 || data != nullptr); }

    uint32_t count() const { return count_; }

    T* get(int32_t index) const {
        // The index is known to be non-negative when it is compared with the count.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        RQ_ASSERT((index >= 0) && (index < count_));
#pragma GCC diagnostic pop
        return data + index;
    }

    T* begin() const { return data; }
    T* end() const { return data + count_; }
};
} // namespace red::data
