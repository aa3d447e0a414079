/*
 * Validates and records the state a graphics draw is built from: shader stages, vertex
 * declaration, primitive type, render state and target formats. One constructor takes the target
 * description as separate values and does the checking; the other reads those values from a frame
 * buffer and delegates to it. While checking, the first adds up the binding slots of the used
 * stages into totals for the whole pipeline. The stored target values are later compared with a
 * frame buffer's to tell whether the two fit together.
 */
#include "ari/graphics_pipeline_state.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

GraphicsPipelineState::StageInfo::StageInfo(const Shader* shader, uint32_t numSRVSlots, uint32_t lowestSRVSlot,
                                            uint32_t srvOffset, uint32_t numSamplerSlots, uint32_t lowestSamplerSlot,
                                            uint32_t samplerOffset, uint32_t numUBufferSlots,
                                            uint32_t lowestUBufferSlot, uint32_t uBufferOffset, uint32_t numUAVSlots,
                                            uint32_t lowestUAVSlot, uint32_t uavOffset)
    : shader_(shader), numSRVSlots_(numSRVSlots), lowestSRVSlot_(lowestSRVSlot), srvOffset_(srvOffset),
      numSamplerSlots_(numSamplerSlots), lowestSamplerSlot_(lowestSamplerSlot), samplerOffset_(samplerOffset),
      numUBufferSlots_(numUBufferSlots), lowestUBufferSlot_(lowestUBufferSlot), uBufferOffset_(uBufferOffset),
      numUAVSlots_(numUAVSlots), lowestUAVSlot_(lowestUAVSlot), uavOffset_(uavOffset) {
    ZQ_GUARD;
    // The pipeline constructor reads a null shader as an unused stage, so an entry built through
    // this constructor has to describe a used one.
    RQ_ASSERT(shader_);
}

GraphicsPipelineState::GraphicsPipelineState(const StageInfos& stageInfos, const VertexDeclaration* vertexDeclaration,
                                             PrimitiveType primitiveType, const RenderState& renderState,
                                             uint32_t numRenderTargets, const RenderTargetFormats& renderTargetFormats,
                                             ResourceFormat depthStencilFormat, MultisampleType multisampleType,
                                             uint32_t multisampleQuality, bool compatibilityFlag, const char* debugName)
    : Resource(ResourceType::GRAPHICS_PIPELINE_STATE, debugName), stageInfos_(stageInfos),
      vertexDeclaration_(vertexDeclaration), primitiveType_(primitiveType), renderState_(renderState),
      numRenderTargets_(numRenderTargets), renderTargetFormats_(renderTargetFormats),
      depthStencilFormat_(depthStencilFormat), multisampleType_(multisampleType),
      multisampleQuality_(multisampleQuality), compatibilityFlag_(compatibilityFlag) {
    ZQ_GUARD;
    // The used stages lay out their bindings back to back, in stage order, in one flat list per kind.
    for (const PipelineStage stage : {PipelineStage::Vertex, PipelineStage::Hull, PipelineStage::Domain,
                                      PipelineStage::Geometry, PipelineStage::Pixel}) {
        const StageInfo& stageInfo = stageInfos_[getPipelineStageIndex(stage)];
        // The offsets of an unused stage are not checked, and its slots add nothing to the totals.
        if (stageInfo.getShader() == nullptr) {
            continue;
        }
        // Each offset must equal the running total before this stage's own slots are added, so the
        // checks have to precede the additions. With a vertex stage at SRV offset 0 that has 3
        // slots, the next used stage must have SRV offset 3; a gap or an overlap fails.
        RQ_ASSERT(stageInfo.getSRVOffset() == numSRVs_);
        RQ_ASSERT(stageInfo.getSamplerOffset() == numSamplers_);
        RQ_ASSERT(stageInfo.getUBufferOffset() == numUBuffers_);
        RQ_ASSERT(stageInfo.getUAVOffset() == numUAVs_);
        numSRVs_ += stageInfo.getNumSRVSlots();
        numSamplers_ += stageInfo.getNumSamplerSlots();
        numUBuffers_ += stageInfo.getNumUBufferDataPairSlots();
        numUAVs_ += stageInfo.getNumUAVSlots();
    }

    const Shader* VS = stageInfos_[getPipelineStageIndex(PipelineStage::Vertex)].getShader();
    // The vertex stage is the one stage that is required in every graphics pipeline.
    RQ_ASSERT(VS != nullptr);

    const bool tessellationEnabled = stageInfos_[getPipelineStageIndex(PipelineStage::Hull)].getShader() != nullptr;
    const Shader* DS = stageInfos_[getPipelineStageIndex(PipelineStage::Domain)].getShader();
    // Hull and domain shaders come as a pair: both are set or neither is.
    RQ_ASSERT_TEXT((!tessellationEnabled && !DS) || (tessellationEnabled && DS),
                   "( !tessellationEnabled && !DS ) || ( tessellationEnabled && DS )");
    // The rule runs one way: a hull shader requires a patch primitive type, but a patch type
    // without a hull shader passes here.
    RQ_ASSERT(!tessellationEnabled || isPatchType(primitiveType));

    // A larger count would let an index below it run past the end of the format array.
    RQ_ASSERT_TEXT(numRenderTargets_ <= static_cast<uint32_t>(renderTargetFormats_.size()),
                   "numRenderTargets_ <= static_cast<uint32_t>( renderTargetFormats_.size() )");
}

// The count is the highest target index plus one, so an index of 2 gives 3 and covers the lower
// slots whether or not they are bound. An index of -1 gives 0.
GraphicsPipelineState::GraphicsPipelineState(const StageInfos& stageInfos, const VertexDeclaration* vertexDeclaration,
                                             PrimitiveType primitiveType, const RenderState& renderState,
                                             const FrameBuffer& frameBuffer, const char* debugName)
    : GraphicsPipelineState(stageInfos, vertexDeclaration, primitiveType, renderState,
                            static_cast<uint32_t>(frameBuffer.getMaxRenderTargetIndex() + 1),
                            frameBuffer.getRenderTargetFormats(), frameBuffer.getDepthStencilFormat(),
                            frameBuffer.getMultisampleType(), frameBuffer.getMultisampleQuality(),
                            frameBuffer.getCompatibilityFlag(), debugName) {}

GraphicsPipelineState::~GraphicsPipelineState() {
    ZQ_GUARD;
    // The private data must already be null when the state is destroyed.
    RQ_ASSERT(hasNullPrivateData());
}

const GraphicsPipelineState::StageInfo& GraphicsPipelineState::getStageInfo(PipelineStage stage) const {
    ZQ_GUARD;
    // The stage is checked before it becomes an array index. An unused stage is a valid argument
    // and returns an entry whose shader is null.
    RQ_ASSERT(isGraphicsShaderStage(stage));
    return stageInfos_[getPipelineStageIndex(stage)];
}

// All six values must match, and they are the same six that the frame buffer constructor reads.
// The format arrays are compared whole, so entries past the render target count matter too.
bool isPipelineCompatibleWithFrameBuffer(const GraphicsPipelineState& state, const FrameBuffer& frameBuffer) {
    ZQ_GUARD;
    return static_cast<uint32_t>(frameBuffer.getMaxRenderTargetIndex() + 1) == state.getNumRenderTargets() &&
           frameBuffer.getRenderTargetFormats() == state.getRenderTargetFormats() &&
           frameBuffer.getDepthStencilFormat() == state.getDepthStencilFormat() &&
           frameBuffer.getMultisampleType() == state.getMultisampleType() &&
           frameBuffer.getMultisampleQuality() == state.getMultisampleQuality() &&
           frameBuffer.getCompatibilityFlag() == state.getCompatibilityFlag();
}

} // namespace ari
