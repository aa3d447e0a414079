// Render API compute pipeline state: a compute shader with the binding counts of its dispatches.
#pragma once

#include <cstdint>

#include "ari/resource.hpp"

namespace ari {

class Shader;

class ComputePipelineState : public Resource {
public:
    ComputePipelineState(const Shader* shader, uint32_t numSamplers, uint32_t numSRVs, uint32_t numUAVs,
                         uint32_t numUBuffers, const char* debugName);
    ~ComputePipelineState() override;

    const Shader* getShader() const { return shader_; }
    uint32_t getNumSamplers() const { return numSamplers_; }
    uint32_t getNumSRVs() const { return numSRVs_; }
    uint32_t getNumUAVs() const { return numUAVs_; }
    uint32_t getNumUBuffers() const { return numUBuffers_; }

private:
    const Shader* shader_;
    uint32_t numSamplers_;
    uint32_t numSRVs_;
    uint32_t numUAVs_;
    uint32_t numUBuffers_;
};

} // namespace ari
