/*
 * Maps a pipeline stage to a single-bit flag and to a readable name, asserting on values the
 * switch in question does not list.
 */
#include "ari/pipeline_stage_types.hpp"

#include "cstdrq/guard.hpp"

namespace ari {

uint32_t getPipelineStageFlags(PipelineStage stage) {
    ZQ_GUARD;
    switch (stage) {
    case PipelineStage::Vertex:
    case PipelineStage::Hull:
    case PipelineStage::Domain:
    case PipelineStage::Geometry:
    case PipelineStage::Pixel:
    case PipelineStage::Compute:
        // Each stage has its own bit, so the flags of several stages can be combined with OR. A
        // stage of value 4 gives 16.
        return 1u << static_cast<uint32_t>(stage);
    default:
        break;
    }
    // Unknown ends up here as well: it has a name below but no flag.
    RQ_ASSERT(false && "unexpected value");
    return 0;
}

const char* getPipelineStageName(PipelineStage stage) {
    ZQ_GUARD;
    switch (stage) {
    case PipelineStage::Vertex:
        return "Vertex Shader";
    case PipelineStage::Hull:
        return "Hull Shader";
    case PipelineStage::Domain:
        return "Domain Shader";
    case PipelineStage::Geometry:
        return "Geometry Shader";
    case PipelineStage::Pixel:
        return "Pixel Shader";
    case PipelineStage::Compute:
        return "Compute Shader";
    case PipelineStage::Unknown:
        return "Unknown";
    default:
        break;
    }
    RQ_ASSERT(false && "unexpected value");
    return "";
}

} // namespace ari
