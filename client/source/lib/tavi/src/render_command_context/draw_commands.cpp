// The draw state of a render command context (vertex streams, index buffer, vertex declaration,
// the frame buffer placed in the list) and the draws and dispatches that evaluate an effect pass
// for it and record one command each.
#include <bit>
#include <new>

#include "ari/buffer.hpp"
#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "cstdrq/flags.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "xjfx/effect.hpp"

namespace Tavi {

namespace {

// The checks of an indirect draw's or dispatch's argument block.
void checkIndirectParams(const ari::Buffer* indirectParamsBuffer, int32_t indirectParamsOffset) {
    RQ_ASSERT(indirectParamsBuffer);
    RQ_ASSERT_TEXT(
        ZQ::containsAllFlags(indirectParamsBuffer->getSpecialFlags(), ari::BufferSpecialFlags::DRAW_INDIRECT_ARGS),
        "ZQ::containsAllFlags( indirectParamsBuffer->getSpecialFlags(), "
        "ari::BufferSpecialFlags::DRAW_INDIRECT_ARGS )");
    RQ_ASSERT_TEXT((indirectParamsOffset % 4) == 0, "( indirectParamsOffset % 4 ) == 0");
}

} // namespace

void RenderCommandContext::setVertexDeclaration(const ari::VertexDeclaration* vertexDeclaration) {
    // Marks the key stale only when the declaration changes.
    evaluateGraphicsParams_.setVertexDeclaration(vertexDeclaration);
}

ari::FrameBuffer* RenderCommandContext::getCommandListFrameBuffer() {
    ZQ_GUARD;
    // The current configuration's frame buffer; its hash is brought up to date here.
    ari::FrameBuffer& frameBuffer = renderTargetConfig_.frameBuffer();
    const uint64_t hash = frameBuffer.getHash();
    if (commandListFrameBuffer_ == nullptr || commandListFrameBuffer_->getHash() != hash) {
        commandListFrameBuffer_ =
            ::new (commandList_.write().allocate(sizeof(ari::FrameBuffer))) ari::FrameBuffer(frameBuffer);
        // The copy names the configuration's views: their owners (and their textures') stay with
        // the list, so a target that is rebound or dropped after the draw frees nothing the list
        // names before it is submitted.
        for (uint32_t index = 0; index < ari::MAX_CONCURRENT_RTS; ++index) {
            const RenderTargetConfiguration::RenderTargetSurface& surface = renderTargetConfig_.getRenderTarget(index);
            keepWithList(surface.getView());
            keepWithList(surface.getSharedTexture());
        }
        keepWithList(renderTargetConfig_.getDepthStencilSurface().getView());
        keepWithList(renderTargetConfig_.getDepthStencilSurface().getSharedTexture());
        evaluationFrameBuffer_ = frameBuffer;
        evaluateGraphicsParams_.setFrameBufferHash(evaluationFrameBuffer_.generateHashInternal());
    }
    RQ_ASSERT(*commandListFrameBuffer_ == frameBuffer);
    return commandListFrameBuffer_;
}

ari::PackedVertexStreams RenderCommandContext::getPackedVertexStreams(const VertexStreams& streams, uint16_t mask,
                                                                      ari::CommandList& commandList) {
    ZQ_GUARD;
    ari::PackedVertexStreams result;
    const uint32_t further = mask & ~1u;
    if (further == 0) {
        result.initSingle(streams[0]);
        return result;
    }
    const auto minSlotIndex = static_cast<uint32_t>(std::countr_zero(further));
    RQ_ASSERT_TEXT(further != 0, "isNonZero");
    RQ_ASSERT(1 <= minSlotIndex);
    RQ_ASSERT(minSlotIndex < ari::MAX_VERTEX_STREAMS);
    if (std::has_single_bit(further)) {
        result.initDouble(streams[0], streams[minSlotIndex]);
        return result;
    }
    const auto maxSlotIndex = static_cast<uint32_t>(31 - std::countl_zero(further));
    RQ_ASSERT_TEXT(further != 0, "isNonZero");
    RQ_ASSERT(minSlotIndex < maxSlotIndex);
    RQ_ASSERT(maxSlotIndex < ari::MAX_VERTEX_STREAMS);
    uint32_t numAdditionalStreams = 2;
    for (uint32_t slot = minSlotIndex + 1; slot < maxSlotIndex; ++slot) {
        if ((further & (1u << slot)) != 0 && streams[slot].stream_.getBuffer() != nullptr)
            ++numAdditionalStreams;
    }
    ZQ::BufferPtr<ari::PackedVertexStreamWithOffset> additional =
        commandList.allocateTyped<ari::PackedVertexStreamWithOffset>(numAdditionalStreams);
    uint32_t outIndex = 0;
    additional[outIndex] = streams[minSlotIndex];
    for (uint32_t slot = minSlotIndex + 1; slot < maxSlotIndex; ++slot) {
        if ((further & (1u << slot)) != 0 && streams[slot].stream_.getBuffer() != nullptr)
            additional[++outIndex] = streams[slot];
    }
    additional[++outIndex] = streams[maxSlotIndex];
    RQ_ASSERT_TEXT((outIndex + 1) == numAdditionalStreams, "( outIndex + 1 ) == numAdditionalStreams");
    result.initBig(streams[0],
                   ZQ::BufferPtr<const ari::PackedVertexStreamWithOffset>(additional.data(), additional.size()));
    return result;
}

// A render command context records on whichever thread its owner chose: the device's state is read
// through a borrow, and without a reachable render context nothing is recorded.
bool RenderCommandContext::deviceTakesDraws() { return borrowedDeviceState().answer(false, takesDraws); }

RenderCommandContext::Recording::Recording(RenderCommandContext& context)
    : context_(context), lock_(context.holdAgainstWalks()), read_([reading = borrowedDeviceState()] {
          return Read{reading.answer(DeviceState::NOT_CREATED, [](DeviceState state) { return state; }),
                      reading.answer(false, recordsDraws)};
      }()) {}

RenderCommandContext::Recording RenderCommandContext::beginRecording() {
    // The draw gate, read once under the lock before anything of a command is recorded: a walk
    // moves the state on before its hooks reach this context. Only a usable device's objects all
    // stand: a lost device would drop the command; a release, a failed reset or a failed
    // re-creation dropped (or is dropping) the uniform buffers, views and states it would name.
    return Recording(*this);
}

void RenderCommandContext::keepWithList(std::shared_ptr<const void> owner) {
    if (owner != nullptr) {
        keptForList_.push_back(std::move(owner));
    }
}

bool RenderCommandContext::setUpDraw(const Recording& recording, Xjfx::EffectBinding& effectBinding,
                                     uint32_t primitiveType, DrawSetup& setup) {
    ZQ_GUARD;
    // Called under the recording, which the draw holds until its command is recorded: a walk that
    // takes the views waits for it, or has withheld them before. The state was read once.
    if (!recording)
        return false;
    setup.frameBuffer = getCommandListFrameBuffer();
    // Targets bound while the device had no views to give (a release, a loss, a creation walk
    // that had not made them yet) leave nothing to draw into: the draw is skipped, judged by the
    // state the binding read, as the frame buffer carries it.
    if (setup.frameBuffer->hasNoViews() && setup.frameBuffer->viewsWithheld())
        return false;
    evaluateGraphicsParams_.setPrimitiveType(static_cast<ari::PrimitiveType>(primitiveType));
    evaluateGraphicsParams_.updateHash();
    setup.binding =
        effectBinding.effect_.evaluateGraphics(effectBinding.curTech_, effectBinding.curPass_, &effectBinding, *this,
                                               evaluateGraphicsParams_, evaluationFrameBuffer_);
    // A lost device, or a pass that cannot be drawn with the binding's selection values, leaves
    // the draw without a pipeline state: it is skipped.
    if (setup.binding == nullptr)
        return false;
    setup.streams = getPackedVertexStreams(boundStreams_.entries(), boundStreams_.mask(), commandList_.write());
    // The streams the command names (stream 0 always, empty or not) stay with the list: a rebind
    // or an unbind after the draw lets the context's hold go, and the list is submitted later.
    const uint32_t drawn = static_cast<uint32_t>(boundStreams_.mask()) | 1u;
    for (uint32_t stream = 0; stream < ari::MAX_VERTEX_STREAMS; ++stream) {
        if ((drawn & (1u << stream)) != 0) {
            recording.keep(boundStreams_.owner(stream));
        }
    }
    return true;
}

bool RenderCommandContext::indicesTakeDraw() const {
    // Checked once the recording says the device records. A holder whose buffer the device refused
    // (in its state or by its own answer) binds that refusal: the draw answers as the buffer's, not made. Any
    // other indexed draw without indices would reach the device with none.
    if (indexBuffer_.answersAsNotMade())
        return false;
    RQ_ASSERT_TEXT(indexBuffer_.buffer() != nullptr, "indexBuffer_");
    return true;
}

namespace {

template <class Command>
void checkInstanceCount(const Command& added, int32_t instanceCount) {
    RQ_ASSERT_TEXT((added.getInstanceCount() == instanceCount) &&
                       "Specified instance count doesn't match the instance count for the configured vertex streams.",
                   "( added.getInstanceCount() == instanceCount ) && \"Specified instance count doesn't match the "
                   "instance count for the configured vertex streams.\"");
}

} // namespace

ari::CommandDrawIndexedPrimitive* RenderCommandContext::drawIndexedPrimitive(
    Xjfx::EffectBinding* effectBinding, uint32_t primitiveType, int32_t baseVertexIndex, int32_t minIndex,
    int32_t numVertices, int32_t startIndex, int32_t primitiveCount, int32_t instanceCount, uint32_t startInstance) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    RQ_ASSERT(effectBinding);
    DrawSetup setup;
    if (!setUpDraw(recording, *effectBinding, primitiveType, setup) || !indicesTakeDraw())
        return nullptr;
    auto* added = recording.emplace<ari::CommandDrawIndexedPrimitive>(
        setup.frameBuffer, setup.binding, indexBuffer_.buffer().get(), setup.streams, baseVertexIndex, minIndex,
        numVertices, startIndex, primitiveCount, instanceCount, startInstance);
    recording.keep(indexBuffer_.buffer());
    checkInstanceCount(*added, instanceCount);
    return added;
}

ari::CommandDrawIndexedPrimitive*
RenderCommandContext::drawIndexedPrimitiveIndirect(Xjfx::EffectBinding* effectBinding, uint32_t primitiveType,
                                                   const std::shared_ptr<ari::Buffer>& indirectParamsBuffer,
                                                   int32_t indirectParamsOffset) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    RQ_ASSERT(effectBinding);
    checkIndirectParams(indirectParamsBuffer.get(), indirectParamsOffset);
    DrawSetup setup;
    if (!setUpDraw(recording, *effectBinding, primitiveType, setup) || !indicesTakeDraw())
        return nullptr;
    auto* added = recording.emplace<ari::CommandDrawIndexedPrimitive>(setup.frameBuffer, setup.binding,
                                                                      indexBuffer_.buffer().get(), setup.streams,
                                                                      indirectParamsBuffer.get(), indirectParamsOffset);
    recording.keep(indexBuffer_.buffer());
    recording.keep(indirectParamsBuffer);
    return added;
}

ari::CommandDrawPrimitive* RenderCommandContext::drawPrimitive(Xjfx::EffectBinding* effectBinding,
                                                               uint32_t primitiveType, uint32_t startVertex,
                                                               int32_t primitiveCount, int32_t instanceCount,
                                                               uint32_t startInstance) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    RQ_ASSERT(effectBinding);
    DrawSetup setup;
    if (!setUpDraw(recording, *effectBinding, primitiveType, setup))
        return nullptr;
    auto* added = recording.emplace<ari::CommandDrawPrimitive>(setup.frameBuffer, setup.binding, setup.streams,
                                                               static_cast<int32_t>(startVertex), primitiveCount,
                                                               instanceCount, startInstance);
    checkInstanceCount(*added, instanceCount);
    return added;
}

ari::CommandDrawPrimitive*
RenderCommandContext::drawPrimitiveIndirect(Xjfx::EffectBinding* effectBinding, uint32_t primitiveType,
                                            const std::shared_ptr<ari::Buffer>& indirectParamsBuffer,
                                            int32_t indirectParamsOffset) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    RQ_ASSERT(effectBinding);
    checkIndirectParams(indirectParamsBuffer.get(), indirectParamsOffset);
    DrawSetup setup;
    if (!setUpDraw(recording, *effectBinding, primitiveType, setup))
        return nullptr;
    auto* added = recording.emplace<ari::CommandDrawPrimitive>(setup.frameBuffer, setup.binding, setup.streams,
                                                               indirectParamsBuffer.get(), indirectParamsOffset);
    recording.keep(indirectParamsBuffer);
    return added;
}

ari::CommandDispatch* RenderCommandContext::dispatch(Xjfx::EffectBinding* effectBinding, uint32_t threadGroupCountX,
                                                     uint32_t threadGroupCountY, uint32_t threadGroupCountZ) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    RQ_ASSERT(threadGroupCountX > 0);
    RQ_ASSERT(threadGroupCountY > 0);
    RQ_ASSERT(threadGroupCountZ > 0);
    RQ_ASSERT(effectBinding);
    if (!recording)
        return nullptr;
    {
        // The recording said the device records, so a render context was reachable; one whose
        // end began since has nothing to ask, and the dispatch goes on to be dropped with the list.
        const RenderContextUse context = borrowRenderContext();
        RQ_ASSERT_TEXT(!context || context->createdDeviceInfo().caps_.supportsComputeShaders_,
                       "Tavi::rc().createdDeviceInfo().caps_.supportsComputeShaders_");
    }
    ari::ComputePipelineStateBinding* binding =
        effectBinding->effect_.evaluateCompute(effectBinding->curTech_, effectBinding->curPass_, effectBinding, *this);
    // A lost device or a pass that cannot be dispatched with the binding's selection values: the
    // dispatch is skipped, as a draw is.
    if (binding == nullptr)
        return nullptr;
    return recording.emplace<ari::CommandDispatch>(binding, threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

ari::CommandDispatch* RenderCommandContext::dispatchIndirect(Xjfx::EffectBinding* effectBinding,
                                                             const std::shared_ptr<ari::Buffer>& indirectParamsBuffer,
                                                             int32_t indirectParamsOffset) {
    ZQ_GUARD;
    const Recording recording = beginRecording();
    checkIndirectParams(indirectParamsBuffer.get(), indirectParamsOffset);
    RQ_ASSERT(effectBinding);
    if (!recording)
        return nullptr;
    ari::ComputePipelineStateBinding* binding =
        effectBinding->effect_.evaluateCompute(effectBinding->curTech_, effectBinding->curPass_, effectBinding, *this);
    if (binding == nullptr)
        return nullptr;
    auto* added = recording.emplace<ari::CommandDispatch>(binding, indirectParamsBuffer.get(), indirectParamsOffset);
    recording.keep(indirectParamsBuffer);
    return added;
}

void RenderCommandContext::drawIndexedPrimitive(ManagedEffectContext* effectContext, uint32_t primitiveType,
                                                int32_t baseVertexIndex, int32_t minIndex, int32_t numVertices,
                                                int32_t startIndex, int32_t primitiveCount, int32_t instanceCount,
                                                uint32_t startInstance) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    RQ_ASSERT(effectContext);
    effectContext->forEachPass(keeper(), [&](Xjfx::EffectBinding* binding) {
        drawIndexedPrimitive(binding, primitiveType, baseVertexIndex, minIndex, numVertices, startIndex, primitiveCount,
                             instanceCount, startInstance);
    });
}

void RenderCommandContext::drawIndexedPrimitiveIndirect(ManagedEffectContext* effectContext, uint32_t primitiveType,
                                                        const std::shared_ptr<ari::Buffer>& indirectParamsBuffer,
                                                        int32_t indirectParamsOffset) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    RQ_ASSERT(effectContext);
    effectContext->forEachPass(keeper(), [&](Xjfx::EffectBinding* binding) {
        drawIndexedPrimitiveIndirect(binding, primitiveType, indirectParamsBuffer, indirectParamsOffset);
    });
}

void RenderCommandContext::drawPrimitive(ManagedEffectContext* effectContext, uint32_t primitiveType,
                                         uint32_t startVertex, int32_t primitiveCount, int32_t instanceCount,
                                         uint32_t startInstance) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    RQ_ASSERT(effectContext);
    effectContext->forEachPass(keeper(), [&](Xjfx::EffectBinding* binding) {
        drawPrimitive(binding, primitiveType, startVertex, primitiveCount, instanceCount, startInstance);
    });
}

void RenderCommandContext::drawPrimitiveIndirect(ManagedEffectContext* effectContext, uint32_t primitiveType,
                                                 const std::shared_ptr<ari::Buffer>& indirectParamsBuffer,
                                                 int32_t indirectParamsOffset) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    RQ_ASSERT(effectContext);
    effectContext->forEachPass(keeper(), [&](Xjfx::EffectBinding* binding) {
        drawPrimitiveIndirect(binding, primitiveType, indirectParamsBuffer, indirectParamsOffset);
    });
}

void RenderCommandContext::dispatch(ManagedEffectContext* effectContext, uint32_t threadGroupCountX,
                                    uint32_t threadGroupCountY, uint32_t threadGroupCountZ) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    RQ_ASSERT(effectContext);
    effectContext->forEachPass(keeper(), [&](Xjfx::EffectBinding* binding) {
        dispatch(binding, threadGroupCountX, threadGroupCountY, threadGroupCountZ);
    });
}

void RenderCommandContext::dispatchIndirect(ManagedEffectContext* effectContext,
                                            const std::shared_ptr<ari::Buffer>& indirectParamsBuffer,
                                            int32_t indirectParamsOffset) {
    ZQ_GUARD;
    const auto held = holdAgainstWalks();
    RQ_ASSERT(effectContext != nullptr);
    RQ_ASSERT(indirectParamsBuffer != nullptr);
    effectContext->forEachPass(keeper(), [&](Xjfx::EffectBinding* binding) {
        dispatchIndirect(binding, indirectParamsBuffer, indirectParamsOffset);
    });
}

} // namespace Tavi
