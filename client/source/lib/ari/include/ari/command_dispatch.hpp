// Render API compute dispatch, direct (thread-group counts in the record) or indirect (counts read
// by the GPU from a parameter buffer; the X count is then all bits set). A dispatch is made only by
// a command list (`emplace_back`), and it copies its binding with the binding's arrays into the
// list's memory before it checks them, so what a device executes is what was checked.
#pragma once

#include <cstdint>

#include "ari/command.hpp"
#include "ari/command_indirect_params.hpp"

namespace ari {

class Buffer;
class ComputePipelineStateBinding;
class ListMemory;

// Thread groups per dimension of a direct dispatch.
constexpr uint32_t MAX_DISPATCH_THREAD_GROUPS = 65535;

class CommandDispatch : public Command {
public:
    static constexpr CommandType CmdType = CommandType::Dispatch;
    static constexpr uint32_t INDIRECT_DISPATCH = 0xFFFFFFFF;

    // Direct form: each count in 1..MAX_DISPATCH_THREAD_GROUPS, and every uniform buffer, sampler
    // and unordered-access view the pipeline uses bound.
    CommandDispatch(ListMemory& listMemory, const ComputePipelineStateBinding* pipelineStateBinding,
                    uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ);
    // Indirect form, with the same binding checks.
    CommandDispatch(ListMemory& listMemory, const ComputePipelineStateBinding* pipelineStateBinding,
                    Buffer* indirectParamsBuffer, int32_t indirectParamsOffset);

    // The record's own copy.
    const ComputePipelineStateBinding* getPipelineStateBinding() const { return pipelineStateBinding_; }
    bool isIndirectDispatch() const { return threadGroupCountX_ == INDIRECT_DISPATCH; }
    // The direct form's counts.
    uint32_t getThreadGroupCountX() const;
    uint32_t getThreadGroupCountY() const;
    uint32_t getThreadGroupCountZ() const;
    // The indirect form's argument block.
    const IndirectParams& getIndirectParams() const;

private:
    struct Direct {
        uint32_t threadGroupCountY_;
        uint32_t threadGroupCountZ_;
    };

    // A copy in the list's memory.
    const ComputePipelineStateBinding* pipelineStateBinding_;
    uint32_t threadGroupCountX_;
    union {
        Direct direct_;
        IndirectParams indirect_;
    };
};

} // namespace ari
