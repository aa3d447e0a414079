/*
 * Links a swap-chain interface to one window controller at a time and announces the interface's
 * end once. Coupling asserts that the controller already names this object, and reading the
 * controller back takes an OnMainThread token, which here and ifHere give out only after the
 * thread check. The destructor runs announceDestruction too, so an earlier explicit call is
 * allowed.
 */
#include "windowing/swapchain_interface.hpp"

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/window_controller.hpp"

namespace ZQ::Windowing {

GraphicsBackendChangedEventArgs::GraphicsBackendChangedEventArgs(GraphicsBackend newGraphicsBackend)
    : newGraphicsBackend_(newGraphicsBackend) {
    ZQ_GUARD;
    RQ_ASSERT(newGraphicsBackend_ != GraphicsBackend::UNSPECIFIED);
}

SwapChainInterface::~SwapChainInterface() { announceDestruction(); }

void SwapChainInterface::announceDestruction() {
    ZQ_GUARD;
    const CallDepth::Call call(calls_);
    // Uncoupling comes before the repeat check, so a later call still releases a controller; it
    // has to clear pWindowController_, as the assertion below demands.
    if (pWindowController_ != nullptr)
        pWindowController_->uncoupleSwapChainInterface();
    RQ_ASSERT(pWindowController_ == nullptr);
    if (destructionAnnounced_)
        return;
    destructionAnnounced_ = true;
    // While this is set, setWindowController asserts, so an event handler cannot couple a
    // controller to an interface that is ending.
    isAnnouncing_ = true;
    SwapChainObjectDestruction.raise(*this, SwapChainObjectDestructionEventArgs{});
    isAnnouncing_ = false;
}

const std::vector<DisplayMode>&
SwapChainInterface::getExclusiveFullscreenDisplayModes(const UniqueID& adapterOutputIdentifier) const {
    ZQ_GUARD;
    // The list covers one output, recognised by its first entry; an empty list is returned for
    // whatever identifier is asked.
    if (!selectedAdapterDisplayModes_.empty())
        RQ_ASSERT(selectedAdapterDisplayModes_[0].adapterIdentifier_ == adapterOutputIdentifier);
    return selectedAdapterDisplayModes_;
}

void SwapChainInterface::setWindowController(WindowController& windowController) {
    ZQ_GUARD;
    RQ_ASSERT(windowController.hasSwapChainInterface() && &windowController.swapChainInterface() == this);
    RQ_ASSERT_TEXT(!isAnnouncing_, "a controller coupled while the swap-chain interface announces its end");
    // Setting the same controller again is accepted; switching to another requires uncoupling
    // first.
    RQ_ASSERT(pWindowController_ == nullptr || pWindowController_ == &windowController);
    pWindowController_ = &windowController;
}

// The thread that ran static initialisation (also as a forked child of it), or a thread bound as the
// main thread; never the background-updater thread, which is neither.
bool OnMainThread::isHere() {
    return core::threading::MainThreadTracker::isCurrentThreadMain() || !core::threading::isBackgroundThread();
}

OnMainThread OnMainThread::here() {
    RQ_ASSERT_TEXT(isHere(), "the coupled window controller reached off the main thread");
    return OnMainThread();
}

// For callers that can also run on other threads: they get an empty result where here would
// assert.
std::optional<OnMainThread> OnMainThread::ifHere() {
    if (!isHere()) {
        return std::nullopt;
    }
    return OnMainThread();
}

WindowController& SwapChainInterface::windowController(OnMainThread) {
    ZQ_GUARD;
    RQ_ASSERT(pWindowController_);
    return *pWindowController_;
}

const WindowController& SwapChainInterface::windowController(OnMainThread) const {
    ZQ_GUARD;
    RQ_ASSERT(pWindowController_);
    return *pWindowController_;
}

} // namespace ZQ::Windowing
