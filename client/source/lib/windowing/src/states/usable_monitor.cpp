/*
 * Turns a preferred monitor index into one whose record is usable. The controller overload only
 * supplies its tracker and window client area; the tracker overload makes the choice.
 */
#include "usable_monitor.hpp"

#include "windowing/monitor_tracker.hpp"
#include "windowing/window_controller.hpp"

namespace ZQ::Windowing::detail {

int32_t usableMonitorIndex(const MonitorTracker& tracker, int32_t monitorIndex, const ari::Rect& near) {
    return tracker.isUsableMonitorIndex(monitorIndex) ? monitorIndex : tracker.getClosestMonitorForRect(near);
}

int32_t usableMonitorIndex(const WindowController& controller, int32_t monitorIndex) {
    return usableMonitorIndex(controller.getMonitorTracker(), monitorIndex, controller.getWindowClientArea());
}

} // namespace ZQ::Windowing::detail
