/*
 * Guards an optional monitor index: reading it requires a preference, and assigning from an object
 * without one keeps the current index.
 */
#include "windowing/window_state.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ZQ::Windowing {

int32_t MonitorPreference::getPreferredMonitorIndex() const {
    ZQ_GUARD;
    RQ_ASSERT(containsPreference());
    return monitorIndex_;
}

void MonitorPreference::assignFrom(const MonitorPreference& other) {
    ZQ_GUARD;
    if (other.containsPreference())
        monitorIndex_ = other.monitorIndex_;
}

} // namespace ZQ::Windowing
