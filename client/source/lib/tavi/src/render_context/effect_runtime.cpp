// The render context as the effect runtime's render context: its sampler, shader, uniform-buffer
// and pipeline-state creators with the effect runtime's owning handles, whose deleter hands the object back to this
// render context's deferred deletion as ours does.
#include "cstdrq/guard.hpp"
#include "tavi/effects/effect_interface.hpp"
#include "tavi/render_context.hpp"

namespace Tavi {

// Wraps the createSampler overload that takes no handle and returns a Creation, and splits that
// result into three outputs: the object goes into sampler, the device's answer into answer, and
// the status is worked out from the handle alone.
ari::OpStatus RenderContext::createSampler(uint8_t addressU, uint8_t addressV, uint8_t addressW, uint32_t borderColor,
                                           ari::SamplerFilterType magFilter, ari::SamplerFilterType minFilter,
                                           ari::SamplerFilterType mipFilter, float mipLODBias, uint32_t maxMipLevel,
                                           uint32_t maxAnisotropy, uint8_t comparisonFunc, const char* label,
                                           Xjfx::SamplerStatePtr& sampler, Xjfx::DeviceAnswer& answer) {
    ZQ_GUARD;
    // Whatever the caller's handle held goes to its deleter before the new sampler is asked for,
    // not at the assignment below.
    sampler.reset();
    Creation<ari::SamplerState> made =
        createSampler(addressU, addressV, addressW, borderColor, magFilter, minFilter, mipFilter, mipLODBias,
                      maxMipLevel, maxAnisotropy, comparisonFunc, label);
    answer = made.answer();
    // release() gives up the creator's ownership as the handle takes over, so the object has one
    // owner. The deleter is bound to this context, so the object goes back to the context that
    // made it.
    sampler = Xjfx::SamplerStatePtr(made.take().release(), Xjfx::ResourceDeleter{this});
    return sampler ? ari::OpStatus::OK : ari::OpStatus::FAIL;
}

ari::OpStatus RenderContext::createShader(const void* byteCode, std::size_t byteCount, const char* label,
                                          Xjfx::ShaderPtr& shader, Xjfx::DeviceAnswer& answer) {
    ZQ_GUARD;
    shader.reset();
    ResourcePtr<ari::Shader> created;
    // The ResourcePtr as first argument selects the other overload, so this is no recursion. That
    // overload fills answer itself, and its status is returned unchanged.
    const ari::OpStatus status = createShader(created, byteCode, byteCount, label, answer);
    // Runs whatever the status is: a null pointer in created simply makes an empty handle.
    shader = Xjfx::ShaderPtr(created.release(), Xjfx::ResourceDeleter{this});
    return status;
}

// Unlike its siblings it returns the device's answer instead of a status; whether a buffer was
// made shows in the handle.
Xjfx::DeviceAnswer RenderContext::createUniformBuffer(const void* initialData, uint32_t sizeInBytes, const char* label,
                                                      Xjfx::BufferPtr& buffer) {
    ZQ_GUARD;
    buffer.reset();
    Creation<ari::Buffer> made = createUniformBuffer(initialData, sizeInBytes, label);
    const Xjfx::DeviceAnswer answer = made.answer();
    buffer = Xjfx::BufferPtr(made.take().release(), Xjfx::ResourceDeleter{this});
    return answer;
}

ari::OpStatus RenderContext::createGraphicsPipelineState(
    const ari::GraphicsPipelineState::StageInfos& stageInfos, const ari::VertexDeclaration* vertexDeclaration,
    ari::PrimitiveType primitiveType, const ari::RenderState& renderState, const ari::FrameBuffer& frameBuffer,
    const char* label, Xjfx::GraphicsPipelineStatePtr& pipelineState, Xjfx::DeviceAnswer& answer) {
    ZQ_GUARD;
    pipelineState.reset();
    ResourcePtr<ari::GraphicsPipelineState> created;
    // Status and answer both come from the overload that fills created; only the ownership changes
    // hands here.
    const ari::OpStatus status = createGraphicsPipelineState(created, stageInfos, vertexDeclaration, primitiveType,
                                                             renderState, frameBuffer, label, answer);
    pipelineState = Xjfx::GraphicsPipelineStatePtr(created.release(), Xjfx::ResourceDeleter{this});
    return status;
}

ari::OpStatus RenderContext::createComputePipelineState(const ari::Shader* computeShader, uint32_t numSamplers,
                                                        uint32_t numSRVs, uint32_t numUAVs, uint32_t numUBuffers,
                                                        const char* label, Xjfx::ComputePipelineStatePtr& pipelineState,
                                                        Xjfx::DeviceAnswer& answer) {
    ZQ_GUARD;
    pipelineState.reset();
    Creation<ari::ComputePipelineState> made =
        createComputePipelineState(computeShader, numSamplers, numSRVs, numUAVs, numUBuffers, label);
    answer = made.answer();
    pipelineState = Xjfx::ComputePipelineStatePtr(made.take().release(), Xjfx::ResourceDeleter{this});
    // No status comes with a Creation, so it is derived: a handle with an object gives OK, an
    // empty one FAIL, whatever answer says.
    return pipelineState ? ari::OpStatus::OK : ari::OpStatus::FAIL;
}

// Makes the managed objects of the effect interface's uniform-buffer storage; without an effect
// interface it does nothing.
void RenderContext::createInternalManaged() {
    ZQ_GUARD;
    if (effectInterface_)
        effectInterface_->getUniformBufferStorage().createManagedObjects();
}

// Counterpart of createInternalManaged: deletes the storage's managed objects but keeps the effect
// interface itself, so they can be created again later.
void RenderContext::releaseInternalManaged() {
    ZQ_GUARD;
    if (effectInterface_)
        effectInterface_->getUniformBufferStorage().deleteManagedObjects();
}

} // namespace Tavi
