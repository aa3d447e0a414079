#include "windowing/swapchain_interface.hpp"

#include <utility>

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
    if (destructionAnnounced_)
        return;
    destructionAnnounced_ = true;
    SwapChainObjectDestruction.raise(*this, SwapChainObjectDestructionEventArgs{});
    if (WindowController* controller = std::exchange(pWindowController_, nullptr))
        controller->forgetSwapChainInterface(*this);
}

const std::vector<DisplayMode>&
SwapChainInterface::getExclusiveFullscreenDisplayModes(const UniqueID& adapterOutputIdentifier) const {
    ZQ_GUARD;
    if (!selectedAdapterDisplayModes_.empty())
        RQ_ASSERT(selectedAdapterDisplayModes_[0].adapterIdentifier_ == adapterOutputIdentifier);
    return selectedAdapterDisplayModes_;
}

void SwapChainInterface::setWindowController(WindowController& windowController) {
    ZQ_GUARD;
    RQ_ASSERT(windowController.hasSwapChainInterface() && &windowController.swapChainInterface() == this);
    pWindowController_ = &windowController;
    // Coupled again after an early notice: the end must be announced to this controller too.
    destructionAnnounced_ = false;
}

WindowController& SwapChainInterface::windowController() {
    ZQ_GUARD;
    RQ_ASSERT(pWindowController_);
    return *pWindowController_;
}

const WindowController& SwapChainInterface::windowController() const {
    ZQ_GUARD;
    RQ_ASSERT(pWindowController_);
    return *pWindowController_;
}

} // namespace ZQ::Windowing
