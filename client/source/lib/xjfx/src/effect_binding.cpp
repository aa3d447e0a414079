// Effect bindings: one user's copies of an effect's uniform buffers in one block, its view
// tables and its current technique and pass, and how an effect sets a binding up.
#include <cstring>
#include <optional>

#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/effect_binding.hpp"
#include "xjfx/interface.hpp"
#include "xjfx_log.hpp"

namespace Xjfx {

bool EffectBinding::init() {
    RQ_ASSERT(!curTech_);
    return effect_.setupEffectBinding(*this) != nullptr;
}

void EffectBinding::setTechnique(EffectHandle technique) {
    const Technique* chosen = effect_.getTechniqueByHandle(technique);
    RQ_ASSERT_TEXT(chosen, "technique");
    RQ_ASSERT_TEXT(!chosen->passes.empty(), "!technique->passes.empty()");
    curTech_ = chosen;
    curPass_ = &chosen->passes.front();
}

void EffectBinding::beginPass(uint32_t pass) {
    RQ_ASSERT(curTech_);
    RQ_ASSERT(pass < curTech_->passes.size());
    curPass_ = &curTech_->passes[pass];
}

std::size_t EffectBinding::memoryUsage() const {
    return sizeof(*this) + totalNumBytesShaderParamStorage + srvs.capacity() * sizeof(srvs[0]) +
           uavs.capacity() * sizeof(uavs[0]) + shaderParamBuffers.capacity() * sizeof(ShaderParameterBuffer) +
           uniformBufferBindings.capacity() * sizeof(UniformBufferBinding) +
           uniformBufferBindingPtrs.capacity() * sizeof(UniformBufferBinding*) +
           sharedBindingsHeld.capacity() * sizeof(sharedBindingsHeld[0]);
}

uint32_t Effect::copySize(uint32_t buffer) const {
    const UniformBufferDesc& desc = ubDescs_[buffer];
    uint32_t result = 0;
    if (static_cast<int32_t>(buffer) == selectionBufIdx_) {
        result = ZQ::range_check_cast<uint32_t>(desc.defaults.size());
    } else {
        // The system always gives its effects a host; an effect without one has no declarations.
        RQ_ASSERT(host_);
        // The effect's share keeps its declaration alive, so the size is the declaration's.
        RQ_ASSERT_TEXT(!desc.declaration.isNone(), "desc->declId >= 0");
        result = host_->getUniformBufferStorage().getBlockSize(desc.declaration);
    }
    RQ_ASSERT(result > 0);
    RQ_ASSERT((result == ZQ::range_check_cast<uint32_t>(desc.defaults.size())) || desc.defaults.empty());
    return result;
}

const char* Effect::bindingRefusal(uint32_t& buffer) const {
    switch (tables_) {
    case Tables::Empty:
        // Holds no technique either.
        break;
    case Tables::Refused:
        // What a refused read left (techniques whose shaders were never made among them) is not
        // drawn.
        return "was refused loading its file";
    case Tables::Read:
        break;
    }
    if (techniques_.empty())
        return "has no technique";
    // An own buffer's copy and its declaration's GPU buffer need bytes; the format allows a buffer
    // without default data and variables.
    for (buffer = 0; buffer < ubDescs_.size(); ++buffer) {
        if ((ubDescs_[buffer].flags & 1) == 0 && ubDescs_[buffer].defaults.empty())
            return "has an own uniform buffer without bytes";
    }
    return nullptr;
}

namespace {

void logRefusal(const char* refusal, uint32_t buffer) {
    XJFX_LOG_ERROR("Xjfx::Effect::setupEffectBinding(): the effect %s (buffer %u); it cannot be bound\n", refusal,
                   buffer);
}

} // namespace

const Pass* Effect::setupEffectBinding(EffectBinding& binding) {
    RQ_ASSERT(&binding.effect_ == this);
    // Whatever the binding was, it is not drawn until this set-up has finished whole.
    binding.setUp_ = BindingSetUp::NOT_SET_UP;
    uint32_t emptyBuffer = 0;
    if (const char* refusal = bindingRefusal(emptyBuffer)) {
        logRefusal(refusal, emptyBuffer);
        binding.setUp_ = BindingSetUp::REFUSED_BY_THE_EFFECT;
        return nullptr;
    }
    binding.srvs.resize(static_cast<std::size_t>(srvCount_), nullptr);
    binding.uavs.resize(static_cast<std::size_t>(uavCount_), nullptr);
    const std::size_t count = ubDescs_.size();
    binding.shaderParamBuffers.resize(count, ShaderParameterBuffer(0, true, {}, VERSION_RANGE));
    binding.uniformBufferBindings.resize(count);
    binding.uniformBufferBindingPtrs.resize(count, nullptr);
    binding.sharedBindingsHeld.resize(count);

    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if ((ubDescs_[i].flags & 1) == 0)
            total += copySize(i);
    }
    binding.totalNumBytesShaderParamStorage = ZQ::range_check_cast<uint32_t>(total);
    binding.shaderParamStorage.reset(new unsigned char[binding.totalNumBytesShaderParamStorage]);

    unsigned char* next = binding.shaderParamStorage.get();
    for (uint32_t i = 0; i < count; ++i) {
        const bool selection = static_cast<int32_t>(i) == selectionBufIdx_;
        if ((ubDescs_[i].flags & 1) != 0) {
            // Loading keeps the "$Selection" buffer an own buffer whatever its flags say.
            RQ_ASSERT_TEXT(!selection, "i != selectionBufIdx_");
            continue;
        }
        const uint32_t size = copySize(i);
        ShaderParameterBuffer& copy = binding.shaderParamBuffers[i];
        copy = ShaderParameterBuffer(0, true, ZQ::BufferPtr<unsigned char>(next, size), VERSION_RANGE);
        next += size;
        RQ_ASSERT_TEXT(next <= binding.shaderParamStorage.get() + binding.totalNumBytesShaderParamStorage,
                       "nextParamOutput <= (bindTable.shaderParamStorage.get() + "
                       "bindTable.totalNumBytesShaderParamStorage)");
        if (!selection) {
            // An own buffer's binding writes into its declaration's GPU buffer, which an effect
            // loaded while the device was gone (or whose buffers went with the device, or whose
            // buffer the device refused) does not have: the storage asks the device for it again,
            // and without it makes no binding; this set-up is then not whole, and a later one asks
            // again.
            std::optional<UniformBufferBinding> made = host_->getUniformBufferStorage().createUniformBufferBinding(
                ubDescs_[i].declaration, copy, ubDescs_[i].defaults.data());
            if (!made) {
                // Told once until a set-up of the effect finishes whole: a binder that asks at every
                // frame would repeat it.
                if (!missingBufferLogged_.exchange(true))
                    logRefusal("has an own uniform buffer the device has not made", i);
                binding.setUp_ = BindingSetUp::BUFFER_MISSING;
                return nullptr;
            }
            binding.uniformBufferBindings[i] = *made;
            binding.uniformBufferBindingPtrs[i] = &binding.uniformBufferBindings[i];
            continue;
        }
        RQ_ASSERT(ubDescs_[i].defaults.size() == size);
        copy.copyIntoBuffer(0, ubDescs_[i].defaults.data(), size);
        // The copy is still at the first version of its range, which a fresh binding's cache
        // already names: the hash of the defaults is taken here, or the first keys would use 0.
        copy.clearDirty();
        binding.selectionVersion = copy.getVersion();
        binding.selectionHash = ari::fnv1a64(copy.getData(), size);
    }

    RQ_ASSERT(!techniques_.empty());
    binding.setTechnique(getTechnique(0));
    missingBufferLogged_.store(false);
    binding.setUp_ = BindingSetUp::WHOLE;
    return binding.curPass_;
}

std::unique_ptr<EffectBinding> Effect::createEffectBinding() {
    auto binding = std::make_unique<EffectBinding>(*this);
    if (!binding->init())
        return nullptr;
    return binding;
}

} // namespace Xjfx
