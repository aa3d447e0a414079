// Uses a loaded effect as a renderer does: a render side (`DrawContext`) that makes pipeline-state
// bindings over tables it keeps, uploads nothing and records each draw and dispatch into a command
// list of the render API (whose draw and dispatch commands check every binding as they are
// recorded), and `drawEveryPass`, which evaluates and records every pass of every technique,
// graphics and compute, for the selection values a caller can set: the "$Selection" defaults, each
// candidate of each selection variable in turn, and bytes that match no candidate. Shared by the
// effect image fuzz harness and the effect runtime's tests of accepted images, so both reach the
// draw road where faults of accepted images show.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "ari/buffer.hpp"
#include "ari/command_dispatch.hpp"
#include "ari/command_draw.hpp"
#include "ari/command_list.hpp"
#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/frame_buffer.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/resource_view.hpp"
#include "ari/texture.hpp"
#include "ari/types.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/evaluate_graphics_params.hpp"
#include "xjfx/interface.hpp"

namespace meshfold::fuzz {

class DrawContext final : public Xjfx::Context {
public:
    // Draws go into a frame buffer of one 64 x 64 colour target and a writable depth target, so
    // that every draw meets the render API's check of the views it reads against those it writes.
    explicit DrawContext(Xjfx::Interface& host) : Context(host) {
        frameBuffer_.setRenderTarget(0, &target_);
        frameBuffer_.setDepthStencil(&depth_);
    }

    ari::UniformBufferDataPair updateUniformBufferBinding(const Xjfx::UniformBufferBinding& binding) override {
        Xjfx::ShaderParameterBuffer* copy = binding.getShaderParameterBuffer();
        copy->clearDirty();
        // The pair carries the low 32 bits of the version, which nothing reads.
        return binding.pair([copy] { return copy->getData(); }, static_cast<uint32_t>(copy->getVersion()));
    }
    ari::GraphicsPipelineStateBinding*
    createGraphicsPipelineStateBinding(const ari::GraphicsPipelineState* state) override {
        return &graphics_.emplace_back(state, table(uBuffers_, state->getNumUBuffers()),
                                       table(srvs_, state->getNumSRVs()), table(samplers_, state->getNumSamplers()),
                                       table(uavs_, state->getNumUAVs()));
    }
    ari::ComputePipelineStateBinding*
    createComputePipelineStateBinding(const ari::ComputePipelineState* state) override {
        return &compute_.emplace_back(state, table(uBuffers_, state->getNumUBuffers()),
                                      table(srvs_, state->getNumSRVs()), table(samplers_, state->getNumSamplers()),
                                      table(uavs_, state->getNumUAVs()));
    }

    // Records a non-indexed draw of one primitive and a dispatch of one thread group, as a render
    // command context records them after an evaluation gave a binding.
    void recordDraw(const ari::GraphicsPipelineStateBinding* binding) {
        commands_.emplace_back<ari::CommandDrawPrimitive>(&frameBuffer_, binding, ari::PackedVertexStreams(), 0, 1, 0,
                                                          0u);
    }
    void recordDispatch(const ari::ComputePipelineStateBinding* binding) {
        commands_.emplace_back<ari::CommandDispatch>(binding, 1u, 1u, 1u);
    }
    const ari::FrameBuffer& frameBuffer() const { return frameBuffer_; }
    // A view of the depth target the draws write, as a renderer hands its depth view to effects.
    ari::ShaderResourceView* depthView() { return &depthRead_; }
    // A view that samples the colour target the draws write.
    ari::ShaderResourceView* targetView() { return &targetRead_; }
    // A view that reads the buffer every unordered access view of setEveryView writes.
    ari::ShaderResourceView* writtenBufferView() { return &writtenBufferRead_; }
    // Sets every shader resource and unordered access view of the binding to a view over a buffer
    // of this context (one buffer read, another written), as a caller sets the views a pass reads
    // and writes before drawing it.
    void setEveryView(Xjfx::EffectBinding& binding) {
        std::fill(binding.srvs.begin(), binding.srvs.end(), &srv_);
        std::fill(binding.uavs.begin(), binding.uavs.end(), &uav_);
    }
    std::size_t recordedCount() const { return commands_.size(); }

    // The constant of the host's table that has an id.
    Xjfx::SharedConstant sharedConstant(int32_t id) {
        return getSharedConstantContext().getStorage().constants().at(static_cast<std::size_t>(id));
    }

    // Gives every shared constant of the host its value in this context as the host's table
    // declares it: a value of its size, or the pointer of one of this context's views of its kind
    // (for shader-resource views, every other one the view of the depth target the draws write).
    void fillSharedConstants(std::size_t constantCount) {
        for (const Xjfx::SharedConstant& constant : getSharedConstantContext().getStorage().constants()) {
            const std::size_t id = static_cast<std::size_t>(constant.id());
            if (id >= constantCount)
                break;
            const Xjfx::ConstantForm form = constant.form();
            switch (form.kind()) {
            case Xjfx::ConstantKind::Value: {
                const std::vector<uint8_t> bytes(form.size(), static_cast<uint8_t>(id + 1));
                getSharedConstantContext().writeValue(constant, bytes.data(), bytes.size());
                break;
            }
            case Xjfx::ConstantKind::ShaderResourceView:
                // Every other view constant holds the view of the depth target the draws write.
                getSharedConstantContext().writeView(constant, id % 2 == 0 ? &srv_ : &depthRead_);
                break;
            case Xjfx::ConstantKind::UnorderedAccessView:
                getSharedConstantContext().writeView(constant, &uav_);
                break;
            }
        }
    }

private:
    template <class T>
    ZQ::BufferPtr<const T> table(std::deque<std::vector<T>>& store, uint32_t count) {
        if (count == 0)
            return {};
        std::vector<T>& entries = store.emplace_back(count);
        return {entries.data(), entries.size()};
    }

    static ari::SurfaceDesc targetDesc() {
        ari::SurfaceDesc desc;
        desc.format_ = ari::ResourceFormat::A8R8G8B8;
        desc.type_ = ari::ResourceType::TEXTURE;
        desc.bindType_ = ari::BindType::RENDER_TARGET | ari::BindType::SHADER_RESOURCE;
        desc.pool_ = ari::Pool::GPU_READ_WRITE;
        desc.width_ = 64;
        desc.height_ = 64;
        desc.depth_ = 1;
        return desc;
    }

    static ari::SurfaceDesc depthDesc() {
        ari::SurfaceDesc desc = targetDesc();
        desc.format_ = ari::ResourceFormat::D24S8;
        desc.bindType_ = ari::BindType::DEPTH_STENCIL | ari::BindType::SHADER_RESOURCE;
        return desc;
    }

    ari::Texture targetTexture_{ari::ResourceType::TEXTURE, std::vector{targetDesc()}, 1, "target"};
    ari::RenderTargetView target_{&targetTexture_, ari::ResourceFormat::UNKNOWN, 0, 0, 1, "target"};
    ari::Texture depthTexture_{ari::ResourceType::TEXTURE, std::vector{depthDesc()}, 1, "depth"};
    ari::DepthStencilView depth_{&depthTexture_, ari::ResourceFormat::UNKNOWN, 0, 0, 1, ari::DSVReadOnlyFlags::NONE,
                                 "depth"};
    // A view that samples the depth target the draws write.
    ari::ShaderResourceView depthRead_{&depthTexture_, ari::ResourceFormat::UNKNOWN, 0, 1, 0, 1, "depth read"};
    ari::ShaderResourceView targetRead_{&targetTexture_, ari::ResourceFormat::UNKNOWN, 0, 1, 0, 1, "target read"};
    ari::FrameBuffer frameBuffer_;
    ari::Buffer viewBuffer_{64,
                            ari::BindType::SHADER_RESOURCE | ari::BindType::UNORDERED_ACCESS,
                            ari::Pool::GPU_READ_WRITE,
                            ari::UsageFlags::NONE,
                            ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS,
                            16,
                            0,
                            "views"};
    ari::Buffer writtenBuffer_{64,
                               ari::BindType::SHADER_RESOURCE | ari::BindType::UNORDERED_ACCESS,
                               ari::Pool::GPU_READ_WRITE,
                               ari::UsageFlags::NONE,
                               ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS,
                               16,
                               0,
                               "written"};
    ari::ShaderResourceView srv_{&viewBuffer_, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "srv"};
    ari::UnorderedAccessView uav_{&writtenBuffer_, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "uav"};
    ari::ShaderResourceView writtenBufferRead_{&writtenBuffer_, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "written read"};
    ari::CommandList commands_{64, 1u << 16};
    std::deque<ari::GraphicsPipelineStateBinding> graphics_;
    std::deque<ari::ComputePipelineStateBinding> compute_;
    std::deque<std::vector<ari::UniformBufferDataPair>> uBuffers_;
    std::deque<std::vector<ari::ShaderResourceView*>> srvs_;
    std::deque<std::vector<ari::SamplerState*>> samplers_;
    std::deque<std::vector<ari::UnorderedAccessView*>> uavs_;
};

// What `drawEveryPass` saw: evaluations that gave a binding (each recorded), and those that gave none.
struct DrawCounts {
    std::size_t bound = 0;
    std::size_t skipped = 0;
};

// Evaluates and records every pass of every technique of `effect` with `binding` (graphics as a
// triangle-list draw, then compute) once per selection value set: the binding's values as they are, then each
// candidate of each selection variable written in turn (the first `maxValueSets` of them), then
// 0xA5 bytes over the whole selection copy. Every view of the binding is set first. The binding ends
// on the last value set.
inline DrawCounts drawEveryPass(Xjfx::Effect& effect, Xjfx::EffectBinding& binding, DrawContext& context,
                                std::size_t maxValueSets = 64) {
    DrawCounts counts;
    context.setEveryView(binding);
    Xjfx::EvaluateGraphicsParams params;
    params.setPrimitiveType(ari::PrimitiveType::TRIANGLE_LIST);
    params.generateHashInternal();
    const auto drawAll = [&] {
        for (const Xjfx::Technique& technique : effect.getTechniques()) {
            for (const Xjfx::Pass& pass : technique.passes) {
                const ari::GraphicsPipelineStateBinding* draw =
                    effect.evaluateGraphics(&technique, &pass, &binding, context, params, context.frameBuffer());
                if (draw != nullptr)
                    context.recordDraw(draw);
                const ari::ComputePipelineStateBinding* dispatch =
                    effect.evaluateCompute(&technique, &pass, &binding, context);
                if (dispatch != nullptr)
                    context.recordDispatch(dispatch);
                const bool drawn = draw != nullptr;
                const bool dispatched = dispatch != nullptr;
                counts.bound += static_cast<std::size_t>(drawn) + static_cast<std::size_t>(dispatched);
                counts.skipped += static_cast<std::size_t>(!drawn) + static_cast<std::size_t>(!dispatched);
            }
        }
    };
    drawAll();
    const int32_t selectionBuffer = effect.getSelectionBufferIndex();
    if (selectionBuffer < 0 || static_cast<std::size_t>(selectionBuffer) >= binding.shaderParamBuffers.size())
        return counts;
    Xjfx::ShaderParameterBuffer& selection = binding.shaderParamBuffers[static_cast<std::size_t>(selectionBuffer)];
    std::size_t valueSets = 0;
    for (const Xjfx::SelectionVariable& variable : effect.getSelectionVariables()) {
        const std::size_t candidates = variable.valueSize == 0 ? 0 : variable.candidates.size() / variable.valueSize;
        for (std::size_t c = 0; c < candidates && valueSets < maxValueSets; ++c, ++valueSets) {
            // The reader holds every selection value inside the "$Selection" buffer.
            selection.copyIntoBuffer(static_cast<int32_t>(variable.offset),
                                     variable.candidates.data() + c * variable.valueSize, variable.valueSize);
            drawAll();
        }
    }
    const std::vector<uint8_t> pattern(selection.getDataSize(), 0xA5);
    if (!pattern.empty()) {
        selection.copyIntoBuffer(0, pattern.data(), static_cast<uint32_t>(pattern.size()));
        drawAll();
    }
    return counts;
}

} // namespace meshfold::fuzz
