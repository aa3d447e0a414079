// The state of a window without frame or caption that the user cannot resize: it covers the whole
// monitor, a fixed size centred on it, a client area given by the caller or the monitor's work
// area. Also the behaviour names and the makers of borderless parameters.
#pragma once

#include <cstdint>

#include "ari/types.hpp"
#include "windowing/window_state.hpp"

namespace ZQ::Windowing {

enum class BorderlessBehaviour : uint32_t {
    FULLSCREEN = 0,
    WINDOWED_FIXED_SIZE = 1,
    WINDOWED_UNCONSTRAINED = 2,
    WORKAREA_MAXIMIZED = 3,
};

// "FULLSCREEN", "WINDOWED_FIXED_SIZE", ...; a value outside the enumeration is fatal.
const char* getBorderlessBehaviourName(BorderlessBehaviour behaviour);
// The behaviour whose name is exactly the text (case-sensitive), else the default.
BorderlessBehaviour getBorderlessBehaviourByName(const char* name, BorderlessBehaviour defaultBehaviour);

struct BorderlessParams {
    BorderlessParams() = default;
    // Any negative monitor index means no preference.
    BorderlessParams(BorderlessBehaviour behaviour, const ari::Rect& clientArea, int32_t monitorIndex);

    // A positive size for the two windowed behaviours, the empty area for WORKAREA_MAXIMIZED.
    bool isValid() const;

    BorderlessBehaviour behaviour_ = BorderlessBehaviour::FULLSCREEN;
    ari::Rect clientArea_;
    MonitorPreference monitorPreference_;
};

BorderlessParams borderlessFullscreenParams(int32_t monitorIndex);
BorderlessParams borderlessFixedSizeParams(int32_t width, int32_t height, int32_t monitorIndex);
BorderlessParams borderlessUnconstrainedParams(const ari::Rect& clientArea);
BorderlessParams borderlessWorkAreaMaximizedParams(int32_t monitorIndex);
// The parameters for a behaviour given with a position and size, as a user types them: a zero
// width or height makes every behaviour but WORKAREA_MAXIMIZED the whole monitor.
BorderlessParams borderlessParamsForBehaviour(BorderlessBehaviour behaviour, int32_t x, int32_t y, int32_t width,
                                              int32_t height);

class BorderlessState : public WindowState {
public:
    explicit BorderlessState(const BorderlessParams& params = BorderlessParams());

    // Takes behaviour and area; the preference only when the parameters hold one.
    void reset(const BorderlessParams& params);
    const BorderlessParams& getParams() const { return params_; }

    WindowMode getWindowMode() const override { return WindowMode::BORDERLESS; }
    WindowDesc calculateNextDesc(const WindowController& controller) override;
    void describe(XJ::StringBuilder& builder, bool withModeName) const override;
    MonitorPreference& monitorPreference() override { return params_.monitorPreference_; }
    const MonitorPreference& monitorPreference() const override { return params_.monitorPreference_; }

    // The fixed size, cut to the monitor, centred in the work area when it fits there and on the
    // whole monitor otherwise; true when the work area was used.
    bool calculateFixedResClientAreaForCurrentWorkArea(const WindowController& controller, ari::Rect& clientArea) const;

private:
    BorderlessParams params_;
};

} // namespace ZQ::Windowing
