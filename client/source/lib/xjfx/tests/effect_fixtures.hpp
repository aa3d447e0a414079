// Shared fixtures of the effect runtime tests: a render context that makes device shaders and
// uniform buffers as the null device does, and the sample effect of the test helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ari/buffer.hpp"
#include "ari/compute_pipeline_state.hpp"
#include "ari/graphics_pipeline_state.hpp"
#include "ari/sampler_state.hpp"
#include "ari/shader.hpp"
#include "testing/effect_samples.hpp"
#include "xjfx/interface.hpp"
#include "xjfx/render_context_interface.hpp"
#include "xjfx/shader.hpp"
#include "xjfx/uniform_buffer_binding.hpp"

namespace xjfx_test {

// Creates shaders, sampler states and pipeline states as the null device does (any byte code is
// accepted) unless a failure status is scripted, and uniform buffers while the device is usable; records what it
// was asked and deletes handed-back objects on the spot.
class FakeRenderContext final : public Xjfx::RenderContextInterface {
public:
    ari::OpStatus createShader(const void* byteCode, std::size_t byteCount, const char* label, Xjfx::ShaderPtr& shader,
                               Xjfx::DeviceAnswer& deviceAnswer) override {
        shader.reset();
        created.push_back({static_cast<const uint8_t*>(byteCode), byteCount, label});
        deviceAnswer = answer();
        if (!ari::success(failWith))
            return failWith;
        shader.reset(new ari::Shader(label));
        return ari::OpStatus::OK;
    }
    Xjfx::DeviceAnswer createUniformBuffer(const void* initialData, uint32_t sizeInBytes, const char* label,
                                           Xjfx::BufferPtr& buffer) override {
        buffer.reset();
        uniformBuffers.push_back({initialData, sizeInBytes, label});
        if (deviceUsable && refuseBuffersWithoutALoss)
            return Xjfx::DeviceAnswer::REFUSED;
        if (deviceUsable && !refuseBuffers)
            buffer.reset(new ari::Buffer(sizeInBytes, ari::BindType::UNIFORM_BUFFER, ari::Pool::DYNAMIC,
                                         ari::UsageFlags::CPU_WRITE, ari::BufferSpecialFlags::NONE, 0, 0, label));
        return answer();
    }
    Xjfx::DeviceAnswer answer() const {
        return deviceUsable ? Xjfx::DeviceAnswer::MAKES_OBJECTS : Xjfx::DeviceAnswer::MAKES_NONE;
    }
    ari::OpStatus createSampler(uint8_t addressU, uint8_t addressV, uint8_t addressW, uint32_t borderColor,
                                ari::SamplerFilterType magFilter, ari::SamplerFilterType minFilter,
                                ari::SamplerFilterType mipFilter, float mipLODBias, uint32_t maxMipLevel,
                                uint32_t maxAnisotropy, uint8_t comparisonFunc, const char* label,
                                Xjfx::SamplerStatePtr& sampler, Xjfx::DeviceAnswer& deviceAnswer) override {
        sampler.reset();
        deviceAnswer = answer();
        samplers.push_back({addressU, addressV, addressW, borderColor, magFilter, minFilter, mipFilter, mipLODBias,
                            maxMipLevel, maxAnisotropy, comparisonFunc, label});
        if (!ari::success(failSamplersWith)) {
            if (deviceUsable)
                deviceAnswer = Xjfx::DeviceAnswer::REFUSED;
            return failSamplersWith;
        }
        sampler.reset(new ari::SamplerState(addressU, addressV, addressW, borderColor, magFilter, minFilter, mipFilter,
                                            mipLODBias, static_cast<int32_t>(maxMipLevel),
                                            static_cast<int32_t>(maxAnisotropy), comparisonFunc, label));
        return ari::OpStatus::OK;
    }
    ari::OpStatus createGraphicsPipelineState(const ari::GraphicsPipelineState::StageInfos& stageInfos,
                                              const ari::VertexDeclaration* vertexDeclaration,
                                              ari::PrimitiveType primitiveType, const ari::RenderState& renderState,
                                              const ari::FrameBuffer& frameBuffer, const char* label,
                                              Xjfx::GraphicsPipelineStatePtr& pipelineState,
                                              Xjfx::DeviceAnswer& deviceAnswer) override {
        pipelineState.reset();
        deviceAnswer = answer();
        ++pipelineStatesCreated;
        pipelineState.reset(new ari::GraphicsPipelineState(stageInfos, vertexDeclaration, primitiveType, renderState,
                                                           frameBuffer, label));
        pipelineLabel = label;
        // Like the render context: a state made while the device is lost stays in the handle.
        if (!ari::success(failPipelinesWith) && deviceUsable)
            pipelineState.reset();
        return failPipelinesWith;
    }
    ari::OpStatus createComputePipelineState(const ari::Shader* computeShader, uint32_t numSamplers, uint32_t numSRVs,
                                             uint32_t numUAVs, uint32_t numUBuffers, const char* label,
                                             Xjfx::ComputePipelineStatePtr& pipelineState,
                                             Xjfx::DeviceAnswer& deviceAnswer) override {
        pipelineState.reset();
        deviceAnswer = answer();
        ++pipelineStatesCreated;
        pipelineLabel = label;
        if (!ari::success(failPipelinesWith)) {
            if (deviceUsable)
                deviceAnswer = Xjfx::DeviceAnswer::REFUSED;
            return failPipelinesWith;
        }
        pipelineState.reset(
            new ari::ComputePipelineState(computeShader, numSamplers, numSRVs, numUAVs, numUBuffers, label));
        return ari::OpStatus::OK;
    }
    bool isNullRenderDevice() const override { return nullDevice; }
    void deleteResource(ari::Resource* resource) override {
        ++deleted;
        delete resource;
    }

    struct Creation {
        const uint8_t* byteCode;
        std::size_t byteCount;
        std::string label;
    };
    struct BufferCreation {
        const void* initialData;
        uint32_t sizeInBytes;
        std::string label;
    };
    // The values a sampler state was asked for, in the creator's order.
    struct SamplerCall {
        uint8_t addressU, addressV, addressW;
        uint32_t borderColor;
        ari::SamplerFilterType magFilter, minFilter, mipFilter;
        float mipLODBias;
        uint32_t maxMipLevel, maxAnisotropy;
        uint8_t comparisonFunc;
        std::string label;
    };
    std::vector<Creation> created;
    std::vector<BufferCreation> uniformBuffers;
    std::vector<SamplerCall> samplers;
    std::atomic<int> deleted{0};
    bool deviceUsable = true;
    bool nullDevice = true;
    std::atomic<int> pipelineStatesCreated{0};
    // The label of the last pipeline state asked for (several threads may ask at once).
    std::atomic<const char*> pipelineLabel{nullptr};
    ari::OpStatus failPipelinesWith = ari::OpStatus::OK;
    // The device refuses uniform buffers even while it is usable.
    bool refuseBuffers = false;
    // The usable device refuses uniform buffers and says so (its memory exhausted, no loss).
    bool refuseBuffersWithoutALoss = false;
    ari::OpStatus failWith = ari::OpStatus::OK;
    ari::OpStatus failSamplersWith = ari::OpStatus::OK;
};

// A host with a few shared constants: "ViewProjection" (id 0), "Time" (1), "EnvMap" (2).
class TestHost final : public Xjfx::Interface {
public:
    explicit TestHost(Xjfx::RenderContextInterface& renderContext) : Interface(renderContext, CONSTANTS) {}
    void updateSharedConstants(Xjfx::SharedConstantStorage::Context&, uint32_t) override {}
    void updateSharedConstant(Xjfx::SharedConstantStorage::Context&, int32_t) override {}

private:
    // The host writes values into "ViewProjection" (48 bytes) and "Time" (4), a shader-resource view
    // into "EnvMap" and an unordered-access view into "Output".
    static constexpr Xjfx::SharedConstantDecl CONSTANTS[] = {{2, "ViewProjection", Xjfx::ConstantForm::value(48)},
                                                             {0, "Time", Xjfx::ConstantForm::value(4)},
                                                             {0, "EnvMap", Xjfx::ConstantForm::shaderResourceView()},
                                                             {0, "Output", Xjfx::ConstantForm::unorderedAccessView()},
                                                             Xjfx::END_OF_CONSTANTS};
};

using meshfold::testing::KIND_SAMPLER;
using meshfold::testing::KIND_SRV;
using meshfold::testing::KIND_UAV;
using meshfold::testing::KIND_UNIFORM_BUFFER;
using meshfold::testing::richEffect;
using meshfold::testing::u32s;

// The (resource index, slot) pairs of a shader's bindings, in order.
inline std::vector<std::pair<int32_t, uint32_t>> pairs(const std::vector<Xjfx::ShaderBinding>& bindings) {
    std::vector<std::pair<int32_t, uint32_t>> result;
    for (const Xjfx::ShaderBinding& binding : bindings)
        result.emplace_back(binding.resIdx, binding.slot);
    return result;
}

// The buffer a binding's pair reaches now; null when the pair is unbound.
inline const ari::Buffer* reachedBuffer(const Xjfx::UniformBufferBinding& binding) {
    static const unsigned char data = 0;
    return binding.pair([] { return &data; }, 0).getUniformBuffer();
}

} // namespace xjfx_test
