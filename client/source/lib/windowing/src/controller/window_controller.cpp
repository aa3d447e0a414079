#include "windowing/window_controller.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/windowing.hpp"
#include "xj/logger.hpp"

namespace ZQ::Windowing {

namespace {

ZQ::LogSourceLoc site(int line, const char* function) { return ZQ::LogSourceLoc{__FILE__, line, function, "Other"}; }

// Whether `controller` is the main window controller, asked on the main thread.
bool isMainControllerOnItsThread(const WindowController& controller) {
    if (!onMainWindowControllerThread())
        return false;
    const MainControllerBorrow main = borrowMainWindowController();
    return main.get() == &controller;
}

template <auto Method, typename Sender, typename Args>
void follow(EventDelegateList<Sender, Args>& event, WindowController* controller, bool subscribe) {
    const auto delegate = EventDelegateList<Sender, Args>::Delegate::template make<Method>(controller);
    if (subscribe)
        event.add(delegate);
    else
        event.remove(delegate);
}

} // namespace

WindowController::Making::Making(Window& window) : window_(window) {
    RQ_ASSERT_TEXT(!window.isGoing(), "a window controller made on a window that announces its end");
}

WindowController::WindowController(const Making& making)
    : WindowController(making, createMonitorTracker(making.window_.getPlatform())) {}

WindowController::WindowController(const Making&, std::unique_ptr<MonitorTracker> monitorTracker)
    : pMonitorTracker_(std::move(monitorTracker)) {
    ZQ_GUARD;
    RQ_ASSERT(pMonitorTracker_);
}

void WindowController::joinWindow(const Making& making) {
    ZQ_GUARD;
    RQ_ASSERT(pWindow_ == nullptr);
    Window& window = making.window_;
    pWindow_ = &window;
    dpiInfo_ = window.getDPIInfo();
    followWindow(true);
    window.controllers_.push_back(this);
}

WindowController::~WindowController() {
    ZQ_GUARD;
    // A window that announced its destruction let go of this controller before its notice.
    if (pWindow_ != nullptr)
        letGoOfWindow();
    // An interface that outlives the controller must neither call into it nor keep pointing at it.
    uncoupleSwapChainInterface();
}

void WindowController::letGoOfWindow() {
    ZQ_GUARD;
    RQ_ASSERT(pWindow_ != nullptr);
    followWindow(false);
    std::vector<WindowController*>& controllers = pWindow_->controllers_;
    controllers.erase(std::find(controllers.begin(), controllers.end(), this));
    pWindow_ = nullptr;
    publishWindowHandle(nullptr);
}

void WindowController::publishWindowHandle(void* nativeHandle) {
    if (pSwapChainInterface_ != nullptr)
        pSwapChainInterface_->publishedWindowHandle_.store(nativeHandle, std::memory_order_release);
}

void* WindowController::liveWindowHandle() const {
    const Window* window = liveWindow();
    return window != nullptr ? window->getNativeHandle() : nullptr;
}

void WindowController::followWindow(bool subscribe) {
    Window& w = *pWindow_;
    follow<&WindowController::handleWindowFlagsChangedEvent>(w.WindowFlagsChanged, this, subscribe);
    follow<&WindowController::handleWindowActivationEvent>(w.WindowActivation, this, subscribe);
    follow<&WindowController::handleSessionLockEvent>(w.SessionLock, this, subscribe);
    follow<&WindowController::handleSizeMoveEvent>(w.SizeMove, this, subscribe);
    follow<&WindowController::handleKeyboardFocusEvent>(w.KeyboardFocus, this, subscribe);
    follow<&WindowController::handleDisplayChangeEvent>(w.DisplayChange, this, subscribe);
    follow<&WindowController::handleWorkAreaChangeEvent>(w.WorkAreaChange, this, subscribe);
    follow<&WindowController::handleDpiChangeEvent>(w.DPIChange, this, subscribe);
}

void WindowController::uncoupleSwapChainInterface() {
    ZQ_GUARD;
    SwapChainInterface* swapChain = std::exchange(pSwapChainInterface_, nullptr);
    if (swapChain == nullptr)
        return;
    RQ_ASSERT(swapChain->pWindowController_ == this);
    followSwapChainInterface(*swapChain, false);
    swapChain->pWindowController_ = nullptr;
    swapChain->publishedWindowHandle_.store(nullptr, std::memory_order_release);
    endTransitionWithoutSwapChain();
    // What the coupling set goes with it, so the next interface (of the same backend or another)
    // couples as the first did: it names its backend, waits for its own first present, and no
    // request taken against the gone interface's device and display modes reaches it.
    graphicsBackend_ = GraphicsBackend::UNSPECIFIED;
    isPresentSettled_ = false;
    clearScheduledRequest();
    swapChain->onCouplingEnded(*this);
}

void WindowController::endTransitionWithoutSwapChain() {
    // A mode change the interface left half done (it went between its reset events) is over:
    // the window's own constraints come back, and the next interface starts a transition afresh.
    if (!isCurrentlyTransitioningWindowMode())
        return;
    if (Window* window = wholeWindow())
        window->setWindowConstraints(savedWindowConstraints_);
    stateTransition_.endTransition();
}

void WindowController::followSwapChainInterface(SwapChainInterface& s, bool subscribe) {
    follow<&WindowController::handleGraphicsBackendChangedEvent>(s.GraphicsBackendChanged, this, subscribe);
    follow<&WindowController::handleFrameStartingEvent>(s.FrameStarting, this, subscribe);
    follow<&WindowController::handleFrameCompletedEvent>(s.FrameCompleted, this, subscribe);
    follow<&WindowController::handlePresentCompletedEvent>(s.PresentCompleted, this, subscribe);
    follow<&WindowController::handleBeforeDeviceModeChangeEvent>(s.BeforeDeviceModeChange, this, subscribe);
    follow<&WindowController::handleBeforeDeviceResetEvent>(s.BeforeDeviceReset, this, subscribe);
    follow<&WindowController::handleAfterDeviceResetEvent>(s.AfterDeviceReset, this, subscribe);
    follow<&WindowController::handleCompletedModeChangeOrResetEvent>(s.CompletedHighLevelReset, this, subscribe);
}

void WindowController::initialize(const WindowedParams& windowedParams, const FullscreenParams& fullscreenParams,
                                  const BorderlessParams& borderlessParams) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    if (const Window* window = wholeWindow())
        RQ_ASSERT(window->getPlatform() != WindowingPlatform::UNSPECIFIED);
    windowedState_.reset(windowedParams);
    fullscreenState_.reset(fullscreenParams);
    borderlessState_.reset(borderlessParams);
    enterState(windowedState_);
    const WindowDesc desc = windowedState_.calculateNextDesc(*this);
    WindowedParams startParams = windowedParams;
    if (!windowedParams.maximized_)
        startParams.clientArea_ = desc.clientArea_;
    windowedState_.reset(startParams);
    // The parameters are kept either way; only a window that exists is placed.
    Window* window = liveWindow();
    if (window == nullptr)
        return;
    ari::Rect clientArea = desc.clientArea_;
    window->applyWindowGeometry(clientArea, desc.windowFlags_, false);
    if (windowedParams.maximized_)
        setNextWindowRestoredClientArea(windowedParams.clientArea_);
    window->checkSizeMove();
}

void WindowController::attachSwapChainInterface(SwapChainInterface& extSwapChainInterface) {
    ZQ_GUARD;
    RQ_ASSERT(!pSwapChainInterface_);
    RQ_ASSERT(!extSwapChainInterface.hasWindowController());
    const CallDepth::Call call(calls_);
    // The tracked monitors stay as they are: the coupled renderer replaces them in one step once it
    // has its complete list of outputs, so a renderer that finds none (or fails before) leaves the
    // window the records it was placed by.
    // The delegates are part of the coupling: both come and go in one step, so ending the coupling
    // (or deleting the interface) from a listener of the announcement drops them as well.
    pSwapChainInterface_ = &extSwapChainInterface;
    extSwapChainInterface.setWindowController(*this);
    publishWindowMode();
    publishWindowHandle(liveWindowHandle());
    followSwapChainInterface(extSwapChainInterface, true);
    SwapChainInterfaceAttached.raise(extSwapChainInterface, SwapChainInterfaceAttachedEventArgs{});
}

bool WindowController::canApplyNow(ModeChangeFlags flags) const {
    return !containsAllFlags(flags, ModeChangeFlags::FORCE_DELAY_NEXT_FRAME) &&
           swapChainInterface().canChangeModeOrResetNow() && isWindowReady_ && !isSessionLocked_;
}

bool WindowController::applyWindowMode(WindowMode windowMode, ModeChangeFlags flags) {
    ZQ_GUARD;
    RQ_ASSERT(windowMode != WindowMode::EXCLUSIVE_FULLSCREEN);
    return request(RequestKind::MODE_CHANGE, windowMode, DisplayMode(), flags);
}

bool WindowController::applyExclusiveFullscreenMode(const DisplayMode& displayMode, ModeChangeFlags flags) {
    ZQ_GUARD;
    return request(RequestKind::MODE_CHANGE, WindowMode::EXCLUSIVE_FULLSCREEN, displayMode, flags);
}

bool WindowController::applyExclusiveFullscreenMode(ModeChangeFlags flags) {
    ZQ_GUARD;
    // The swap chain's present mode; without a swap chain the request road refuses.
    const DisplayMode displayMode =
        hasSwapChainInterface() ? swapChainInterface().getExclusiveFullscreenDisplayMode() : DisplayMode();
    return applyExclusiveFullscreenMode(displayMode, flags);
}

bool WindowController::resetDevice(ModeChangeFlags flags) {
    ZQ_GUARD;
    return request(RequestKind::RESET, getCurrentWindowMode(), DisplayMode(), flags);
}

bool WindowController::request(RequestKind kind, WindowMode windowMode, const DisplayMode& displayMode,
                               ModeChangeFlags flags) {
    const CallDepth::Call call(calls_);
    // Only a coupled swap chain changes a mode or resets: without one (no renderer yet, one that
    // failed to start or has shut down) the request is refused, now and for a later frame.
    if (!hasSwapChainInterface()) {
        ZQ::logMessage(getAppLogger(), site(__LINE__, __func__), ZQ::LogLevel::ERROR,
                       "ZQ::Windowing::WindowController: no swap chain is coupled to the window controller; the "
                       "mode change or reset is refused\n");
        return false;
    }
    // Without its native window nothing can be reset or placed, now or at a later frame: the
    // request is refused and what was scheduled stays as it was.
    if (liveWindow() == nullptr)
        return false;
    // The user's mode change that waits resets the device itself: a reset asked for meanwhile (a
    // display or work-area change) is absorbed into it instead of replacing it.
    if (kind == RequestKind::RESET && isModeChangePending_ && !isScheduledReset_)
        return true;
    if (canApplyNow(flags)) {
        // A request applied at once supersedes the scheduled one, which would otherwise undo it at
        // the next frame start. It is dropped before the swap chain is called, so a request made
        // while the change runs is kept.
        const bool resetWaited = isModeChangePending_ && isScheduledReset_;
        const DisplayMode waitingDisplayMode = scheduledResetDisplayMode_;
        const WindowMode waitingMode = scheduledWindowMode_;
        const ModeChangeFlags waitingFlags = scheduledModeChangeFlags_;
        clearScheduledRequest();
        bool applied = false;
        if (kind == RequestKind::RESET)
            applied = swapChainInterface().resetDevice(ModeChangeFlags::SKIP_DISPLAY_MODE_CHANGE);
        else if (windowMode == WindowMode::EXCLUSIVE_FULLSCREEN)
            applied = swapChainInterface().applyExclusiveFullscreenMode(displayMode, flags);
        else
            applied = swapChainInterface().applyWindowMode(windowMode, flags);
        // Nothing was reset: the reset the system scheduled (a display change) is still owed, unless
        // the swap chain scheduled its own meanwhile.
        if (!applied && resetWaited && !isModeChangePending_) {
            isModeChangePending_ = true;
            isScheduledReset_ = true;
            scheduledResetDisplayMode_ = waitingDisplayMode;
            scheduledWindowMode_ = waitingMode;
            scheduledModeChangeFlags_ = waitingFlags;
        }
        return applied;
    }
    // A scheduled request replaces the one before it, display mode included; a scheduled reset goes
    // into the mode and display mode the swap chain is in now.
    isModeChangePending_ = true;
    isScheduledReset_ = kind == RequestKind::RESET;
    scheduledResetDisplayMode_ =
        kind == RequestKind::RESET ? swapChainInterface().getExclusiveFullscreenDisplayMode() : displayMode;
    scheduledWindowMode_ = windowMode;
    scheduledModeChangeFlags_ = flags;
    return true;
}

void WindowController::clearScheduledRequest() {
    isModeChangePending_ = false;
    isScheduledReset_ = false;
    scheduledResetDisplayMode_ = DisplayMode();
}

void WindowController::enterState(WindowState& state) {
    pCurrentState_ = &state;
    publishWindowMode();
}

void WindowController::publishWindowMode() {
    if (pSwapChainInterface_ != nullptr)
        pSwapChainInterface_->publishedWindowMode_.store(getCurrentWindowMode(), std::memory_order_release);
}

WindowMode WindowController::getCurrentWindowMode() const {
    ZQ_GUARD;
    return getCurrentState().getWindowMode();
}

bool WindowController::isWindowedBehaviour(WindowMode windowMode, BorderlessBehaviour borderlessBehaviour) {
    ZQ_GUARD;
    return windowMode == WindowMode::WINDOWED || (windowMode == WindowMode::BORDERLESS &&
                                                  (borderlessBehaviour == BorderlessBehaviour::WINDOWED_FIXED_SIZE ||
                                                   borderlessBehaviour == BorderlessBehaviour::WINDOWED_UNCONSTRAINED));
}

WindowMode WindowController::getToggledWindowMode() const {
    ZQ_GUARD;
    return isWindowed() ? getUserPreferredFullscreenToggleMode() : WindowMode::WINDOWED;
}

WindowMode WindowController::getUserPreferredFullscreenToggleMode() const {
    ZQ_GUARD;
    RQ_ASSERT(userPreferredFullscreenToggleMode_ != WindowMode::WINDOWED);
    return userPreferredFullscreenToggleMode_;
}

void WindowController::setUserPreferredFullscreenToggleMode(WindowMode windowMode) {
    ZQ_GUARD;
    RQ_ASSERT(windowMode != WindowMode::WINDOWED);
    userPreferredFullscreenToggleMode_ = windowMode;
}

ari::Rect WindowController::getCurrentClientArea() {
    ZQ_GUARD;
    switch (getCurrentWindowMode()) {
    case WindowMode::WINDOWED:
        return windowedState_.getParams().clientArea_;
    case WindowMode::EXCLUSIVE_FULLSCREEN:
        // The state's own description: its monitor, and its size with 0x0 for the whole monitor.
        return fullscreenState_.calculateNextDesc(*this).clientArea_;
    case WindowMode::BORDERLESS:
        if (const Window* window = wholeWindow(); window != nullptr && !window->isMinimized())
            return window->getClientArea();
        return borderlessState_.calculateNextDesc(*this).clientArea_;
    }
    RQ_ASSERT_MSG(false, ": unexpected Render::WindowMode");
    return ari::Rect();
}

ari::Rect WindowController::calculateNextClientArea(WindowMode windowMode) {
    ZQ_GUARD;
    return windowState(windowMode).calculateNextDesc(*this).clientArea_;
}

std::optional<int32_t> WindowController::getMonitorIndex(WindowMode windowMode) const {
    ZQ_GUARD;
    return getWindowState(windowMode).getMonitorPreference().closestMonitorIndex(*this);
}

bool WindowController::setMonitorIndex(WindowMode windowMode, uint32_t index) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    WindowState& state = windowState(windowMode);
    const MonitorPreference preference = state.getMonitorPreference();
    if (preference.containsPreference() && static_cast<uint32_t>(preference.getPreferredMonitorIndex()) == index)
        return true;
    state.setPreferredMonitorIndex(*this, static_cast<int32_t>(index));
    MonitorIndexChanged.raise(*this, MonitorIndexChangedEventArgs{index});
    return true;
}

void WindowController::updateMonitorIndex() {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    const Window* window = liveWindow();
    if (window == nullptr)
        return;
    const int32_t monitorIndex = getMonitorTracker().getMonitorIndexByWindowPos(window->getNativeHandle());
    if (monitorIndex == -1) {
        ZQ::logMessage(getAppLogger(), site(__LINE__, __func__), ZQ::LogLevel::INFO,
                       "ZQ::Windowing::WindowController::updateMonitorIndex() - window is not located on any "
                       "monitor\n");
        return;
    }
    currentState().handleUpdatedMonitorIndex(monitorIndex);
    MonitorIndexChanged.raise(*this, MonitorIndexChangedEventArgs{static_cast<uint32_t>(monitorIndex)});
}

void WindowController::setWindowedParams(const WindowedParams& params) {
    ZQ_GUARD;
    windowedState_.reset(params);
}

void WindowController::setFullscreenParams(const FullscreenParams& params) {
    ZQ_GUARD;
    fullscreenState_.reset(params);
}

void WindowController::setBorderlessParams(const BorderlessParams& params) {
    ZQ_GUARD;
    borderlessState_.reset(params);
}

const WindowState& WindowController::getWindowState(WindowMode windowMode) const {
    ZQ_GUARD;
    switch (windowMode) {
    case WindowMode::WINDOWED:
        return windowedState_;
    case WindowMode::EXCLUSIVE_FULLSCREEN:
        return fullscreenState_;
    case WindowMode::BORDERLESS:
        return borderlessState_;
    }
    RQ_ASSERT_MSG(false, ": unexpected Render::WindowMode");
    return windowedState_;
}

WindowState& WindowController::windowState(WindowMode windowMode) {
    ZQ_GUARD;
    return const_cast<WindowState&>(std::as_const(*this).getWindowState(windowMode));
}

const WindowState& WindowController::getCurrentState() const {
    ZQ_GUARD;
    RQ_ASSERT(pCurrentState_);
    return *pCurrentState_;
}

WindowState& WindowController::currentState() {
    ZQ_GUARD;
    RQ_ASSERT(pCurrentState_);
    return *pCurrentState_;
}

Window* WindowController::wholeWindow() const {
    return pWindow_ != nullptr && !pWindow_->isGoing() ? pWindow_ : nullptr;
}

Window* WindowController::liveWindow() {
    Window* window = wholeWindow();
    return window != nullptr && window->isWindow() ? window : nullptr;
}

const Window* WindowController::liveWindow() const {
    const Window* window = wholeWindow();
    return window != nullptr && window->isWindow() ? window : nullptr;
}

ari::Rect WindowController::getWindowClientArea() const {
    const Window* window = wholeWindow();
    return window != nullptr ? window->getClientArea() : ari::Rect();
}

WindowConstraints WindowController::getWindowConstraints() const {
    const Window* window = wholeWindow();
    return window != nullptr ? window->getWindowConstraints() : WindowConstraints();
}

SwapChainInterface& WindowController::swapChainInterface() {
    ZQ_GUARD;
    RQ_ASSERT(pSwapChainInterface_);
    return *pSwapChainInterface_;
}

const SwapChainInterface& WindowController::swapChainInterface() const {
    ZQ_GUARD;
    RQ_ASSERT(pSwapChainInterface_);
    return *pSwapChainInterface_;
}

MonitorTracker& WindowController::getMonitorTracker() const {
    ZQ_GUARD;
    RQ_ASSERT(pMonitorTracker_);
    return *pMonitorTracker_;
}

void WindowController::checkWindowSender(const Window* sender) const { RQ_ASSERT(sender && sender == pWindow_); }

void WindowController::checkSwapChainSender(const SwapChainInterface* sender) const {
    RQ_ASSERT(sender && sender == pSwapChainInterface_);
}

bool WindowController::refreshMonitors() { return getMonitorTracker().updateMonitorInfo(); }

void WindowController::lockWindowConstraintsTo(const ari::Rect& clientArea) {
    WindowConstraints pinned;
    pinned.setMinimumSize(clientArea.getWidth(), clientArea.getHeight());
    pinned.setMaximumSize(clientArea.getWidth(), clientArea.getHeight());
    pinned.setMaximumTopLeft(clientArea.left_, clientArea.top_);
    if (Window* window = wholeWindow())
        window->setWindowConstraints(pinned);
}

// Window events.

void WindowController::handleWindowFlagsChangedEvent(Window& sender, const WindowFlagsChangedEventArgs& eventArgs) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    checkWindowSender(&sender);
    currentState().handleWindowFlagsChangedEvent(sender, eventArgs);
}

void WindowController::handleWindowActivationEvent(Window& sender, const WindowActivationEventArgs& eventArgs) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    checkWindowSender(&sender);
    isWindowReady_ = isExclusiveFullscreen() ? (eventArgs.isActive && !eventArgs.isMinimized) : !eventArgs.isMinimized;
    currentState().handleActivationEvent(sender, eventArgs);
}

void WindowController::handleSessionLockEvent(Window&, const SessionLockEventArgs& eventArgs) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    isSessionLocked_ = eventArgs.isLocked;
}

void WindowController::handleSizeMoveEvent(Window& sender, const SizeMoveEventArgs& eventArgs) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    checkWindowSender(&sender);
    if (eventArgs.isSizeMoveFinished)
        currentState().handleSizeMoveEvent(sender, SizeMoveEventArgs(eventArgs));
    updateMonitorIndex();
    SizeMoveExtended.raise(*this, SizeMoveExtendedEventArgs(lastModeChangeClientArea_, eventArgs.newClientArea,
                                                            eventArgs.isSizeMoveFinished));
}

void WindowController::handleKeyboardFocusEvent(Window& sender, const KeyboardFocusEventArgs&) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    checkWindowSender(&sender);
}

void WindowController::handleDisplayChangeEvent(Window& sender, const DisplayChangeEventArgs& eventArgs) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    if (!hasSwapChainInterface())
        return;
    checkWindowSender(&sender);
    if (refreshMonitors() && !isCurrentlyTransitioningWindowMode()) {
        if (isBorderless() || (isExclusiveFullscreen() && !fullscreenState_.isFocusChangePending()))
            resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
    }
    if (swapChainInterface().isDeviceInitialized())
        swapChainInterface().updateExclusiveFullscreenDisplayModes();
    DisplayChange.raise(*this, eventArgs);
}

void WindowController::handleWorkAreaChangeEvent(Window& sender, const WorkAreaChangeEventArgs&) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    checkWindowSender(&sender);
    if (!refreshMonitors() || isModeChangePending_ || !isBorderless())
        return;
    const BorderlessBehaviour behaviour = borderlessState_.getParams().behaviour_;
    if (behaviour != BorderlessBehaviour::WINDOWED_FIXED_SIZE && behaviour != BorderlessBehaviour::WORKAREA_MAXIMIZED)
        return;
    const ari::Rect current = getCurrentClientArea();
    const int32_t monitorIndex = getMonitorTracker().getMonitorIndexByRect(current);
    if (!getMonitorTracker().isUsableMonitorIndex(monitorIndex) ||
        getMonitorTracker().getMonitorInfo(monitorIndex).workArea_ == current)
        return;
    if (behaviour == BorderlessBehaviour::WINDOWED_FIXED_SIZE) {
        ari::Rect fixedArea;
        if (borderlessState_.calculateFixedResClientAreaForCurrentWorkArea(*this, fixedArea) &&
            !(fixedArea == current)) {
            borderlessState_.applyWindowDesc(*this, borderlessState_.calculateNextDesc(*this));
        }
    } else if (hasSwapChainInterface()) {
        // The work area takes a device reset; once the renderer has shut down there is none.
        resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
    }
}

void WindowController::handleDpiChangeEvent(Window&, const DPIChangeEventArgs& eventArgs) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    dpiInfo_ = DPIInfo{eventArgs.scale, eventArgs.rawDpi};
    ZQ::logPrintf(getAppLogger(), site(__LINE__, __func__), ZQ::LogLevel::DEBUG,
                  "[HIGH DPI] DPI changed: %d, recommended scale: %f\n", static_cast<int>(eventArgs.rawDpi),
                  static_cast<double>(eventArgs.scale));
}

// Swap-chain events.

void WindowController::handleGraphicsBackendChangedEvent(SwapChainInterface& sender,
                                                         const GraphicsBackendChangedEventArgs& eventArgs) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    checkSwapChainSender(&sender);
    RQ_ASSERT_MSG(eventArgs.newGraphicsBackend_ != GraphicsBackend::UNSPECIFIED &&
                      graphicsBackend_ == GraphicsBackend::UNSPECIFIED,
                  ": Dynamic graphics API changes currently unsupported.");
    graphicsBackend_ = eventArgs.newGraphicsBackend_;
    // A window object that has gone leaves no platform to check the backend against.
    if (const Window* window = wholeWindow())
        RQ_ASSERT_TEXT(windowingPlatformSupportsGraphicsBackend(window->getPlatform(), graphicsBackend_),
                       "Windowing::windowingPlatformSupportsGraphicsBackend(getWindow().getPlatform(), "
                       "graphicsBackend_)");
}

void WindowController::handleFrameStartingEvent(SwapChainInterface& sender, const FrameStartingEventArgs&) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    checkSwapChainSender(&sender);
    RQ_ASSERT(hasSwapChainInterface());
    // A frame while the native window is gone does nothing: no focus change, no scheduled request
    // and no desktop reset has a window to act on. What waits stays for a window made again.
    const Window* window = liveWindow();
    if (window == nullptr || !isPresentSettled_)
        return;
    // The changes other threads asked of the main controller run first, on this thread, so that a
    // request they make is applied or scheduled below like any other.
    if (isMainControllerOnItsThread(*this))
        runScheduledMainWindowControllerChanges();
    window = liveWindow();
    if (window == nullptr)
        return;
    bool applyNow = false;
    if (isModeChangePending_ && !window->isMinimized() &&
        !(isExclusiveFullscreen() && fullscreenState_.isDefocusing())) {
        if (!isForegroundWindow())
            setForegroundWindow();
        const bool toFullscreen = scheduledWindowMode_ == WindowMode::EXCLUSIVE_FULLSCREEN;
        const FullscreenState::FocusState focus = fullscreenState_.getFocusState();
        applyNow = (isForegroundWindow() || !toFullscreen) &&
                   (!toFullscreen || focus == FullscreenState::FocusState::FOCUSED ||
                    focus == FullscreenState::FocusState::REFOCUSING);
    }
    // A swap chain that cannot change at this frame start keeps the request for a later one.
    if (applyNow && !swapChainInterface().canChangeModeOrResetNow())
        applyNow = false;
    currentState().onFrameStarted(*this, applyNow);
    if (applyNow) {
        RQ_ASSERT(swapChainInterface().canChangeModeOrResetNow());
        bool applied = false;
        // The scheduled request is taken out whichever it is, so a later scheduled reset never
        // re-applies a mode that an earlier request left behind.
        const DisplayMode displayMode = scheduledResetDisplayMode_;
        clearScheduledRequest();
        if (scheduledWindowMode_ == WindowMode::EXCLUSIVE_FULLSCREEN) {
            applied = swapChainInterface().applyExclusiveFullscreenMode(displayMode, scheduledModeChangeFlags_);
        } else {
            applied = swapChainInterface().applyWindowMode(scheduledWindowMode_, scheduledModeChangeFlags_);
        }
        if (!applied)
            ZQ::logMessage(getAppLogger(), site(__LINE__, __func__), ZQ::LogLevel::ERROR,
                           "ZQ::Windowing::WindowController::handleFrameStartingEvent: Scheduled mode change "
                           "failed!\n");
    }
    if (needsDesktopResolutionReset_)
        resetDesktopResolution();
}

void WindowController::handleFrameCompletedEvent(SwapChainInterface& sender, const FrameCompletedEventArgs&) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    RQ_ASSERT(hasSwapChainInterface());
    checkSwapChainSender(&sender);
    const Window* window = liveWindow();
    if (window != nullptr && isExclusiveFullscreen() && isPresentSettled_) {
        const bool suppressed = swapChainInterface().isFrameCompletionSuppressed();
        if (!window->isMinimized() && !isCurrentlyTransitioningWindowMode() && !suppressed)
            FullscreenFrameCompleted.raise(*this, FullscreenFrameCompletedEventArgs{});
    }
}

void WindowController::handlePresentCompletedEvent(SwapChainInterface&, const PresentCompletedEventArgs&) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    isPresentSettled_ = !stateTransition_.isInProgress();
}

void WindowController::handleBeforeDeviceModeChangeEvent(SwapChainInterface& sender,
                                                         const BeforeDeviceModeChangeEventArgs& eventArgs) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    checkSwapChainSender(&sender);
    RQ_ASSERT(!isCurrentlyTransitioningWindowMode());
    // The states follow the swap chain's reset whether or not the window is still there; only what
    // acts on the window goes through its gate.
    WindowDesc from;
    from.clientArea_ = getWindowClientArea();
    from.mode_ = getCurrentWindowMode();
    const Window* window = wholeWindow();
    from.windowFlags_ = window != nullptr ? window->getWindowFlags() : static_cast<WindowFlags>(0);
    from.monitorIndex_ =
        currentState().getMonitorPreference().closestMonitorIndex(*this).value_or(WindowDesc::NO_MONITOR);
    if (eventArgs.toMode == WindowMode::EXCLUSIVE_FULLSCREEN) {
        // The swap chain's mode size is unsigned; an empty one, or one beyond the window system's
        // range, is refused and the fullscreen state keeps the size it had.
        if (const std::optional<FullscreenParams> params =
                FullscreenParams::ofModeSize(eventArgs.width, eventArgs.height))
            fullscreenState_.reset(*params);
        else
            ZQ::logPrintf(getAppLogger(), site(__LINE__, __func__), ZQ::LogLevel::ERROR,
                          "ZQ::Windowing::WindowController: display mode %ux%u is not a window size the system "
                          "holds; the fullscreen size stays as it was\n",
                          static_cast<unsigned>(eventArgs.width), static_cast<unsigned>(eventArgs.height));
    }
    WindowState& newState = windowState(eventArgs.toMode);
    const WindowDesc to = newState.calculateNextDesc(*this);
    isPresentSettled_ = false;
    stateTransition_.startTransition(from, to);
    currentState().onLeave(*this, newState);
    enterState(newState);
    savedWindowConstraints_ = getWindowConstraints();
    lockWindowConstraintsTo(to.clientArea_);
    if (!(from.mode_ == WindowMode::EXCLUSIVE_FULLSCREEN && to.mode_ == WindowMode::EXCLUSIVE_FULLSCREEN))
        newState.applyWindowDesc(*this, to);
}

void WindowController::handleBeforeDeviceResetEvent(SwapChainInterface& sender,
                                                    const BeforeDeviceResetEventArgs& eventArgs) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    checkSwapChainSender(&sender);
    RQ_ASSERT(stateTransition_.toDesc().mode_ == eventArgs.toMode);
    isPresentSettled_ = false;
    if (stateTransition_.fromDesc().mode_ == WindowMode::EXCLUSIVE_FULLSCREEN &&
        eventArgs.toMode != WindowMode::EXCLUSIVE_FULLSCREEN) {
        if (needsDesktopResolutionReset_)
            resetDesktopResolution();
        const WindowDesc to = windowState(eventArgs.toMode).calculateNextDesc(*this);
        stateTransition_.updateToDesc(to);
        lockWindowConstraintsTo(to.clientArea_);
        currentState().applyWindowDesc(*this, to);
    }
}

void WindowController::handleAfterDeviceResetEvent(SwapChainInterface& sender, const AfterDeviceResetEventArgs&) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    checkSwapChainSender(&sender);
    RQ_ASSERT(isCurrentlyTransitioningWindowMode());
    const WindowMode fromMode = stateTransition_.fromDesc().mode_;
    if (fromMode != WindowMode::WINDOWED && stateTransition_.toDesc().mode_ == WindowMode::WINDOWED)
        userPreferredFullscreenToggleMode_ = fromMode;
    if (Window* window = wholeWindow())
        window->setWindowConstraints(savedWindowConstraints_);
    stateTransition_.endTransition();
}

void WindowController::handleCompletedModeChangeOrResetEvent(SwapChainInterface& sender,
                                                             const CompletedHighLevelResetEventArgs& eventArgs) {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    checkSwapChainSender(&sender);
    if (liveWindow() != nullptr)
        lastModeChangeClientArea_ = nativeGetScreenRelativeClientArea();
    CompletedModeChangeOrReset.raise(sender, eventArgs);
}

} // namespace ZQ::Windowing
