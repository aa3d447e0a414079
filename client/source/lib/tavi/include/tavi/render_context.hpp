// The render context as the vertex layer sees it: the process-wide `Tavi::rc()`, declaration
// creation through the device, and the deleter that hands render resources back for deferred
// deletion. The renderer's full render context builds on this interface; tests supply a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ari/error_types.hpp"
#include "ari/types.hpp"
#include "ari/vertex_declaration.hpp"

namespace Tavi {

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

protected:
    // Also answers the render API's device-status question from now on (through `rc()`).
    explicit RenderContext(ari::GraphicsAPI graphicsAPI);

    // The device's current status; negative when it is lost or removed.
    virtual ari::OpStatus getDeviceStatus() = 0;

    // The device's creation of the native declaration object; the name labels it for debugging.
    virtual ari::OpStatus createDeviceVertexDeclaration(ari::VertexDeclaration& declaration, const char* name) = 0;

private:
    ari::GraphicsAPI graphicsAPI_;
};

// The one render context of the process: set by renderer start-up, cleared by its shut-down.
extern RenderContext* g_RC;

// The render context; fatal when none has been created.
RenderContext& rc();

} // namespace Tavi
