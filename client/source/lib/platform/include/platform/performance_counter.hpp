// Platform layer: the high-resolution monotonic counter and its fixed frequency (ticks are
// nanoseconds).
#pragma once

#include <cstdint>

namespace platform {
inline constexpr std::uint64_t kPerformanceFrequency = 1'000'000'000;

std::uint64_t queryPerformanceCounter();

constexpr std::uint64_t queryPerformanceFrequency() { return kPerformanceFrequency; }
} // namespace platform
