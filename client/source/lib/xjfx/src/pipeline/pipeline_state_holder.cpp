/*
 * Works out, once at construction, which resource or shared constant feeds each slot of a pipeline
 * state. A graphics holder walks its stages in order and moves each stage's slots past those of
 * the stages before it, while a compute holder has one shader and starts at slot 0. The slot bases
 * are running totals, so a stage's bindings must be filled before its own counts are added. The
 * graphics holder sorts its direct bindings by resource index at the end; the compute holder keeps
 * them in fill order.
 */
#include "xjfx/pipeline_state_holder.hpp"

#include <algorithm>

#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"

namespace Xjfx {

namespace {

// Direct views go to `direct`, views a shared constant supplies to `semantic`, each at slot base
// + the shader's slot.
void fillViewBindings(const std::vector<ShaderBinding>& shaderBindings, const ViewSemanticMap& semantics,
                      const std::vector<int32_t>& info, uint32_t slotBase, bool srv, std::vector<ShaderBinding>& direct,
                      std::vector<SemanticViewBinding>& semantic) {
    // A binding's resource index selects an entry of `info`, and that entry is the key looked up
    // in the semantic map. The map therefore decides, binding by binding, which of the two lists
    // grows.
    for (const ShaderBinding& binding : shaderBindings) {
        const std::size_t resIdx = ZQ::range_check_cast<std::size_t>(binding.resIdx);
        if (srv)
            RQ_ASSERT_TEXT(info.size() > resIdx, "srvsInfo.size() > ZQ::range_check_cast<size_t>(binding.resIdx)");
        else
            RQ_ASSERT_TEXT(info.size() > resIdx, "uavsInfo.size() > ZQ::range_check_cast<size_t>(binding.resIdx)");
        const uint32_t slot = binding.slot + slotBase;
        // A negative entry turns into a large key in the cast, -1 into 4294967295, and counts as a
        // direct view unless the map holds that very key.
        const auto found = semantics.find(static_cast<uint32_t>(info[resIdx]));
        if (found != semantics.end())
            semantic.push_back({static_cast<uint32_t>(found->second.handlerId), slot, found->second.noUpdate != 0});
        else
            direct.push_back({binding.resIdx, slot});
    }
}

// Compares nothing but the resource index, so bindings of one resource end up side by side but in
// no promised slot order, as `std::sort` is not stable.
bool byResourceIndex(const ShaderBinding& a, const ShaderBinding& b) { return a.resIdx < b.resIdx; }

} // namespace

void BasePipelineStateHolder::fillSRVsBindings(const Shader& shader, const ViewSemanticMap& srvSemantics,
                                               const std::vector<int32_t>& srvsInfo, uint32_t slotBase) {
    fillViewBindings(shader.getSRVBindings(), srvSemantics, srvsInfo, slotBase, true, srvBindings_,
                     semanticSrvBindings_);
}

void BasePipelineStateHolder::fillUAVsBindings(const Shader& shader, const ViewSemanticMap& uavSemantics,
                                               const std::vector<int32_t>& uavsInfo, uint32_t slotBase,
                                               uint32_t firstRequiredSlot) {
    fillViewBindings(shader.slotCoveringBindings(Shader::UNORDERED_ACCESS_VIEW, firstRequiredSlot), uavSemantics,
                     uavsInfo, slotBase, false, uavBindings_, semanticUavBindings_);
}

void BasePipelineStateHolder::fillUBuffersBindings(const Shader& shader, uint32_t slotBase) {
    RQ_ASSERT_TEXT(shader.getUniformBufferBindings().size() < sizeof(ubResMask_) * 8,
                   "shaderBindings.size() < sizeof(ubResMask_) * 8");
    // Every slot below the count is bound: the slots the shader does not name repeat a buffer it does.
    const std::vector<ShaderBinding> shaderBindings = shader.slotCoveringBindings(Shader::UNIFORM_BUFFER, 0);
    // Adds to the present size because a graphics holder calls this once per stage on the same
    // list.
    ubBindings_.reserve(ubBindings_.size() + shaderBindings.size());
    for (const ShaderBinding& binding : shaderBindings) {
        // A resource repeated over several slots gets an entry for each slot but sets the same
        // mask bit every time. Index 33 sets bit 1, as index 1 does.
        ubBindings_.push_back({binding.resIdx, binding.slot + slotBase});
        // Modulo 32: indices 32 apart share a bit (an extra upload at worst).
        ubResMask_ |= 1u << (static_cast<uint32_t>(binding.resIdx) % 32u);
    }
}

GraphicsPipelineStateHolder::GraphicsPipelineStateHolder(
    GraphicsPipelineStatePtr gps, const ViewSemanticMap& srvSemantics, const ViewSemanticMap& uavSemantics,
    const std::vector<int32_t>& srvsInfo, const std::vector<int32_t>& uavsInfo,
    std::vector<ari::SamplerState*> samplers, const StageShaders& shaders)
    : BasePipelineStateHolder(std::move(samplers)), gps_(std::move(gps)), shaders_(shaders) {
    RQ_ASSERT(gps_);
    // The checks read the members, not the parameters, which have already been moved from at this
    // point.
    RQ_ASSERT(samplers_.size() == gps_->getNumSamplers());
    // An absent stage takes no slots and leaves the bases alone. For example, from an SRV base of
    // 0, a shader using slots 0 and 2 raises it to 3, and slot 0 of the next shader present
    // becomes slot 3.
    for (const Shader* shader : shaders_) {
        if (shader == nullptr)
            continue;
        fillSRVsBindings(*shader, srvSemantics, srvsInfo, srvSlotBase_);
        // A draw requires the UAV slots of a stage from its lowest on.
        fillUAVsBindings(*shader, uavSemantics, uavsInfo, uavSlotBase_, shader->getMinUAVSlot());
        fillUBuffersBindings(*shader, ubSlotBase_);
        // A slot count is the highest slot plus one, so the next stage starts past every slot used.
        uavSlotBase_ += shader->getUAVSlotCount();
        srvSlotBase_ += shader->getSRVSlotCount();
        ubSlotBase_ += shader->getUniformBufferSlotCount();
    }
    // Sorting waits until all stages are in, so one resource used by several stages forms a single
    // run. The semantic lists stay in stage order.
    std::sort(srvBindings_.begin(), srvBindings_.end(), byResourceIndex);
    std::sort(uavBindings_.begin(), uavBindings_.end(), byResourceIndex);
    std::sort(ubBindings_.begin(), ubBindings_.end(), byResourceIndex);
}

// Returns null for a stage this pipeline has no shader for, so the caller has to check the result.
const Shader* GraphicsPipelineStateHolder::getShaderByStage(ari::PipelineStage stage) const {
    const int32_t index = ari::getPipelineStageIndex(stage);
    RQ_ASSERT_TEXT(index < static_cast<int32_t>(ari::GRAPHICS_PIPELINE_SHADER_STAGE_COUNT),
                   "getPipelineStageIndex( stage ) < GRAPHICS_PIPELINE_SHADER_STAGE_COUNT");
    return shaders_[static_cast<std::size_t>(index)];
}

ComputePipelineStateHolder::ComputePipelineStateHolder(
    ComputePipelineStatePtr computeState, const ViewSemanticMap& srvSemantics, const ViewSemanticMap& uavSemantics,
    const std::vector<int32_t>& srvsInfo, const std::vector<int32_t>& uavsInfo,
    std::vector<ari::SamplerState*> samplers, const Shader* computeShader)
    : BasePipelineStateHolder(std::move(samplers)), computeState_(std::move(computeState)),
      computeShader_(computeShader) {
    // Unlike a graphics stage, the compute shader may not be absent: the calls below dereference
    // it at once.
    RQ_ASSERT(computeShader_);
    fillSRVsBindings(*computeShader_, srvSemantics, srvsInfo, 0);
    // A dispatch requires every UAV slot below the count.
    fillUAVsBindings(*computeShader_, uavSemantics, uavsInfo, 0, 0);
    fillUBuffersBindings(*computeShader_, 0);
}

} // namespace Xjfx
