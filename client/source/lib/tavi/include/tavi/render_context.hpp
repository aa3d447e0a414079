// The render context as the vertex layer sees it: the process-wide `Tavi::rc()`, declaration
// creation through the device, and the deleter that hands render resources back for deferred
// deletion; and as the device layer sees it: the GPU submission object it owns, device callbacks
// run on the submission thread, and the render context's own device objects that device
// creation, reset and release make and drop. The renderer's full render context builds on this
// interface; tests supply a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ari/error_types.hpp"
#include "ari/types.hpp"
#include "ari/vertex_declaration.hpp"

namespace ari::device {
class Interface;
}

namespace Tavi {

class GPUDeviceSubmission;
enum class BlockUntilGPUThreadDone : uint32_t;

// Hands an owned render resource to the render context's deferred deletion.
struct RenderContextDeleter {
    void operator()(ari::Resource* resource) const;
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
    // Also answers the render API's device-status question from now on (through `rc()`). The
    // submission object is made with the process-wide GPU submission thread mode.
    explicit RenderContext(ari::GraphicsAPI graphicsAPI);

    // The device's current status; negative when it is lost or removed.
    virtual ari::OpStatus getDeviceStatus() = 0;

    // The device's creation of the native declaration object; the name labels it for debugging.
    virtual ari::OpStatus createDeviceVertexDeclaration(ari::VertexDeclaration& declaration, const char* name) = 0;

private:
    ari::GraphicsAPI graphicsAPI_;
    std::unique_ptr<GPUDeviceSubmission> gpuDeviceSubmission_;
};

// The one render context of the process: set by renderer start-up, cleared by its shut-down.
extern RenderContext* g_RC;

// The render context; fatal when none has been created.
RenderContext& rc();

// The render context, for code that must run on a main thread (asserted).
RenderContext& rcMainThread();

} // namespace Tavi
