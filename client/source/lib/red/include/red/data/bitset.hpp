// red::data::Bitset<64>: one 64-bit word of flags; bit i is bit i of the word. Indices outside
// 0 to 63 are a fatal assertion.
#pragma once

#include "cstdrq/rq_assert.hpp"

#include <cstddef>
#include <cstdint>

namespace red::data {
template <std::size_t Bits>
class Bitset;

template <>
class Bitset<64> {
public:
    static constexpr int32_t BITS = 64;

    Bitset() = default;
    explicit Bitset(uint64_t word) : word_(word) {}

    bool test(int32_t index) const {
        RQ_ASSERT(checkRange(index));
        return ((word_ >> index) & 1u) != 0;
    }

    void flip(int32_t index) {
        RQ_ASSERT(checkRange(index));
        word_ ^= uint64_t{1} << index;
    }

    void set(int32_t index) {
        RQ_ASSERT(checkRange(index));
        word_ |= uint64_t{1} << index;
    }

    void reset(int32_t index) {
        RQ_ASSERT(checkRange(index));
        word_ &= ~(uint64_t{1} << index);
    }

    void setAll() { word_ = ~uint64_t{0}; }

    bool none() const { return word_ == 0; }

    // The lowest set bit, or 64 when no bit is set.
    int32_t findFirstSet() const { return word_ == 0 ? BITS : __builtin_ctzll(word_); }

    uint64_t word() const { return word_; }

private:
    static bool checkRange(int32_t index) { return index >= 0 && index < BITS; }

    uint64_t word_ = 0;
};

static_assert(sizeof(Bitset<64>) == 8);
} // namespace red::data
