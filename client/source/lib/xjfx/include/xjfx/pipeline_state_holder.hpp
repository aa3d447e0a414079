// Pipeline-state holders: what an effect keeps for one evaluated pass. A holder owns the device
// pipeline state and the binding plan of the pass: which of the effect's resources go into which
// flat slot of a pipeline-state binding, which views shared constants supply, the sampler of every
// sampler slot and the mask of uniform buffers the pass's shaders use. A holder is complete when
// its constructor returns and is only read afterwards, so threads share it without locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ari/compute_pipeline_state.hpp"
#include "ari/graphics_pipeline_state.hpp"
#include "ari/pipeline_stage_types.hpp"
#include "ari/sampler_state.hpp"
#include "xjfx/render_context_interface.hpp"
#include "xjfx/shader.hpp"

namespace Xjfx {

// A view bound through a shared constant of the host.
struct ViewSemantic {
    int32_t handlerId = -1;
    uint32_t viewIndex = 0;
    uint32_t noUpdate = 0;
};

// View semantic maps of an effect: view index to the shared constant that supplies the view.
using ViewSemanticMap = std::unordered_map<uint32_t, ViewSemantic>;

// A view supplied by a shared constant of the host, with its flat slot.
struct SemanticViewBinding {
    uint32_t handlerId = 0;
    uint32_t slot = 0;
    bool noUpdate = false; // the shared constant is not refreshed on demand
};

class BasePipelineStateHolder {
public:
    const std::vector<ShaderBinding>& getUAVBindings() const { return uavBindings_; }
    const std::vector<ShaderBinding>& getSRVBindings() const { return srvBindings_; }
    const std::vector<ShaderBinding>& getUBBindings() const { return ubBindings_; }
    const std::vector<ari::SamplerState*>& getSamplers() const { return samplers_; }
    const std::vector<SemanticViewBinding>& getSemanticSRVBindings() const { return semanticSrvBindings_; }
    const std::vector<SemanticViewBinding>& getSemanticUAVBindings() const { return semanticUavBindings_; }
    // Bit (uniform-buffer index modulo 32) is set for every uniform buffer the shaders bind; indices
    // 32 apart share a bit, which costs at most an upload that was not needed.
    uint32_t getUBResMask() const { return ubResMask_; }

protected:
    explicit BasePipelineStateHolder(std::vector<ari::SamplerState*> samplers) : samplers_(std::move(samplers)) {}
    ~BasePipelineStateHolder() = default;

    // Append the shader's bindings of one kind at `slotBase` + their slot: views that a shared
    // constant supplies go to the semantic lists, the others to the direct lists. Uniform buffers
    // cover every slot below their count, UAVs every slot from `firstRequiredSlot` (see
    // `Shader::slotCoveringBindings`); SRV slots may stay empty.
    void fillSRVsBindings(const Shader& shader, const ViewSemanticMap& srvSemantics,
                          const std::vector<int32_t>& srvsInfo, uint32_t slotBase);
    void fillUAVsBindings(const Shader& shader, const ViewSemanticMap& uavSemantics,
                          const std::vector<int32_t>& uavsInfo, uint32_t slotBase, uint32_t firstRequiredSlot);
    void fillUBuffersBindings(const Shader& shader, uint32_t slotBase);

    std::vector<ShaderBinding> uavBindings_;
    std::vector<ShaderBinding> srvBindings_;
    std::vector<ShaderBinding> ubBindings_;
    std::vector<ari::SamplerState*> samplers_;
    std::vector<SemanticViewBinding> semanticSrvBindings_;
    std::vector<SemanticViewBinding> semanticUavBindings_;
    uint32_t ubResMask_ = 0;
};

class GraphicsPipelineStateHolder final : public BasePipelineStateHolder {
public:
    using StageShaders = std::array<const Shader*, ari::GRAPHICS_PIPELINE_SHADER_STAGE_COUNT>;

    // Takes the pipeline state (not null) and the sampler table (one entry per sampler of the
    // state); the stages' slots follow each other in stage order, and the direct lists end sorted
    // by resource index.
    GraphicsPipelineStateHolder(GraphicsPipelineStatePtr gps, const ViewSemanticMap& srvSemantics,
                                const ViewSemanticMap& uavSemantics, const std::vector<int32_t>& srvsInfo,
                                const std::vector<int32_t>& uavsInfo, std::vector<ari::SamplerState*> samplers,
                                const StageShaders& shaders);

    ari::GraphicsPipelineState* getPipelineState() const { return gps_.get(); }
    // The shader of a graphics stage, null when the pass has none there.
    const Shader* getShaderByStage(ari::PipelineStage stage) const;
    // Total slots of each kind over the stages.
    uint32_t getUAVSlotCount() const { return uavSlotBase_; }
    uint32_t getSRVSlotCount() const { return srvSlotBase_; }
    uint32_t getUBSlotCount() const { return ubSlotBase_; }

private:
    GraphicsPipelineStatePtr gps_;
    StageShaders shaders_{};
    uint32_t uavSlotBase_ = 0;
    uint32_t srvSlotBase_ = 0;
    uint32_t ubSlotBase_ = 0;
};

class ComputePipelineStateHolder final : public BasePipelineStateHolder {
public:
    // Takes the pipeline state and the sampler table; the shader must not be null. The lists keep
    // the shader's binding order and its slots.
    ComputePipelineStateHolder(ComputePipelineStatePtr computeState, const ViewSemanticMap& srvSemantics,
                               const ViewSemanticMap& uavSemantics, const std::vector<int32_t>& srvsInfo,
                               const std::vector<int32_t>& uavsInfo, std::vector<ari::SamplerState*> samplers,
                               const Shader* computeShader);

    ari::ComputePipelineState* getPipelineState() const { return computeState_.get(); }
    const Shader* getComputeShader() const { return computeShader_; }

private:
    ComputePipelineStatePtr computeState_;
    const Shader* computeShader_ = nullptr;
};

} // namespace Xjfx
