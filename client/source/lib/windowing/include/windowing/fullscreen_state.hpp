// The state of exclusive fullscreen, where the swap chain owns the display: the window lies on the
// monitor of the swap chain's output at the requested display size. Its focus machine gives the
// exclusive mode up when the window loses activation and takes it back when it returns; the
// activation events only record the wish, the change is made at the next frame start.
#pragma once

#include <cstdint>
#include <optional>

#include "windowing/window_state.hpp"

namespace ZQ::Windowing {

struct FullscreenParams {
    FullscreenParams() = default;
    // 0 x 0 means the whole monitor; any negative monitor index means no preference.
    FullscreenParams(int32_t width, int32_t height, int32_t monitorIndex);
    // The parameters of a display mode's unsigned size, without a monitor preference; none when a
    // side does not fit the window system's signed 32-bit sizes.
    static std::optional<FullscreenParams> ofModeSize(uint32_t width, uint32_t height);

    bool isValid() const { return width_ >= 0 && height_ >= 0; }

    int32_t width_ = 0;
    int32_t height_ = 0;
    MonitorPreference monitorPreference_;
};

class FullscreenState : public WindowState {
public:
    enum class FocusState : uint32_t {
        FOCUSED = 0,
        DEFOCUSING = 1,
        DEFOCUSED = 2,
        REFOCUSING = 3,
    };

    explicit FullscreenState(const FullscreenParams& params = FullscreenParams());

    // Takes the size; the preference only when the parameters hold one.
    void reset(const FullscreenParams& params);
    const FullscreenParams& getParams() const { return params_; }

    FocusState getFocusState() const { return focusState_; }
    bool isDefocusing() const { return focusState_ == FocusState::DEFOCUSING; }
    bool isFocusChangePending() const {
        return focusState_ == FocusState::DEFOCUSING || focusState_ == FocusState::REFOCUSING;
    }
    void changeFocusState(FocusState state) { focusState_ = state; }
    // "FOCUSED", "DEFOCUSING", ...; a value outside the enumeration is fatal.
    static const char* focusStateName(FocusState state);

    WindowMode getWindowMode() const override { return WindowMode::EXCLUSIVE_FULLSCREEN; }
    WindowDesc calculateNextDesc(const WindowController& controller) override;
    void describe(XJ::StringBuilder& builder, bool withModeName) const override;
    void onLeave(WindowController& controller, WindowState& nextState) override;
    void handleActivationEvent(Window& window, const WindowActivationEventArgs& arguments) override;
    void onFrameStarted(WindowController& controller, bool modeChangeThisFrame) override;
    MonitorPreference& monitorPreference() override { return params_.monitorPreference_; }
    const MonitorPreference& monitorPreference() const override { return params_.monitorPreference_; }

private:
    FocusState focusState_ = FocusState::FOCUSED;
    bool changingDeviceState_ = false;
    FullscreenParams params_;
};

} // namespace ZQ::Windowing
