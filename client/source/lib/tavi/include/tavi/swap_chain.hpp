// Tavi::SwapChain: the renderer's side of the window system's swap-chain interface, made by the
// render context at start-up for the main window controller. For now it only keeps the controller
// it was made for; presentation parameters, the back buffer and mode changes join it later.
#pragma once

namespace ZQ::Windowing {
class WindowController;
}

namespace Tavi {
class SwapChain {
public:
    explicit SwapChain(ZQ::Windowing::WindowController& windowController) : windowController_(&windowController) {}
    SwapChain(const SwapChain&) = delete;
    SwapChain& operator=(const SwapChain&) = delete;

    ZQ::Windowing::WindowController& windowController() const { return *windowController_; }

private:
    ZQ::Windowing::WindowController* windowController_;
};
} // namespace Tavi
