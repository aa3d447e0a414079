#include "tavi/swap_chain.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/watcher.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/init.hpp"
#include "tavi/render_context.hpp"
#include "windowing/borderless_state.hpp"
#include "windowing/window.hpp"
#include "windowing/window_controller.hpp"
#include "windowing/window_state.hpp"
#include "tavi_log.hpp"
#include "xj/logger.hpp"

namespace Tavi {

namespace {

using ZQ::Windowing::DisplayMode;
using ZQ::Windowing::ModeChangeFlags;
using ZQ::Windowing::WindowMode;

bool hasFlagValue(ModeChangeFlags flags, uint32_t value) { return static_cast<uint32_t>(flags) == value; }

// How far a refresh rate lies above the wanted one.
uint32_t refreshExcess(uint32_t refreshRate, uint32_t wanted) {
    return refreshRate > wanted ? refreshRate - wanted : 0;
}

// The index of the listed mode of the wanted format (any format when none has it, or when the
// wanted format is UNKNOWN) whose size differs least from the wanted size; the first of equals.
int32_t nearestListedMode(const std::vector<ari::device::DisplayMode>& modes, const ari::device::DisplayMode& wanted) {
    int32_t nearest = -1;
    uint64_t nearestDistance = 0;
    for (int pass = 0; pass < 2 && nearest < 0; ++pass) {
        for (size_t k = 0; k < modes.size(); ++k) {
            const ari::device::DisplayMode& m = modes[k];
            if (pass == 0 && wanted.format_ != ari::ResourceFormat::UNKNOWN && m.format_ != wanted.format_) {
                continue;
            }
            const uint64_t distance = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(m.width_) -
                                                                       static_cast<int64_t>(wanted.width_))) +
                                      static_cast<uint64_t>(std::llabs(static_cast<int64_t>(m.height_) -
                                                                       static_cast<int64_t>(wanted.height_)));
            if (nearest < 0 || distance < nearestDistance) {
                nearest = static_cast<int32_t>(k);
                nearestDistance = distance;
            }
        }
    }
    return nearest;
}

// Every read of the swap chain through a borrow: `without` when the borrow reached no context or
// a context not started (its start-up stopped before it had made everything, or it was shut
// down), the swap chain's own answer in the state read once otherwise.
template <typename Read, typename Value>
Value readSwapChainOf(const RenderContextUse& context, Value without, Read&& read) {
    if (!context) {
        return without;
    }
    return context->readStartedSwapChain(std::move(without), std::forward<Read>(read));
}

// The watchers read the swap chain of the process's render context, borrowed for the read, on
// any thread, so they may outlive any one swap chain; without one they read the values a swap
// chain starts with. What depends on the device's state is read in the borrowed context's state.
template <typename Read, typename Value>
Value readSwapChain(Value without, Read&& read) {
    return readSwapChainOf(borrowRenderContext(), std::move(without), std::forward<Read>(read));
}
// Without a back buffer now they show the last one described.
float watchedBackBufferWidth() { return static_cast<float>(shownSize(borrowedBackBuffer()).width); }
float watchedBackBufferHeight() { return static_cast<float>(shownSize(borrowedBackBuffer()).height); }
int32_t watchedWidthOverride() {
    return readSwapChain(0, [](StartedState, const SwapChain& swapChain) {
        return static_cast<int32_t>(swapChain.backBufferWidthOverride());
    });
}
int32_t watchedHeightOverride() {
    return readSwapChain(0, [](StartedState, const SwapChain& swapChain) {
        return static_cast<int32_t>(swapChain.backBufferHeightOverride());
    });
}
// A negative override is none.
void setWatchedWidthOverride(int32_t width) {
    readSwapChain(false, [&](StartedState, SwapChain& swapChain) {
        swapChain.backBufferWidthOverride(width > 0 ? static_cast<uint32_t>(width) : 0);
        return true;
    });
}
void setWatchedHeightOverride(int32_t height) {
    readSwapChain(false, [&](StartedState, SwapChain& swapChain) {
        swapChain.backBufferHeightOverride(height > 0 ? static_cast<uint32_t>(height) : 0);
        return true;
    });
}
bool watchedVerticalBlank() {
    return readSwapChain(true,
                         [](StartedState, const SwapChain& swapChain) { return swapChain.waitForVerticalBlank(); });
}
bool watchedTripleBuffering() {
    return readSwapChain(true, [](StartedState, const SwapChain& swapChain) { return swapChain.tripleBuffering(); });
}
uint32_t watchedSystemBitDepth() {
    return readSwapChain(32u, [](StartedState, const SwapChain& swapChain) { return swapChain.getSystemBitDepth(); });
}

bool s_swapChainWatchersAdded = false;

} // namespace

SwapChain::SwapChain(ZQ::Windowing::WindowController& windowController) {
    windowController.attachSwapChainInterface(*this);
}

SwapChain::~SwapChain() {
    releaseBackBufferResources();
    // A render context deleted without shut-down (start-up failed) never sent the destruction
    // notice; it goes out while the swap chain is still whole (the base would send it otherwise).
    notifySwapChainObjectDestruction();
}

// The window's states ask it on whichever thread reads them (a watcher's reader among them): the
// state is read through the any-thread borrow of the render context.
bool SwapChain::isDeviceInitialized() const {
    const RenderContextUse context = borrowRenderContext();
    return context && context->isDeviceInitialized();
}

int32_t SwapChain::getSelectedAdapterOutput() const { return static_cast<int32_t>(rc().getSelectedAdapterOutput()); }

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

bool SwapChain::canChangeModeOrResetNow() const {
    ZQ_GUARD;
    RQ_ASSERT(Tavi::isInitialized());
    if (rc().isInsideFrame()) {
        return false;
    }
    // A lost device whose re-creation failed is re-created by the next reset; a released one
    // takes no reset until the creation walk has made its objects again, so the controller keeps
    // the request until then. A reset asked for during a creation walk (device creation in
    // exclusive fullscreen) runs: it makes every object again itself.
    return rc().readStartedSwapChain(false, [](StartedState state, const SwapChain&) {
        switch (state) {
        case StartedState::CREATING:
        case StartedState::LOST:
        case StartedState::RECREATION_FAILED:
        case StartedState::RESET_FAILED:
        case StartedState::USABLE:
            return true;
        case StartedState::NOT_CREATED:
        case StartedState::RELEASING:
        case StartedState::RELEASED:
            return false;
        }
        return false;
    });
}

bool SwapChain::canChangeExclusiveFullscreenDeviceState() const {
    return getGraphicsBackend() == ZQ::Windowing::GraphicsBackend::DIRECT3D11;
}

const DisplayMode& SwapChain::getExclusiveFullscreenDisplayMode() const {
    ZQ_GUARD;
    // Before a device is made (its creation may have failed) this is the empty mode: a request
    // scheduled with it waits, since no change or reset runs without a device.
    return exclusiveFullscreenDisplayMode_;
}

DisplayMode SwapChain::getClosestExclusiveFullscreenDisplayMode(const DisplayMode& wanted) const {
    DisplayMode mode = wanted;
    findClosestExclusiveFullscreenDisplayMode(mode);
    return mode;
}

bool SwapChain::findClosestExclusiveFullscreenDisplayMode(DisplayMode& mode) const {
    ZQ_GUARD;
    const DisplayMode wanted = mode;
    RenderContext& context = rc();
    const uint32_t selected = context.getSelectedAdapterOutput();

    // The output of the wanted mode. Records come from the device: one that does not describe the
    // output it was asked for is skipped, and a mode of no known output (a stale or edited
    // setting) is looked for on the selected output.
    std::unique_ptr<ari::device::DeviceInfo> pDevInfo;
    uint32_t outputIndex = 0;
    const uint32_t outputCount = context.getAdapterOutputCount();
    for (uint32_t i = 0; i < outputCount; ++i) {
        const ari::device::DeviceInfo& devInfo = context.deviceInfo(i);
        if (devInfo.adapterOutputIndex_ != static_cast<int32_t>(i)) {
            TAVI_LOG_IN("Other", ERROR,
                        "Tavi::SwapChain::getClosestExclusiveFullscreenDisplayMode: adapter output %u describes "
                        "output %d; skipped\n",
                        i, devInfo.adapterOutputIndex_);
            continue;
        }
        if (devInfo.identifier_.deviceIdentifier_ == wanted.adapterIdentifier_ &&
            static_cast<int32_t>(i) == wanted.adapterOutputIndex_) {
            pDevInfo = std::make_unique<ari::device::DeviceInfo>(devInfo);
            outputIndex = i;
            break;
        }
    }
    if (!pDevInfo) {
        TAVI_LOG_IN("Other", INFO,
                    "Tavi::SwapChain::getClosestExclusiveFullscreenDisplayMode: wanted display mode's adapter "
                    "output (%d) is unknown; using the selected one (%u)\n",
                    wanted.adapterOutputIndex_, selected);
        pDevInfo = std::make_unique<ari::device::DeviceInfo>(context.deviceInfo(selected));
        outputIndex = selected;
    } else if (outputIndex != selected) {
        TAVI_LOG_IN("Other", INFO,
                    "Tavi::SwapChain::getClosestExclusiveFullscreenDisplayMode: wanted display mode's adapter (%d) "
                    "index is not the currently selected one (%d)\n",
                    static_cast<int32_t>(outputIndex), static_cast<int32_t>(selected));
    }
    const ari::device::DeviceInfo& adapterOutputInfo = *pDevInfo;
    const std::vector<ari::device::DisplayMode>& modes = adapterOutputInfo.displayModes_;
    RQ_ASSERT_TEXT(!modes.empty(), "adapterOutputInfo.displayModes_.size()");
    const int32_t origDisplayModeIndex = wanted.modeIndex_;
    RQ_ASSERT(0 <= origDisplayModeIndex);

    int32_t chosen = -1;
    const ari::device::DisplayMode& want = wanted.deviceMode_;
    if (static_cast<size_t>(origDisplayModeIndex) >= modes.size()) {
        TAVI_LOG_IN("Other", INFO,
                    "Tavi::SwapChain::getClosestExclusiveFullscreenDisplayMode: provided display mode's "
                    "index is out of bounds (possibly stale enumeration)\n");
    } else if (modes[static_cast<size_t>(origDisplayModeIndex)] == want) {
        chosen = origDisplayModeIndex;
    }

    if (chosen < 0 && want.width_ != 0 && want.height_ != 0) {
        // Climbs through the list: a mode at least as large as the best so far that still fits.
        ari::device::DisplayMode best = modes.front();
        for (size_t k = 0; k < modes.size(); ++k) {
            const ari::device::DisplayMode& m = modes[k];
            if (m.format_ != want.format_ && want.format_ != ari::ResourceFormat::UNKNOWN) {
                continue;
            }
            if (!(best.width_ <= m.width_ && m.width_ <= want.width_ && best.height_ <= m.height_ &&
                  m.height_ <= want.height_)) {
                continue;
            }
            if (want.refreshRate_ == 0 ||
                refreshExcess(m.refreshRate_, want.refreshRate_) <=
                    refreshExcess(best.refreshRate_, want.refreshRate_) ||
                m.width_ != best.width_ || m.height_ != best.height_) {
                best = m;
                chosen = static_cast<int32_t>(k);
            }
        }
    }
    if (chosen < 0) {
        // A wanted size of 0, or one smaller than the first listed mode: the nearest listed mode.
        chosen = nearestListedMode(modes, want);
        TAVI_LOG_IN("Other", INFO,
                    "Tavi::SwapChain::getClosestExclusiveFullscreenDisplayMode: no listed mode fits %ux%u; using "
                    "the nearest, %ux%u\n",
                    want.width_, want.height_, modes[static_cast<size_t>(chosen)].width_,
                    modes[static_cast<size_t>(chosen)].height_);
    }
    mode = DisplayMode(adapterOutputInfo.identifier_.deviceIdentifier_, static_cast<int32_t>(outputIndex), chosen,
                       modes[static_cast<size_t>(chosen)]);
    return true;
}

void SwapChain::updateExclusiveFullscreenDisplayModes() {
    ZQ_GUARD;
    // The modes are the selected output's record: without one (no device created, or its output
    // not selected) the list stays as it is.
    if (!rc().isDeviceSelected()) {
        TAVI_LOG(ERROR, "Tavi::SwapChain::updateExclusiveFullscreenDisplayModes: no output is selected; the modes "
                        "stay\n");
        return;
    }
    const ari::device::DeviceInfo info = rc().createdDeviceInfo();
    selectedAdapterDisplayModes_.clear();
    for (size_t k = 0; k < info.displayModes_.size(); ++k) {
        selectedAdapterDisplayModes_.emplace_back(info.identifier_.deviceIdentifier_, info.adapterOutputIndex_,
                                                  static_cast<int32_t>(k), info.displayModes_[k]);
    }
}

bool SwapChain::changeExclusiveFullscreenDeviceState(bool exclusive) {
    ZQ_GUARD;
    fillPresentationParameters(exclusive ? WindowMode::EXCLUSIVE_FULLSCREEN : WindowMode::WINDOWED);
    const ari::OpStatus status = rcMainThread().changeDisplayMode(presentParameters_);
    // A lost device has its reset scheduled already.
    return ari::success(status) || rcMainThread().isDeviceLost();
}

bool SwapChain::applyExclusiveFullscreenMode(const DisplayMode& mode, ModeChangeFlags flags) {
    return applyModeNow(mode, WindowMode::EXCLUSIVE_FULLSCREEN, flags);
}

bool SwapChain::applyWindowMode(WindowMode windowMode, ModeChangeFlags flags) {
    ZQ_GUARD;
    RQ_ASSERT(windowMode != ZQ::Windowing::WindowMode::EXCLUSIVE_FULLSCREEN);
    return applyModeNow(exclusiveFullscreenDisplayMode_, windowMode, flags);
}

bool SwapChain::resetDevice(ModeChangeFlags flags) {
    ZQ_GUARD;
    RQ_ASSERT(ZQ::containsAnyFlags(flags, ZQ::Windowing::ModeChangeFlags::FORCE_DELAY_NEXT_FRAME) == false);
    return applyModeNow(exclusiveFullscreenDisplayMode_, getCurrentWindowMode(),
                        static_cast<ModeChangeFlags>(static_cast<uint32_t>(flags) & 1u));
}

bool SwapChain::applyModeNow(const DisplayMode& mode, WindowMode windowMode, ModeChangeFlags flags) {
    ZQ_GUARD;
    // Resources touched during a reset are not the game's own accesses.
    const bool watchingAccess = ZQResource::watchAccessFromCallingThread();
    ZQResource::watchAccessFromCallingThread(false);
    struct RestoreWatch {
        bool watching;
        ~RestoreWatch() { ZQResource::watchAccessFromCallingThread(watching); }
    } restoreWatch{watchingAccess};

    RenderContext& context = rcMainThread();
    if (context.isInsideFrame() || applyingMode_) {
        TAVI_LOG_IN("Other", TRACE, "Tavi::SwapChain::applyModeNow: is inside a frame or apply mode! returning\n");
        return false;
    }
    ZQ::Windowing::WindowController* const coupled = coupledController(ZQ::Windowing::OnMainThread::here());
    if (coupled == nullptr) {
        TAVI_LOG(ERROR, "Tavi::SwapChain::applyModeNow: no window controller; the mode change or reset is refused\n");
        return false;
    }
    ZQ::Windowing::WindowController& controller = *coupled;
    // Without its native window there is nothing to present into: the request is refused.
    ZQ::Windowing::Window* window = controller.liveWindow();
    if (window == nullptr) {
        TAVI_LOG_IN("Other", TRACE, "Tavi::SwapChain::applyModeNow: the window is gone; returning\n");
        return false;
    }
    applyingMode_ = true;
    if (hasFlagValue(flags, 2)) {
        window->tryStealForeground();
    }
    // Copied: the reset may replace the stored mode that `mode` refers to.
    const DisplayMode requested = mode;
    const bool result = context.resetDevice(requested, windowMode, hasFlagValue(flags, 1));
    applyingMode_ = false;
    if (context.isDeviceLost()) {
        controller.resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
    }
    systemBitDepth_ = controller.getDesktopContextBitsPerPixel();
    return result;
}

void SwapChain::setExclusiveFullscreenDisplayMode(const DisplayMode& mode) {
    ZQ_GUARD;
    RQ_ASSERT(Tavi::isInitialized());
    exclusiveFullscreenDisplayMode_ = mode;
}

void SwapChain::fillPresentationParameters(WindowMode windowMode) {
    ZQ_GUARD;
    // The parameters are made for the selected output: without one (no device created, or its
    // output not selected) they stay as they are, and whatever takes them refuses on its own.
    if (!rc().isDeviceSelected()) {
        TAVI_LOG(ERROR, "Tavi::SwapChain::fillPresentationParameters: no output is selected; the parameters stay\n");
        return;
    }
    ZQ::Windowing::WindowController* const coupled = coupledController(ZQ::Windowing::OnMainThread::here());
    if (coupled == nullptr) {
        TAVI_LOG(ERROR, "Tavi::SwapChain::fillPresentationParameters: no window controller; the parameters stay\n");
        return;
    }
    ZQ::Windowing::WindowController& controller = *coupled;
    RenderContext& context = rc();
    const ari::device::DeviceInfo info = context.createdDeviceInfo();
    presentParameters_ = ari::device::PresentParameters();
    ari::device::PresentParameters& pp = presentParameters_;

    if (windowMode == WindowMode::WINDOWED || windowMode == WindowMode::BORDERLESS) {
        const ZQ::Windowing::WindowDesc desc = controller.windowState(windowMode).calculateNextDesc(controller);
        if (ZQ::containsAnyFlags(desc.windowFlags_, ZQ::Windowing::WindowFlags::MINIMIZED)) {
            const ari::Rect clientArea = controller.getWindowClientArea();
            pp.backBufferWidth_ = static_cast<uint32_t>(clientArea.getWidth());
            pp.backBufferHeight_ = static_cast<uint32_t>(clientArea.getHeight());
        }
        pp.backBufferFormat_ = info.currentDisplayMode_.format_;
        pp.fullscreenRefreshRate_ = 0;
        const uint32_t widthOverride = backBufferWidthOverride_;
        if (widthOverride != 0) {
            const uint32_t width = std::min(widthOverride, info.caps_.maxTextureWidth_);
            uint32_t height = std::min(backBufferHeightOverride_.load(), info.caps_.maxTextureHeight_);
            if (height == 0) {
                const ari::Rect& area = desc.clientArea_;
                const float frontBufferHeightRatio =
                    static_cast<float>(area.bottom_ - area.top_) / static_cast<float>(area.right_ - area.left_);
                if (frontBufferHeightRatio > 0.0f && std::isfinite(frontBufferHeightRatio)) {
                    height = static_cast<uint32_t>(static_cast<float>(width) * frontBufferHeightRatio);
                } else {
                    // A minimised or empty window has no shape to take the height from: the back buffer keeps the
                    // window's own size until the window has one again.
                    TAVI_LOG_IN("Other", WARNING,
                                "Tavi::SwapChain::fillPresentationParameters: the window has no shape to derive "
                                "the overridden backbuffer height from; keeping the window's size\n");
                }
            }
            if (height != 0) {
                pp.backBufferWidth_ = width;
                pp.backBufferHeight_ = height;
                TAVI_LOG_IN("Other", INFO,
                            "Tavi::SwapChain::fillPresentationParameters: overriding windowed backbuffer "
                            "dimensions: %dx%d\n",
                            static_cast<int>(width), static_cast<int>(height));
            }
        }
    } else {
        RQ_ASSERT(windowMode == ZQ::Windowing::WindowMode::EXCLUSIVE_FULLSCREEN);
        RQ_ASSERT_TEXT(findClosestExclusiveFullscreenDisplayMode(exclusiveFullscreenDisplayMode_),
                       "getClosestExclusiveFullscreenDisplayMode(exclusiveFullscreenDisplayMode_)");
        const ari::device::DisplayMode& mode = exclusiveFullscreenDisplayMode_.deviceMode_;
        pp.backBufferWidth_ = mode.width_;
        pp.backBufferHeight_ = mode.height_;
        pp.backBufferFormat_ = mode.format_;
        pp.fullscreenRefreshRate_ = mode.refreshRate_;
    }

    pp.presentationInterval_ = waitForVerticalBlank_ ? 1 : 0;
    pp.windowed_ = windowMode != WindowMode::EXCLUSIVE_FULLSCREEN;
    if (pp.backBufferFormat_ == ari::ResourceFormat::X8R8G8B8) {
        if (context.supportsBackBufferFormat(ari::ResourceFormat::X8R8G8B8, ari::ResourceFormat::A8R8G8B8,
                                             pp.windowed_)) {
            pp.backBufferFormat_ = ari::ResourceFormat::A8R8G8B8;
            TAVI_LOG_IN("Other", INFO, "This adapter supports A8R8G8B8 back buffers\n");
        } else {
            TAVI_LOG_IN("Other", INFO, "This adapter does not support A8R8G8B8 back buffers\n");
        }
    }

    if (context.isDeviceLost()) {
        autoDepthStencilFormat_ = stencilAvailable_ ? ari::ResourceFormat::D24S8 : ari::ResourceFormat::D16;
    } else {
        autoDepthStencilFormat_ =
            context.getMatchingZBufferFormat(pp.backBufferFormat_, stencilRequested_, &stencilAvailable_);
    }

    pp.backBufferCount_ = tripleBuffering_ ? 2 : 1;
    pp.windowHandle_ = getWindowHandle();
}

void SwapChain::grabBackBufferResources(StartedState walk) {
    ZQ_GUARD;
    switch (walk) {
    case StartedState::CREATING:
    case StartedState::USABLE:
    case StartedState::LOST:
        // A device lost meanwhile refuses the creations below (MAKES_NONE), each by its own reading.
        break;
    case StartedState::NOT_CREATED:
    case StartedState::RECREATION_FAILED:
    case StartedState::RESET_FAILED:
    case StartedState::RELEASING:
    case StartedState::RELEASED:
        return;
    }
    RQ_ASSERT(backBuffers_.read(
        [](const BackBuffers& buffers) { return !buffers.backBuffer.valid() && !buffers.defaultDepthBuffer.valid(); }));
    RenderContext& context = rc();

    // Made first and published whole: a thread binding the back buffer meanwhile finds none. Each
    // part is asked only once the one before it is made, and `answer` holds how the device stood
    // for the last one asked. A device lost during the walk (or before it) refuses them
    // (MAKES_NONE): the back buffer stays empty, as a release leaves it, and the re-creation that
    // the loss schedules makes it. A part the usable device refused without a loss (REFUSED, an
    // error logged where it refused) is kept as a loss: the device cannot go on without its back
    // buffer, and the re-creation asks again.
    // Each part's answer, taken with the part.
    const auto take = [](auto made, Xjfx::DeviceAnswer& answer) {
        answer = made.answer();
        return made.take();
    };
    Xjfx::DeviceAnswer answer = Xjfx::DeviceAnswer::MAKES_NONE;
    ResourcePtr<ari::Texture> backBufferTexRes = take(context.createBackBufferTexture(), answer);
    ResourcePtr<ari::RenderTargetView> backBufferView;
    ResourcePtr<ari::Texture> depthTexture;
    ResourcePtr<ari::DepthStencilView> depthView;
    if (backBufferTexRes) {
        backBufferView = take(context.createRenderTargetView(backBufferTexRes.get(), {}), answer);
    }
    if (backBufferView) {
        const ari::SurfaceDesc desc = backBufferTexRes->getBaseLevelDesc();
        depthTexture = take(context.createMultiSampledTexture(
                                desc.width_, desc.height_, 1, ari::BindType::DEPTH_STENCIL, autoDepthStencilFormat_,
                                desc.multiSampleType_, desc.multiSampleQuality_, 1, "Render/System/autoDepthStencil"),
                            answer);
    }
    if (depthTexture) {
        depthView = take(context.createDepthStencilView(depthTexture.get(), ari::DSVReadOnlyFlags{}), answer);
    }
    if (!depthView) {
        switch (answer) {
        case Xjfx::DeviceAnswer::REFUSED:
            context.keepLossForRecreation();
            TAVI_LOG(WARNING, "SwapChain::grabBackBufferResources: the device refused the back buffer without a "
                              "loss; it is kept as a loss and made again with the device\n");
            return;
        case Xjfx::DeviceAnswer::MAKES_NONE:
            TAVI_LOG(WARNING, "SwapChain::grabBackBufferResources: the device refused the back buffer (device "
                              "lost); it is made again with the device\n");
            return;
        case Xjfx::DeviceAnswer::MAKES_OBJECTS:
            // The walk runs on the main thread and every creator answers a refusal of a device
            // that makes objects as REFUSED.
            RQ_ASSERT_TEXT(false, "the back buffer's resources missing from a device that made them");
            return;
        }
    }
    const ari::SharedTextureSubResource<ari::RenderTargetView> backBuffer(
        std::shared_ptr<ari::Texture>(backBufferTexRes.release(), RenderContextDeleter()),
        std::shared_ptr<ari::RenderTargetView>(backBufferView.release(), RenderContextDeleter()), 0, 0);
    const ari::SurfaceDesc backBufferDesc = backBuffer.getDesc();
    const ari::SharedTextureSubResource<ari::DepthStencilView> depthBuffer(
        std::shared_ptr<ari::Texture>(depthTexture.release(), RenderContextDeleter()),
        std::shared_ptr<ari::DepthStencilView>(depthView.release(), RenderContextDeleter()), 0, 0);
    backBuffers_.change([&](BackBuffers& buffers) {
        buffers.backBuffer = backBuffer;
        buffers.backBufferDesc = backBufferDesc;
        buffers.defaultDepthBuffer = depthBuffer;
    });
}

void SwapChain::releaseBackBufferResources() {
    // Let go of outside the lock: the last owner hands them to the render context's deferred
    // deletion.
    BackBuffers released;
    backBuffers_.change([&](BackBuffers& buffers) {
        released.backBuffer.swap(buffers.backBuffer);
        released.defaultDepthBuffer.swap(buffers.defaultDepthBuffer);
    });
}

ari::SharedTextureSubResource<ari::RenderTargetView> SwapChain::getBackBuffer() const {
    return backBuffers_.read([](const BackBuffers& buffers) { return buffers.backBuffer; });
}

ari::SharedTextureSubResource<ari::DepthStencilView> SwapChain::getDefaultDepthBuffer() const {
    return backBuffers_.read([](const BackBuffers& buffers) { return buffers.defaultDepthBuffer; });
}

ari::SurfaceDesc SwapChain::backBufferDesc() const {
    return backBuffers_.read([](const BackBuffers& buffers) { return buffers.backBufferDesc; });
}

ari::SurfaceDesc SwapChain::defaultDepthBufferDesc() const {
    return backBuffers_.read([](const BackBuffers& buffers) { return buffers.defaultDepthBufferDesc; });
}

BackBufferReading SwapChain::backBufferIn(StartedState started) const {
    const DeviceState state = deviceStateOf(started);
    return backBuffers_.read([started, state](const BackBuffers& buffers) {
        const BackBufferSize described{buffers.backBufferDesc.width_, buffers.backBufferDesc.height_};
        const bool whole = buffers.backBuffer.valid() && described.width != 0 && described.height != 0;
        switch (started) {
        case StartedState::CREATING:
        case StartedState::USABLE:
        case StartedState::LOST:
            // The back buffer stands unless the walk made none (a loss or a refusal during it) or
            // has not made it yet.
            if (whole) {
                return BackBufferReading(BackBufferReading::Held{described, state});
            }
            break;
        case StartedState::NOT_CREATED:
        case StartedState::RECREATION_FAILED:
        case StartedState::RESET_FAILED:
        case StartedState::RELEASING:
        case StartedState::RELEASED:
            // Released with the device's objects, or never made: the reset or walk that makes it
            // again decides its size.
            break;
        }
        return BackBufferReading(BackBufferReading::Missing{state, buffers.lastDescribed});
    });
}

BackBufferReading SwapChain::backBuffer() const {
    return rc().readStartedSwapChain(
        BackBufferReading(BackBufferReading::Missing{std::nullopt, BackBufferSize{1280, 720}}),
        [this](StartedState state, const SwapChain&) { return backBufferIn(state); });
}

BackBufferReading backBufferOf(const RenderContextUse& context) {
    return readSwapChainOf(
        context, BackBufferReading(BackBufferReading::Missing{std::nullopt, BackBufferSize{1280, 720}}),
        [](StartedState state, const SwapChain& swapChain) { return swapChain.backBufferIn(state); });
}

Presentation presentationOf(const RenderContextUse& context) {
    return readSwapChainOf(context, Presentation::NO_SWAP_CHAIN, [](StartedState, const SwapChain& swapChain) {
        return swapChain.isExclusiveFullscreen() ? Presentation::EXCLUSIVE_FULLSCREEN : Presentation::WINDOWED;
    });
}

BackBufferReading borrowedBackBuffer() { return backBufferOf(borrowRenderContext()); }

BackBufferSize shownSize(const BackBufferReading& reading) {
    return reading.answer<BackBufferSize>(
        [](const BackBufferReading::Missing& missing) { return missing.lastDescribed; },
        [](const BackBufferReading::Held& held) { return held.size; });
}

void SwapChain::updateDeviceInfo() {
    ZQ_GUARD;
    backBuffers_.change([](BackBuffers& buffers) {
        if (buffers.backBuffer.valid()) {
            buffers.backBufferDesc = buffers.backBuffer.getDesc();
            RQ_ASSERT(ZQ::containsAllFlags(buffers.backBufferDesc.bindType_, ari::BindType::RENDER_TARGET));
        } else {
            buffers.backBufferDesc = ari::SurfaceDesc();
        }
        if (buffers.backBufferDesc.width_ != 0 && buffers.backBufferDesc.height_ != 0) {
            buffers.lastDescribed = BackBufferSize{buffers.backBufferDesc.width_, buffers.backBufferDesc.height_};
        }
        if (buffers.defaultDepthBuffer.valid()) {
            buffers.defaultDepthBufferDesc = buffers.defaultDepthBuffer.getDesc();
        }
    });
}

void SwapChain::setupSwapChainWatchers() {
    ZQ_GUARD;
    // A second device or start-up in the process finds them in place: they read whichever swap
    // chain the render context holds.
    if (s_swapChainWatchersAdded) {
        return;
    }
    s_swapChainWatchersAdded = true;
    Watchers::addFunctionWatcher<float, float>("Windowing/SwapChain: Back Buffer Width", &watchedBackBufferWidth,
                                               nullptr, "Swapchain back buffer width.");
    Watchers::addFunctionWatcher<float, float>("Windowing/SwapChain: Back Buffer Height", &watchedBackBufferHeight,
                                               nullptr, "Swapchain back buffer height.");
    Watchers::addFunctionWatcher<int32_t>(
        "Windowing/SwapChain: Back Buffer Width Override", &watchedWidthOverride, &setWatchedWidthOverride,
        "Override the width of the back buffer on the next device reset or mode change (must be done seperately). "
        "Does not work in exclusive fullscreen mode. 0 matches window size.");
    Watchers::addFunctionWatcher<int32_t>(
        "Windowing/SwapChain: Back Buffer Height Override", &watchedHeightOverride, &setWatchedHeightOverride,
        "Override the height of the back buffer on the next device reset or mode change (must be done seperately). "
        "Does not work in exclusive fullscreen mode. 0 maintains current aspect ratio in respect to width value.");
    Watchers::addFunctionWatcher<bool, bool>("Windowing/SwapChain: Wait For Vertical Blank (VSync)",
                                             &watchedVerticalBlank, nullptr,
                                             "Enable locking of frame presentation to the vertical blank signal.");
    Watchers::addFunctionWatcher<bool, bool>("Windowing/SwapChain: Triple Buffering", &watchedTripleBuffering, nullptr,
                                             "Enable triple-buffering, including the front-buffer and 2 back buffers.");
    Watchers::addFunctionWatcher<uint32_t, uint32_t>("Windowing/SwapChain: System Bit Depth", &watchedSystemBitDepth,
                                                     nullptr, "Presentation surface bit depth.");
}

ari::ResourceFormat SwapChain::getAutoDepthStencilFormat() const {
    ZQ_GUARD;
    // The format the last presentation parameters chose, which a failed re-creation keeps.
    const bool created =
        rc().readStartedSwapChain(false, [](StartedState state, const SwapChain&) { return deviceCreated(state); });
    if (!created) {
        TAVI_LOG(ERROR, "Tavi::SwapChain::getAutoDepthStencilFormat: no device was created; the format is unknown\n");
        return ari::ResourceFormat::UNKNOWN;
    }
    return autoDepthStencilFormat_;
}

float SwapChain::backBufferAspectRatio() const {
    const BackBufferSize size = shownSize(backBuffer());
    return static_cast<float>(size.width) / static_cast<float>(size.height);
}

void SwapChain::setBackBufferOverride(uint32_t width, uint32_t height) {
    backBufferWidthOverride_ = width;
    backBufferHeightOverride_ = height;
}

// Asked on any thread (a render target made on a worker): the mode the controller published, never
// the controller itself, which the main thread may end meanwhile.
WindowMode SwapChain::getCurrentWindowMode() const { return publishedWindowMode(); }
ari::Rect SwapChain::getCurrentClientArea() {
    ZQ::Windowing::WindowController* controller = coupledController(ZQ::Windowing::OnMainThread::here());
    return controller != nullptr ? controller->getCurrentClientArea() : lastClientArea_;
}
WindowMode SwapChain::getToggledWindowMode() const {
    const ZQ::Windowing::WindowController* controller = coupledController(ZQ::Windowing::OnMainThread::here());
    return controller != nullptr ? controller->getToggledWindowMode() : lastToggledWindowMode_;
}
bool SwapChain::isBorderless() const { return getCurrentWindowMode() == WindowMode::BORDERLESS; }
bool SwapChain::isExclusiveFullscreen() const { return getCurrentWindowMode() == WindowMode::EXCLUSIVE_FULLSCREEN; }
bool SwapChain::isWindowed() const { return getCurrentWindowMode() == WindowMode::WINDOWED; }
// Asked on any thread (the GPU submission thread pumps this window at each wait): the handle the
// controller published, never the controller or its window, which the main thread may end or make
// again meanwhile. None once the controller or the native window has gone: nothing to pump.
void* SwapChain::getWindowHandle() const { return publishedWindowHandle(); }

void SwapChain::notifySwapChainObjectDestruction() { announceDestruction(); }

void SwapChain::followDisplayChanges() {
    ZQ::Windowing::WindowController* const coupled = coupledController(ZQ::Windowing::OnMainThread::here());
    if (coupled == nullptr)
        return;
    ZQ::Windowing::WindowController& controller = *coupled;
    controller.DisplayChange.add(decltype(controller.DisplayChange)::Delegate::make<&SwapChain::onDisplayChange>(this));
}

void SwapChain::onCouplingEnded(ZQ::Windowing::WindowController& controller) {
    // Kept for the questions asked after the controller's end. Only the controller's own part is
    // read: its derived part may be gone already.
    lastToggledWindowMode_ = controller.getToggledWindowMode();
    lastClientArea_ = controller.getWindowClientArea();
    controller.DisplayChange.remove(
        decltype(controller.DisplayChange)::Delegate::make<&SwapChain::onDisplayChange>(this));
}

void SwapChain::onDisplayChange(ZQ::Windowing::WindowController& sender,
                                const ZQ::Windowing::DisplayChangeEventArgs& args) {
    rc().onDisplayChange(sender, args);
}

void SwapChain::notifyGraphicsBackendChanged(ZQ::Windowing::GraphicsBackend backend) {
    GraphicsBackendChanged.raise(*this, ZQ::Windowing::GraphicsBackendChangedEventArgs(backend));
}

void SwapChain::notifyFrameStarting() { FrameStarting.raise(*this, ZQ::Windowing::FrameStartingEventArgs{}); }

void SwapChain::notifyFrameCompleted() { FrameCompleted.raise(*this, ZQ::Windowing::FrameCompletedEventArgs{}); }

void SwapChain::notifyPresentCompleted() { PresentCompleted.raise(*this, ZQ::Windowing::PresentCompletedEventArgs{}); }

void SwapChain::notifyBeforeDeviceModeChange(WindowMode windowMode, uint32_t width, uint32_t height) {
    BeforeDeviceModeChange.raise(*this, ZQ::Windowing::BeforeDeviceModeChangeEventArgs(windowMode, width, height));
}

void SwapChain::notifyBeforeDeviceReset(bool modeChangeSucceeded, WindowMode windowMode, uint32_t width,
                                        uint32_t height) {
    BeforeDeviceReset.raise(*this,
                            ZQ::Windowing::BeforeDeviceResetEventArgs(modeChangeSucceeded, windowMode, width, height));
}

void SwapChain::notifyAfterDeviceReset(bool succeeded) {
    AfterDeviceReset.raise(*this, ZQ::Windowing::AfterDeviceResetEventArgs(succeeded));
}

void SwapChain::notifyCompletedHighLevelReset(WindowMode previousMode, WindowMode currentMode) {
    CompletedHighLevelReset.raise(*this, ZQ::Windowing::CompletedHighLevelResetEventArgs(previousMode, currentMode));
}

} // namespace Tavi
