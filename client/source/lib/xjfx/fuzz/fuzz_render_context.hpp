// A render context for the effect fuzz harnesses: it makes device shaders, sampler states,
// uniform buffers and pipeline states as the null device does, accepting any byte code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ari/buffer.hpp"
#include "ari/compute_pipeline_state.hpp"
#include "ari/frame_buffer.hpp"
#include "ari/graphics_pipeline_state.hpp"
#include "ari/sampler_state.hpp"
#include "ari/shader.hpp"
#include "xjfx/render_context_interface.hpp"

namespace xjfx_fuzz {

// Stands in for a device so that loading code can run on fuzzed input without one. Each create
// method builds a plain object on the heap, hands it to the caller's pointer and reports
// MAKES_OBJECTS, so the refusal and lost-device answers don't arise here. The class holds no
// state, so calls may come in any order. Objects passed to deleteResource are destroyed at once.
class FuzzRenderContext final : public Xjfx::RenderContextInterface {
public:
    // The byte code pointer and its size are left unnamed because nothing reads them: malformed or
    // empty code gives the same result as valid code, and only the label reaches the object.
    ari::OpStatus createShader(const void*, std::size_t, const char* label, Xjfx::ShaderPtr& shader,
                               Xjfx::DeviceAnswer& answer) override {
        shader.reset(new ari::Shader(label));
        answer = Xjfx::DeviceAnswer::MAKES_OBJECTS;
        return ari::OpStatus::OK;
    }
    // The first argument is ignored, so none of its bytes reach the new buffer. The device answer
    // is the return value here, with no separate status as in the other create methods.
    Xjfx::DeviceAnswer createUniformBuffer(const void*, std::uint32_t sizeInBytes, const char* label,
                                           Xjfx::BufferPtr& buffer) override {
        buffer.reset(new ari::Buffer(sizeInBytes, ari::BindType::UNIFORM_BUFFER, ari::Pool::DYNAMIC,
                                     ari::UsageFlags::CPU_WRITE, ari::BufferSpecialFlags::NONE, 0, 0, label));
        return Xjfx::DeviceAnswer::MAKES_OBJECTS;
    }
    ari::OpStatus createSampler(std::uint8_t addressU, std::uint8_t addressV, std::uint8_t addressW,
                                std::uint32_t borderColor, ari::SamplerFilterType magFilter,
                                ari::SamplerFilterType minFilter, ari::SamplerFilterType mipFilter, float mipLODBias,
                                std::uint32_t maxMipLevel, std::uint32_t maxAnisotropy, std::uint8_t comparisonFunc,
                                const char* label, Xjfx::SamplerStatePtr& sampler,
                                Xjfx::DeviceAnswer& answer) override {
        answer = Xjfx::DeviceAnswer::MAKES_OBJECTS;
        // The level and anisotropy limits change from unsigned to signed without a range check: 16
        // stays 16, while 0xFFFFFFFF arrives as -1. The other fields pass through as given.
        sampler.reset(new ari::SamplerState(addressU, addressV, addressW, borderColor, magFilter, minFilter, mipFilter,
                                            mipLODBias, static_cast<std::int32_t>(maxMipLevel),
                                            static_cast<std::int32_t>(maxAnisotropy), comparisonFunc, label));
        return ari::OpStatus::OK;
    }
    ari::OpStatus createGraphicsPipelineState(const ari::GraphicsPipelineState::StageInfos& stageInfos,
                                              const ari::VertexDeclaration* vertexDeclaration,
                                              ari::PrimitiveType primitiveType, const ari::RenderState& renderState,
                                              const ari::FrameBuffer& frameBuffer, const char* label,
                                              Xjfx::GraphicsPipelineStatePtr& pipelineState,
                                              Xjfx::DeviceAnswer& answer) override {
        answer = Xjfx::DeviceAnswer::MAKES_OBJECTS;
        pipelineState.reset(new ari::GraphicsPipelineState(stageInfos, vertexDeclaration, primitiveType, renderState,
                                                           frameBuffer, label));
        return ari::OpStatus::OK;
    }
    ari::OpStatus createComputePipelineState(const ari::Shader* computeShader, std::uint32_t numSamplers,
                                             std::uint32_t numSRVs, std::uint32_t numUAVs, std::uint32_t numUBuffers,
                                             const char* label, Xjfx::ComputePipelineStatePtr& pipelineState,
                                             Xjfx::DeviceAnswer& answer) override {
        answer = Xjfx::DeviceAnswer::MAKES_OBJECTS;
        pipelineState.reset(
            new ari::ComputePipelineState(computeShader, numSamplers, numSRVs, numUAVs, numUBuffers, label));
        return ari::OpStatus::OK;
    }
    bool isNullRenderDevice() const override { return true; }
    // Pairs with the plain new used above, so a resource from another allocator must not come
    // here. Null is harmless, since delete ignores it. Deleting a derived object through this
    // pointer relies on ari::Resource having a virtual destructor.
    void deleteResource(ari::Resource* resource) override { delete resource; }
};

} // namespace xjfx_fuzz
