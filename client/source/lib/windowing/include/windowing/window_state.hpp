// The window states: what a window state keeps about the monitor the user wants, and the base of
// the three states (windowed, borderless, exclusive fullscreen) that turn their parameters, the
// monitors and the window into the description the window is to have next.
#pragma once

#include <cstdint>
#include <optional>

#include "cstdrq/non_copyable.hpp"
#include "windowing/window_events.hpp"
#include "windowing/windowing_types.hpp"

namespace XJ {
class StringBuilder;
}

namespace ZQ::Windowing {

class Window;
class WindowController;

// A preferred monitor index; any negative index means no preference and is kept as -1.
class MonitorPreference {
public:
    MonitorPreference() = default;
    explicit MonitorPreference(int32_t monitorIndex) : monitorIndex_(monitorIndex < 0 ? -1 : monitorIndex) {}

    bool containsPreference() const { return monitorIndex_ >= 0; }
    // There must be a preference.
    int32_t getPreferredMonitorIndex() const;
    void clear() { monitorIndex_ = -1; }
    // Takes the other's index only when it has one.
    void assignFrom(const MonitorPreference& other);
    // A valid index of the controller's monitors: the preferred one (the last monitor when it has
    // gone away), else the usable monitor closest to the window's client area (the first when every
    // record was reset). None while the tracker holds no record (no renderer has found an output
    // yet): the window is then kept where it is.
    std::optional<int32_t> closestMonitorIndex(const WindowController& windowController) const;

    friend bool operator==(const MonitorPreference&, const MonitorPreference&) = default;

private:
    int32_t monitorIndex_ = -1;
};

class WindowState : public ZQ::NonCopyable {
public:
    WindowState() = default;
    virtual ~WindowState() = default;

    virtual WindowMode getWindowMode() const = 0;
    // The description the window is to have in this state with the current monitors.
    virtual WindowDesc calculateNextDesc(const WindowController& controller) = 0;
    // Appends the state's parameters; cut silently at the builder's capacity.
    virtual void describe(XJ::StringBuilder& builder, bool withModeName) const = 0;
    // Called on the current state while the controller switches to `nextState`.
    virtual void onLeave(WindowController& controller, WindowState& nextState);
    virtual void handleSizeMoveEvent(Window& window, const SizeMoveEventArgs& arguments);
    virtual void handleActivationEvent(Window& window, const WindowActivationEventArgs& arguments);
    virtual void handleWindowFlagsChangedEvent(Window& window, const WindowFlagsChangedEventArgs& arguments);
    virtual void handleUpdatedMonitorIndex(int32_t monitorIndex);
    virtual void onFrameStarted(WindowController& controller, bool modeChangeThisFrame);
    // An index of 0 or more becomes the preference; a negative one changes nothing.
    virtual void setPreferredMonitorIndex(WindowController& controller, int32_t index);
    // Clears the preference and returns it.
    virtual MonitorPreference clearPreferredMonitorIndex();
    virtual MonitorPreference& monitorPreference() = 0;
    virtual const MonitorPreference& monitorPreference() const = 0;

    // Moves, resizes and restyles the controller's window to the description.
    void applyWindowDesc(WindowController& controller, const WindowDesc& desc);
    MonitorPreference getMonitorPreference() const;
};

} // namespace ZQ::Windowing
