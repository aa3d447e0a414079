/*
 * Builds the compute pipeline state resource, which records a shader and its sampler, SRV, UAV and
 * UBuffer counts as given, without checking them.
 */
#include "ari/compute_pipeline_state.hpp"

namespace ari {

ComputePipelineState::ComputePipelineState(const Shader* shader, uint32_t numSamplers, uint32_t numSRVs,
                                           uint32_t numUAVs, uint32_t numUBuffers, const char* debugName)
    : Resource(ResourceType::COMPUTE_PIPELINE_STATE, debugName), shader_(shader), numSamplers_(numSamplers),
      numSRVs_(numSRVs), numUAVs_(numUAVs), numUBuffers_(numUBuffers) {}

ComputePipelineState::~ComputePipelineState() = default;

} // namespace ari
