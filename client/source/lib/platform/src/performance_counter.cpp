/*
 * Reads the steady clock as nanoseconds; only differences between readings are meaningful,
 * unaffected by wall-clock changes.
 */
#include "platform/performance_counter.hpp"

#include <chrono>

namespace platform {
std::uint64_t queryPerformanceCounter() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace platform
