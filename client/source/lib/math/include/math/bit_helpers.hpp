// Bit arithmetic of 32-bit values: the ceiling of the base-2 logarithm and the count of set bits.
#pragma once

#include <bit>
#include <cstdint>

// The smallest n with 2^n >= value: 0 for 0 and 1, otherwise the bit width of value - 1.
constexpr uint32_t ceilLog2(uint32_t value) {
    return value <= 1 ? 0 : static_cast<uint32_t>(std::bit_width(value - 1));
}

// The number of set bits.
constexpr uint32_t popCount(uint32_t value) { return static_cast<uint32_t>(std::popcount(value)); }
