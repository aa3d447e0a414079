// Tavi::SwapChain: the renderer's side of the window system's swap-chain interface. The window
// controller asks it for window-mode changes, exclusive-fullscreen display modes and device resets;
// it turns them into resets of the render context, builds the presentation parameters for the
// device, keeps the display-mode list and choice, owns the back buffer and the default depth
// buffer taken from the device, and raises the nine swap-chain events on the render context's
// behalf. The render context makes exactly one at start-up for the main window controller and
// deletes it at shut-down. Main thread only, but for the back buffers and their sizes, which
// threads recording frames read while the device walks drop and take them again: those are
// reached only under the swap chain's lock, and handed out as values.
#pragma once

#include "tavi/device/device_state.hpp"

#include <atomic>
#include <cstdint>
#include <optional>

#include "ari/device/interface.hpp"
#include "ari/resource_view.hpp"
#include "ari/texture_sub_resource.hpp"
#include "ari/types.hpp"
#include "tavi/device/held_against_walks.hpp"
#include "windowing/monitor_info.hpp"
#include "windowing/swapchain_interface.hpp"
#include "windowing/window_events.hpp"
#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {
class WindowController;
}

namespace Tavi {

class RenderContext;
class RenderContextUse;
class SwapChain;

// A back buffer's size in pixels.
struct BackBufferSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// One reading of the back buffer's size, with the device's state it was read in. A back buffer
// held and described in a state that keeps one (a device making its objects, usable, or lost with
// its objects standing) has a size; "no back buffer now" (none made yet, a walk that made none, the
// device's objects released, no render context reachable) is an answer of its own. Both are reached
// only through `answer`, a switch without a default: no reader can take the missing one for a size
// of 0.
class BackBufferReading {
public:
    struct Held {
        BackBufferSize size; // never 0 x 0
        DeviceState state;
    };
    struct Missing {
        // The device's state it was read in; none when no render context was reachable, or the
        // one reached has no swap chain (its start-up ended before it made one).
        std::optional<DeviceState> state;
        // The size of the last back buffer described (1280 x 720 before any, never 0 x 0): what a
        // ratio or a display shows meanwhile. No back buffer has it now.
        BackBufferSize lastDescribed;
    };

    template <typename Result, typename IfMissing, typename IfHeld>
    Result answer(IfMissing&& ifMissing, IfHeld&& ifHeld) const {
        switch (kind_) {
        case Kind::MISSING:
            return ifMissing(missing_);
        case Kind::HELD:
            return ifHeld(held_);
        }
        return ifMissing(missing_);
    }

private:
    friend class SwapChain;
    friend BackBufferReading backBufferOf(const RenderContextUse& context);

    enum class Kind : uint8_t { MISSING, HELD };
    explicit BackBufferReading(Held held) : kind_(Kind::HELD), held_(held) {}
    explicit BackBufferReading(Missing missing) : kind_(Kind::MISSING), missing_(missing) {}

    Kind kind_;
    Held held_{};
    Missing missing_{};
};

// What a reading shows when a size must be shown whatever the state (a ratio, a display): the
// size held, or the last one described.
BackBufferSize shownSize(const BackBufferReading& reading);

class SwapChain final : public ZQ::Windowing::SwapChainInterface {
public:
    using Size = BackBufferSize;

    // Attaches itself to the controller, which subscribes its handlers to the nine events.
    explicit SwapChain(ZQ::Windowing::WindowController& windowController);
    // Releases the default depth buffer, then the back buffer.
    ~SwapChain() override;

    // The interface's slots.
    bool isDeviceInitialized() const override;
    int32_t getSelectedAdapterOutput() const override;
    ZQ::Windowing::GraphicsBackend getGraphicsBackend() const override;
    bool canChangeModeOrResetNow() const override;
    // Only the Direct3D 11 backend enters and leaves exclusive fullscreen without a reset.
    bool canChangeExclusiveFullscreenDeviceState() const override;
    const ZQ::Windowing::DisplayMode& getExclusiveFullscreenDisplayMode() const override;
    // The listed mode that fits the wanted one best (see findClosestExclusiveFullscreenDisplayMode).
    ZQ::Windowing::DisplayMode
    getClosestExclusiveFullscreenDisplayMode(const ZQ::Windowing::DisplayMode& wanted) const override;
    void updateExclusiveFullscreenDisplayModes() override;
    bool changeExclusiveFullscreenDeviceState(bool exclusive) override;
    bool applyExclusiveFullscreenMode(const ZQ::Windowing::DisplayMode& mode,
                                      ZQ::Windowing::ModeChangeFlags flags) override;
    bool applyWindowMode(ZQ::Windowing::WindowMode windowMode, ZQ::Windowing::ModeChangeFlags flags) override;
    bool resetDevice(ZQ::Windowing::ModeChangeFlags flags) override;
    // The created device's presentation-state flag, stored after every present.
    bool getAuxiliaryStateFlag() const override { return presentStateFlag_; }
    // Nothing in the renderer defers a request.
    bool isFrameCompletionSuppressed() const override { return deferredRequest_; }

    // Replaces `mode` by a listed mode of its adapter output: the mode at its index when it has the
    // same size and format, otherwise the best fit found by a search. True when `mode` was
    // replaced; false (nothing changes) for a wanted size of 0 or smaller than every listed mode
    // of its format.
    bool findClosestExclusiveFullscreenDisplayMode(ZQ::Windowing::DisplayMode& mode) const;

    void setExclusiveFullscreenDisplayMode(const ZQ::Windowing::DisplayMode& mode);
    // Builds the presentation parameters for a window mode.
    void fillPresentationParameters(ZQ::Windowing::WindowMode windowMode);
    const ari::device::PresentParameters& presentParameters() const { return presentParameters_; }
    // The back buffer and the default depth buffer taken from the device, and their descriptions.
    // A walk hands in the device's state it decided on: only a device on its output whose objects a
    // walk makes is asked; in every other state the buffers stay empty, as a release leaves them,
    // for the reset or re-creation that makes them.
    void grabBackBufferResources(StartedState walk);
    void releaseBackBufferResources();
    // Describes the buffers as they are held now (empty ones: an empty description), in any state.
    void updateDeviceInfo();
    // The seven "Windowing/SwapChain: ..." watchers (registered once per process; they read the
    // swap chain of the process's render context).
    void setupSwapChainWatchers();

    ari::ResourceFormat getAutoDepthStencilFormat() const;
    ari::SharedTextureSubResource<ari::RenderTargetView> getBackBuffer() const;
    ari::SharedTextureSubResource<ari::DepthStencilView> getDefaultDepthBuffer() const;
    ari::SurfaceDesc backBufferDesc() const;
    ari::SurfaceDesc defaultDepthBufferDesc() const;
    // The back buffer's size read in the render context's state now (main thread; other threads,
    // and whoever holds a borrow, read it through `backBufferOf`).
    BackBufferReading backBuffer() const;
    // Width over height of the size shown (the back buffer's, or the last one described).
    float backBufferAspectRatio() const;
    // Windowed back-buffer size overrides (0: none; a height of 0 follows the window's shape),
    // taken at the next presentation parameters.
    uint32_t backBufferWidthOverride() const { return backBufferWidthOverride_; }
    uint32_t backBufferHeightOverride() const { return backBufferHeightOverride_; }
    void backBufferWidthOverride(uint32_t width) { backBufferWidthOverride_ = width; }
    void backBufferHeightOverride(uint32_t height) { backBufferHeightOverride_ = height; }
    void setBackBufferOverride(uint32_t width, uint32_t height);
    uint32_t getSystemBitDepth() const { return systemBitDepth_; }
    bool waitForVerticalBlank() const { return waitForVerticalBlank_; }
    void waitForVerticalBlank(bool wait) { waitForVerticalBlank_ = wait; }
    bool tripleBuffering() const { return tripleBuffering_; }
    void tripleBuffering(bool triple) { tripleBuffering_ = triple; }
    bool stencilAvailable() const { return stencilAvailable_; }
    bool stencilRequested() const { return stencilRequested_; }
    bool isApplyingMode() const { return applyingMode_; }

    // The attached controller's window state and window. Once the controller has ended (the swap
    // chain outlives it), the mode and client area it last had, and no window.
    ZQ::Windowing::WindowMode getCurrentWindowMode() const;
    ari::Rect getCurrentClientArea();
    ZQ::Windowing::WindowMode getToggledWindowMode() const;
    bool isBorderless() const;
    bool isExclusiveFullscreen() const;
    bool isWindowed() const;
    void* getWindowHandle() const;

    // Passes the coupled controller's display changes on to the render context, until the coupling
    // ends.
    void followDisplayChanges();

    // The nine events, raised in subscription order with this swap chain as the sender. After the
    // destruction notice the swap chain is detached from its controller.
    void notifySwapChainObjectDestruction();
    void notifyGraphicsBackendChanged(ZQ::Windowing::GraphicsBackend backend);
    void notifyFrameStarting();
    void notifyFrameCompleted();
    void notifyPresentCompleted();
    void notifyBeforeDeviceModeChange(ZQ::Windowing::WindowMode windowMode, uint32_t width, uint32_t height);
    void notifyBeforeDeviceReset(bool modeChangeSucceeded, ZQ::Windowing::WindowMode windowMode, uint32_t width,
                                 uint32_t height);
    void notifyAfterDeviceReset(bool succeeded);
    void notifyCompletedHighLevelReset(ZQ::Windowing::WindowMode previousMode, ZQ::Windowing::WindowMode currentMode);

    // The created device's presentation-state flag, copied after every present.
    bool presentStateFlag_ = false;

protected:
    // Drops the display-change subscription: nothing of the render context stays on a controller
    // the swap chain no longer belongs to.
    void onCouplingEnded(ZQ::Windowing::WindowController& windowController) override;

private:
    // Device creation sets the display mode, the stencil request and the bit depth.
    friend class RenderContext;
    friend BackBufferReading backBufferOf(const RenderContextUse& context);

    // The back buffer's size read once in the device's state `state` (the caller's one reading of
    // it): the render context's walks, and `backBufferOf` for everyone else.
    BackBufferReading backBufferIn(StartedState state) const;

    void onDisplayChange(ZQ::Windowing::WindowController& sender, const ZQ::Windowing::DisplayChangeEventArgs& args);

    // Resets the device through the render context for a mode; refused inside a frame or while
    // another apply runs.
    bool applyModeNow(const ZQ::Windowing::DisplayMode& mode, ZQ::Windowing::WindowMode windowMode,
                      ZQ::Windowing::ModeChangeFlags flags);

    bool applyingMode_ = false;
    // The controller's toggled mode and client area, as it had them when the coupling ended: what the
    // swap chain answers for them while no controller is coupled (its window mode is the interface's
    // published one).
    ZQ::Windowing::WindowMode lastToggledWindowMode_ = ZQ::Windowing::WindowMode::BORDERLESS;
    ari::Rect lastClientArea_;
    bool deferredRequest_ = false;
    ZQ::Windowing::DisplayMode exclusiveFullscreenDisplayMode_;
    // The back buffer and the default depth buffer taken from the device, with their descriptions.
    struct BackBuffers {
        ari::SharedTextureSubResource<ari::RenderTargetView> backBuffer;
        ari::SharedTextureSubResource<ari::DepthStencilView> defaultDepthBuffer;
        ari::SurfaceDesc backBufferDesc;
        ari::SurfaceDesc defaultDepthBufferDesc;
        // The last non-empty back-buffer description's size.
        BackBufferSize lastDescribed{1280, 720};
    };
    HeldAgainstWalks<BackBuffers> backBuffers_;
    // The scalars the watchers read and write on any thread; the main thread takes them at the
    // next presentation parameters.
    std::atomic<uint32_t> systemBitDepth_{32};
    std::atomic<uint32_t> backBufferWidthOverride_{0};
    std::atomic<uint32_t> backBufferHeightOverride_{0};
    ari::ResourceFormat autoDepthStencilFormat_ = ari::ResourceFormat::UNKNOWN;
    ari::device::PresentParameters presentParameters_;
    std::atomic<bool> waitForVerticalBlank_{true};
    std::atomic<bool> tripleBuffering_{true};
    bool stencilRequested_ = false;
    bool stencilAvailable_ = false;
};

// The back buffer's size of a borrowed render context, read once in the device's state then, for
// what is sized by it on any thread: the one road by which a borrow reaches the back buffer.
// Missing, without a state, when the borrow reached no context (before its publication, from the
// start of its end) or a context without a swap chain (a start-up that could not make the device
// interface leaves its context installed on its thread until shut-down).
BackBufferReading backBufferOf(const RenderContextUse& context);
// `backBufferOf` a borrow taken for the read.
BackBufferReading borrowedBackBuffer();

// How a borrowed render context presents now: the one road by which a borrow reaches the swap
// chain's window mode. NO_SWAP_CHAIN when the borrow reached no context or a context without a
// swap chain (a start-up that could not make the device interface, or a shut-down that has taken
// the swap chain down while its own thread still reaches the context).
enum class Presentation : uint8_t { NO_SWAP_CHAIN, WINDOWED, EXCLUSIVE_FULLSCREEN };
Presentation presentationOf(const RenderContextUse& context);

} // namespace Tavi
