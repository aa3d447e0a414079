// Render API graphics pipeline state: the immutable state of a draw (the shaders of the five
// graphics stages with their binding ranges, the vertex declaration, the topology and the render
// state) and the frame-buffer signature it was made for, with the test that a frame buffer
// matches that signature.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "ari/frame_buffer.hpp"
#include "ari/pipeline_stage_types.hpp"
#include "ari/render_state.hpp"
#include "ari/resource.hpp"
#include "ari/resource_format.hpp"

namespace ari {

class Shader;
class VertexDeclaration;

class GraphicsPipelineState : public Resource {
public:
    // One graphics stage: its shader and, per binding kind, the number of slots, the lowest slot
    // number and the offset of the stage's first entry in the pipeline's flat list of that kind.
    class StageInfo {
    public:
        // An unused stage: no shader, all counts 0.
        StageInfo() = default;
        // The shader must not be null.
        StageInfo(const Shader* shader, uint32_t numSRVSlots, uint32_t lowestSRVSlot, uint32_t srvOffset,
                  uint32_t numSamplerSlots, uint32_t lowestSamplerSlot, uint32_t samplerOffset,
                  uint32_t numUBufferSlots, uint32_t lowestUBufferSlot, uint32_t uBufferOffset, uint32_t numUAVSlots,
                  uint32_t lowestUAVSlot, uint32_t uavOffset);

        const Shader* getShader() const { return shader_; }
        uint32_t getNumSRVSlots() const { return numSRVSlots_; }
        uint32_t getLowestSRVSlot() const { return lowestSRVSlot_; }
        uint32_t getSRVOffset() const { return srvOffset_; }
        uint32_t getNumSamplerSlots() const { return numSamplerSlots_; }
        uint32_t getLowestSamplerSlot() const { return lowestSamplerSlot_; }
        uint32_t getSamplerOffset() const { return samplerOffset_; }
        uint32_t getNumUBufferDataPairSlots() const { return numUBufferSlots_; }
        uint32_t getLowestUBufferSlot() const { return lowestUBufferSlot_; }
        uint32_t getUBufferOffset() const { return uBufferOffset_; }
        uint32_t getNumUAVSlots() const { return numUAVSlots_; }
        uint32_t getLowestUAVSlot() const { return lowestUAVSlot_; }
        uint32_t getUAVOffset() const { return uavOffset_; }

    private:
        const Shader* shader_ = nullptr;
        uint32_t numSRVSlots_ = 0;
        uint32_t lowestSRVSlot_ = 0;
        uint32_t srvOffset_ = 0;
        uint32_t numSamplerSlots_ = 0;
        uint32_t lowestSamplerSlot_ = 0;
        uint32_t samplerOffset_ = 0;
        uint32_t numUBufferSlots_ = 0;
        uint32_t lowestUBufferSlot_ = 0;
        uint32_t uBufferOffset_ = 0;
        uint32_t numUAVSlots_ = 0;
        uint32_t lowestUAVSlot_ = 0;
        uint32_t uavOffset_ = 0;
    };

    using StageInfos = std::array<StageInfo, GRAPHICS_PIPELINE_SHADER_STAGE_COUNT>;
    using RenderTargetFormats = std::array<ResourceFormat, MAX_CONCURRENT_RTS>;

    // Copies everything and checks it: the used stages lay out their bindings back to back in
    // stage order, the vertex stage has a shader, hull and domain come together (and then the
    // topology is a patch list), and there are at most MAX_CONCURRENT_RTS targets.
    GraphicsPipelineState(const StageInfos& stageInfos, const VertexDeclaration* vertexDeclaration,
                          PrimitiveType primitiveType, const RenderState& renderState, uint32_t numRenderTargets,
                          const RenderTargetFormats& renderTargetFormats, ResourceFormat depthStencilFormat,
                          MultisampleType multisampleType, uint32_t multisampleQuality, bool compatibilityFlag,
                          const char* debugName);
    // The same, with the targets, depth-stencil format and multisampling of `frameBuffer` (the
    // state is then compatible with it).
    GraphicsPipelineState(const StageInfos& stageInfos, const VertexDeclaration* vertexDeclaration,
                          PrimitiveType primitiveType, const RenderState& renderState, const FrameBuffer& frameBuffer,
                          const char* debugName);
    ~GraphicsPipelineState() override;

    // The stage must be one of the five graphics stages.
    const StageInfo& getStageInfo(PipelineStage stage) const;
    const VertexDeclaration* getVertexDeclaration() const { return vertexDeclaration_.load(std::memory_order_acquire); }
    // Replaces the declaration by an equivalent one (equal hash): evaluations on several threads
    // may do so while others read it, so the pointer is atomic.
    void setVertexDeclaration(const VertexDeclaration* vertexDeclaration) {
        if (vertexDeclaration_.load(std::memory_order_relaxed) != vertexDeclaration)
            vertexDeclaration_.store(vertexDeclaration, std::memory_order_release);
    }
    PrimitiveType getPrimitiveType() const { return primitiveType_; }
    const RenderState& getRenderState() const { return renderState_; }

    // Totals over the used stages.
    uint32_t getNumSRVs() const { return numSRVs_; }
    uint32_t getNumSamplers() const { return numSamplers_; }
    uint32_t getNumUBuffers() const { return numUBuffers_; }
    uint32_t getNumUAVs() const { return numUAVs_; }

    // The frame-buffer signature.
    uint32_t getNumRenderTargets() const { return numRenderTargets_; }
    const RenderTargetFormats& getRenderTargetFormats() const { return renderTargetFormats_; }
    ResourceFormat getDepthStencilFormat() const { return depthStencilFormat_; }
    MultisampleType getMultisampleType() const { return multisampleType_; }
    uint32_t getMultisampleQuality() const { return multisampleQuality_; }
    bool getCompatibilityFlag() const { return compatibilityFlag_; }

private:
    StageInfos stageInfos_;
    std::atomic<const VertexDeclaration*> vertexDeclaration_;
    PrimitiveType primitiveType_;
    RenderState renderState_;
    uint32_t numSRVs_ = 0;
    uint32_t numSamplers_ = 0;
    uint32_t numUBuffers_ = 0;
    uint32_t numUAVs_ = 0;
    uint32_t numRenderTargets_;
    RenderTargetFormats renderTargetFormats_;
    ResourceFormat depthStencilFormat_;
    MultisampleType multisampleType_;
    uint32_t multisampleQuality_;
    bool compatibilityFlag_;
};

// True when the frame buffer has the state's target count, target formats, depth-stencil format,
// multisampling and flag (compared in that order).
bool isPipelineCompatibleWithFrameBuffer(const GraphicsPipelineState& state, const FrameBuffer& frameBuffer);

} // namespace ari
