// Monitor records that stand for a monitor. The renderer resets the record of an output that the
// device no longer has to the zero record; the window states never place a window on such a
// record, but on the usable monitor closest to where the window is.
#pragma once

#include <cstdint>

#include "ari/types.hpp"

namespace ZQ::Windowing {

class MonitorTracker;
class WindowController;

namespace detail {

// The given index when its record is usable (the tracker's isUsableMonitorIndex); else the usable
// record whose centre lies closest to the centre of `near` (getClosestMonitorForRect); -1 when no
// record is usable.
int32_t usableMonitorIndex(const MonitorTracker& tracker, int32_t monitorIndex, const ari::Rect& near);
// The same over the controller's tracker, near the controller's window: every road that places a
// window or reads a monitor record by a preferred index goes through one of the two.
int32_t usableMonitorIndex(const WindowController& controller, int32_t monitorIndex);

} // namespace detail
} // namespace ZQ::Windowing
