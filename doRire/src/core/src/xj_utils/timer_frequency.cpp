#include "xj/hooks.hpp"

#include "platform/performance_counter.hpp"

namespace XJ {
namespace {
// The counter frequency is a constant of the platform, so both values are fixed before any
// dynamic initialiser runs and no start-up order can observe them unset.
constinit const std::uint64_t s_timerFrequencyTicks = platform::queryPerformanceFrequency();
constinit const double s_timerFrequency = static_cast<double>(s_timerFrequencyTicks);
} // namespace

std::uint64_t getTimerFrequencyTicks() { return s_timerFrequencyTicks; }

double getTimerFrequency() { return s_timerFrequency; }
} // namespace XJ
