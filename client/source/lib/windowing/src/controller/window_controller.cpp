#include "windowing/window_controller.hpp"

#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ZQ::Windowing {

namespace {

template <auto Method, typename Sender, typename Args>
void follow(Event<Sender, Args>& event, WindowController* controller, bool subscribe) {
    const auto delegate = Event<Sender, Args>::Delegate::template make<Method>(controller);
    if (subscribe)
        event.add(delegate);
    else
        event.remove(delegate);
}

} // namespace

WindowController::WindowController(Window& window, std::unique_ptr<MonitorTracker> monitorTracker)
    : pWindow_(&window), dpiInfo_(window.getDPIInfo()), pMonitorTracker_(std::move(monitorTracker)) {
    ZQ_GUARD;
    RQ_ASSERT(pMonitorTracker_);
}

WindowController::~WindowController() {
    ZQ_GUARD;
    if (pSwapChainInterface_ != nullptr)
        subscribeToSwapChainInterface(false);
}

void WindowController::subscribeToSwapChainInterface(bool subscribe) {
    SwapChainInterface& s = *pSwapChainInterface_;
    follow<&WindowController::handleSwapChainObjectDestructionEvent>(s.SwapChainObjectDestruction, this, subscribe);
    follow<&WindowController::handlePresentCompletedEvent>(s.PresentCompleted, this, subscribe);
    follow<&WindowController::handleBeforeDeviceModeChangeEvent>(s.BeforeDeviceModeChange, this, subscribe);
    follow<&WindowController::handleBeforeDeviceResetEvent>(s.BeforeDeviceReset, this, subscribe);
    follow<&WindowController::handleAfterDeviceResetEvent>(s.AfterDeviceReset, this, subscribe);
    follow<&WindowController::handleCompletedModeChangeOrResetEvent>(s.CompletedHighLevelReset, this, subscribe);
}

void WindowController::attachSwapChainInterface(SwapChainInterface& extSwapChainInterface) {
    ZQ_GUARD;
    RQ_ASSERT(!pSwapChainInterface_);
    RQ_ASSERT(!extSwapChainInterface.hasWindowController() || &extSwapChainInterface.windowController() == this);
    pSwapChainInterface_ = &extSwapChainInterface;
    extSwapChainInterface.setWindowController(*this);
    SwapChainInterfaceAttached.raise(extSwapChainInterface, SwapChainInterfaceAttachedEventArgs{});
    subscribeToSwapChainInterface(true);
}

WindowMode WindowController::getCurrentWindowMode() const {
    ZQ_GUARD;
    return getCurrentState().getWindowMode();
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
    return const_cast<WindowController*>(this)->windowState(windowMode);
}

WindowState& WindowController::windowState(WindowMode windowMode) {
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

Window& WindowController::getWindow() {
    ZQ_GUARD;
    RQ_ASSERT(pWindow_);
    return *pWindow_;
}

const Window& WindowController::getWindow() const {
    ZQ_GUARD;
    RQ_ASSERT(pWindow_);
    return *pWindow_;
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

void WindowController::checkSwapChainSender(const SwapChainInterface* sender) const {
    RQ_ASSERT(sender && sender == pSwapChainInterface_);
}

void WindowController::lockWindowConstraintsTo(const ari::Rect& clientArea) {
    WindowConstraints pinned;
    pinned.setMinimumSize(clientArea.getWidth(), clientArea.getHeight());
    pinned.setMaximumSize(clientArea.getWidth(), clientArea.getHeight());
    pinned.setMaximumTopLeft(clientArea.left_, clientArea.top_);
    getWindow().setWindowConstraints(pinned);
}

void WindowController::handleSwapChainObjectDestructionEvent(SwapChainInterface& sender,
                                                             const SwapChainObjectDestructionEventArgs&) {
    ZQ_GUARD;
    checkSwapChainSender(&sender);
    // The interface is going away: it drops its delegates itself.
    pSwapChainInterface_ = nullptr;
}

void WindowController::handlePresentCompletedEvent(SwapChainInterface&, const PresentCompletedEventArgs&) {
    ZQ_GUARD;
    isPresentSettled_ = !stateTransition_.isInProgress();
}

void WindowController::handleBeforeDeviceModeChangeEvent(SwapChainInterface& sender,
                                                         const BeforeDeviceModeChangeEventArgs& eventArgs) {
    ZQ_GUARD;
    checkSwapChainSender(&sender);
    RQ_ASSERT(!isCurrentlyTransitioningWindowMode());
    WindowDesc from;
    from.clientArea_ = getWindow().getClientArea();
    from.mode_ = getCurrentWindowMode();
    from.windowFlags_ = getWindow().getWindowFlags();
    from.monitorIndex_ = currentState().getMonitorPreference().closestMonitorIndex(*this);
    if (eventArgs.toMode == WindowMode::EXCLUSIVE_FULLSCREEN)
        fullscreenState_.reset(
            FullscreenParams(static_cast<int32_t>(eventArgs.width), static_cast<int32_t>(eventArgs.height), -1));
    WindowState& newState = windowState(eventArgs.toMode);
    const WindowDesc to = newState.calculateNextDesc(*this);
    isPresentSettled_ = false;
    stateTransition_.startTransition(from, to);
    currentState().onLeave(*this, newState);
    pCurrentState_ = &newState;
    savedWindowConstraints_ = getWindow().getWindowConstraints();
    lockWindowConstraintsTo(to.clientArea_);
    if (!(from.mode_ == WindowMode::EXCLUSIVE_FULLSCREEN && to.mode_ == WindowMode::EXCLUSIVE_FULLSCREEN))
        newState.applyWindowDesc(*this, to);
}

void WindowController::handleBeforeDeviceResetEvent(SwapChainInterface& sender,
                                                    const BeforeDeviceResetEventArgs& eventArgs) {
    ZQ_GUARD;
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
    checkSwapChainSender(&sender);
    RQ_ASSERT(isCurrentlyTransitioningWindowMode());
    const WindowMode fromMode = stateTransition_.fromDesc().mode_;
    if (fromMode != WindowMode::WINDOWED && stateTransition_.toDesc().mode_ == WindowMode::WINDOWED)
        userPreferredFullscreenToggleMode_ = fromMode;
    getWindow().setWindowConstraints(savedWindowConstraints_);
    stateTransition_.endTransition();
}

void WindowController::handleCompletedModeChangeOrResetEvent(SwapChainInterface& sender,
                                                             const CompletedHighLevelResetEventArgs& eventArgs) {
    ZQ_GUARD;
    checkSwapChainSender(&sender);
    lastModeChangeClientArea_ = nativeGetScreenRelativeClientArea();
    CompletedModeChangeOrReset.raise(sender, eventArgs);
}

} // namespace ZQ::Windowing
