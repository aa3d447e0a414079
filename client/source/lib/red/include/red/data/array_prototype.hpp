// red::data::ArrayPrototype<T>: the 16-byte root record of a whole array of records of one type,
// the unit that the prototype database packs into one image per type. In a packed image the n
// records follow the root back to back (`items` = 16, or 0 for none), then the arrays of record
// 0, of record 1 and so on, each in its record's visit order.
#pragma once

#include "red/ppa.hpp"

#include <cstddef>
#include <cstdint>

namespace red::data {
template <typename T>
struct ArrayPrototype {
    std::uint32_t count = 0;
    std::uint8_t reserved[4] = {};
    T* items = nullptr;
};

static_assert(sizeof(ArrayPrototype<int>) == 16 && offsetof(ArrayPrototype<int>, items) == 8);
} // namespace red::data

template <typename T>
struct red::ppa::TypeOf<red::data::ArrayPrototype<T>> {
    using A = red::data::ArrayPrototype<T>;
    static constexpr Field fields[] = {RED_PPA_ARRAY(A, items, count)};
    static constexpr TypeInfo info{"red::data::ArrayPrototype", sizeof(A), fields};
};
