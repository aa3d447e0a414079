/*
 * Ties a pipeline state to the tables of uniform buffers, shader-resource views, samplers and
 * unordered-access views it uses. A graphics binding keeps one table of each kind for all its
 * stages, and getStageBinding cuts out the part of one stage with the offsets and counts from the
 * pipeline state. The tables are views of memory owned elsewhere, which must outlive the bindings.
 * Setters write straight into that memory, so a change also shows in stage bindings cut earlier
 * from the same tables.
 */
#include "ari/buffer.hpp"
#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/resource_view.hpp"
#include "ari/uniform_buffer_data_pair.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

namespace {

// The `count` entries from `offset` of a binding array; an empty slice is a null view.
template <class T>
ZQ::BufferPtr<T> slice(const ZQ::BufferPtr<T>& all, uint32_t offset, uint32_t count) {
    // No pointer is formed for an empty slice, so a table without data is fine when the count is
    // 0. Offset 4 and count 3 give entries 4, 5 and 6. The bounds are not checked here;
    // getStageBinding does that before it calls.
    return count == 0 ? ZQ::BufferPtr<T>() : ZQ::BufferPtr<T>(all.data() + offset, count);
}

// The entry of a binding table for writing: the tables are read-only views for the device, but
// the recorder made them in its own writable list memory. Asserts "index < size()".
template <class T>
T& writable(const ZQ::BufferPtr<const T>& table, uint32_t index) {
    return const_cast<T&>(table[index]);
}

} // namespace

UniformBufferDataPair::UniformBufferDataPair(Buffer* uniformBuffer, const void* data, uint32_t dataSize,
                                             uint32_t dataVersion)
    : uniformBuffer_(uniformBuffer), data_(data), dataSize_(dataSize), dataVersion_(dataVersion) {
    ZQ_GUARD;
    // Has to come before the size check below, which reads through the buffer.
    RQ_ASSERT(uniformBuffer_ != nullptr);
    RQ_ASSERT(data_ != nullptr);
    // The data may be shorter than the buffer but not longer: a 256-byte buffer takes 200 or 256
    // bytes, not 257.
    RQ_ASSERT_TEXT(dataSize_ <= uniformBuffer_->getSizeInBytes(), "dataSize_ <= uniformBuffer_->getSizeInBytes()");
}

GraphicsPipelineStateBinding::StageBinding::StageBinding(UBufferDataPairs uBufferDataPairs, ShaderResourceViews srvs,
                                                         SamplerStates samplers, UnorderedAccessViews uavs,
                                                         const GraphicsPipelineState::StageInfo* stageInfo)
    : uBufferDataPairs_(uBufferDataPairs), srvs_(srvs), samplers_(samplers), uavs_(uavs), stageInfo_(stageInfo) {
    ZQ_GUARD;
    // Kept as a pointer into the pipeline state, so a stage binding must not outlive the pipeline
    // state it was cut from.
    RQ_ASSERT(stageInfo_);
}

// The slot counts from the start of the stage's own slice, not of the whole table. An unbound slot
// comes back as a pair whose isBound() is false.
const UniformBufferDataPair& GraphicsPipelineStateBinding::StageBinding::getUBufferDataPair(uint32_t slot) const {
    ZQ_GUARD;
    RQ_ASSERT(slot < getNumUBufferDataPairSlots());
    return uBufferDataPairs_[slot];
}

// Slots are local to the stage: if its views start at offset 4, slot 2 here is entry 6 of the
// table that GraphicsPipelineStateBinding::setSRV writes. The result may be null, since setSRV
// accepts a null view.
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

// Checks the pipeline state alone. Whether the tables are long enough is checked later, by
// getStageBinding for a stage and by the setters for a slot.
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
    // Held by reference because its address goes into the returned StageBinding; a local copy
    // would leave that pointer dangling.
    const GraphicsPipelineState::StageInfo& info = pipelineState_->getStageInfo(stage);
    // The sums are taken in 64 bits so that no offset and count can wrap around into range.
    const uint64_t srvOffset = info.getSRVOffset(), srvCount = info.getNumSRVSlots();
    const uint64_t samplersOffset = info.getSamplerOffset(), samplersCount = info.getNumSamplerSlots();
    const uint64_t uBuffersOffset = info.getUBufferOffset(), uBuffersCount = info.getNumUBufferDataPairSlots();
    const uint64_t uavOffset = info.getUAVOffset(), uavCount = info.getNumUAVSlots();
    // These checks guard the unchecked pointer arithmetic in slice. With a table of 6 views,
    // offset 4 and count 3 end at 7 and are refused, while offset 4 and count 2 end at 6 and pass.
    RQ_ASSERT(ZQ::range_check_cast<size_t>(srvOffset + srvCount) <= srvs_.size());
    RQ_ASSERT(ZQ::range_check_cast<size_t>(samplersOffset + samplersCount) <= samplers_.size());
    RQ_ASSERT(uBufferDataPairs_.size() >= ZQ::range_check_cast<size_t>(uBuffersOffset + uBuffersCount));
    RQ_ASSERT(ZQ::range_check_cast<size_t>(uavOffset + uavCount) <= uavs_.size());
    return StageBinding(slice(uBufferDataPairs_, info.getUBufferOffset(), info.getNumUBufferDataPairSlots()),
                        slice(srvs_, info.getSRVOffset(), info.getNumSRVSlots()),
                        slice(samplers_, info.getSamplerOffset(), info.getNumSamplerSlots()),
                        slice(uavs_, info.getUAVOffset(), info.getNumUAVSlots()), &info);
}

// The slot counts across all stages of the pipeline. A null view empties the slot and is accepted
// even when deviceObjectRequired is set; that flag only refuses a view whose private data is still
// null.
void GraphicsPipelineStateBinding::setSRV(uint32_t slot, ShaderResourceView* srv, bool deviceObjectRequired) {
    ZQ_GUARD;
    RQ_ASSERT(slot < pipelineState_->getNumSRVs());
    if (deviceObjectRequired) {
        RQ_ASSERT(!srv || !srv->hasNullPrivateData());
    }
    writable(srvs_, slot) = srv;
}

void GraphicsPipelineStateBinding::setUAV(uint32_t slot, UnorderedAccessView* uav) {
    ZQ_GUARD;
    RQ_ASSERT(slot < pipelineState_->getNumUAVs());
    writable(uavs_, slot) = uav;
}

// Replaces the whole sampler table at once. The count must match the pipeline exactly, so no
// earlier sampler is left behind in a slot; with no samplers the loop does nothing.
void GraphicsPipelineStateBinding::setSamplers(SamplerStates samplers) {
    ZQ_GUARD;
    RQ_ASSERT(samplers.size() == pipelineState_->getNumSamplers());
    for (uint32_t index = 0; index < samplers.size(); ++index) {
        writable(samplers_, index) = samplers[index];
    }
}

// Overwrites buffer, data pointer, size and version together. The pair was checked when it was
// made, and a default pair unbinds the slot.
void GraphicsPipelineStateBinding::setUBuffer(uint32_t slot, const UniformBufferDataPair& uBufferDataPair) {
    ZQ_GUARD;
    RQ_ASSERT(slot < pipelineState_->getNumUBuffers());
    writable(uBufferDataPairs_, slot) = uBufferDataPair;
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
    // A table may be empty only when the pipeline has no slots of that kind. The length is not
    // compared with the slot count here; the setters check each index against the table itself.
    RQ_ASSERT(pipelineState_->getNumUBuffers() == 0 || !ubuffers.empty());
    RQ_ASSERT(pipelineState_->getNumSamplers() == 0 || !samplers.empty());
    RQ_ASSERT(pipelineState_->getNumSRVs() == 0 || !shaderResourceViews.empty());
    RQ_ASSERT(pipelineState_->getNumUAVs() == 0 || !unorderedAccessViews.empty());
}

// A null view is accepted and empties the slot. Unlike the graphics setter, this one does not look
// at the private data of the view.
void ComputePipelineStateBinding::setSRV(uint32_t slot, ShaderResourceView* srv) {
    ZQ_GUARD;
    RQ_ASSERT(slot < pipelineState_->getNumSRVs());
    writable(srvs_, slot) = srv;
}

void ComputePipelineStateBinding::setUAV(uint32_t slot, UnorderedAccessView* uav) {
    ZQ_GUARD;
    RQ_ASSERT(slot < pipelineState_->getNumUAVs());
    writable(uavs_, slot) = uav;
}

// Samplers are set one by one here, while the graphics binding replaces them all together.
void ComputePipelineStateBinding::setSampler(uint32_t slot, SamplerState* sampler) {
    ZQ_GUARD;
    RQ_ASSERT(slot < pipelineState_->getNumSamplers());
    writable(samplers_, slot) = sampler;
}

// Two bounds apply: the slot must exist in the pipeline, and writable checks it against the table.
void ComputePipelineStateBinding::setUBuffer(uint32_t slot, const UniformBufferDataPair& uBufferDataPair) {
    ZQ_GUARD;
    RQ_ASSERT(slot < pipelineState_->getNumUBuffers());
    writable(uBufferDataPairs_, slot) = uBufferDataPair;
}

} // namespace ari
