#include "tavi/swap_chain.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/render_context.hpp"
#include "windowing/window.hpp"
#include "windowing/window_controller.hpp"

namespace Tavi {

SwapChain::SwapChain(ZQ::Windowing::WindowController& windowController) : windowController_(&windowController) {}

ZQ::Windowing::GraphicsBackend SwapChain::getGraphicsBackend() const {
    ZQ_GUARD;
    switch (rc().getGraphicsAPI()) {
    case ari::GraphicsAPI::DIRECT3D9:
    case ari::GraphicsAPI::NULL_RENDER_DEVICE:
        return ZQ::Windowing::GraphicsBackend::DIRECT3D9;
    case ari::GraphicsAPI::DIRECT3D11:
        return ZQ::Windowing::GraphicsBackend::DIRECT3D11;
    }
    RQ_ASSERT_TEXT(false, "false && __FUNCTION__ \": unexpected GraphicsAPI\"");
    return ZQ::Windowing::GraphicsBackend::UNSPECIFIED;
}

void SwapChain::notifyGraphicsBackendChanged(ZQ::Windowing::GraphicsBackend backend) {
    RQ_ASSERT(backend != ZQ::Windowing::GraphicsBackend::UNSPECIFIED);
}

void SwapChain::fillPresentationParameters(ZQ::Windowing::WindowMode windowMode) {
    ZQ_GUARD;
    presentParameters_ = ari::device::PresentParameters();
    const Size size = backBufferSize();
    presentParameters_.backBufferWidth_ = size.width;
    presentParameters_.backBufferHeight_ = size.height;
    presentParameters_.windowed_ = windowMode != ZQ::Windowing::WindowMode::EXCLUSIVE_FULLSCREEN;
    if (windowController_->hasWindow()) {
        presentParameters_.windowHandle_ = windowController_->getWindow().getNativeHandle();
    }
}

} // namespace Tavi
