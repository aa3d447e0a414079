#include "usable_monitor.hpp"

#include "windowing/monitor_tracker.hpp"
#include "windowing/window_controller.hpp"

namespace ZQ::Windowing::detail {

bool isUsableMonitor(const MonitorTracker& tracker, int32_t monitorIndex) {
    if (monitorIndex < 0 || monitorIndex >= tracker.getNumMonitors())
        return false;
    const ari::Rect& area = tracker.getMonitorInfo(monitorIndex).monitorArea_;
    return area.getWidth() > 0 && area.getHeight() > 0;
}

int32_t usableMonitorIndex(const MonitorTracker& tracker, int32_t monitorIndex, const ari::Rect& near) {
    if (isUsableMonitor(tracker, monitorIndex))
        return monitorIndex;
    int32_t closest = -1;
    int64_t closestDistance = 0;
    for (int32_t i = 0; i < tracker.getNumMonitors(); ++i) {
        if (!isUsableMonitor(tracker, i))
            continue;
        const ari::Rect& area = tracker.getMonitorInfo(i).monitorArea_;
        const int64_t dx = (static_cast<int64_t>(area.left_) + area.right_) - (int64_t{near.left_} + near.right_);
        const int64_t dy = (static_cast<int64_t>(area.top_) + area.bottom_) - (int64_t{near.top_} + near.bottom_);
        const int64_t distance = dx * dx + dy * dy;
        if (closest < 0 || distance < closestDistance) {
            closest = i;
            closestDistance = distance;
        }
    }
    return closest;
}

int32_t usableMonitorIndex(const WindowController& controller, int32_t monitorIndex) {
    return usableMonitorIndex(controller.getMonitorTracker(), monitorIndex, controller.getWindowClientArea());
}

} // namespace ZQ::Windowing::detail
