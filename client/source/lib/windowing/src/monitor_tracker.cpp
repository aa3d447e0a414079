/*
 * Keeps the list of monitor records and answers which monitor a rectangle belongs to and where a
 * window of a given size goes on it. Records are addressed by index, and a reset one stays in the
 * list with an empty area, so the searches skip it. The Win32 part refreshes the records through
 * their handles, turns a native window's bounds into a rectangle for the shared search, and allows
 * for window borders when it centres. Its centring can also fall back to another usable monitor,
 * while the base version requires a valid index.
 */
#include "windowing/monitor_tracker.hpp"

#include <utility>

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/windowing.hpp"
#include "windowing/windowing_winapi.hpp"
#include "states/usable_monitor.hpp"
#include "xj/logger.hpp"

namespace ZQ::Windowing {

namespace {
struct Centre {
    int64_t x;
    int64_t y;
};

// Halves truncate toward zero.
Centre centreOf(const ari::Rect& r) {
    // Widened before subtracting, as a span from -2000000000 to 2000000000 does not fit in 32
    // bits. Adding half the span to the near edge also works for negative coordinates: -1920 to 0
    // gives -960.
    return Centre{r.left_ + (static_cast<int64_t>(r.right_) - r.left_) / 2,
                  r.top_ + (static_cast<int64_t>(r.bottom_) - r.top_) / 2};
}

ZQ::LogSourceLoc trackerSite(int line, const char* function) {
    return ZQ::LogSourceLoc{__FILE__, line, function, "Other"};
}
} // namespace

// An empty list is refused with false, and the records held so far stay.
bool MonitorTracker::replaceMonitors(std::vector<ari::device::MonitorInfo> monitors) {
    ZQ_GUARD;
    if (monitors.empty())
        return false;
    monitors_ = std::move(monitors);
    return true;
}

// Returns the new count, not the index: the record just added sits at that count minus one.
int32_t MonitorTracker::addMonitor(const ari::device::MonitorInfo& info) {
    ZQ_GUARD;
    monitors_.push_back(info);
    return getNumMonitors();
}

// Overwrites the record instead of erasing it, so the indices of the other monitors do not shift.
// An invalid index is ignored here, while updateMonitor treats it as a failure.
void MonitorTracker::resetMonitor(int32_t index) {
    ZQ_GUARD;
    if (isValidMonitorIndex(index))
        monitors_[static_cast<size_t>(index)] = ari::device::MonitorInfo{};
}

void MonitorTracker::updateMonitor(int32_t index, const ari::device::MonitorInfo& info) {
    ZQ_GUARD;
    if (!isValidMonitorIndex(index))
        RQ_DETAIL_FAIL("isValidMonitorIndex( index )",
                       "ASSERTION FAILED: %s\nUpdating monitor but it was not initialized\n",
                       "isValidMonitorIndex( index )");
    monitors_[static_cast<size_t>(index)] = info;
}

// The reference points into the vector, so a later replaceMonitors or addMonitor may leave it
// dangling.
const ari::device::MonitorInfo& MonitorTracker::getMonitorInfo(int32_t monitorIndex) const {
    ZQ_GUARD;
    RQ_ASSERT(isValidMonitorIndex(monitorIndex));
    return monitors_[static_cast<size_t>(monitorIndex)];
}

bool MonitorTracker::isUsableMonitorIndex(int32_t index) const {
    if (!isValidMonitorIndex(index))
        return false;
    const ari::Rect& area = monitors_[static_cast<size_t>(index)].monitorArea_;
    return area.getWidth() > 0 && area.getHeight() > 0;
}

// Goes by the centre, so a window spanning two monitors belongs to the one holding its middle.
// Edges count as inside on both sides: with monitors from 0 to 1920 and 1920 to 3840, a centre at
// x 1920 gives the first. A default rectangle returns -1 without a log line.
int32_t MonitorTracker::getMonitorIndexByRect(const ari::Rect& rect) const {
    ZQ_GUARD;
    if (rect == ari::Rect())
        return -1;
    const Centre c = centreOf(rect);
    for (int32_t i = 0; i < getNumMonitors(); ++i) {
        // A reset record's (0,0)-(0,0) holds no point, the origin included.
        if (!isUsableMonitorIndex(i))
            continue;
        const ari::Rect& area = monitors_[static_cast<size_t>(i)].monitorArea_;
        if (area.left_ <= c.x && c.x <= area.right_ && area.top_ <= c.y && c.y <= area.bottom_)
            return i;
    }
    ZQ::logMessage(getAppLogger(), trackerSite(__LINE__, __func__), ZQ::LogLevel::INFO,
                   "ZQ::Windowing::MonitorTracker::getMonitorIndexByRect: could not find monitor for supplied "
                   "Render::Rect: ({},{}):({},{}) [{}x{}]\n",
                   rect.left_, rect.top_, rect.right_, rect.bottom_, static_cast<int64_t>(rect.right_) - rect.left_,
                   static_cast<int64_t>(rect.bottom_) - rect.top_);
    return -1;
}

int32_t MonitorTracker::getClosestMonitorForRect(const ari::Rect& rect) const {
    ZQ_GUARD;
    const Centre c = centreOf(rect);
    int32_t closest = -1;
    // Centres lie within the 32-bit range, so each offset needs 33 bits and the squared distance up
    // to 65: it is computed in 128 bits, exactly, wherever the window was dragged.
    unsigned __int128 closestDistance = 0;
    for (int32_t i = 0; i < getNumMonitors(); ++i) {
        if (!isUsableMonitorIndex(i))
            continue;
        const Centre m = centreOf(monitors_[static_cast<size_t>(i)].monitorArea_);
        const auto dx = static_cast<__int128>(m.x - c.x);
        const auto dy = static_cast<__int128>(m.y - c.y);
        const auto distance = static_cast<unsigned __int128>(dx * dx + dy * dy);
        // The strict comparison keeps the lower index when two monitors are equally far.
        if (closest < 0 || distance < closestDistance) {
            closest = i;
            closestDistance = distance;
        }
    }
    return closest;
}

ari::Rect MonitorTracker::getCenteredRectOnMonitor(int32_t monitorIndex, int32_t width, int32_t height) const {
    ZQ_GUARD;
    // Half the free space goes on each side: 1280 wide on a work area from 0 to 1920 starts at
    // 320. A larger size gives a negative offset, so 2000 wide starts at -40 and overhangs both
    // edges evenly.
    const ari::Rect& work = getMonitorInfo(monitorIndex).workArea_;
    return rectAt(work.left_ + (int64_t{work.right_} - work.left_ - width) / 2,
                  work.top_ + (int64_t{work.bottom_} - work.top_ - height) / 2, width, height);
}

bool Win32MonitorTracker::updateMonitorInfo() {
    ZQ_GUARD;
    bool changed = false;
    for (ari::device::MonitorInfo& record : monitors_) {
        // The query is handed the record itself to update, so the old one is copied first to tell
        // a real change from a plain refresh. A failed query does not count as a change.
        const ari::device::MonitorInfo before = record;
        if (WinAPI::updateMonitorInfo(static_cast<WinAPI::HMONITOR>(record.handle_), record) && !(record == before))
            changed = true;
    }
    return changed;
}

int32_t Win32MonitorTracker::getMonitorIndexByWindowPos(void* nativeWindowHandle) {
    ZQ_GUARD;
    WinAPI::RECT windowRect;
    // No window (a null handle) has no bounds either.
    if (nativeWindowHandle == nullptr ||
        !WinAPI::getWindowRectScreenCoords(reinterpret_cast<WinAPI::HWND>(nativeWindowHandle), &windowRect)) {
        ZQ::logMessage(getAppLogger(), trackerSite(__LINE__, __func__), ZQ::LogLevel::INFO,
                       "ZQ::Windowing::Win32MonitorTracker::getMonitorIndexByWindowPos: could not get current window "
                       "bounds\n");
        return -1;
    }
    ari::Rect rect;
    rect.left_ = windowRect.left;
    rect.top_ = windowRect.top;
    rect.right_ = windowRect.right;
    rect.bottom_ = windowRect.bottom;
    return getMonitorIndexByRect(rect);
}

ari::Rect Win32MonitorTracker::getMaxWindowedClientArea(int32_t monitorIndex, WindowFlags windowFlags) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(containsAllFlags(windowFlags, WindowFlags::MAXIMIZED),
                   "containsAllFlags(windowFlags, WindowFlags::MAXIMIZED)");
    const ari::device::MonitorInfo& monitor = getMonitorInfo(monitorIndex);
    return WinAPI::getClientAreaFromWindowRectNoMenu(monitor.workArea_, windowFlags,
                                                     static_cast<WinAPI::HMONITOR>(monitor.handle_));
}

ari::Rect Win32MonitorTracker::getCenteredRectOnMonitorEx(WindowController& controller, int32_t monitorIndex,
                                                          int32_t width, int32_t height) {
    ZQ_GUARD;
    // A reset record stands for no monitor: the usable one closest to the window takes its place.
    const int32_t usable = detail::usableMonitorIndex(*this, monitorIndex, controller.getWindowClientArea());
    if (usable < 0)
        return controller.getWindowClientArea();
    ari::Rect borders;
    controller.getNonClientAreaBorderOffsets(borders, usable);
    const ari::Rect& work = getMonitorInfo(usable).workArea_;
    // Both borders come off the free space before it is halved: a work area from 0 to 1920,
    // borders of 8 each and a width of 1280 give (1920 - 8 - 8 - 1280) / 2 = 312.
    return rectAt(work.left_ + (int64_t{work.right_} - work.left_ - borders.right_ - borders.left_ - width) / 2,
                  work.top_ + (int64_t{work.bottom_} - work.top_ - borders.bottom_ - borders.top_ - height) / 2, width,
                  height);
}

} // namespace ZQ::Windowing
