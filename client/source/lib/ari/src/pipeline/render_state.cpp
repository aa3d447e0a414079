/*
 * Packs render state into a fixed byte array, with one small entry per configurable render target
 * and shared bytes from SHARED_STATE_OFFSET. The target accessors turn a target and a field into a
 * byte position, then go through getBits and setBits. Comparison reads the same bytes as 64-bit
 * words.
 */
#include "ari/render_state.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

namespace {

// The default of one target entry and of the first two shared bytes, as laid out above.
constexpr uint8_t DEFAULT_TARGET_ENTRY[RenderState::TARGET_ENTRY_SIZE] = {0x02, 0x01, 0x11, 0x78};
constexpr uint8_t DEFAULT_SHARED_BYTE_16 = 0x5A;
constexpr uint8_t DEFAULT_SHARED_BYTE_17 = 0x02;

// Built with shifts, so the value, and the ordering based on it, does not depend on the host's
// byte order.
uint64_t littleEndianWord(const std::array<uint8_t, RenderState::SIZE>& bytes, uint32_t word) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        value |= uint64_t{bytes[word * 8 + i]} << (8 * i);
    }
    return value;
}

} // namespace

RenderState::RenderState() : bytes_{} {
    // The array is zeroed first, so bytes that get no default below stay 0.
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
    // A field has to lie within one byte; it cannot straddle two.
    RQ_ASSERT(width >= 1 && shift + width <= 8);
    // For a byte of 0x5A, shift 3 gives 0x0B and width 2 keeps the low two bits, which is 3.
    return (uint32_t{bytes_[byte]} >> shift) & ((1u << width) - 1);
}

void RenderState::setBits(uint32_t byte, uint32_t shift, uint32_t width, uint32_t value) {
    ZQ_GUARD;
    RQ_ASSERT(byte < SIZE);
    RQ_ASSERT(width >= 1 && shift + width <= 8);
    const uint32_t mask = ((1u << width) - 1) << shift;
    // Neighbouring bits are kept, and value bits beyond the width are dropped. Writing 1 at shift
    // 3, width 2 into 0x5A clears mask 0x18 to leave 0x42, then sets 0x08 to give 0x4A.
    bytes_[byte] = static_cast<uint8_t>((bytes_[byte] & ~mask) | ((value << shift) & mask));
}

uint32_t RenderState::targetField(uint32_t target, const TargetField& field) const {
    ZQ_GUARD;
    RQ_ASSERT(target < NUM_CONFIGURABLE_RENDER_TARGETS);
    return getBits(target * TARGET_ENTRY_SIZE + field.byte, field.shift, field.width);
}

void RenderState::setTargetField(uint32_t target, const TargetField& field, uint32_t value) {
    ZQ_GUARD;
    RQ_ASSERT(target < NUM_CONFIGURABLE_RENDER_TARGETS);
    setBits(target * TARGET_ENTRY_SIZE + field.byte, field.shift, field.width, value);
}

// The first differing word decides. The last byte of a word weighs most, so this is not plain
// byte-by-byte order. Equal states give false, as a strict ordering needs.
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
