/*
 * Two 64-bit tick sources: nanoseconds of the steady clock, and on x86 the processor's own
 * counter, whose unit is then not nanoseconds.
 */
#include "platform/performance_counter.hpp"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace platform {
std::uint64_t queryPerformanceCounter() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint64_t readTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return queryPerformanceCounter();
#endif
}
} // namespace platform
