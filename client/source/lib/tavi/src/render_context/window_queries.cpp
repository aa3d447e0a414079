// Adapter outputs, the back buffer, window and cursor queries of the render context.
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/render_context.hpp"
#include "tavi_log.hpp"
#include "windowing/window_controller.hpp"

namespace Tavi {

// `monitorInfo` goes to the device only when the context is started; otherwise the lambda is
// skipped, the third argument (false) is the answer and `monitorInfo` is left as the caller had
// it.
bool RenderContext::getMonitorInfo(uint32_t adapterOutputIndex, ari::device::MonitorInfo* monitorInfo) const {
    return whenStarted("getMonitorInfo", "no monitor is described", false, [&](const Started& started) {
        return started.device().getAdapterOutputMonitorInfo(adapterOutputIndex, monitorInfo);
    });
}

bool RenderContext::getVideoMemoryInfo(uint32_t adapterOutputIndex, uint64_t* dedicatedVideoMemory,
                                       uint64_t* dedicatedSystemMemory, uint64_t* sharedSystemMemory) const {
    // Read into a local first: when the context is not started or the device refuses, the caller's
    // values stay untouched. Each output pointer may be null, so a caller can ask for just the
    // figures it needs.
    ari::device::MemoryInfo memory;
    if (!whenStarted("getVideoMemoryInfo", "no memory is described", false, [&](const Started& started) {
            return started.device().getAdapterOutputMemoryInfo(adapterOutputIndex, &memory);
        })) {
        return false;
    }
    if (dedicatedVideoMemory != nullptr) {
        *dedicatedVideoMemory = memory.dedicatedVideoMemory_;
    }
    if (dedicatedSystemMemory != nullptr) {
        *dedicatedSystemMemory = memory.dedicatedSystemMemory_;
    }
    if (sharedSystemMemory != nullptr) {
        *sharedSystemMemory = memory.sharedSystemMemory_;
    }
    return true;
}

// Takes two blocking trips to the GPU submission thread: one reads the back buffer's description,
// the next has the device fill a texture built from it. A null texture comes with the answer that
// says why there is none.
Creation<ari::Texture> RenderContext::createBackBufferTexture() {
    ZQ_GUARD;
    // Read once and used for every answer below, so the result is judged on the state the creation
    // was decided in, even if the device changes while this thread waits.
    const DeviceState state = deviceState();
    if (!boundToOutput(state)) {
        // Device creation makes the back buffer; nothing is made until then.
        TAVI_LOG(ERROR, "Tavi::RenderContext::createBackBufferTexture: no device was created; there is no back "
                        "buffer\n");
        return {nullptr, Xjfx::DeviceAnswer::MAKES_NONE};
    }
    if (!takesDraws(state)) {
        return {nullptr, answerOf(state)};
    }
    // Either step refused is judged as every creation's refusal is: on the state the creation was
    // decided in and the device's own report.
    const auto refused = [&] {
        return Creation<ari::Texture>{
            nullptr, refusalOf(gpuDeviceSubmission_->getFreeThreadInterface(), state, "the back buffer's texture")};
    };
    ari::SurfaceDesc desc;
    // The wait is needed: the lambda writes to `desc` on this stack frame, and the texture below
    // is built from the finished description.
    ari::OpStatus status = onGPUSubmissionThread(
        BlockUntilGPUThreadDone::YES,
        [&desc](ari::device::Interface& device) { return device.getBackBufferDesc(&desc); }, "createBackBufferTexture");
    if (!ari::success(status)) {
        return refused();
    }
    ResourcePtr<ari::Texture> texture(new ari::Texture(ari::ResourceType::TEXTURE, std::vector<ari::SurfaceDesc>{desc},
                                                       1, "Render/System/createBackBufferTexture"));
    addResourceAllocation(*texture, static_cast<uint32_t>(desc.pool_));
    // The lambda gets a plain pointer while `texture` keeps the ownership; the blocking call keeps
    // the object alive until the device is done with it.
    ari::Texture* target = texture.get();
    status = onGPUSubmissionThread(
        BlockUntilGPUThreadDone::YES,
        [target](ari::device::Interface& device) { return device.createBackBufferTexture(target); },
        "createBackBufferTexture");
    if (!ari::success(status)) {
        // The texture the device did not fill is let go before the refusal is judged, and the
        // caller gets null instead of it.
        texture.reset();
        return refused();
    }
    return {std::move(texture), answerOf(state)};
}

float RenderContext::getBackBufferAspectRatio() {
    ZQ_GUARD;
    // Not started, there is no swap chain: the ratio of the size a swap chain starts with.
    return whenStarted("getBackBufferAspectRatio", "the first size's ratio is answered", 1280.0f / 720.0f,
                       [this](const Started& started) -> float {
                           const StartedState state = started.state();
                           SwapChain& chain = started.swapChain();
                           // With its window controller gone the window's borderless behaviour is not known: the back
                           // buffer, which keeps the window's last size, answers.
                           const ZQ::Windowing::WindowController* controller =
                               chain.coupledController(ZQ::Windowing::OnMainThread::here());
                           const ZQ::Windowing::WindowMode mode = chain.getCurrentWindowMode();
                           // The null test comes first because the right-hand side dereferences
                           // the controller.
                           if (controller == nullptr ||
                               isAutoAspectRatio(mode, controller->getBorderlessState().getParams().behaviour_)) {
                               // Without a back buffer now (a walk that made none, the objects released) the ratio of
                               // the last one described: the next reset or walk makes it again.
                               return chain.backBufferIn(state).answer<float>(
                                   [](const BackBufferReading::Missing& missing) {
                                       return static_cast<float>(missing.lastDescribed.width) /
                                              static_cast<float>(missing.lastDescribed.height);
                                   },
                                   [](const BackBufferReading::Held& held) {
                                       // Both sides are cast before dividing, since integer
                                       // division would drop the fraction: 1920 by 1080 gives
                                       // about 1.78, not 1.
                                       return static_cast<float>(held.size.width) /
                                              static_cast<float>(held.size.height);
                                   });
                           }
                           // Reached only with a live controller whose mode and behaviour do not
                           // count as windowed: the stored fullscreen ratio then applies, whatever
                           // the back buffer's size.
                           return fullscreenAspectRatio_;
                       });
}

bool RenderContext::isAutoAspectRatio(ZQ::Windowing::WindowMode windowMode,
                                      ZQ::Windowing::BorderlessBehaviour borderlessBehaviour) const {
    return ZQ::Windowing::WindowController::isWindowedBehaviour(windowMode, borderlessBehaviour);
}

void* RenderContext::windowHandle() const {
    // The cast gives the fallback the type `void*`, which a bare `nullptr` does not have.
    return whenStarted("windowHandle", "no window", static_cast<void*>(nullptr),
                       [](const Started& started) { return started.swapChain().getWindowHandle(); });
}

void* RenderContext::deviceHandle() {
    void* handle = nullptr;
    // The lambda returns nothing, so no fallback value is passed; when not started, `handle`
    // simply stays null. The inner call must block because it writes to that local.
    whenStarted("deviceHandle", "there is no handle", [this, &handle](const Started&) {
        onGPUSubmissionThread(
            BlockUntilGPUThreadDone::YES,
            [&handle](ari::device::Interface& device) {
                handle = device.getNativeDeviceHandle();
                return ari::OpStatus::OK;
            },
            "deviceHandle");
    });
    return handle;
}

void RenderContext::setCursorPosition(uint32_t x, uint32_t y) {
    // Only records the request. A second call before the pending flag is consumed replaces the
    // first position, so the latest one wins.
    cursorX_ = x;
    cursorY_ = y;
    cursorPositionPending_ = true;
}

void RenderContext::lodCamera(const Camera& camera) {
    RQ_ASSERT_TEXT(core::threading::isMainThread(), "checkMainThreadAccess()");
    lodCamera_ = camera;
}

// Tests the caller's stamp and brings it up to date in one call. With the counter at 7, a stamp of
// 5 answers false and becomes 7; asking again in that frame answers true. Callers can thus do work
// once per frame, each with its own stamp.
bool RenderContext::frameTimestampUpToDate(uint32_t& stamp) const {
    // Loaded once, so the value compared is also the value stored, even if the counter moves on in
    // between.
    const uint32_t frame = frameCounter_.load();
    const bool upToDate = stamp == frame;
    stamp = frame;
    return upToDate;
}

Creation<ari::Texture> RenderContext::createTextureFromDevice(uint64_t first, uint64_t second) {
    // Device and state come from one reading, so a null device is explained by the state that goes
    // with it. This path uses the free-thread interface directly, without a trip to the submission
    // thread.
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    if (device == nullptr) {
        return {nullptr, answerOf(creating.state)};
    }
    std::unique_ptr<ari::Texture> made = device->createReservedTexture(first, second);
    if (!made) {
        return {nullptr, refusalOf(*device, creating.state, "a texture from device values")};
    }
    // Ownership passes from the `unique_ptr` to the `ResourcePtr`; `made` is empty from here on.
    ResourcePtr<ari::Texture> texture(made.release());
    // The pool is read from the texture's own base level, as no description was supplied by the
    // caller.
    addResourceAllocation(*texture, static_cast<uint32_t>(texture->getBaseLevelDesc().pool_));
    return {std::move(texture), answerOf(creating.state)};
}

} // namespace Tavi
