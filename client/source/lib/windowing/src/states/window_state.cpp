#include "windowing/window_state.hpp"

#include <algorithm>

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/window.hpp"
#include "windowing/window_controller.hpp"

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

std::optional<int32_t> MonitorPreference::closestMonitorIndex(const WindowController& windowController) const {
    ZQ_GUARD;
    const MonitorTracker& monitorTracker = windowController.getMonitorTracker();
    if (monitorTracker.getNumMonitors() == 0)
        return std::nullopt;
    // A preference is named even while its record is reset, so the window goes back to it when the
    // monitor returns; every road that reads the record goes through the usable-monitor rule.
    if (containsPreference())
        return std::min(monitorIndex_, monitorTracker.getNumMonitors() - 1);
    // Without one, the usable monitor closest to the window; with every record reset the first is
    // named, and the roads that read it keep the window where it is.
    const int32_t monitorIndex = monitorTracker.getClosestMonitorForRect(windowController.getWindowClientArea());
    return monitorIndex >= 0 ? monitorIndex : 0;
}

void WindowState::onLeave(WindowController&, WindowState&) {}
void WindowState::handleSizeMoveEvent(Window&, const SizeMoveEventArgs&) {}
void WindowState::handleActivationEvent(Window&, const WindowActivationEventArgs&) {}
void WindowState::handleWindowFlagsChangedEvent(Window&, const WindowFlagsChangedEventArgs&) {}
void WindowState::handleUpdatedMonitorIndex(int32_t) {}
void WindowState::onFrameStarted(WindowController&, bool) {}

void WindowState::setPreferredMonitorIndex(WindowController&, int32_t index) {
    ZQ_GUARD;
    if (index >= 0)
        monitorPreference() = MonitorPreference(index);
}

MonitorPreference WindowState::clearPreferredMonitorIndex() {
    ZQ_GUARD;
    monitorPreference().clear();
    return monitorPreference();
}

void WindowState::applyWindowDesc(WindowController& controller, const WindowDesc& desc) {
    ZQ_GUARD;
    Window* window = controller.liveWindow();
    if (window == nullptr)
        return;
    ari::Rect clientArea = desc.clientArea_;
    window->applyWindowGeometry(clientArea, desc.windowFlags_, false);
    // A maximised windowed window comes back, when the user restores it, to the windowed mode's
    // own restored area, whatever placement another mode left behind.
    const ari::Rect& restored = controller.getWindowedState().getParams().clientArea_;
    if (desc.mode_ == WindowMode::WINDOWED && containsAllFlags(desc.windowFlags_, WindowFlags::MAXIMIZED) &&
        !(restored == ari::EMPTY_RECT))
        controller.setNextWindowRestoredClientArea(restored);
}

MonitorPreference WindowState::getMonitorPreference() const {
    ZQ_GUARD;
    return monitorPreference();
}

} // namespace ZQ::Windowing
