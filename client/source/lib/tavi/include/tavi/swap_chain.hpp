// Tavi::SwapChain: the renderer's side of the window system's swap-chain interface, made by the
// render context at start-up for the main window controller. For now it keeps the controller it
// was made for, the display mode and stencil request that device creation hands it, and
// presentation parameters for the controller's window; the operations that start-up, device
// creation and shut-down call are in place with their names and do nothing more yet. Mode
// changes, the back buffer's resources and the events join it later.
#pragma once

#include <cstdint>

#include "ari/device/interface.hpp"
#include "windowing/monitor_info.hpp"
#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {
class WindowController;
}

namespace Tavi {

class RenderContext;

class SwapChain {
public:
    // The back buffer's size in pixels.
    struct Size {
        uint32_t width = 0;
        uint32_t height = 0;
    };

    explicit SwapChain(ZQ::Windowing::WindowController& windowController);
    SwapChain(const SwapChain&) = delete;
    SwapChain& operator=(const SwapChain&) = delete;

    ZQ::Windowing::WindowController& windowController() const { return *windowController_; }

    // The backend that the render context's graphics API runs on.
    ZQ::Windowing::GraphicsBackend getGraphicsBackend() const;
    void notifyGraphicsBackendChanged(ZQ::Windowing::GraphicsBackend backend);

    // Builds the presentation parameters for a window mode: the controller's window, windowed
    // unless in exclusive fullscreen, the back buffer's size.
    void fillPresentationParameters(ZQ::Windowing::WindowMode windowMode);
    const ari::device::PresentParameters& presentParameters() const { return presentParameters_; }
    void updateExclusiveFullscreenDisplayModes() {}
    void grabBackBufferResources() {}
    void releaseBackBufferResources() {}
    void setupSwapChainWatchers() {}
    void updateDeviceInfo() {}
    void notifySwapChainObjectDestruction() {}
    // The frame cycle's events for the window controller: a frame starts, a frame is complete, a
    // present was queued. Raised by the render context; the events themselves join later.
    void notifyFrameStarting() {}
    void notifyFrameCompleted() {}
    void notifyPresentCompleted() {}

    // The created device's presentation-state flag, copied after every present.
    bool presentStateFlag_ = false;

    float backBufferWidth() const { return halfBackBufferWidth_ * 2.0f; }
    float backBufferHeight() const { return halfBackBufferHeight_ * 2.0f; }
    Size backBufferSize() const {
        return Size{static_cast<uint32_t>(backBufferWidth()), static_cast<uint32_t>(backBufferHeight())};
    }

    const ZQ::Windowing::DisplayMode& exclusiveFullscreenDisplayMode() const { return exclusiveFullscreenDisplayMode_; }
    bool stencilRequested() const { return stencilRequested_; }
    uint32_t systemBitDepth() const { return systemBitDepth_; }

private:
    // Device creation sets the display mode, the stencil request and the bit depth.
    friend class RenderContext;

    ZQ::Windowing::WindowController* windowController_;
    ZQ::Windowing::DisplayMode exclusiveFullscreenDisplayMode_;
    uint32_t systemBitDepth_ = 32;
    // Read as 1280 x 720 before any device exists.
    float halfBackBufferWidth_ = 640.0f;
    float halfBackBufferHeight_ = 360.0f;
    ari::device::PresentParameters presentParameters_;
    bool stencilRequested_ = false;
};

} // namespace Tavi
