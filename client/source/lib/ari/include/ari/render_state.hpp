// Render API render state: the fixed-function state of a graphics pipeline (per-target blending
// and colour write masks, then depth, stencil and rasteriser settings) as a 32-byte record whose
// bit positions are the contract with the device. The fields are kept in explicit bytes with
// shift-and-mask access, so the record is laid out the same whatever the compiler.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

namespace ari {

constexpr uint32_t NUM_CONFIGURABLE_RENDER_TARGETS = 4;

class RenderState {
public:
    static constexpr uint32_t SIZE = 32;
    // Each render target's blend entry takes 4 bytes; the shared state starts at byte 16.
    static constexpr uint32_t TARGET_ENTRY_SIZE = 4;
    static constexpr uint32_t SHARED_STATE_OFFSET = NUM_CONFIGURABLE_RENDER_TARGETS * TARGET_ENTRY_SIZE;

    // Blending off, source factors 1, destination factors 1, operations 0 and all colour channels
    // written on every target; byte 16 is 0x5A and byte 17 0x02; everything else 0.
    RenderState();

    // The per-target setters and getters: `target` must be below NUM_CONFIGURABLE_RENDER_TARGETS.
    // A value keeps only the bits of its field's width, as a bit field would.
    void setBlendEnable(uint32_t target, bool enable) { setTargetField(target, BLEND_ENABLE, enable ? 1 : 0); }
    void setSrcBlend(uint32_t target, uint32_t factor) { setTargetField(target, SRC_BLEND, factor); }
    void setDestBlend(uint32_t target, uint32_t factor) { setTargetField(target, DEST_BLEND, factor); }
    void setBlendOp(uint32_t target, uint32_t op) { setTargetField(target, BLEND_OP, op); }
    void setSrcBlendAlpha(uint32_t target, uint32_t factor) { setTargetField(target, SRC_BLEND_ALPHA, factor); }
    void setDestBlendAlpha(uint32_t target, uint32_t factor) { setTargetField(target, DEST_BLEND_ALPHA, factor); }
    void setBlendOpAlpha(uint32_t target, uint32_t op) { setTargetField(target, BLEND_OP_ALPHA, op); }
    void setColorWriteMask(uint32_t target, uint32_t mask) { setTargetField(target, COLOR_WRITE_MASK, mask); }

    bool getBlendEnable(uint32_t target) const { return targetField(target, BLEND_ENABLE) != 0; }
    uint32_t getSrcBlend(uint32_t target) const { return targetField(target, SRC_BLEND); }
    uint32_t getDestBlend(uint32_t target) const { return targetField(target, DEST_BLEND); }
    uint32_t getBlendOp(uint32_t target) const { return targetField(target, BLEND_OP); }
    uint32_t getSrcBlendAlpha(uint32_t target) const { return targetField(target, SRC_BLEND_ALPHA); }
    uint32_t getDestBlendAlpha(uint32_t target) const { return targetField(target, DEST_BLEND_ALPHA); }
    uint32_t getBlendOpAlpha(uint32_t target) const { return targetField(target, BLEND_OP_ALPHA); }
    uint32_t getColorWriteMask(uint32_t target) const { return targetField(target, COLOR_WRITE_MASK); }

    // Byte 16 bit 0: when clear, only target 0's blend fields are filled from an effect.
    bool getPerTargetBlending() const { return getBits(SHARED_STATE_OFFSET, 0, 1) != 0; }
    void setPerTargetBlending(bool enable) { setBits(SHARED_STATE_OFFSET, 0, 1, enable ? 1 : 0); }

    // The field of `width` bits starting at bit `shift` of byte `byte`; it must lie inside one
    // byte (`width` up to 8, `shift` + `width` up to 8). The shared state's depth, stencil and
    // rasteriser settings are reached this way by the code that translates them.
    uint32_t getBits(uint32_t byte, uint32_t shift, uint32_t width) const;
    void setBits(uint32_t byte, uint32_t shift, uint32_t width, uint32_t value);

    const std::array<uint8_t, SIZE>& getBytes() const { return bytes_; }

    friend bool operator==(const RenderState&, const RenderState&) = default;
    // Orders as four unsigned 64-bit words (bytes 0-7, 8-15, 16-23, 24-31, each little-endian);
    // the first differing word decides.
    friend bool operator<(const RenderState& lhs, const RenderState& rhs);

private:
    // Where a per-target field sits inside a target's 4-byte entry.
    struct TargetField {
        uint32_t byte;
        uint32_t shift;
        uint32_t width;
    };
    static constexpr TargetField BLEND_ENABLE{0, 0, 1};
    static constexpr TargetField SRC_BLEND{0, 1, 4};
    static constexpr TargetField DEST_BLEND{1, 0, 4};
    static constexpr TargetField BLEND_OP{1, 4, 3};
    static constexpr TargetField SRC_BLEND_ALPHA{2, 0, 4};
    static constexpr TargetField DEST_BLEND_ALPHA{2, 4, 4};
    static constexpr TargetField BLEND_OP_ALPHA{3, 0, 3};
    static constexpr TargetField COLOR_WRITE_MASK{3, 3, 4};

    uint32_t targetField(uint32_t target, const TargetField& field) const;
    void setTargetField(uint32_t target, const TargetField& field, uint32_t value);

    std::array<uint8_t, SIZE> bytes_;
};

static_assert(sizeof(RenderState) == RenderState::SIZE, "the render state is a 32-byte record");
static_assert(std::is_trivially_copyable_v<RenderState>, "render states are copied bytewise");

} // namespace ari
