/*
 * Keeps the windowed mode's client area, flags and preferred monitor, and turns them into the
 * window description to apply next. calculateNextDesc picks a usable monitor, then an area, and
 * finally has a rectangle that lies on no monitor brought back onto one. The event handlers write
 * what the window reports into the same params_, so the next calculation starts from the last
 * restored area, the current flags and the latest monitor.
 */
#include "windowing/windowed_state.hpp"

#include <algorithm>

#include "cstdrq/flags.hpp"
#include "usable_monitor.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/window.hpp"
#include "windowing/window_controller.hpp"
#include "windowing/windowing_debugging.hpp"
#include "xj/string_builder.hpp"

namespace ZQ::Windowing {

WindowedParams::WindowedParams(const ari::Rect& clientArea, bool maximized, bool minimized, int32_t monitorIndex)
    : clientArea_(clientArea), monitorPreference_(monitorIndex), maximized_(maximized), minimized_(minimized) {
    ZQ_GUARD;
    RQ_ASSERT(isValid());
}

WindowedParams::WindowedParams(const WindowDesc& desc)
    : clientArea_(desc.clientArea_), monitorPreference_(desc.monitorIndex_),
      maximized_(containsAllFlags(desc.windowFlags_, WindowFlags::MAXIMIZED)),
      minimized_(containsAllFlags(desc.windowFlags_, WindowFlags::MINIMIZED)) {
    ZQ_GUARD;
    RQ_ASSERT(isValid());
}

// EMPTY_RECT stands for an area not chosen yet. A zero width or height also passes; only negative
// sizes fail.
bool WindowedParams::isValid() const {
    return clientArea_ == ari::EMPTY_RECT || (clientArea_.getWidth() >= 0 && clientArea_.getHeight() >= 0);
}

WindowedState::WindowedState(const WindowedParams& params) {
    ZQ_GUARD;
    reset(params);
}

void WindowedState::reset(const WindowedParams& params) {
    ZQ_GUARD;
    RQ_ASSERT(params.isValid());
    params_.clientArea_ = params.clientArea_;
    params_.maximized_ = params.maximized_;
    params_.minimized_ = params.minimized_;
    // assignFrom copies only an existing preference, so a reset with parameters that name no
    // monitor keeps the earlier one, while the area and flags above are overwritten.
    params_.monitorPreference_.assignFrom(params.monitorPreference_);
}

WindowDesc WindowedState::calculateNextDesc(const WindowController& controller) {
    ZQ_GUARD;
    WindowDesc desc;
    desc.clientArea_ = ari::EMPTY_RECT;
    desc.mode_ = WindowMode::WINDOWED;
    desc.windowFlags_ = static_cast<WindowFlags>(0);
    desc.monitorIndex_ = params_.monitorPreference_.closestMonitorIndex(controller).value_or(WindowDesc::NO_MONITOR);

    // A preferred monitor whose record was reset stands for no monitor: the window goes onto the
    // usable monitor closest to it instead, and stays where it is when there is none (also when no
    // record is tracked at all).
    const int32_t target = detail::usableMonitorIndex(controller, desc.monitorIndex_);
    ari::Rect area = params_.clientArea_;
    if (params_.minimized_)
        desc.windowFlags_ = WindowFlags::MINIMIZED;
    if (params_.maximized_) {
        // Added to the flags instead of assigned, so a window that is both minimised and maximised
        // keeps both.
        desc.windowFlags_ = desc.windowFlags_ | WindowFlags::MAXIMIZED;
        // With no usable monitor there is no maximised area to ask for, and the remembered area
        // stays in use.
        if (target >= 0)
            area = controller.getMonitorTracker().getMaxWindowedClientArea(target, desc.windowFlags_);
    }
    if (area == ari::EMPTY_RECT) {
        // No size chosen yet: the smallest area the constraints allow.
        ari::Rect constrained;
        area = controller.getWindowConstraints().applyConstraints(constrained, ari::EMPTY_RECT);
    }
    // The stored position survives only when a monitor is preferred and the stored area already
    // lies closest to it. With preference 1 and an area closest to monitor 0, the window is
    // centred on monitor 1 at its current size. When record 1 is reset, the closest usable index
    // cannot be 1, so the window is centred on the substitute target while desc.monitorIndex_
    // still names 1.
    const bool moveOntoMonitor =
        !params_.monitorPreference_.containsPreference() ||
        controller.getMonitorTracker().getClosestMonitorForRect(params_.clientArea_) != desc.monitorIndex_;
    if (moveOntoMonitor && target >= 0)
        area = controller.getMonitorTracker().getCenteredRectOnMonitor(target, area.getWidth(), area.getHeight());
    desc.clientArea_ = adjustClientAreaForOutOfBoundsArea(controller, area);
    return desc;
}

ari::Rect WindowedState::adjustClientAreaForOutOfBoundsArea(const WindowController& controller, const ari::Rect& rect) {
    ZQ_GUARD;
    const MonitorTracker& tracker = controller.getMonitorTracker();
    // A rectangle the tracker places on a monitor is returned untouched; the constraints are
    // applied only to one that has to be moved.
    if (tracker.getMonitorIndexByRect(rect) >= 0)
        return rect;
    const int32_t monitorIndex = detail::usableMonitorIndex(tracker, tracker.getClosestMonitorForRect(rect), rect);
    if (monitorIndex < 0)
        return rect;
    ari::Rect size;
    // The result is read from the first argument. Only its size matters, since centring replaces
    // the position.
    controller.getWindowConstraints().applyConstraints(size, rect);
    return tracker.getCenteredRectOnMonitor(monitorIndex, size.getWidth(), size.getHeight());
}

ari::Rect WindowedState::recalculatePositionFromMonitorIndex(const WindowController& controller, const ari::Rect& rect,
                                                             int32_t monitorIndex) {
    ZQ_GUARD;
    const MonitorTracker& tracker = controller.getMonitorTracker();
    const int32_t numMonitors = tracker.getNumMonitors();
    const ari::Rect adjusted = adjustClientAreaForOutOfBoundsArea(controller, rect);
    // Without a tracked monitor the rectangle stays where it is.
    if (numMonitors == 0 || tracker.getClosestMonitorForRect(adjusted) == monitorIndex)
        return adjusted;
    // The early return guarantees at least one monitor here, which std::clamp needs: its upper
    // bound must not fall below 0. With two monitors, index 5 becomes 1 and -1 becomes 0, before a
    // reset record is swapped for a usable one.
    const int32_t clamped = detail::usableMonitorIndex(tracker, std::clamp(monitorIndex, 0, numMonitors - 1), adjusted);
    if (clamped < 0)
        return adjusted;
    return tracker.getCenteredRectOnMonitor(clamped, adjusted.getWidth(), adjusted.getHeight());
}

void WindowedState::describe(XJ::StringBuilder& builder, bool withModeName) const {
    ZQ_GUARD;
    if (withModeName) {
        builder.append(getWindowModeName(getWindowMode()));
        builder.append(' ');
    }
    if (params_.maximized_)
        builder.append("[MAXIMIZED] ");
    if (params_.minimized_)
        builder.append("[MINIMIZED] ");
    if (!params_.maximized_ && !params_.minimized_)
        builder.append("[RESTORED] ");
    // The check must come first, because getPreferredMonitorIndex asserts that a preference
    // exists.
    if (params_.monitorPreference_.containsPreference())
        builder.appendf("monitor[%d] ", params_.monitorPreference_.getPreferredMonitorIndex());
    WindowingDebugging::formatRect(builder, params_.clientArea_);
}

void WindowedState::handleSizeMoveEvent(Window& window, const SizeMoveEventArgs& arguments) {
    ZQ_GUARD;
    // Sizes reported during a drag, or while the window is not restored, are ignored; storing them
    // would overwrite the area the window is to return to.
    if (arguments.isSizeMoveFinished && window.isRestored())
        params_.clientArea_ = arguments.newClientArea;
}

// Only the flags change here. clientArea_ keeps the restored area, which applyWindowDesc hands to
// the controller for a maximised window.
void WindowedState::handleWindowFlagsChangedEvent(Window&, const WindowFlagsChangedEventArgs& arguments) {
    ZQ_GUARD;
    params_.maximized_ = containsAllFlags(arguments.newFlags, WindowFlags::MAXIMIZED);
    params_.minimized_ = containsAllFlags(arguments.newFlags, WindowFlags::MINIMIZED);
}

void WindowedState::handleUpdatedMonitorIndex(int32_t monitorIndex) {
    ZQ_GUARD;
    params_.monitorPreference_ = MonitorPreference(monitorIndex);
}

} // namespace ZQ::Windowing
