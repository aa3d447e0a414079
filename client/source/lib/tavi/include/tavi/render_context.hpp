// The render context as the vertex layer sees it: the process-wide `Tavi::rc()`, declaration
// creation through the device, and the deleter that hands render resources back for deferred
// deletion; and as the device layer sees it: the GPU submission object it owns, device callbacks
// run on the submission thread, and the render context's own device objects that device
// creation, reset and release make and drop. The renderer's full render context builds on this
// interface; tests supply a fake.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "ari/command_list.hpp"
#include "ari/error_types.hpp"
#include "ari/query.hpp"
#include "ari/types.hpp"
#include "ari/vertex_declaration.hpp"
#include "cstdrq/concurrency/sync_objects.hpp"
#include "preferences/graphics/factory_texture.hpp"
#include "tavi/camera.hpp"
#include "tavi/effects/effect_interface.hpp"
#include "tavi/effects/effect_visual_context.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_target_cache.hpp"
#include "tavi/ring_buffer.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi/vertex_buffer.hpp"
#include "tavi/xj_fullscreen_quad.hpp"

namespace ari::device {
class Interface;
}

namespace ZQ {
class ResILInterface;
}

namespace Tavi {

class GPUDeviceSubmission;
enum class BlockUntilGPUThreadDone : uint32_t;
enum class GPUSubmissionThreadMode : uint32_t;

// Hands an owned render resource to the render context's deferred deletion. A render command
// context goes back to the render context too; until contexts are recycled it is deleted.
struct RenderContextDeleter {
    void operator()(ari::Resource* resource) const;
    void operator()(RenderCommandContext* context) const;
};

using VertexDeclarationPtr = std::unique_ptr<ari::VertexDeclaration, RenderContextDeleter>;

class RenderContext {
public:
    // The part of the created device's information record this layer reads.
    struct DeviceInfo {
        struct Identifier {
            std::string description_;
            uint32_t vendorId_ = 0;
            uint32_t deviceId_ = 0;
        } identifier_;
    };

    virtual ~RenderContext();

    ari::GraphicsAPI getGraphicsAPI() const { return graphicsAPI_; }

    // Whether start-up succeeded and shut-down has not run yet.
    bool isInitialized() const { return initialized_; }
    // Whether the device objects of the render context itself (its command list) exist.
    bool isContextInitialized() const { return internalCommandList_ != nullptr; }

    // Builds a declaration from a terminated element list and asks the device to create it; null
    // when the device refuses (the built object then goes to deferred deletion).
    VertexDeclarationPtr createVertexDeclaration(ari::VertexElementList vertexElements, ari::StreamInfoList streamInfos,
                                                 const char* name);

    // Takes an owned resource for deferred deletion.
    virtual void deleteResource(ari::Resource* resource) = 0;

    // The information record of the created device.
    virtual const DeviceInfo& createdDeviceInfo() const = 0;

    // Whether the device is alive: its status is not negative.
    bool queryDeviceStatus();

    // Shut-down: releases the cached vertex declarations while the render context still exists.
    void fini();

    // The device owner and its submission thread; lives as long as the render context.
    GPUDeviceSubmission& gpuDeviceSubmission() { return *gpuDeviceSubmission_; }

    // Runs a callback with the device on the GPU submission thread. With NO from another thread it
    // is queued and OK comes back at once (a failure is only logged); with YES, or from the
    // submission thread itself, the callback's own status comes back, after every job queued
    // before it has run. YES is for a main thread or the submission thread.
    ari::OpStatus onGPUSubmissionThread(BlockUntilGPUThreadDone waitType,
                                        std::function<ari::OpStatus(ari::device::Interface&)> callback,
                                        const char* workLabel);

    // Whether a reset must release and re-create every unmanaged object (asked of the device).
    bool requiresFullUnmanagedRecreation();

    // The render context's own device objects, made and dropped around the device callbacks'
    // walks at device creation, reset and release.
    virtual void createInternalManaged() {}
    virtual void releaseInternalManaged() {}
    virtual void createInternalUnmanaged() {}
    virtual void releaseInternalUnmanaged() {}

protected:
    // A render context before start-up: no graphics API chosen yet (the value 3 names none), the
    // submission object made with `threadMode`, the level-of-detail camera at 0.25 to 500 with a
    // 60 degree field of view and aspect 4:3. Also answers the render API's device-status question
    // from now on (through `rc()`).
    explicit RenderContext(GPUSubmissionThreadMode threadMode);
    // The same with the API already chosen and the process-wide GPU submission thread mode.
    explicit RenderContext(ari::GraphicsAPI graphicsAPI);

    // The device's current status; negative when it is lost or removed.
    virtual ari::OpStatus getDeviceStatus() = 0;

    // The device's creation of the native declaration object; the name labels it for debugging.
    virtual ari::OpStatus createDeviceVertexDeclaration(ari::VertexDeclaration& declaration, const char* name) = 0;

private:
    RenderContext(ari::GraphicsAPI graphicsAPI, GPUSubmissionThreadMode threadMode);

    // The members in their order; those marked unused here serve the frame cycle, resets, the
    // window queries and the setting hooks that build on this class.
    ari::GraphicsAPI graphicsAPI_;
    std::unique_ptr<GPUDeviceSubmission> gpuDeviceSubmission_;
    std::shared_mutex internalCommandListLock_;
    std::unique_ptr<ari::CommandList> internalCommandList_;
    std::unique_ptr<RenderCommandContext, RenderContextDeleter> mainRenderCommandContext_;
    std::unique_ptr<FullscreenQuad> fsQuad_;
    std::unique_ptr<SwapChain> swapChain_;
    [[maybe_unused]] float fullscreenAspectRatio_ = 0.0f;
    Camera lodCamera_;
    [[maybe_unused]] std::atomic<uint32_t> frameCounter_{0};
    [[maybe_unused]] preferences::factory::texture::FilteringParams textureFilteringParams_{.maxAnisotropy = 0};
    [[maybe_unused]] uint32_t multisamplingType_ = 0;
    [[maybe_unused]] uint32_t multisamplingQuality_ = 0;
    [[maybe_unused]] uint32_t depthResolveMode_ = 0;
    [[maybe_unused]] uint32_t maxAnisotropy_ = 0;
    [[maybe_unused]] float userGammaCorrection_ = 1.0f;
    [[maybe_unused]] std::atomic<int32_t> sceneCount_{0};
    std::unique_ptr<RenderTargetCache> renderTargetCache_;
    std::unique_ptr<EffectVisualContext> effectVisualContext_;
    std::unique_ptr<EffectInterface> effectInterface_;
    [[maybe_unused]] ZQ::ResILInterface* resILInterface_ = nullptr; // deleted by shut-down only
    std::unique_ptr<RingVertexBuffer> dynamicVertexBuffer_;
    std::unique_ptr<RingIndexBuffer> dynamicIndexBuffer_;
    std::unique_ptr<VertexBuffer> instancingBuffer_;
    std::array<std::unique_ptr<ari::Query, RenderContextDeleter>, 3> frameDoneQueries_;
    [[maybe_unused]] uint32_t mainThreadId_ = 0;
    bool initialized_ = false;
    [[maybe_unused]] bool isInsideFrame_ = false;
    [[maybe_unused]] bool isInsideWorldDraw_ = false;
    [[maybe_unused]] uint32_t cursorX_ = 0;
    [[maybe_unused]] uint32_t cursorY_ = 0;
    [[maybe_unused]] bool cursorPositionPending_ = false;
    [[maybe_unused]] bool cursorVisible_ = false;
    [[maybe_unused]] bool cursorVisibilityPending_ = false;
    [[maybe_unused]] std::atomic<ari::OpStatus> deviceStatus_{ari::OpStatus::OK};
    core::concurrency::Semaphore presentSemaphores_[2];
    [[maybe_unused]] int32_t presentSemaphoreIndex_ = -1;
};

// The one render context of the process: set by renderer start-up, cleared by its shut-down.
extern RenderContext* g_RC;

// The render context; fatal when none has been created.
RenderContext& rc();

// The render context, for code that must run on a main thread (asserted).
RenderContext& rcMainThread();

} // namespace Tavi
