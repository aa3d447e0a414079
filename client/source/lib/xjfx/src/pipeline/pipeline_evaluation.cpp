// Pass evaluation: a technique pass with one binding's values, into one frame buffer, becomes a
// cached pipeline-state holder and a fresh pipeline-state binding with every slot filled.
//
// The graphics key joins the binding's selection hash, the draw parameters' hash and the two name
// hashes; the compute key leaves the draw parameters out. Lookups take the cache's lock shared,
// creation runs outside any lock and insertion keeps the first holder of a key (see the caches).
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/frame_buffer.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/read_write_hazard.hpp"
#include "ari/resource_view.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/evaluate_graphics_params.hpp"
#include "xjfx/interface.hpp"
#include "xjfx_log.hpp"

namespace Xjfx {

namespace {

constexpr const char* PIPELINE_STATE_LABEL = "Xjfx";

// A pass with a hull shader draws patches: point, line and triangle lists become patch lists of
// 1, 2 and 3 control points; other topologies stay.
ari::PrimitiveType patchTopology(ari::PrimitiveType type) {
    switch (type) {
    case ari::PrimitiveType::POINT_LIST:
        return static_cast<ari::PrimitiveType>(9);
    case ari::PrimitiveType::LINE_LIST:
        return static_cast<ari::PrimitiveType>(10);
    case ari::PrimitiveType::TRIANGLE_LIST:
        return static_cast<ari::PrimitiveType>(11);
    default:
        return type;
    }
}

// The bytes of a shared constant's value that a buffer variable takes: no more than the variable
// spans (its last element without the stride after it), so that a longer value never runs into
// the neighbouring variables or past the buffer.
uint32_t fedSize(const UBVariableDesc& desc, uint32_t valueSize) {
    return static_cast<uint32_t>(
        std::min<uint64_t>(valueSize, variableExtent(desc.type->elementSize, desc.arrayStride, desc.elements)));
}

// The entry of a table that the effect's resource lists index; the index comes from our own
// loaded tables, so a miss is a broken invariant.
template <class Table>
auto& entry(Table& table, int32_t index) {
    RQ_ASSERT_TEXT(index >= 0 && static_cast<std::size_t>(index) < table.size(), "index < size()");
    return table[static_cast<std::size_t>(index)];
}

} // namespace

std::nullptr_t Effect::skipped(const Technique& technique, const Pass& pass, const char* what) const {
    // Told once per effect: the same pass is tried again at every draw.
    if (!unresolvedPassLogged_.exchange(true))
        XJFX_LOG_ERROR("Xjfx::Effect: pass %s of technique %s resolves to no %s for the binding's selection values; "
                       "its draws and dispatches are skipped\n",
                       pass.name, technique.name, what);
    return nullptr;
}

std::nullptr_t Effect::unboundView(const Technique& technique, const Pass& pass) const {
    if (!unboundViewLogged_.exchange(true))
        XJFX_LOG_ERROR("Xjfx::Effect: pass %s of technique %s uses an unordered access view that neither the binding "
                       "nor a shared constant holds; its draws and dispatches are skipped until one is set\n",
                       pass.name, technique.name);
    return nullptr;
}

std::nullptr_t Effect::sampledWrittenDepth(const Technique& technique, const Pass& pass) const {
    if (!sampledWrittenDepthLogged_.exchange(true))
        XJFX_LOG_ERROR("Xjfx::Effect: pass %s of technique %s reads a view that its draw or dispatch writes (a "
                       "render target, the depth target or an unordered-access view); such draws and dispatches are "
                       "skipped\n",
                       pass.name, technique.name);
    return nullptr;
}

bool Effect::isSetUp(const EffectBinding& binding) const {
    if (&binding.effect_ != this)
        return false;
    switch (binding.setUp()) {
    case BindingSetUp::WHOLE:
        return true;
    case BindingSetUp::NOT_SET_UP:
    case BindingSetUp::REFUSED_BY_THE_EFFECT:
    case BindingSetUp::BUFFER_MISSING:
        return false;
    }
    return false;
}

std::nullptr_t Effect::notSetUp(const Technique& technique, const Pass& pass) const {
    if (!notSetUpLogged_.exchange(true))
        XJFX_LOG_ERROR("Xjfx::Effect: pass %s of technique %s is drawn with a binding that could not be set up for "
                       "the effect; its draws and dispatches are skipped\n",
                       pass.name, technique.name);
    return nullptr;
}

template <class Holder, class Out>
bool Effect::setUAVs(const Holder& holder, EffectBinding& binding, Context& context, Out& out) const {
    // Every UAV slot the holder lists is one a draw or dispatch requires bound.
    bool complete = true;
    for (const SemanticViewBinding& semantic : holder.getSemanticUAVBindings()) {
        ari::UnorderedAccessView* view =
            sharedUnorderedAccessView(context, static_cast<int32_t>(semantic.handlerId), semantic.noUpdate);
        complete = complete && view != nullptr;
        out.setUAV(semantic.slot, view);
    }
    for (const ShaderBinding& uav : holder.getUAVBindings()) {
        ari::UnorderedAccessView* view = entry(binding.uavs, entry(uavsInfo_, uav.resIdx));
        complete = complete && view != nullptr;
        out.setUAV(uav.slot, view);
    }
    return complete;
}

template <class Holder, class Out>
bool Effect::setUniformBuffers(const Holder& holder, EffectBinding& binding, Context& context, Out& out) const {
    for (const ShaderBinding& ub : holder.getUBBindings()) {
        const UniformBufferBinding* ubBinding =
            entry(binding.uniformBufferBindingPtrs, entry(ubuffersInfo_, ub.resIdx));
        RQ_ASSERT(ubBinding);
        // The context pairs the data with the declaration's buffer as it is now, and answers an
        // unbound pair while there is none: nothing to draw with.
        const ari::UniformBufferDataPair pair = context.updateUniformBufferBinding(*ubBinding);
        if (!pair.isBound())
            return false;
        out.setUBuffer(ub.slot, pair);
    }
    return true;
}

uint64_t Effect::selectionKey(EffectBinding* binding) const {
    return selectionBufIdx_ >= 0 ? getAndCacheSelectionBufferHash(binding, selectionBufIdx_) : 0;
}

const SharedConstant& Effect::hostConstant(int32_t handlerId) const {
    static const SharedConstant& none = *new SharedConstant();
    return handlerId >= 0 && static_cast<std::size_t>(handlerId) < hostConstants_.size()
               ? hostConstants_[static_cast<std::size_t>(handlerId)]
               : none;
}

SharedConstantStorage::Context::Constant Effect::sharedConstant(Context& context, int32_t handlerId,
                                                                bool noUpdate) const {
    RQ_ASSERT(host_);
    if (!noUpdate)
        host_->updateSharedConstant(context.getSharedConstantContext(), handlerId);
    return context.getSharedConstantContext().getSharedConstant(hostConstant(handlerId));
}

ari::ShaderResourceView* Effect::sharedShaderResourceView(Context& context, int32_t handlerId, bool noUpdate) const {
    RQ_ASSERT(host_);
    if (!noUpdate)
        host_->updateSharedConstant(context.getSharedConstantContext(), handlerId);
    return context.getSharedConstantContext().getShaderResourceView(hostConstant(handlerId));
}

ari::UnorderedAccessView* Effect::sharedUnorderedAccessView(Context& context, int32_t handlerId, bool noUpdate) const {
    RQ_ASSERT(host_);
    if (!noUpdate)
        host_->updateSharedConstant(context.getSharedConstantContext(), handlerId);
    return context.getSharedConstantContext().getUnorderedAccessView(hostConstant(handlerId));
}

void Effect::feedSelectionSemantics(EffectBinding& binding, Context& context) const {
    for (const SemanticBinding& semantic : selectionSemanticBindings_) {
        const auto constant = sharedConstant(context, semantic.handlerId, semantic.noUpdate);
        const uint32_t size = fedSize(*semantic.desc, constant.size);
        if (constant.data == nullptr || size == 0)
            continue;
        entry(binding.shaderParamBuffers, static_cast<int32_t>(semantic.bufferIndex))
            .copyIntoBuffer(static_cast<int32_t>(semantic.desc->offset), constant.data, size);
    }
}

void Effect::feedSemantics(EffectBinding& binding, Context& context, uint32_t ubResMask) const {
    for (const SemanticBinding& semantic : semanticBindings_) {
        // Only buffers the pass's shaders bind (indices 32 apart share a bit).
        if ((ubResMask & (1u << (semantic.bufferIndex % 32u))) == 0)
            continue;
        const auto constant = sharedConstant(context, semantic.handlerId, semantic.noUpdate);
        const uint32_t size = fedSize(*semantic.desc, constant.size);
        if (constant.data == nullptr || size == 0)
            continue;
        copyToShaderParamBuffer(binding.shaderParamBuffers[semantic.bufferIndex], *semantic.desc, constant.data, size);
    }
}

bool Effect::bindSharedUniformBuffers(EffectBinding& binding, Context& context) const {
    bool bound = true;
    binding.sharedBindingsHeld.resize(binding.uniformBufferBindingPtrs.size());
    for (const SharedUniformBuffer& shared : sharedUniformBuffers_) {
        std::shared_ptr<UniformBufferBinding> sharedBinding =
            context.getSharedConstantContext().getSharedUniformBufferBinding(shared.declaration);
        bound = bound && sharedBinding != nullptr;
        // The pointer is named only while the binding holds what it points to.
        binding.uniformBufferBindingPtrs[shared.bufferIndex] = sharedBinding.get();
        binding.sharedBindingsHeld[shared.bufferIndex] = std::move(sharedBinding);
    }
    return bound;
}

bool Effect::placeSamplers(const Shader& shader, Selection& selection, std::vector<ari::SamplerState*>& samplers,
                           std::size_t offset) const {
    // A sampler goes to its own slot of the stage's range, so that the slot the shader reads holds
    // it; the slots the shader does not name repeat the binding at its lowest slot.
    for (const ShaderBinding& samplerBinding : shader.slotCoveringBindings(Shader::SAMPLER, 0)) {
        const ari::SamplerState* sampler = selectSampler(samplerBinding.resIdx, selection);
        if (sampler == nullptr)
            return false;
        const std::size_t index = offset + samplerBinding.slot;
        RQ_ASSERT_TEXT(index < samplers.size(),
                       "(samplerOffset + bindIndex) < static_cast<ssize_t>( samplers.size() )");
        // The holder keeps the effect's samplers unowned; the binding table takes them as
        // non-const pointers.
        samplers[index] = const_cast<ari::SamplerState*>(sampler);
    }
    return true;
}

const GraphicsPipelineStateHolder* Effect::evaluateGraphicsPipelineState(const Technique* technique, const Pass* pass,
                                                                         EffectBinding* binding,
                                                                         const EvaluateGraphicsParams& params,
                                                                         const ari::FrameBuffer& frameBuffer) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(binding, "table");
    RQ_ASSERT(technique && pass);
    uint64_t key = selectionKey(binding);
    RQ_ASSERT_TEXT(!params.isHashDirty(), "!hashDirty_");
    ari::hashCombineHash(key, params.getHash());
    ari::hashCombineHash(key, technique->nameHash);
    ari::hashCombineHash(key, pass->nameHash);

    bool knownSkipped = false;
    if (const GraphicsPipelineStateHolder* cached = findGraphicsState(key, knownSkipped)) {
        // Equal keys mean an equivalent declaration (equal hash), possibly another object: the
        // state takes the newest one, whose owner is drawing with it now.
        cached->getPipelineState()->setVertexDeclaration(params.getVertexDeclaration());
        return cached;
    }
    // A key whose pass could not be drawn before cannot now: its outcome depends on the key alone.
    if (knownSkipped)
        return nullptr;

    RQ_ASSERT(interface_);
    // The candidate positions of the selection values are found once for all the choices below.
    Selection selection(selectionBytes(*binding));
    ari::PrimitiveType primitiveType = params.getPrimitiveType();
    if (pass->hsResIdx >= 0) {
        RQ_ASSERT(pass->dsResIdx >= 0);
        primitiveType = patchTopology(primitiveType);
        // Strips and other topologies have no patch form: a tessellating pass cannot draw them.
        if (!ari::isPatchType(primitiveType))
            return skippedGraphics(key, *technique, *pass, "patch topology for the draw's primitive type");
    }
    ari::RenderState renderState;
    selectRenderState(pass->renderStateResIdx, selection, renderState);

    GraphicsPipelineStateHolder::StageShaders shaders{};
    const std::pair<ari::PipelineStage, int32_t> stages[] = {{ari::PipelineStage::Vertex, pass->vsResIdx},
                                                             {ari::PipelineStage::Hull, pass->hsResIdx},
                                                             {ari::PipelineStage::Domain, pass->dsResIdx},
                                                             {ari::PipelineStage::Geometry, pass->gsResIdx},
                                                             {ari::PipelineStage::Pixel, pass->psResIdx}};
    for (const auto& [stage, selector] : stages) {
        const int32_t index = ari::getPipelineStageIndex(stage);
        RQ_ASSERT(index < static_cast<int32_t>(ari::GRAPHICS_PIPELINE_SHADER_STAGE_COUNT));
        const Shader* shader = selectShader(selector, selection);
        // A stage the pass names must resolve (a selection value outside its candidates, a
        // program result past the shader table do not), and every draw needs a vertex shader.
        if (shader == nullptr && (selector >= 0 || stage == ari::PipelineStage::Vertex))
            return skippedGraphics(key, *technique, *pass, "shader");
        shaders[static_cast<std::size_t>(index)] = shader;
    }

    ari::GraphicsPipelineState::StageInfos stageInfos{};
    std::vector<ari::SamplerState*> samplers;
    uint32_t srvOffset = 0;
    uint32_t samplerOffset = 0;
    uint32_t ubOffset = 0;
    uint32_t uavOffset = 0;
    for (std::size_t stage = 0; stage < shaders.size(); ++stage) {
        const Shader* shader = shaders[stage];
        if (shader == nullptr)
            continue;
        samplers.resize(samplers.size() + shader->getSamplerSlotCount(), nullptr);
        if (!placeSamplers(*shader, selection, samplers, samplerOffset))
            return skippedGraphics(key, *technique, *pass, "sampler");
        stageInfos[stage] = ari::GraphicsPipelineState::StageInfo(
            shader->getDeviceShader(), shader->getSRVSlotCount(), shader->getMinSRVSlot(), srvOffset,
            shader->getSamplerSlotCount(), shader->getMinSamplerSlot(), samplerOffset,
            shader->getUniformBufferSlotCount(), shader->getMinUniformBufferSlot(), ubOffset, shader->getUAVSlotCount(),
            shader->getMinUAVSlot(), uavOffset);
        srvOffset += shader->getSRVSlotCount();
        samplerOffset += shader->getSamplerSlotCount();
        ubOffset += shader->getUniformBufferSlotCount();
        uavOffset += shader->getUAVSlotCount();
    }

    GraphicsPipelineStatePtr state(nullptr, ResourceDeleter{interface_});
    DeviceAnswer answer = DeviceAnswer::MAKES_OBJECTS;
    const ari::OpStatus outStatus =
        interface_->createGraphicsPipelineState(stageInfos, params.getVertexDeclaration(), primitiveType, renderState,
                                                frameBuffer, PIPELINE_STATE_LABEL, state, answer);
    if (!ari::success(outStatus)) {
        // A lost device, or one that refused this state (logged where it refused): nothing is
        // cached, so the key is tried again by the next draw that asks for it.
        switch (answer) {
        case DeviceAnswer::MAKES_OBJECTS:
            RQ_ASSERT_TEXT(false, "ari::success(outStatus) || answer != DeviceAnswer::MAKES_OBJECTS");
            break;
        case DeviceAnswer::MAKES_NONE:
        case DeviceAnswer::REFUSED:
            break;
        }
        return nullptr;
    }
    RQ_ASSERT(state);
    auto holder = std::make_unique<GraphicsPipelineStateHolder>(std::move(state), srvSemantics_, uavSemantics_,
                                                                srvsInfo_, uavsInfo_, std::move(samplers), shaders);
    return insertGraphicsState(key, std::move(holder));
}

const ComputePipelineStateHolder* Effect::evaluateComputePipelineState(const Technique* technique, const Pass* pass,
                                                                       EffectBinding* binding) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(binding, "table");
    RQ_ASSERT(technique && pass);
    uint64_t key = selectionKey(binding);
    ari::hashCombineHash(key, technique->nameHash);
    ari::hashCombineHash(key, pass->nameHash);

    bool knownSkipped = false;
    if (const ComputePipelineStateHolder* cached = findComputeState(key, knownSkipped))
        return cached;
    if (knownSkipped)
        return nullptr;

    RQ_ASSERT(interface_);
    Selection selection(selectionBytes(*binding));
    const Shader* cs = selectShader(pass->csResIdx, selection);
    if (cs == nullptr)
        return skippedCompute(key, *technique, *pass, "compute shader");
    std::vector<ari::SamplerState*> samplers(cs->getSamplerSlotCount(), nullptr);
    if (!placeSamplers(*cs, selection, samplers, 0))
        return skippedCompute(key, *technique, *pass, "sampler");
    ComputePipelineStatePtr state(nullptr, ResourceDeleter{interface_});
    DeviceAnswer answer = DeviceAnswer::MAKES_OBJECTS;
    const ari::OpStatus status = interface_->createComputePipelineState(
        cs->getDeviceShader(), cs->getSamplerSlotCount(), cs->getSRVSlotCount(), cs->getUAVSlotCount(),
        cs->getUniformBufferSlotCount(), PIPELINE_STATE_LABEL, state, answer);
    if (!ari::success(status) || !state) {
        // As for a graphics state: a lost device, or one that refused this state (logged where it
        // refused, or here for a refusal that came without the device's answer); nothing is
        // cached, so the key is tried again by the next dispatch that asks for it.
        switch (answer) {
        case DeviceAnswer::MAKES_OBJECTS:
            XJFX_LOG_ERROR("Xjfx: the device refused a compute pipeline state (%s)\n",
                           ari::errorAsString(status).c_str());
            break;
        case DeviceAnswer::MAKES_NONE:
        case DeviceAnswer::REFUSED:
            break;
        }
        return nullptr;
    }

    auto holder = std::make_unique<ComputePipelineStateHolder>(std::move(state), srvSemantics_, uavSemantics_,
                                                               srvsInfo_, uavsInfo_, std::move(samplers), cs);
    return insertComputeState(key, std::move(holder));
}

ari::GraphicsPipelineStateBinding* Effect::evaluateGraphics(const Technique* technique, const Pass* pass,
                                                            EffectBinding* binding, Context& context,
                                                            const EvaluateGraphicsParams& params,
                                                            const ari::FrameBuffer& frameBuffer) {
    ZQ_GUARD;
    if (pass == nullptr)
        return nullptr;
    RQ_ASSERT_TEXT(binding, "table");
    if (!isSetUp(*binding))
        return notSetUp(*technique, *pass);
    feedSelectionSemantics(*binding, context);
    const GraphicsPipelineStateHolder* pips =
        evaluateGraphicsPipelineState(technique, pass, binding, params, frameBuffer);
    // A lost device, or a pass whose stages or samplers resolve to none for the binding's
    // selection values: the caller skips the draw.
    if (pips == nullptr)
        return nullptr;
    ari::GraphicsPipelineStateBinding* out = context.createGraphicsPipelineStateBinding(pips->getPipelineState());
    RQ_ASSERT_TEXT(out != nullptr, "binding != nullptr");

    // A shared block without a buffer (the device went meanwhile): nothing to draw with.
    if (!bindSharedUniformBuffers(*binding, context))
        return nullptr;
    feedSemantics(*binding, context, pips->getUBResMask());

    // The null device makes no device objects, so its views have none to check.
    const bool deviceObjectRequired = !interface_->isNullRenderDevice();
    for (const SemanticViewBinding& semantic : pips->getSemanticSRVBindings()) {
        out->setSRV(semantic.slot,
                    sharedShaderResourceView(context, static_cast<int32_t>(semantic.handlerId), semantic.noUpdate),
                    deviceObjectRequired);
    }
    for (const ShaderBinding& srv : pips->getSRVBindings())
        out->setSRV(srv.slot, entry(binding->srvs, entry(srvsInfo_, srv.resIdx)), deviceObjectRequired);
    if (!setUAVs(*pips, *binding, context, *out))
        return unboundView(*technique, *pass);
    // The file decides what a pass reads and writes: a view it samples that shares data with one the
    // draw writes (a target of the frame buffer, such as the renderer's depth view handed over as a
    // shared constant or a parameter, or an unordered-access view) skips the draw. The render API
    // refuses to record it, by the same finding.
    if (ari::findReadWriteHazard(*out, frameBuffer) != ari::ReadWriteHazard::NONE)
        return sampledWrittenDepth(*technique, *pass);
    const std::vector<ari::SamplerState*>& samplers = pips->getSamplers();
    out->setSamplers(ari::SamplerStates(samplers.data(), samplers.size()));
    // A declaration without a buffer (the device went meanwhile): nothing to draw with.
    if (!setUniformBuffers(*pips, *binding, context, *out))
        return nullptr;
    return out;
}

ari::ComputePipelineStateBinding* Effect::evaluateCompute(const Technique* technique, const Pass* pass,
                                                          EffectBinding* binding, Context& context) {
    ZQ_GUARD;
    if (pass == nullptr)
        return nullptr;
    RQ_ASSERT_TEXT(binding, "table");
    if (!isSetUp(*binding))
        return notSetUp(*technique, *pass);
    feedSelectionSemantics(*binding, context);
    const ComputePipelineStateHolder* computeState = evaluateComputePipelineState(technique, pass, binding);
    // A lost device, or a compute shader or sampler that resolves to none: the caller skips the
    // dispatch.
    if (computeState == nullptr)
        return nullptr;
    ari::ComputePipelineStateBinding* out = context.createComputePipelineStateBinding(computeState->getPipelineState());
    RQ_ASSERT_TEXT(out != nullptr, "binding != nullptr");

    // A shared block without a buffer (the device went meanwhile): nothing to draw with.
    if (!bindSharedUniformBuffers(*binding, context))
        return nullptr;
    feedSemantics(*binding, context, computeState->getUBResMask());

    for (const SemanticViewBinding& semantic : computeState->getSemanticSRVBindings()) {
        out->setSRV(semantic.slot,
                    sharedShaderResourceView(context, static_cast<int32_t>(semantic.handlerId), semantic.noUpdate));
    }
    for (const ShaderBinding& srv : computeState->getSRVBindings())
        out->setSRV(srv.slot, entry(binding->srvs, entry(srvsInfo_, srv.resIdx)));
    if (!setUAVs(*computeState, *binding, context, *out))
        return unboundView(*technique, *pass);
    // A view the dispatch reads that shares data with one it writes skips it, as for a draw.
    if (ari::findReadWriteHazard(*out) != ari::ReadWriteHazard::NONE)
        return sampledWrittenDepth(*technique, *pass);
    // A declaration without a buffer (the device went meanwhile): nothing to dispatch with.
    if (!setUniformBuffers(*computeState, *binding, context, *out))
        return nullptr;
    const std::vector<ari::SamplerState*>& samplers = computeState->getSamplers();
    for (uint32_t slot = 0; slot < computeState->getComputeShader()->getSamplerSlotCount(); ++slot)
        out->setSampler(slot, samplers[slot]);
    return out;
}

} // namespace Xjfx
