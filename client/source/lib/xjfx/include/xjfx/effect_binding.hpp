// Xjfx::EffectBinding: one user's state of an effect: the technique and pass in use, the CPU
// copies of the effect's uniform buffers in one block with the bindings that upload them, the
// views bound to it, and the cached hash of its "$Selection" copy that keys the pipeline-state
// caches. The effect resolves a pass's selection programs over this binding's selection copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "xjfx/effect_handle.hpp"
#include "xjfx/uniform_buffer_binding.hpp"

namespace ari {
class ShaderResourceView;
class UnorderedAccessView;
} // namespace ari

namespace Xjfx {

class Effect;
struct Pass;
struct Technique;

// How a binding's set-up ended (`Effect::setupEffectBinding` writes it last, once every table,
// copy and uniform-buffer tie it names is made). Only a WHOLE binding is drawn.
enum class BindingSetUp : uint8_t {
    // Not set up yet.
    NOT_SET_UP,
    // Every table, copy and tie to a GPU buffer is made.
    WHOLE,
    // The effect cannot be bound at all (no technique, an own buffer without bytes): its file's
    // fault, logged at the set-up; no later set-up of the effect goes otherwise.
    REFUSED_BY_THE_EFFECT,
    // An own uniform buffer's GPU buffer is missing: the device made none (gone, released, not back)
    // or refused it. A later set-up asks for it again.
    BUFFER_MISSING,
};

class EffectBinding {
public:
    explicit EffectBinding(Effect& effect) : effect_(effect) {}
    EffectBinding(const EffectBinding&) = delete;
    EffectBinding& operator=(const EffectBinding&) = delete;
    ~EffectBinding() = default;

    // Sets the binding up for its effect (once): copies, views, the first technique by name and
    // its first pass. False, with an ERROR line, when the effect cannot be bound (see
    // `Effect::setupEffectBinding`).
    bool init();
    // Makes a technique of the effect current with its first pass.
    void setTechnique(EffectHandle technique);
    // Makes a pass of the current technique current.
    void beginPass(uint32_t pass);

    // The binding's own size plus its storage block and tables.
    std::size_t memoryUsage() const;
    // How the last set-up ended.
    BindingSetUp setUp() const { return setUp_; }

    // One per view record of the effect, by bind index; null until set.
    std::vector<ari::ShaderResourceView*> srvs;
    std::vector<ari::UnorderedAccessView*> uavs;
    // The storage of every CPU copy.
    std::unique_ptr<unsigned char[]> shaderParamStorage;
    uint32_t totalNumBytesShaderParamStorage = 0;
    // One CPU copy per uniform buffer of the effect (shared buffers' entries stay empty).
    std::vector<ShaderParameterBuffer> shaderParamBuffers;
    std::vector<UniformBufferBinding> uniformBufferBindings;
    // The selection copy's version when `selectionHash` was computed, and that hash.
    uint64_t selectionVersion = 0;
    uint64_t selectionHash = 0;
    std::vector<UniformBufferBinding*> uniformBufferBindingPtrs;
    // The shared blocks' bindings the pointers above name, held while they are named: a context
    // that releases its copy leaves them readable.
    std::vector<std::shared_ptr<UniformBufferBinding>> sharedBindingsHeld;
    const Technique* curTech_ = nullptr;
    const Pass* curPass_ = nullptr;
    Effect& effect_;

private:
    friend class Effect;
    BindingSetUp setUp_ = BindingSetUp::NOT_SET_UP;
};

} // namespace Xjfx
