// red::data::copyVectorPrototype: turns a vector into a counted prototype array (a newly
// allocated copy and its count). With a u8 count an array holds at most 254 elements.
#pragma once

#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace red::data {
template <typename T, typename Count>
void copyVectorPrototype(T*& outArray, Count& outCount, const std::vector<T>& source) {
    constexpr Count MAX_COUNT = std::numeric_limits<Count>::max();
    const Count size = ZQ::range_check_cast<Count>(source.size());
    RQ_ASSERT(size < MAX_COUNT);
    outCount = size;
    if (size == 0) {
        outArray = nullptr;
        return;
    }
    outArray = new T[size];
    std::copy(source.begin(), source.end(), outArray);
}
} // namespace red::data
