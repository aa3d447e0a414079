// Render API compute pipeline binding: a compute pipeline state with the uniform buffers,
// shader-resource views, samplers and unordered-access views of its dispatches.
#pragma once

#include "ari/compute_pipeline_state.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"

namespace ari {

class ComputePipelineStateBinding {
public:
    // The pipeline state must not be null, and each kind of resource the pipeline uses needs a
    // non-empty array. The arrays are referred to, not copied.
    ComputePipelineStateBinding(const ComputePipelineState* pipelineState, UBufferDataPairs ubuffers,
                                ShaderResourceViews shaderResourceViews, SamplerStates samplers,
                                UnorderedAccessViews unorderedAccessViews);

    const ComputePipelineState* getPipelineState() const { return pipelineState_; }
    const UBufferDataPairs& getUBufferDataPairs() const { return uBufferDataPairs_; }
    const ShaderResourceViews& getSRVs() const { return srvs_; }
    const SamplerStates& getSamplers() const { return samplers_; }
    const UnorderedAccessViews& getUAVs() const { return uavs_; }

    // The setters fill the tables the binding was made over (writable list memory of the
    // recorder); each slot must lie below the pipeline state's count of its kind.
    void setSRV(uint32_t slot, ShaderResourceView* srv);
    void setUAV(uint32_t slot, UnorderedAccessView* uav);
    void setSampler(uint32_t slot, SamplerState* sampler);
    void setUBuffer(uint32_t slot, const UniformBufferDataPair& uBufferDataPair);

private:
    const ComputePipelineState* pipelineState_;
    UBufferDataPairs uBufferDataPairs_;
    ShaderResourceViews srvs_;
    SamplerStates samplers_;
    UnorderedAccessViews uavs_;
};

} // namespace ari
