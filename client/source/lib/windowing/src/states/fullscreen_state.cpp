/*
 * Describes an exclusive fullscreen window and carries it through loss and return of focus.
 * Activation events only record a pending change in focusState_; onFrameStarted carries it out on
 * a frame with a live window and no mode change, asking the swap chain to switch when it can and
 * minimising the window on the way out. changingDeviceState_ is set during that switch so that
 * activation events arriving meanwhile are ignored. Size and monitor come from the parameters,
 * with fallbacks when no device runs or no monitor is usable.
 */
#include "windowing/fullscreen_state.hpp"

#include "usable_monitor.hpp"

#include <limits>

#include "ari/enum_lookup.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/window_controller.hpp"
#include "xj/logger.hpp"
#include "xj/string_builder.hpp"

namespace ZQ::Windowing {

namespace {

using FocusState = FullscreenState::FocusState;

constexpr ari::EnumLookup::Entry<FocusState> s_focusStateNames[] = {
    {FocusState::FOCUSED, "FOCUSED"},
    {FocusState::DEFOCUSING, "DEFOCUSING"},
    {FocusState::DEFOCUSED, "DEFOCUSED"},
    {FocusState::REFOCUSING, "REFOCUSING"},
};

// Checked once at start-up; nothing reads the result.
[[maybe_unused]] const bool s_focusStateNamesChecked =
    ari::EnumLookup::checkMappingArrayNumEntries(s_focusStateNames, 4);

} // namespace

FullscreenParams::FullscreenParams(int32_t width, int32_t height, int32_t monitorIndex)
    : width_(width), height_(height), monitorPreference_(monitorIndex) {
    ZQ_GUARD;
    RQ_ASSERT(isValid());
}

// No display mode has a side of 0 (which the parameters would read as the whole monitor).
std::optional<FullscreenParams> FullscreenParams::ofModeSize(uint32_t width, uint32_t height) {
    // The parameters hold signed sizes, so anything above 2147483647 is refused before the cast
    // could turn it negative.
    constexpr uint32_t largest = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (width == 0 || height == 0 || width > largest || height > largest)
        return std::nullopt;
    return FullscreenParams(static_cast<int32_t>(width), static_cast<int32_t>(height), -1);
}

FullscreenState::FullscreenState(const FullscreenParams& params) {
    ZQ_GUARD;
    reset(params);
}

// Replaces only the parameters; focusState_ is left alone, so a pending focus change survives.
void FullscreenState::reset(const FullscreenParams& params) {
    ZQ_GUARD;
    RQ_ASSERT(params.isValid());
    params_.width_ = params.width_;
    params_.height_ = params.height_;
    params_.monitorPreference_.assignFrom(params.monitorPreference_);
}

const char* FullscreenState::focusStateName(FocusState state) {
    ZQ_GUARD;
    return ari::EnumLookup::get(s_focusStateNames, state).value_;
}

WindowDesc FullscreenState::calculateNextDesc(const WindowController& controller) {
    ZQ_GUARD;
    RQ_ASSERT(params_.isValid());
    WindowDesc desc;
    desc.clientArea_ = ari::EMPTY_RECT;
    desc.mode_ = WindowMode::EXCLUSIVE_FULLSCREEN;
    desc.windowFlags_ = WindowFlags::BORDERLESS | WindowFlags::FIXED_SIZE;
    desc.monitorIndex_ = params_.monitorPreference_.closestMonitorIndex(controller).value_or(WindowDesc::NO_MONITOR);
    // The device's output's record (the preference's while no device runs, also once the renderer has
    // gone), or the usable one closest to the window when it was reset; with none, the window's own
    // area stands for the monitor.
    const bool onDevice = controller.hasSwapChainInterface() && controller.swapChainInterface().isDeviceInitialized();
    const int32_t monitorIndex = detail::usableMonitorIndex(
        controller, onDevice ? controller.swapChainInterface().getSelectedAdapterOutput() : desc.monitorIndex_);
    desc.clientArea_ = monitorIndex >= 0 ? controller.getMonitorTracker().getMonitorInfo(monitorIndex).monitorArea_
                                         : controller.getWindowClientArea();
    // A size of 0x0 leaves the area chosen above as it is.
    if (params_.width_ != 0 || params_.height_ != 0)
        setDimensions(desc.clientArea_, params_.width_, params_.height_);
    return desc;
}

// A window that is active but minimised counts as not activated. A pending change can be turned
// round before a frame carries it out: a deactivation during REFOCUSING makes it DEFOCUSING, and
// an activation during DEFOCUSING makes it REFOCUSING.
void FullscreenState::handleActivationEvent(Window&, const WindowActivationEventArgs& arguments) {
    ZQ_GUARD;
    if (changingDeviceState_)
        return;
    const bool activated = arguments.isActive && !arguments.isMinimized;
    if (activated && focusState_ != FocusState::FOCUSED)
        focusState_ = FocusState::REFOCUSING;
    else if (!activated && focusState_ != FocusState::DEFOCUSED)
        focusState_ = FocusState::DEFOCUSING;
}

void FullscreenState::onFrameStarted(WindowController& controller, bool modeChangeThisFrame) {
    ZQ_GUARD;
    // Without its native window there is nothing to minimise or to take the display for: the
    // pending focus change waits for a window made again.
    Window* window = controller.liveWindow();
    if (window == nullptr || !isFocusChangePending() || modeChangeThisFrame || changingDeviceState_)
        return;
    const FocusState pending = focusState_;
    const bool refocusing = pending == FocusState::REFOCUSING;
    // The window is restored before the swap chain is asked to switch; on the way out it is
    // minimised only after the switch.
    if (refocusing)
        window->unminimize();
    SwapChainInterface& swapChain = controller.swapChainInterface();
    if (swapChain.canChangeExclusiveFullscreenDeviceState()) {
        changingDeviceState_ = true;
        if (!swapChain.changeExclusiveFullscreenDeviceState(refocusing)) {
            ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                           "ZQ::Windowing::FullscreenState::onFrameStarted: failed to perform exclusive fullscreen "
                           "refocus... defocusing!\n");
            // changingDeviceState_ stays set through minimize, so activation events raised inside
            // it do not disturb the state. Ending in DEFOCUSED leaves nothing pending, so the
            // switch is not retried every frame; the next activation asks for REFOCUSING again.
            focusState_ = FocusState::DEFOCUSING;
            window->minimize();
            controller.setNeedsDesktopResolutionReset(true);
            focusState_ = FocusState::DEFOCUSED;
            changingDeviceState_ = false;
            return;
        }
        changingDeviceState_ = false;
    }
    // changingDeviceState_ is false by now, so a deactivation raised inside minimize can set
    // DEFOCUSING again; the last assignment still settles the state as DEFOCUSED.
    if (focusState_ == FocusState::DEFOCUSING) {
        window->minimize();
        controller.setNeedsDesktopResolutionReset(true);
    }
    focusState_ = refocusing ? FocusState::FOCUSED : FocusState::DEFOCUSED;
}

void FullscreenState::onLeave(WindowController& controller, WindowState& nextState) {
    ZQ_GUARD;
    // A move to another exclusive fullscreen state keeps the focus state and asks for no desktop
    // reset. For any other mode focusState_ returns to FOCUSED, which drops a change still pending
    // so that it is not carried out on a later entry.
    if (nextState.getWindowMode() == WindowMode::EXCLUSIVE_FULLSCREEN)
        return;
    focusState_ = FocusState::FOCUSED;
    controller.setNeedsDesktopResolutionReset(true);
}

// Shows the size as requested, so 0x0 stands for the whole monitor, not for an empty window.
void FullscreenState::describe(XJ::StringBuilder& builder, bool withModeName) const {
    ZQ_GUARD;
    if (withModeName)
        builder.append(getWindowModeName(getWindowMode()));
    builder.appendf("[%s] ", focusStateName(focusState_));
    if (params_.monitorPreference_.containsPreference())
        builder.appendf("monitor[%d] ", params_.monitorPreference_.getPreferredMonitorIndex());
    builder.appendf("[%dx%d]", params_.width_, params_.height_);
}

} // namespace ZQ::Windowing
