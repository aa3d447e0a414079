// The state of a framed window: its restored client area, whether it is maximised or minimised and
// its preferred monitor.
#pragma once

#include <cstdint>

#include "ari/types.hpp"
#include "windowing/window_state.hpp"

namespace ZQ::Windowing {

struct WindowedParams {
    WindowedParams() = default;
    // Any negative monitor index means no preference.
    WindowedParams(const ari::Rect& clientArea, bool maximized, bool minimized, int32_t monitorIndex);
    explicit WindowedParams(const WindowDesc& desc);

    // The empty client area (no size chosen yet), or one of no negative size.
    bool isValid() const;

    ari::Rect clientArea_;
    MonitorPreference monitorPreference_;
    bool maximized_ = false;
    bool minimized_ = false;
};

class WindowedState : public WindowState {
public:
    explicit WindowedState(const WindowedParams& params = WindowedParams());

    // Takes area and flags; the preference only when the parameters hold one.
    void reset(const WindowedParams& params);
    const WindowedParams& getParams() const { return params_; }

    WindowMode getWindowMode() const override { return WindowMode::WINDOWED; }
    WindowDesc calculateNextDesc(const WindowController& controller) override;
    void describe(XJ::StringBuilder& builder, bool withModeName) const override;
    void handleSizeMoveEvent(Window& window, const SizeMoveEventArgs& arguments) override;
    void handleWindowFlagsChangedEvent(Window& window, const WindowFlagsChangedEventArgs& arguments) override;
    // Unlike setPreferredMonitorIndex, a negative index clears the preference.
    void handleUpdatedMonitorIndex(int32_t monitorIndex) override;
    MonitorPreference& monitorPreference() override { return params_.monitorPreference_; }
    const MonitorPreference& monitorPreference() const override { return params_.monitorPreference_; }

    // The rectangle when its centre is on a monitor, else its constrained size centred on the
    // closest monitor.
    static ari::Rect adjustClientAreaForOutOfBoundsArea(const WindowController& controller, const ari::Rect& rect);
    // As above, then centred on the given monitor (clamped to the valid indices) unless the
    // result is already closest to it. There must be monitors.
    static ari::Rect recalculatePositionFromMonitorIndex(const WindowController& controller, const ari::Rect& rect,
                                                         int32_t monitorIndex);

private:
    WindowedParams params_;
};

} // namespace ZQ::Windowing
