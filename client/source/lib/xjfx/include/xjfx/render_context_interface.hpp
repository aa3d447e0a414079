// What the effect runtime asks of the renderer's render context: creating device shaders and
// sampler states and uniform buffers, whether the device is usable, and taking device objects
// back for deferred deletion. The effect runtime sits below the renderer, so it declares this
// interface and the renderer's render context implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ari/buffer.hpp"
#include "ari/error_types.hpp"
#include "ari/sampler_state.hpp"
#include "ari/shader.hpp"

namespace Xjfx {

class RenderContextInterface;

// The deleter of every device object the effect runtime owns: it hands the object back to the
// render context that made it, never deleting it on the spot.
struct ResourceDeleter {
    RenderContextInterface* renderContext = nullptr;
    void operator()(ari::Resource* resource) const;
};

using ShaderPtr = std::unique_ptr<ari::Shader, ResourceDeleter>;
using BufferPtr = std::unique_ptr<ari::Buffer, ResourceDeleter>;
using SamplerStatePtr = std::unique_ptr<ari::SamplerState, ResourceDeleter>;

class RenderContextInterface {
public:
    virtual ~RenderContextInterface() = default;

    // Creates a device shader from its byte code; the label names it for debugging. Whatever
    // `shader` held before goes to deferred deletion first; on a negative status `shader` may
    // stay empty.
    virtual ari::OpStatus createShader(const void* byteCode, std::size_t byteCount, const char* label,
                                       ShaderPtr& shader) = 0;

    // Creates a uniform buffer of `sizeInBytes` bytes that the CPU rewrites (dynamic pool, CPU
    // write access), with `initialData` (may be null) as its first contents. Whatever `buffer`
    // held before goes to deferred deletion first; `buffer` stays empty when the device cannot
    // make the buffer.
    virtual void createUniformBuffer(const void* initialData, uint32_t sizeInBytes, const char* label,
                                     BufferPtr& buffer) = 0;

    // Whether the device is usable: its status is not negative.
    virtual bool queryDeviceStatus() = 0;
    // Creates a sampler state from the eleven values of an `ari::SamplerState`, in its parameter
    // order; the label names it for debugging. Whatever `sampler` held before goes to deferred
    // deletion first; on a negative status `sampler` may stay empty.
    virtual ari::OpStatus createSampler(uint8_t addressU, uint8_t addressV, uint8_t addressW, uint32_t borderColor,
                                        ari::SamplerFilterType magFilter, ari::SamplerFilterType minFilter,
                                        ari::SamplerFilterType mipFilter, float mipLODBias, uint32_t maxMipLevel,
                                        uint32_t maxAnisotropy, uint8_t comparisonFunc, const char* label,
                                        SamplerStatePtr& sampler) = 0;

    // Takes an owned device object for deferred deletion.
    virtual void deleteResource(ari::Resource* resource) = 0;
};

inline void ResourceDeleter::operator()(ari::Resource* resource) const {
    if (resource != nullptr)
        renderContext->deleteResource(resource);
}

} // namespace Xjfx
