#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/uniform_buffer_data_pair.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

namespace {

// The `count` entries from `offset` of a binding array; an empty slice is a null view.
template <class T>
ZQ::BufferPtr<T> slice(const ZQ::BufferPtr<T>& all, uint32_t offset, uint32_t count) {
    return count == 0 ? ZQ::BufferPtr<T>() : ZQ::BufferPtr<T>(all.data() + offset, count);
}

} // namespace

UniformBufferDataPair::UniformBufferDataPair(Buffer* uniformBuffer, const void* data, uint32_t dataSize,
                                             uint32_t dataVersion)
    : uniformBuffer_(uniformBuffer), data_(data), dataSize_(dataSize), dataVersion_(dataVersion) {
    ZQ_GUARD;
    RQ_ASSERT(uniformBuffer_ != nullptr);
    RQ_ASSERT(data_ != nullptr);
}

GraphicsPipelineStateBinding::StageBinding::StageBinding(UBufferDataPairs uBufferDataPairs, ShaderResourceViews srvs,
                                                         SamplerStates samplers, UnorderedAccessViews uavs,
                                                         const GraphicsPipelineState::StageInfo* stageInfo)
    : uBufferDataPairs_(uBufferDataPairs), srvs_(srvs), samplers_(samplers), uavs_(uavs), stageInfo_(stageInfo) {
    ZQ_GUARD;
    RQ_ASSERT(stageInfo_);
}

const UniformBufferDataPair& GraphicsPipelineStateBinding::StageBinding::getUBufferDataPair(uint32_t slot) const {
    ZQ_GUARD;
    RQ_ASSERT(slot < getNumUBufferDataPairSlots());
    return uBufferDataPairs_[slot];
}

ShaderResourceView* GraphicsPipelineStateBinding::StageBinding::getSRV(uint32_t slot) const {
    ZQ_GUARD;
    RQ_ASSERT(slot < getNumSRVSlots());
    return srvs_[slot];
}

SamplerState* GraphicsPipelineStateBinding::StageBinding::getSampler(uint32_t slot) const {
    ZQ_GUARD;
    RQ_ASSERT(slot < getNumSamplerSlots());
    return samplers_[slot];
}

UnorderedAccessView* GraphicsPipelineStateBinding::StageBinding::getUAV(uint32_t slot) const {
    ZQ_GUARD;
    RQ_ASSERT(slot < getNumUAVSlots());
    return uavs_[slot];
}

GraphicsPipelineStateBinding::GraphicsPipelineStateBinding(const GraphicsPipelineState* pipelineState,
                                                           UBufferDataPairs uBufferDataPairs, ShaderResourceViews srvs,
                                                           SamplerStates samplers, UnorderedAccessViews uavs)
    : pipelineState_(pipelineState), uBufferDataPairs_(uBufferDataPairs), srvs_(srvs), samplers_(samplers),
      uavs_(uavs) {
    ZQ_GUARD;
    RQ_ASSERT(pipelineState_);
}

GraphicsPipelineStateBinding::StageBinding GraphicsPipelineStateBinding::getStageBinding(PipelineStage stage) const {
    ZQ_GUARD;
    RQ_ASSERT(isGraphicsShaderStage(stage));
    const GraphicsPipelineState::StageInfo& info = pipelineState_->getStageInfo(stage);
    // The sums are taken in 64 bits so that no offset and count can wrap around into range.
    const uint64_t srvOffset = info.getSRVOffset(), srvCount = info.getNumSRVSlots();
    const uint64_t samplersOffset = info.getSamplerOffset(), samplersCount = info.getNumSamplerSlots();
    const uint64_t uBuffersOffset = info.getUBufferOffset(), uBuffersCount = info.getNumUBufferDataPairSlots();
    const uint64_t uavOffset = info.getUAVOffset(), uavCount = info.getNumUAVSlots();
    RQ_ASSERT(ZQ::range_check_cast<size_t>(srvOffset + srvCount) <= srvs_.size());
    RQ_ASSERT(ZQ::range_check_cast<size_t>(samplersOffset + samplersCount) <= samplers_.size());
    RQ_ASSERT(uBufferDataPairs_.size() >= ZQ::range_check_cast<size_t>(uBuffersOffset + uBuffersCount));
    RQ_ASSERT(ZQ::range_check_cast<size_t>(uavOffset + uavCount) <= uavs_.size());
    return StageBinding(slice(uBufferDataPairs_, info.getUBufferOffset(), info.getNumUBufferDataPairSlots()),
                        slice(srvs_, info.getSRVOffset(), info.getNumSRVSlots()),
                        slice(samplers_, info.getSamplerOffset(), info.getNumSamplerSlots()),
                        slice(uavs_, info.getUAVOffset(), info.getNumUAVSlots()), &info);
}

ComputePipelineStateBinding::ComputePipelineStateBinding(const ComputePipelineState* pipelineState,
                                                         UBufferDataPairs ubuffers,
                                                         ShaderResourceViews shaderResourceViews,
                                                         SamplerStates samplers,
                                                         UnorderedAccessViews unorderedAccessViews)
    : pipelineState_(pipelineState), uBufferDataPairs_(ubuffers), srvs_(shaderResourceViews), samplers_(samplers),
      uavs_(unorderedAccessViews) {
    ZQ_GUARD;
    RQ_ASSERT(pipelineState_);
    RQ_ASSERT(pipelineState_->getNumUBuffers() == 0 || !ubuffers.empty());
    RQ_ASSERT(pipelineState_->getNumSamplers() == 0 || !samplers.empty());
    RQ_ASSERT(pipelineState_->getNumSRVs() == 0 || !shaderResourceViews.empty());
    RQ_ASSERT(pipelineState_->getNumUAVs() == 0 || !unorderedAccessViews.empty());
}

} // namespace ari
