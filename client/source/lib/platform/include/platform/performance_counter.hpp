// Platform layer: the high-resolution monotonic counter and its fixed frequency (ticks are
// nanoseconds), and the processor's time-stamp counter.
#pragma once

#include <cstdint>

namespace platform {
inline constexpr std::uint64_t kPerformanceFrequency = 1'000'000'000;

std::uint64_t queryPerformanceCounter();

constexpr std::uint64_t queryPerformanceFrequency() { return kPerformanceFrequency; }

// The processor's cycle counter (rdtsc); on processors without one, the performance counter.
std::uint64_t readTimeStampCounter();
} // namespace platform
