#include "ari/render_state.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

namespace {

// The positions of the per-target fields inside a target's 4-byte entry: byte, first bit, width.
struct FieldPosition {
    uint32_t byte;
    uint32_t shift;
    uint32_t width;
};

constexpr FieldPosition BLEND_ENABLE{0, 0, 1};
constexpr FieldPosition SRC_BLEND{0, 1, 4};
constexpr FieldPosition DEST_BLEND{1, 0, 4};
constexpr FieldPosition BLEND_OP{1, 4, 3};
constexpr FieldPosition SRC_BLEND_ALPHA{2, 0, 4};
constexpr FieldPosition DEST_BLEND_ALPHA{2, 4, 4};
constexpr FieldPosition BLEND_OP_ALPHA{3, 0, 3};
constexpr FieldPosition COLOR_WRITE_MASK{3, 3, 4};

// The default of one target entry and of the first two shared bytes, as laid out above.
constexpr uint8_t DEFAULT_TARGET_ENTRY[RenderState::TARGET_ENTRY_SIZE] = {0x02, 0x01, 0x11, 0x78};
constexpr uint8_t DEFAULT_SHARED_BYTE_16 = 0x5A;
constexpr uint8_t DEFAULT_SHARED_BYTE_17 = 0x02;

// The record byte that holds a field of a target's entry.
uint32_t entryByte(uint32_t target, const FieldPosition& field) {
    RQ_ASSERT(target < NUM_CONFIGURABLE_RENDER_TARGETS);
    return target * RenderState::TARGET_ENTRY_SIZE + field.byte;
}

uint64_t littleEndianWord(const std::array<uint8_t, RenderState::SIZE>& bytes, uint32_t word) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        value |= uint64_t{bytes[word * 8 + i]} << (8 * i);
    }
    return value;
}

} // namespace

RenderState::RenderState() : bytes_{} {
    for (uint32_t target = 0; target < NUM_CONFIGURABLE_RENDER_TARGETS; ++target) {
        for (uint32_t i = 0; i < TARGET_ENTRY_SIZE; ++i) {
            bytes_[target * TARGET_ENTRY_SIZE + i] = DEFAULT_TARGET_ENTRY[i];
        }
    }
    bytes_[SHARED_STATE_OFFSET] = DEFAULT_SHARED_BYTE_16;
    bytes_[SHARED_STATE_OFFSET + 1] = DEFAULT_SHARED_BYTE_17;
}

uint32_t RenderState::getBits(uint32_t byte, uint32_t shift, uint32_t width) const {
    ZQ_GUARD;
    RQ_ASSERT(byte < SIZE);
    RQ_ASSERT(width >= 1 && shift + width <= 8);
    return (uint32_t{bytes_[byte]} >> shift) & ((1u << width) - 1);
}

void RenderState::setBits(uint32_t byte, uint32_t shift, uint32_t width, uint32_t value) {
    ZQ_GUARD;
    RQ_ASSERT(byte < SIZE);
    RQ_ASSERT(width >= 1 && shift + width <= 8);
    const uint32_t mask = ((1u << width) - 1) << shift;
    bytes_[byte] = static_cast<uint8_t>((bytes_[byte] & ~mask) | ((value << shift) & mask));
}

void RenderState::setBlendEnable(uint32_t target, bool enable) {
    ZQ_GUARD;
    setBits(entryByte(target, BLEND_ENABLE), BLEND_ENABLE.shift, BLEND_ENABLE.width, enable ? 1 : 0);
}

bool RenderState::getBlendEnable(uint32_t target) const {
    ZQ_GUARD;
    return getBits(entryByte(target, BLEND_ENABLE), BLEND_ENABLE.shift, BLEND_ENABLE.width) != 0;
}

void RenderState::setSrcBlend(uint32_t target, uint32_t factor) {
    ZQ_GUARD;
    setBits(entryByte(target, SRC_BLEND), SRC_BLEND.shift, SRC_BLEND.width, factor);
}

uint32_t RenderState::getSrcBlend(uint32_t target) const {
    ZQ_GUARD;
    return getBits(entryByte(target, SRC_BLEND), SRC_BLEND.shift, SRC_BLEND.width);
}

void RenderState::setDestBlend(uint32_t target, uint32_t factor) {
    ZQ_GUARD;
    setBits(entryByte(target, DEST_BLEND), DEST_BLEND.shift, DEST_BLEND.width, factor);
}

uint32_t RenderState::getDestBlend(uint32_t target) const {
    ZQ_GUARD;
    return getBits(entryByte(target, DEST_BLEND), DEST_BLEND.shift, DEST_BLEND.width);
}

void RenderState::setBlendOp(uint32_t target, uint32_t op) {
    ZQ_GUARD;
    setBits(entryByte(target, BLEND_OP), BLEND_OP.shift, BLEND_OP.width, op);
}

uint32_t RenderState::getBlendOp(uint32_t target) const {
    ZQ_GUARD;
    return getBits(entryByte(target, BLEND_OP), BLEND_OP.shift, BLEND_OP.width);
}

void RenderState::setSrcBlendAlpha(uint32_t target, uint32_t factor) {
    ZQ_GUARD;
    setBits(entryByte(target, SRC_BLEND_ALPHA), SRC_BLEND_ALPHA.shift, SRC_BLEND_ALPHA.width, factor);
}

uint32_t RenderState::getSrcBlendAlpha(uint32_t target) const {
    ZQ_GUARD;
    return getBits(entryByte(target, SRC_BLEND_ALPHA), SRC_BLEND_ALPHA.shift, SRC_BLEND_ALPHA.width);
}

void RenderState::setDestBlendAlpha(uint32_t target, uint32_t factor) {
    ZQ_GUARD;
    setBits(entryByte(target, DEST_BLEND_ALPHA), DEST_BLEND_ALPHA.shift, DEST_BLEND_ALPHA.width, factor);
}

uint32_t RenderState::getDestBlendAlpha(uint32_t target) const {
    ZQ_GUARD;
    return getBits(entryByte(target, DEST_BLEND_ALPHA), DEST_BLEND_ALPHA.shift, DEST_BLEND_ALPHA.width);
}

void RenderState::setBlendOpAlpha(uint32_t target, uint32_t op) {
    ZQ_GUARD;
    setBits(entryByte(target, BLEND_OP_ALPHA), BLEND_OP_ALPHA.shift, BLEND_OP_ALPHA.width, op);
}

uint32_t RenderState::getBlendOpAlpha(uint32_t target) const {
    ZQ_GUARD;
    return getBits(entryByte(target, BLEND_OP_ALPHA), BLEND_OP_ALPHA.shift, BLEND_OP_ALPHA.width);
}

void RenderState::setColorWriteMask(uint32_t target, uint32_t mask) {
    ZQ_GUARD;
    setBits(entryByte(target, COLOR_WRITE_MASK), COLOR_WRITE_MASK.shift, COLOR_WRITE_MASK.width, mask);
}

uint32_t RenderState::getColorWriteMask(uint32_t target) const {
    ZQ_GUARD;
    return getBits(entryByte(target, COLOR_WRITE_MASK), COLOR_WRITE_MASK.shift, COLOR_WRITE_MASK.width);
}

bool operator<(const RenderState& lhs, const RenderState& rhs) {
    for (uint32_t word = 0; word < RenderState::SIZE / 8; ++word) {
        const uint64_t left = littleEndianWord(lhs.bytes_, word);
        const uint64_t right = littleEndianWord(rhs.bytes_, word);
        if (left != right) {
            return left < right;
        }
    }
    return false;
}

} // namespace ari
