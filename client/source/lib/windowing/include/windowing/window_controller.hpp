// The window controller: it couples one window, one swap-chain interface and its own monitor
// tracker, owns the three window states and the transition between them, and runs a mode change
// as the swap chain resets its device for it (the transition starts, the current state switches,
// the window's constraints are pinned to the target and its geometry applied; after the reset the
// constraints come back and the transition ends). The platform operations are its virtual slots,
// implemented for Win32 by the Win32 window controller.
#pragma once

#include <cstdint>
#include <memory>

#include "ari/types.hpp"
#include "cstdrq/event.hpp"
#include "cstdrq/non_copyable.hpp"
#include "windowing/borderless_state.hpp"
#include "windowing/fullscreen_state.hpp"
#include "windowing/monitor_tracker.hpp"
#include "windowing/swapchain_interface.hpp"
#include "windowing/window.hpp"
#include "windowing/window_state_transition.hpp"
#include "windowing/windowed_state.hpp"

namespace ZQ::Windowing {

struct SwapChainInterfaceAttachedEventArgs {};

class WindowController : public ZQ::NonCopyable {
public:
    // Controls `window` with the given tracker (which must exist), starting windowed.
    WindowController(Window& window, std::unique_ptr<MonitorTracker> monitorTracker);
    // Leaves the swap-chain interface's events, so an interface that outlives the controller
    // never calls into it.
    virtual ~WindowController();

    virtual ari::Rect nativeGetClientArea() = 0;
    virtual ari::Rect nativeGetScreenRelativeClientArea() = 0;
    // A negative monitor index means the windowed state's monitor.
    virtual void getNonClientAreaBorderOffsets(ari::Rect& out, int32_t monitorIndex) = 0;
    virtual bool resetDesktopResolution() = 0;
    virtual void transitionToRestoredWindowedStateAndResize(int32_t width, int32_t height) = 0;
    virtual bool isForegroundWindow() = 0;
    virtual void setKeyboardFocus() = 0;
    virtual void setForegroundWindow() = 0;
    virtual void checkAndRestoreMouseCursor() = 0;
    virtual uint32_t getWindowContextBitsPerPixel() = 0;
    virtual uint32_t getDesktopContextBitsPerPixel() = 0;
    virtual bool setNextWindowRestoredClientArea(const ari::Rect& clientArea) = 0;

    // Couples the interface (which has no controller or this one) and follows its events.
    void attachSwapChainInterface(SwapChainInterface& extSwapChainInterface);

    WindowMode getCurrentWindowMode() const;
    bool isWindowed() const { return getCurrentWindowMode() == WindowMode::WINDOWED; }
    bool isBorderless() const { return getCurrentWindowMode() == WindowMode::BORDERLESS; }
    bool isExclusiveFullscreen() const { return getCurrentWindowMode() == WindowMode::EXCLUSIVE_FULLSCREEN; }
    bool isCurrentlyTransitioningWindowMode() const { return stateTransition_.isInProgress(); }
    const WindowStateTransition& getStateTransition() const { return stateTransition_; }

    void setWindowedParams(const WindowedParams& params);
    void setFullscreenParams(const FullscreenParams& params);
    void setBorderlessParams(const BorderlessParams& params);

    // The state of a mode; any other value is fatal.
    const WindowState& getWindowState(WindowMode windowMode) const;
    WindowState& windowState(WindowMode windowMode);
    const WindowState& getCurrentState() const;
    WindowState& currentState();
    WindowedState& getWindowedState() { return windowedState_; }
    const WindowedState& getWindowedState() const { return windowedState_; }
    BorderlessState& getBorderlessState() { return borderlessState_; }
    const BorderlessState& getBorderlessState() const { return borderlessState_; }
    FullscreenState& getFullscreenState() { return fullscreenState_; }
    const FullscreenState& getFullscreenState() const { return fullscreenState_; }

    Window& getWindow();
    const Window& getWindow() const;
    SwapChainInterface& swapChainInterface();
    const SwapChainInterface& swapChainInterface() const;
    MonitorTracker& getMonitorTracker() const;
    bool hasSwapChainInterface() const { return pSwapChainInterface_ != nullptr; }
    bool hasWindow() const { return pWindow_ != nullptr; }
    DPIInfo getDPIInfo() const { return dpiInfo_; }

    bool needsDesktopResolutionReset() const { return needsDesktopResolutionReset_; }
    void setNeedsDesktopResolutionReset(bool needsReset) { needsDesktopResolutionReset_ = needsReset; }

    Event<SwapChainInterface, SwapChainInterfaceAttachedEventArgs> SwapChainInterfaceAttached;
    Event<SwapChainInterface, CompletedHighLevelResetEventArgs> CompletedModeChangeOrReset;

protected:
    void handleSwapChainObjectDestructionEvent(SwapChainInterface& sender,
                                               const SwapChainObjectDestructionEventArgs& eventArgs);
    void handlePresentCompletedEvent(SwapChainInterface& sender, const PresentCompletedEventArgs& eventArgs);
    void handleBeforeDeviceModeChangeEvent(SwapChainInterface& sender,
                                           const BeforeDeviceModeChangeEventArgs& eventArgs);
    void handleBeforeDeviceResetEvent(SwapChainInterface& sender, const BeforeDeviceResetEventArgs& eventArgs);
    void handleAfterDeviceResetEvent(SwapChainInterface& sender, const AfterDeviceResetEventArgs& eventArgs);
    void handleCompletedModeChangeOrResetEvent(SwapChainInterface& sender,
                                               const CompletedHighLevelResetEventArgs& eventArgs);

    // Minimum and maximum size pinned to the area, its top-left the smallest allowed.
    void lockWindowConstraintsTo(const ari::Rect& clientArea);
    void subscribeToSwapChainInterface(bool subscribe);
    void checkSwapChainSender(const SwapChainInterface* sender) const;

    Window* pWindow_ = nullptr;
    SwapChainInterface* pSwapChainInterface_ = nullptr;
    DPIInfo dpiInfo_;
    bool isWindowReady_ = true;
    bool isSessionLocked_ = false;
    std::unique_ptr<MonitorTracker> pMonitorTracker_;
    bool isPresentSettled_ = false;
    WindowedState windowedState_;
    BorderlessState borderlessState_;
    FullscreenState fullscreenState_;
    WindowState* pCurrentState_ = &windowedState_;
    WindowStateTransition stateTransition_;
    WindowConstraints savedWindowConstraints_;
    ari::Rect lastModeChangeClientArea_;
    bool needsDesktopResolutionReset_ = false;
    WindowMode userPreferredFullscreenToggleMode_ = WindowMode::BORDERLESS;
};

} // namespace ZQ::Windowing
