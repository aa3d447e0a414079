// Xjfx::Shader: one shader blob of a compiled effect ("ARIS", platform "WIN ", shader version 9)
// with its binding table split into four per-kind lists, the input signature of the compiled-shader
// container the blob carries for the device, and the device shader the render context made from
// the blob.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "xjfx/render_context_interface.hpp"
#include "xjfx/shader_signature.hpp"

namespace Xjfx {

inline constexpr uint32_t SHADER_MAGIC = 0x53495241; // "ARIS"
inline constexpr int32_t SHADER_VERSION = 9;
// Slots of one kind a shader may use: pipeline bindings are sized by the highest slot, so a slot
// from the blob is bounded before it sizes anything.
inline constexpr uint32_t MAX_SHADER_SLOTS = 128;

// One binding of a shader: the resource index into the effect's list of its kind, and the
// slot the shader uses.
struct ShaderBinding {
    int32_t resIdx = 0;
    uint32_t slot = 0;
};

class Shader {
public:
    // Binding kinds of the blob's binding table.
    enum BindingKind : uint32_t {
        SAMPLER = 1,
        SHADER_RESOURCE_VIEW = 2,
        UNORDERED_ACCESS_VIEW = 3,
        UNIFORM_BUFFER = 4
    };

    Shader() = default;

    // Checks the blob's magic, version and platform, takes its binding table and has the render
    // context create the device shader from the whole blob. Returns the device's status, or a
    // failure: INVALID_DATA for a wrong magic, a blob too short for its header or binding table,
    // a slot from MAX_SHADER_SLOTS on, or a failed creation; VERSION_MISMATCH; WRONG_PLATFORM.
    int32_t init(RenderContextInterface* renderContext, const void* blob, std::size_t byteCount, const char* name);

    const std::vector<ShaderBinding>& getSamplerBindings() const { return samplerBindings_; }
    const std::vector<ShaderBinding>& getUniformBufferBindings() const { return uniformBufferBindings_; }
    const std::vector<ShaderBinding>& getSRVBindings() const { return srvBindings_; }
    const std::vector<ShaderBinding>& getUAVBindings() const { return uavBindings_; }

    // Lowest slot used per kind (0 when the kind is absent).
    uint32_t getMinSamplerSlot() const { return minSlots_[0]; }
    uint32_t getMinUniformBufferSlot() const { return minSlots_[1]; }
    uint32_t getMinSRVSlot() const { return minSlots_[2]; }
    uint32_t getMinUAVSlot() const { return minSlots_[3]; }
    // Highest slot used plus one per kind (0 when the kind is absent).
    uint32_t getSamplerSlotCount() const { return slotCounts_[0]; }
    uint32_t getUniformBufferSlotCount() const { return slotCounts_[1]; }
    uint32_t getSRVSlotCount() const { return slotCounts_[2]; }
    uint32_t getUAVSlotCount() const { return slotCounts_[3]; }

    // The bindings of a kind followed by one entry for every slot from `firstSlot` below the kind's
    // slot count that no binding names, each taking the resource of the binding at the kind's
    // lowest slot. The render API requires every slot of that range bound at a draw or dispatch,
    // and the shader reads nothing at the slots it does not name, so any resource of the kind
    // fills them. Empty when the kind is absent.
    std::vector<ShaderBinding> slotCoveringBindings(BindingKind kind, uint32_t firstSlot) const;

    ari::Shader* getDeviceShader() const { return deviceShader_.get(); }

    // The input signature of the compiled-shader container inside the blob, or null when the blob
    // holds none or only a damaged one (logged at ERROR by init).
    const ShaderSignature* getInputSignature() const { return hasInputSignature_ ? &inputSignature_ : nullptr; }

private:
    std::vector<ShaderBinding> samplerBindings_;
    std::vector<ShaderBinding> uniformBufferBindings_;
    std::vector<ShaderBinding> srvBindings_;
    std::vector<ShaderBinding> uavBindings_;
    // Samplers, uniform buffers, SRVs, UAVs.
    std::array<uint32_t, 4> minSlots_{};
    std::array<uint32_t, 4> slotCounts_{};
    ShaderPtr deviceShader_;
    ShaderSignature inputSignature_;
    bool hasInputSignature_ = false;
};

} // namespace Xjfx
