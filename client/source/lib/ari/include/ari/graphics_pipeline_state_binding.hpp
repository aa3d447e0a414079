// Render API graphics pipeline binding: a graphics pipeline state with the resources bound to it.
// The uniform buffers, shader-resource views, samplers and unordered-access views of all five
// graphics stages sit in four shared arrays; each stage's slice of each array is given by the
// counts and offsets of the pipeline state's stage information.
#pragma once

#include <cstdint>

#include "ari/graphics_pipeline_state.hpp"
#include "ari/pipeline_stage_types.hpp"
#include "ari/uniform_buffer_data_pair.hpp"
#include "cstdrq/buffer_ptr.hpp"

namespace ari {

class SamplerState;
class ShaderResourceView;
class UnorderedAccessView;

using UBufferDataPairs = ZQ::BufferPtr<const UniformBufferDataPair>;
using ShaderResourceViews = ZQ::BufferPtr<ShaderResourceView* const>;
using SamplerStates = ZQ::BufferPtr<SamplerState* const>;
using UnorderedAccessViews = ZQ::BufferPtr<UnorderedAccessView* const>;

class GraphicsPipelineStateBinding {
public:
    // The resources of one graphics stage. Slots are checked against the stage's slot counts and
    // then against the slice itself.
    class StageBinding {
    public:
        StageBinding(UBufferDataPairs uBufferDataPairs, ShaderResourceViews srvs, SamplerStates samplers,
                     UnorderedAccessViews uavs, const GraphicsPipelineState::StageInfo* stageInfo);

        uint32_t getNumUBufferDataPairSlots() const { return stageInfo_->getNumUBufferDataPairSlots(); }
        uint32_t getNumSRVSlots() const { return stageInfo_->getNumSRVSlots(); }
        uint32_t getNumSamplerSlots() const { return stageInfo_->getNumSamplerSlots(); }
        uint32_t getNumUAVSlots() const { return stageInfo_->getNumUAVSlots(); }
        const GraphicsPipelineState::StageInfo& getStageInfo() const { return *stageInfo_; }

        const UniformBufferDataPair& getUBufferDataPair(uint32_t slot) const;
        ShaderResourceView* getSRV(uint32_t slot) const;
        SamplerState* getSampler(uint32_t slot) const;
        UnorderedAccessView* getUAV(uint32_t slot) const;
        // The stage's slices, one entry per slot.
        const ShaderResourceViews& getSRVs() const { return srvs_; }
        const UnorderedAccessViews& getUAVs() const { return uavs_; }

    private:
        UBufferDataPairs uBufferDataPairs_;
        ShaderResourceViews srvs_;
        SamplerStates samplers_;
        UnorderedAccessViews uavs_;
        const GraphicsPipelineState::StageInfo* stageInfo_;
    };

    // The pipeline state must not be null. The arrays are referred to, not copied: the recorder
    // keeps them in the command list's memory.
    GraphicsPipelineStateBinding(const GraphicsPipelineState* pipelineState, UBufferDataPairs uBufferDataPairs,
                                 ShaderResourceViews srvs, SamplerStates samplers, UnorderedAccessViews uavs);

    const GraphicsPipelineState* getPipelineState() const { return pipelineState_; }
    const UBufferDataPairs& getUBufferDataPairs() const { return uBufferDataPairs_; }
    const ShaderResourceViews& getSRVs() const { return srvs_; }
    const SamplerStates& getSamplers() const { return samplers_; }
    const UnorderedAccessViews& getUAVs() const { return uavs_; }

    // The setters fill the flat tables the binding was made over, which the recorder allocates
    // writable in its list memory. A bound view must have its device object, except on a device
    // that makes none (`deviceObjectRequired` false: the null device).
    void setSRV(uint32_t slot, ShaderResourceView* srv, bool deviceObjectRequired = true);
    void setUAV(uint32_t slot, UnorderedAccessView* uav);
    // One sampler per sampler slot of the pipeline state.
    void setSamplers(SamplerStates samplers);
    void setUBuffer(uint32_t slot, const UniformBufferDataPair& uBufferDataPair);

    // The slices of one of the five graphics stages; each must lie inside its array.
    StageBinding getStageBinding(PipelineStage stage) const;

private:
    const GraphicsPipelineState* pipelineState_;
    UBufferDataPairs uBufferDataPairs_;
    ShaderResourceViews srvs_;
    SamplerStates samplers_;
    UnorderedAccessViews uavs_;
};

} // namespace ari
