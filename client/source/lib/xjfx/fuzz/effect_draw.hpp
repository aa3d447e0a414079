// Uses a loaded effect as a renderer does: a render side (`DrawContext`) that makes pipeline-state
// bindings over tables it keeps and uploads nothing, and `drawEveryPass`, which evaluates every pass
// of every technique, graphics and compute, for the selection values a caller can set: the
// "$Selection" defaults, each candidate of each selection variable in turn, and bytes that match
// no candidate. Shared by the effect image fuzz harness and the effect runtime's tests of
// accepted images, so both reach the draw road where faults of accepted images show.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/frame_buffer.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/types.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/evaluate_graphics_params.hpp"
#include "xjfx/interface.hpp"

namespace meshfold::fuzz {

class DrawContext final : public Xjfx::Context {
public:
    using Context::Context;

    ari::UniformBufferDataPair updateUniformBufferBinding(const Xjfx::UniformBufferBinding& binding) override {
        Xjfx::ShaderParameterBuffer* copy = binding.getShaderParameterBuffer();
        copy->clearDirty();
        return {binding.getUniformBuffer(), copy->getData(), copy->getDataSize(), copy->getVersion()};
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

    // Gives every shared constant of the host a value of `size` bytes in this context, longer than
    // most variables it feeds.
    void fillSharedConstants(std::size_t constantCount, uint32_t size) {
        for (std::size_t id = 0; id < constantCount; ++id) {
            Xjfx::SharedConstantValue& value = getSharedConstantContext().getSemanticHandler(static_cast<int32_t>(id));
            value.resize(size);
            std::memset(value.data(), static_cast<int>(id + 1), size);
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

    std::deque<ari::GraphicsPipelineStateBinding> graphics_;
    std::deque<ari::ComputePipelineStateBinding> compute_;
    std::deque<std::vector<ari::UniformBufferDataPair>> uBuffers_;
    std::deque<std::vector<ari::ShaderResourceView*>> srvs_;
    std::deque<std::vector<ari::SamplerState*>> samplers_;
    std::deque<std::vector<ari::UnorderedAccessView*>> uavs_;
};

// What `drawEveryPass` saw: evaluations that gave a binding, and those that gave none.
struct DrawCounts {
    std::size_t bound = 0;
    std::size_t skipped = 0;
};

// Evaluates every pass of every technique of `effect` with `binding` (graphics as a triangle-list
// draw, then compute) once per selection value set: the binding's values as they are, then each
// candidate of each selection variable written in turn (the first `maxValueSets` of them), then
// 0xA5 bytes over the whole selection copy. The binding ends on the last value set.
inline DrawCounts drawEveryPass(Xjfx::Effect& effect, Xjfx::EffectBinding& binding, DrawContext& context,
                                std::size_t maxValueSets = 64) {
    DrawCounts counts;
    Xjfx::EvaluateGraphicsParams params;
    params.setPrimitiveType(ari::PrimitiveType::TRIANGLE_LIST);
    params.generateHashInternal();
    const ari::FrameBuffer frameBuffer;
    const auto drawAll = [&] {
        for (const Xjfx::Technique& technique : effect.getTechniques()) {
            for (const Xjfx::Pass& pass : technique.passes) {
                const bool drawn =
                    effect.evaluateGraphics(&technique, &pass, &binding, context, params, frameBuffer) != nullptr;
                const bool dispatched = effect.evaluateCompute(&technique, &pass, &binding, context) != nullptr;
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
