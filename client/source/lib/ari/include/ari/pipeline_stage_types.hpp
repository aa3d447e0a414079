// Render API shader stages: the stage vocabulary that pipeline states, bindings and commands index
// their per-stage data by, with each stage's flag bit, display name and array index.
#pragma once

#include <cstdint>

#include "cstdrq/rq_assert.hpp"

namespace ari {

enum class PipelineStage : uint32_t {
    Vertex = 0,
    Hull = 1,
    Domain = 2,
    Geometry = 3,
    Pixel = 4,
    Compute = 5,
    NUM_VALUES = 6,
    Unknown = 7,
};

// The graphics stages Vertex to Pixel, the stages a graphics pipeline state has shaders for.
constexpr uint32_t GRAPHICS_PIPELINE_SHADER_STAGE_COUNT = 5;

// The stage's bit (1 << stage) for the six real stages; anything else is fatal.
uint32_t getPipelineStageFlags(PipelineStage stage);
// "Vertex Shader" ... "Compute Shader", and "Unknown" for Unknown; anything else is fatal.
const char* getPipelineStageName(PipelineStage stage);

inline bool isGraphicsShaderStage(PipelineStage stage) {
    return static_cast<uint32_t>(stage) < GRAPHICS_PIPELINE_SHADER_STAGE_COUNT;
}

// The array index of a stage: its value, which must name one of the six stages.
inline int32_t getPipelineStageIndex(PipelineStage stage) {
    const int32_t result = static_cast<int32_t>(stage);
    RQ_ASSERT(0 <= result);
    RQ_ASSERT(result < static_cast<int32_t>(PipelineStage::NUM_VALUES));
    return result;
}

} // namespace ari
