// What the effect runtime asks of the renderer's render context: creating device shaders, sampler
// states, uniform buffers and pipeline states, whether the device is usable and which kind it is,
// and taking device objects back for deferred deletion. The effect runtime sits below the renderer, so it declares this
// interface and the renderer's render context implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ari/buffer.hpp"
#include "ari/compute_pipeline_state.hpp"
#include "ari/error_types.hpp"
#include "ari/frame_buffer.hpp"
#include "ari/graphics_pipeline_state.hpp"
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
using GraphicsPipelineStatePtr = std::unique_ptr<ari::GraphicsPipelineState, ResourceDeleter>;
using ComputePipelineStatePtr = std::unique_ptr<ari::ComputePipelineState, ResourceDeleter>;

// How the device stood when it answered a creation. The render context reads its state once for
// each creation and hands that reading back with the answer; nothing asks it again afterwards (the
// state may have changed by then, as when the creation walk runs beside a load).
enum class DeviceAnswer : uint8_t {
    MAKES_OBJECTS, // the device makes objects: an empty result is a fault of ours
    MAKES_NONE,    // lost, released, not back yet: what is missing is made by a later walk or use
    // The device makes objects and refused this one without reporting a loss (its memory
    // exhausted, a limit it does not report): logged as an error where refused; what is missing
    // answers as not made, and a later walk or use asks again.
    REFUSED,
};

class RenderContextInterface {
public:
    virtual ~RenderContextInterface() = default;

    // Creates a device shader from its byte code; the label names it for debugging. Whatever
    // `shader` held before goes to deferred deletion first; on a negative status `shader` may
    // stay empty, and `answer` says whether the device made objects when it refused (MAKES_NONE:
    // the refusal is the device's state, not the byte code's fault).
    virtual ari::OpStatus createShader(const void* byteCode, std::size_t byteCount, const char* label,
                                       ShaderPtr& shader, DeviceAnswer& answer) = 0;

    // Creates a uniform buffer of `sizeInBytes` bytes that the CPU rewrites (dynamic pool, CPU
    // write access), with `initialData` (may be null) as its first contents. Whatever `buffer`
    // held before goes to deferred deletion first; `buffer` stays empty when the device cannot
    // make the buffer. How the device stood when it answered comes back.
    virtual DeviceAnswer createUniformBuffer(const void* initialData, uint32_t sizeInBytes, const char* label,
                                             BufferPtr& buffer) = 0;

    // Creates a sampler state from the eleven values of an `ari::SamplerState`, in its parameter
    // order; the label names it for debugging. Whatever `sampler` held before goes to deferred
    // deletion first; on a negative status `sampler` stays empty, and `answer` says how the device
    // stood when it answered (MAKES_NONE: the device's state refused it, not the values).
    virtual ari::OpStatus createSampler(uint8_t addressU, uint8_t addressV, uint8_t addressW, uint32_t borderColor,
                                        ari::SamplerFilterType magFilter, ari::SamplerFilterType minFilter,
                                        ari::SamplerFilterType mipFilter, float mipLODBias, uint32_t maxMipLevel,
                                        uint32_t maxAnisotropy, uint8_t comparisonFunc, const char* label,
                                        SamplerStatePtr& sampler, DeviceAnswer& answer) = 0;

    // Creates a graphics pipeline state for the frame buffer's targets; the label names it for
    // debugging. Whatever `pipelineState` held before goes to deferred deletion first. On a
    // negative status the state may still be in `pipelineState` (while the device is lost); the
    // caller decides by the status, and by `answer` (how the device stood when it answered)
    // whether a refusal is a fault.
    virtual ari::OpStatus
    createGraphicsPipelineState(const ari::GraphicsPipelineState::StageInfos& stageInfos,
                                const ari::VertexDeclaration* vertexDeclaration, ari::PrimitiveType primitiveType,
                                const ari::RenderState& renderState, const ari::FrameBuffer& frameBuffer,
                                const char* label, GraphicsPipelineStatePtr& pipelineState, DeviceAnswer& answer) = 0;
    // Creates a compute pipeline state; on a negative status `pipelineState` stays empty, and
    // `answer` says how the device stood when it answered.
    virtual ari::OpStatus createComputePipelineState(const ari::Shader* computeShader, uint32_t numSamplers,
                                                     uint32_t numSRVs, uint32_t numUAVs, uint32_t numUBuffers,
                                                     const char* label, ComputePipelineStatePtr& pipelineState,
                                                     DeviceAnswer& answer) = 0;
    // Whether the device is the null render device, which makes no device objects: views bound
    // there have none.
    virtual bool isNullRenderDevice() const = 0;

    // Takes an owned device object for deferred deletion.
    virtual void deleteResource(ari::Resource* resource) = 0;
};

inline void ResourceDeleter::operator()(ari::Resource* resource) const {
    if (resource != nullptr)
        renderContext->deleteResource(resource);
}

} // namespace Xjfx
