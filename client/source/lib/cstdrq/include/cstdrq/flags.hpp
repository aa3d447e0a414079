// Bit-set tests over integers and enumerations that hold flags, and the power-of-two test.
#pragma once

#include <type_traits>

namespace ZQ {
namespace Detail {
template <typename T>
constexpr auto flagBits(T value) {
    if constexpr (std::is_enum_v<T>)
        return static_cast<std::make_unsigned_t<std::underlying_type_t<T>>>(value);
    else
        return static_cast<std::make_unsigned_t<T>>(value);
}
} // namespace Detail

// True when every bit of the mask is set in the flags.
template <typename F, typename M>
constexpr bool containsAllFlags(F flags, M mask) {
    return (Detail::flagBits(flags) & Detail::flagBits(mask)) == Detail::flagBits(mask);
}

// True when the flags and the mask have a bit in common.
template <typename F, typename M>
constexpr bool containsAnyFlags(F flags, M mask) {
    return (Detail::flagBits(flags) & Detail::flagBits(mask)) != 0;
}

// True when any flag is set.
template <typename F>
constexpr bool hasAnyFlags(F flags) {
    return Detail::flagBits(flags) != 0;
}

// True when at most one bit of the value is set: 0 passes, so callers that must reject it test
// it on their own.
template <typename T>
constexpr bool isPow2(T value) {
    const auto bits = Detail::flagBits(value);
    return (bits & (bits - 1)) == 0;
}
} // namespace ZQ
