// The window controller: it couples one window, one swap-chain interface and its own monitor
// tracker, owns the three window states and the transition between them, and decides when a
// requested change of window mode, display mode or device reset is handed to the swap chain at
// once and when it waits for the next frame start. A mode change runs as the swap chain resets its
// device for it: the transition starts, the current state switches, the window's constraints are
// pinned to the target and its geometry applied; after the reset the constraints come back and the
// transition ends. The platform operations are its virtual slots, implemented for Win32 by the
// Win32 window controller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "ari/types.hpp"
#include "cstdrq/event.hpp"
#include "cstdrq/non_copyable.hpp"
#include "windowing/borderless_state.hpp"
#include "windowing/fullscreen_state.hpp"
#include "windowing/monitor_info.hpp"
#include "windowing/monitor_tracker.hpp"
#include "windowing/swapchain_interface.hpp"
#include "windowing/window.hpp"
#include "windowing/window_controller_events.hpp"
#include "windowing/window_state_transition.hpp"
#include "windowing/windowed_state.hpp"

namespace ZQ::Windowing {

class WindowController : public ZQ::NonCopyable {
public:
    // What every constructor of a controller takes first: the window it is made for. Only `make`
    // makes one, so every controller is made by `make`: `new Win32WindowController(window)`,
    // `std::make_unique<Win32WindowController>(window)` and a Making of one's own do not compile.
    class Making {
    public:
        Making(const Making&) = delete;
        Making& operator=(const Making&) = delete;

    private:
        friend class WindowController;
        // A window that announces its end takes no new controller (fatal): its derived part is
        // gone and its list of controllers is being emptied.
        explicit Making(Window& window);
        Window& window_;
    };

    // Makes a controller of `window` (`Controller`'s constructor takes the Making, then `args`),
    // starting windowed; once it is whole it follows the window's events and joins the window's
    // controllers, so no window event reaches a controller whose own part is still being made.
    template <class Controller, class... Args>
    static std::unique_ptr<Controller> make(Window& window, Args&&... args) {
        static_assert(std::is_base_of_v<WindowController, Controller>);
        const Making making(window);
        std::unique_ptr<Controller> controller(new Controller(making, std::forward<Args>(args)...));
        static_cast<WindowController&>(*controller).joinWindow(making);
        return controller;
    }

    // A monitor tracker for the window's platform.
    explicit WindowController(const Making& making);
    // The given tracker (which must exist).
    WindowController(const Making& making, std::unique_ptr<MonitorTracker> monitorTracker);
    // Leaves the window's and the swap-chain interface's events, so neither calls into a
    // destroyed controller.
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

    // Sets the three states' parameters and places the window at the windowed description.
    void initialize(const WindowedParams& windowedParams, const FullscreenParams& fullscreenParams,
                    const BorderlessParams& borderlessParams);
    // Couples the interface (which has no controller) and follows its events. The tracked monitors
    // stay until the interface's renderer replaces them with its complete list of outputs.
    void attachSwapChainInterface(SwapChainInterface& extSwapChainInterface);

    // Each hands the request to the swap chain at once and returns its result when the swap chain
    // can change now, the window is ready, the session unlocked and FORCE_DELAY_NEXT_FRAME not
    // given, dropping the scheduled request it supersedes; otherwise it becomes the one scheduled
    // request (replacing an earlier one) and true is returned. A mode request is the user's and
    // always supersedes what waits. A reset asks for no mode (the system's display, work-area and
    // device-loss resets, a setting that needs the device made again): while a mode change is
    // scheduled it is absorbed into that change (true), which resets the device itself. A request
    // at once that fails leaves a scheduled reset in place, unless the swap chain scheduled another
    // meanwhile (a lost device). A scheduled request that then fails is logged as an ERROR.
    // Without a coupled swap chain (or without the native window) each is refused: false, and
    // nothing scheduled.
    bool applyWindowMode(WindowMode windowMode, ModeChangeFlags flags);
    bool applyExclusiveFullscreenMode(const DisplayMode& displayMode, ModeChangeFlags flags);
    bool applyExclusiveFullscreenMode(ModeChangeFlags flags);
    bool resetDevice(ModeChangeFlags flags);

    WindowMode getCurrentWindowMode() const;
    bool isWindowed() const { return getCurrentWindowMode() == WindowMode::WINDOWED; }
    bool isBorderless() const { return getCurrentWindowMode() == WindowMode::BORDERLESS; }
    bool isExclusiveFullscreen() const { return getCurrentWindowMode() == WindowMode::EXCLUSIVE_FULLSCREEN; }
    static bool isWindowedBehaviour(WindowMode windowMode, BorderlessBehaviour borderlessBehaviour);
    WindowMode getToggledWindowMode() const;
    WindowMode getUserPreferredFullscreenToggleMode() const;
    void setUserPreferredFullscreenToggleMode(WindowMode windowMode);
    // In exclusive fullscreen, the fullscreen state's description (as calculateNextClientArea).
    ari::Rect getCurrentClientArea();
    ari::Rect calculateNextClientArea(WindowMode windowMode);
    // The mode's monitor (MonitorPreference::closestMonitorIndex); none while no monitor is tracked.
    std::optional<int32_t> getMonitorIndex(WindowMode windowMode) const;
    // Sets the mode's preferred monitor (not applied to the window); always true.
    bool setMonitorIndex(WindowMode windowMode, uint32_t index);
    // The current state follows the monitor that holds the window.
    void updateMonitorIndex();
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

    // The gate of every entry point that acts on the window, and the only way to the window from
    // outside the controller: the window while its native window exists, else null (never made,
    // destroyed, or the window object announced its going while this controller lives on). Through
    // it frames do nothing, requests return false and the platform slots answer without the window.
    Window* liveWindow();
    const Window* liveWindow() const;
    // What the window states and the monitor lookups read of the window: its tracked client area
    // and constraints, or the empty area and no constraints once the window object has gone.
    ari::Rect getWindowClientArea() const;
    WindowConstraints getWindowConstraints() const;
    SwapChainInterface& swapChainInterface();
    const SwapChainInterface& swapChainInterface() const;
    MonitorTracker& getMonitorTracker() const;
    bool hasSwapChainInterface() const { return pSwapChainInterface_ != nullptr; }
    // Whether the window object is held and whole (not deleted, not announcing its going).
    bool hasWindow() const { return wholeWindow() != nullptr; }
    // Whether `window` is the window object this controller controls (whether or not its native
    // window exists).
    bool controls(const Window& window) const { return pWindow_ == &window; }
    DPIInfo getDPIInfo() const { return dpiInfo_; }
    bool isModeChangePending() const { return isModeChangePending_; }
    bool isSessionLocked() const { return isSessionLocked_; }
    bool isWindowReady() const { return isWindowReady_; }

    bool needsDesktopResolutionReset() const { return needsDesktopResolutionReset_; }
    void setNeedsDesktopResolutionReset(bool needsReset) { needsDesktopResolutionReset_ = needsReset; }

    Event<SwapChainInterface, SwapChainInterfaceAttachedEventArgs> SwapChainInterfaceAttached;
    Event<WindowController, MonitorIndexChangedEventArgs> MonitorIndexChanged;
    Event<SwapChainInterface, CompletedHighLevelResetEventArgs> CompletedModeChangeOrReset;
    Event<WindowController, SizeMoveExtendedEventArgs> SizeMoveExtended;
    Event<WindowController, FullscreenFrameCompletedEventArgs> FullscreenFrameCompleted;
    // The window's display changes, passed on once the controller has followed them (monitors
    // refreshed, a reset scheduled, the swap chain's display modes updated), for as long as the
    // controller lives, whichever window object it controls at the time.
    Event<WindowController, DisplayChangeEventArgs> DisplayChange;

protected:
    void handleWindowFlagsChangedEvent(Window& sender, const WindowFlagsChangedEventArgs& eventArgs);
    void handleWindowActivationEvent(Window& sender, const WindowActivationEventArgs& eventArgs);
    void handleSessionLockEvent(Window& sender, const SessionLockEventArgs& eventArgs);
    void handleSizeMoveEvent(Window& sender, const SizeMoveEventArgs& eventArgs);
    void handleKeyboardFocusEvent(Window& sender, const KeyboardFocusEventArgs& eventArgs);
    void handleDisplayChangeEvent(Window& sender, const DisplayChangeEventArgs& eventArgs);
    void handleWorkAreaChangeEvent(Window& sender, const WorkAreaChangeEventArgs& eventArgs);
    void handleDpiChangeEvent(Window& sender, const DPIChangeEventArgs& eventArgs);

    void handleGraphicsBackendChangedEvent(SwapChainInterface& sender,
                                           const GraphicsBackendChangedEventArgs& eventArgs);
    void handleFrameStartingEvent(SwapChainInterface& sender, const FrameStartingEventArgs& eventArgs);
    void handleFrameCompletedEvent(SwapChainInterface& sender, const FrameCompletedEventArgs& eventArgs);
    void handlePresentCompletedEvent(SwapChainInterface& sender, const PresentCompletedEventArgs& eventArgs);
    void handleBeforeDeviceModeChangeEvent(SwapChainInterface& sender,
                                           const BeforeDeviceModeChangeEventArgs& eventArgs);
    void handleBeforeDeviceResetEvent(SwapChainInterface& sender, const BeforeDeviceResetEventArgs& eventArgs);
    void handleAfterDeviceResetEvent(SwapChainInterface& sender, const AfterDeviceResetEventArgs& eventArgs);
    void handleCompletedModeChangeOrResetEvent(SwapChainInterface& sender,
                                               const CompletedHighLevelResetEventArgs& eventArgs);

private:
    enum class RequestKind { MODE_CHANGE, RESET };

    // The now-or-next-frame rule shared by the mode requests.
    bool canApplyNow(ModeChangeFlags flags) const;
    // The one road of every mode change and reset request: absorbed, applied at once or scheduled.
    bool request(RequestKind kind, WindowMode windowMode, const DisplayMode& displayMode, ModeChangeFlags flags);
    void clearScheduledRequest();
    // Refreshes the tracked monitors from the system and answers whether any changed. Until a
    // renderer has handed its adapter outputs (or when none found any) none is tracked, and the
    // system's display and work-area changes change nothing here.
    bool refreshMonitors();
    // Minimum and maximum size pinned to the area, its top-left the smallest allowed.
    void lockWindowConstraintsTo(const ari::Rect& clientArea);
    // The last step of `make`: the whole controller follows the window and joins its controllers.
    void joinWindow(const Making& making);
    void followWindow(bool subscribe);
    void followSwapChainInterface(SwapChainInterface& swapChainInterface, bool subscribe);
    // The one road that ends the coupling with the swap-chain interface, whichever side ends it
    // (this controller's destructor, or the interface's notice of its end, before its listeners
    // run): drops this controller's delegates from the interface, clears both sides' pointers
    // and ends a transition the interface left half done. Does nothing when nothing is coupled.
    friend class SwapChainInterface;
    void uncoupleSwapChainInterface();
    void endTransitionWithoutSwapChain();
    // The one road that lets go of the window object, taken by this controller's destructor or by
    // the window's destructor before any listener of its notice runs: drops this controller's
    // delegates and its place among the window's controllers, and clears the pointer.
    friend class Window;
    void letGoOfWindow();
    // The handle of the native window to the coupled interface: at the coupling, at the window's
    // notice of each change of its native window, and null when the window is let go of or the
    // coupling ends.
    void publishWindowHandle(void* nativeHandle);
    void* liveWindowHandle() const;
    void checkWindowSender(const Window* sender) const;
    // The one road to the window object inside the controller: null once it announced its going
    // (marked going before any listener of its notice runs, so no virtual call reaches the part
    // of it already destroyed) or its notice reached this controller.
    Window* wholeWindow() const;
    // The one writer of the current state: the answered window mode is the state's, so it is
    // published to the coupled interface here and at the coupling, the only points it changes.
    void enterState(WindowState& state);
    void publishWindowMode();
    void checkSwapChainSender(const SwapChainInterface* sender) const;

    // Held by every public call and handler that raises an event or calls out.
    CallDepth calls_{"window controller deleted inside one of its own calls"};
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
    bool isModeChangePending_ = false;
    bool isScheduledReset_ = false; // the pending request is a reset, not a mode change
    DisplayMode scheduledResetDisplayMode_;
    WindowMode scheduledWindowMode_ = WindowMode::BORDERLESS;
    ModeChangeFlags scheduledModeChangeFlags_ = static_cast<ModeChangeFlags>(0);
    WindowMode userPreferredFullscreenToggleMode_ = WindowMode::BORDERLESS;
    GraphicsBackend graphicsBackend_ = GraphicsBackend::UNSPECIFIED;
};

} // namespace ZQ::Windowing
