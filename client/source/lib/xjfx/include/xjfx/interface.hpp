// The two host interfaces of the effect runtime. `Xjfx::Interface` is the host's side: it owns the
// uniform buffer storage and the shared constant storage of all effects, and its implementation
// asks the host's semantic handlers for the values of the shared constants. `Xjfx::Context` is the
// render side: one per render command context, it owns that context's shared-constant values and
// copies, uploads uniform blocks and makes the pipeline-state bindings of evaluated passes.
#pragma once

#include <cstdint>

#include "ari/uniform_buffer_data_pair.hpp"
#include "cstdrq/non_copyable.hpp"
#include "xjfx/render_context_interface.hpp"
#include "xjfx/shared_constant_storage.hpp"
#include "xjfx/uniform_buffer_storage.hpp"

namespace ari {
class ComputePipelineState;
class ComputePipelineStateBinding;
class GraphicsPipelineState;
class GraphicsPipelineStateBinding;
} // namespace ari

namespace Xjfx {

class Interface : ZQ::NonCopyable {
public:
    // The uniform buffer storage creates its buffers through `renderContext`; the shared constants
    // are registered from `declarations`, a table ended by an entry with a null name (may be null).
    Interface(RenderContextInterface& renderContext, const SharedConstantDecl* declarations);
    // Destroys the shared constant storage, then the uniform buffer storage.
    virtual ~Interface();

    // Flag bit 0: every handler of an every-frame (type 0) constant updates its value in `context`,
    // and the context's type-0 shared blocks are refreshed.
    virtual void updateSharedConstants(SharedConstantStorage::Context& context, uint32_t flags) = 0;
    // The handler of one constant updates its value in `context`.
    virtual void updateSharedConstant(SharedConstantStorage::Context& context, int32_t handlerId) = 0;

    UniformBufferStorage& getUniformBufferStorage() { return uniformBufferStorage_; }
    SharedConstantStorage& getSharedConstantStorage() { return sharedConstantStorage_; }

private:
    UniformBufferStorage uniformBufferStorage_;
    SharedConstantStorage sharedConstantStorage_;
};

class Context : ZQ::NonCopyable {
public:
    explicit Context(Interface& host);
    virtual ~Context();

    // The uniform buffer with the data block to upload for a binding: the declaration's buffer as
    // the binding finds it now, or an unbound pair while the declaration has none.
    virtual ari::UniformBufferDataPair updateUniformBufferBinding(const UniformBufferBinding& binding) = 0;
    // A new binding of a pipeline state, allocated for the current command list.
    virtual ari::GraphicsPipelineStateBinding*
    createGraphicsPipelineStateBinding(const ari::GraphicsPipelineState* pipelineState) = 0;
    virtual ari::ComputePipelineStateBinding*
    createComputePipelineStateBinding(const ari::ComputePipelineState* pipelineState) = 0;

    SharedConstantStorage::Context& getSharedConstantContext() { return sharedConstantContext_; }

private:
    SharedConstantStorage::Context sharedConstantContext_;
};

} // namespace Xjfx
