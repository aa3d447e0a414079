#include "ari/command_dispatch.hpp"

#include "ari/command_list.hpp"
#include "ari/compute_pipeline_state_binding.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "recorded_copies.hpp"
#include "uniform_data_check.hpp"
#include "view_hazards.hpp"

namespace ari {

namespace {

// Every uniform buffer, sampler and unordered-access view the compute pipeline uses is bound, and
// each uniform buffer holds the data the device writes into it; shader-resource views may be
// missing. No view the pipeline reads is one it writes. Direct and indirect dispatches alike go
// through here.
void checkComputeBinding(const ComputePipelineStateBinding& cps) {
    ZQ_GUARD;
    const ComputePipelineState& pipelineState = *cps.getPipelineState();
    for (uint32_t idx = 0; idx < pipelineState.getNumUBuffers(); ++idx) {
        checkUniformData(cps.getUBufferDataPairs()[idx]);
    }
    for (uint32_t idx = 0; idx < pipelineState.getNumSamplers(); ++idx) {
        RQ_ASSERT(cps.getSamplers()[idx] != nullptr);
    }
    for (uint32_t idx = 0; idx < pipelineState.getNumUAVs(); ++idx) {
        RQ_ASSERT(cps.getUAVs()[idx] != nullptr);
    }
    checkNoReadWriteHazard(findReadWriteHazard(cps));
}

} // namespace

CommandDispatch::CommandDispatch(ListMemory& listMemory, const ComputePipelineStateBinding* pipelineStateBinding,
                                 uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ)
    : Command(CmdType), pipelineStateBinding_(copyBinding(listMemory, pipelineStateBinding)),
      threadGroupCountX_(threadGroupCountX), direct_{threadGroupCountY, threadGroupCountZ} {
    ZQ_GUARD;
    RQ_ASSERT(0 < threadGroupCountX && threadGroupCountX <= MAX_DISPATCH_THREAD_GROUPS);
    RQ_ASSERT(0 < threadGroupCountY && threadGroupCountY <= MAX_DISPATCH_THREAD_GROUPS);
    RQ_ASSERT(0 < threadGroupCountZ && threadGroupCountZ <= MAX_DISPATCH_THREAD_GROUPS);
    // A device binds the pipeline of every dispatch, so a missing binding is refused here too.
    RQ_ASSERT(pipelineStateBinding_);
    checkComputeBinding(*pipelineStateBinding_);
}

CommandDispatch::CommandDispatch(ListMemory& listMemory, const ComputePipelineStateBinding* pipelineStateBinding,
                                 Buffer* indirectParamsBuffer, int32_t indirectParamsOffset)
    : Command(CmdType), pipelineStateBinding_(copyBinding(listMemory, pipelineStateBinding)),
      threadGroupCountX_(INDIRECT_DISPATCH), indirect_{indirectParamsBuffer, indirectParamsOffset} {
    ZQ_GUARD;
    assertIndirectParams(indirect_, IndirectCommand::Dispatch);
    RQ_ASSERT(pipelineStateBinding_);
    checkComputeBinding(*pipelineStateBinding_);
}

uint32_t CommandDispatch::getThreadGroupCountX() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDispatch());
    return threadGroupCountX_;
}

uint32_t CommandDispatch::getThreadGroupCountY() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDispatch());
    return direct_.threadGroupCountY_;
}

uint32_t CommandDispatch::getThreadGroupCountZ() const {
    ZQ_GUARD;
    RQ_ASSERT(!isIndirectDispatch());
    return direct_.threadGroupCountZ_;
}

const IndirectParams& CommandDispatch::getIndirectParams() const {
    ZQ_GUARD;
    RQ_ASSERT(isIndirectDispatch());
    return indirect_;
}

} // namespace ari
