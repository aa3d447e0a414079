/*
 * Pins the packed 32-byte layout of a render state and the numeric contract of the pipeline stage
 * helpers. The hand-written default image is the reference: fresh and edited states are compared
 * with it byte for byte, so moving a field in the library means changing that image and the table
 * of field masks together. Each target's blend settings take four bytes from byte 0 on, and the
 * shared bits follow from byte 16. Ordering has its own test because it works on 64-bit
 * little-endian words. The death tests expect arguments outside the valid range to stop on a
 * particular assertion.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "ari/pipeline_stage_types.hpp"
#include "ari/render_state.hpp"
#include "fatal_test_support.hpp"

namespace {

using ari::PipelineStage;
using ari::RenderState;
using Bytes = std::array<uint8_t, RenderState::SIZE>;

// Writes the expected image by hand, without the setters under test, so a mistake in them cannot
// hide itself. Bytes 18 to 31 stay zero from the value initialisation.
Bytes defaultBytes() {
    Bytes bytes{};
    for (uint32_t target = 0; target < 4; ++target) {
        // Enable is bit 0 and clear; source blend is 1 in bits 1 to 4, giving 0x02.
        bytes[target * 4 + 0] = 0x02;
        bytes[target * 4 + 1] = 0x01;
        // The two alpha factors share a byte, source in the low nibble and destination in the high
        // one, both 1.
        bytes[target * 4 + 2] = 0x11;
        // Write mask 15 sits in bits 3 to 6, so 15 << 3 gives 0x78; the alpha operation below it
        // is 0.
        bytes[target * 4 + 3] = 0x78;
    }
    // 0x5A has bit 0 clear, so per-target blending starts off, while bits 5 to 7 hold 2.
    bytes[16] = 0x5A;
    bytes[17] = 0x02;
    return bytes;
}

TEST(AriRenderState, DefaultBytes) {
    const RenderState state;
    EXPECT_EQ(state.getBytes(), defaultBytes());
    // The byte comparison says nothing about the getters, so the same defaults are read back
    // through them.
    for (uint32_t target = 0; target < ari::NUM_CONFIGURABLE_RENDER_TARGETS; ++target) {
        EXPECT_FALSE(state.getBlendEnable(target));
        EXPECT_EQ(state.getSrcBlend(target), 1u);
        EXPECT_EQ(state.getDestBlend(target), 1u);
        EXPECT_EQ(state.getBlendOp(target), 0u);
        EXPECT_EQ(state.getSrcBlendAlpha(target), 1u);
        EXPECT_EQ(state.getDestBlendAlpha(target), 1u);
        EXPECT_EQ(state.getBlendOpAlpha(target), 0u);
        EXPECT_EQ(state.getColorWriteMask(target), 15u);
    }
    EXPECT_FALSE(state.getPerTargetBlending());
}

// Each setter, given every bit set, must set exactly its own field of its own target entry and
// nothing else; given 0 it must clear exactly that field again.
TEST(AriRenderState, EachSetterTouchesOnlyItsOwnBits) {
    const struct {
        const char* name;
        std::function<void(RenderState&, uint32_t target, uint32_t value)> set;
        std::function<uint32_t(const RenderState&, uint32_t target)> get;
        uint32_t byte; // within the target's entry
        // Must be one unbroken run of bits, because the field's largest value is found by shifting
        // it down to bit 0.
        uint8_t mask;
    } setters[] = {
        {"blend enable", [](RenderState& s, uint32_t t, uint32_t v) { s.setBlendEnable(t, v != 0); },
         [](const RenderState& s, uint32_t t) { return uint32_t{s.getBlendEnable(t)}; }, 0, 0x01},
        {"source blend", &RenderState::setSrcBlend, &RenderState::getSrcBlend, 0, 0x1E},
        {"destination blend", &RenderState::setDestBlend, &RenderState::getDestBlend, 1, 0x0F},
        {"blend operation", &RenderState::setBlendOp, &RenderState::getBlendOp, 1, 0x70},
        {"source blend alpha", &RenderState::setSrcBlendAlpha, &RenderState::getSrcBlendAlpha, 2, 0x0F},
        {"destination blend alpha", &RenderState::setDestBlendAlpha, &RenderState::getDestBlendAlpha, 2, 0xF0},
        {"blend operation alpha", &RenderState::setBlendOpAlpha, &RenderState::getBlendOpAlpha, 3, 0x07},
        {"colour write mask", &RenderState::setColorWriteMask, &RenderState::getColorWriteMask, 3, 0x78},
    };
    for (const auto& setter : setters) {
        for (uint32_t target = 0; target < ari::NUM_CONFIGURABLE_RENDER_TARGETS; ++target) {
            SCOPED_TRACE(std::string(setter.name) + " of target " + std::to_string(target));
            const uint32_t index = target * 4 + setter.byte;
            // 0x78 has three trailing zeros, so it shifts down to 0x0F, the value the getter must
            // return when all the field's bits are set.
            const uint32_t fieldMax = setter.mask >> __builtin_ctz(setter.mask);

            RenderState state;
            setter.set(state, target, 0xFFFFFFFFu); // wider than any field: only the field's bits stay
            // Starting from the defaults rather than zeros also exposes a setter that clears a
            // neighbouring field.
            Bytes expected = defaultBytes();
            expected[index] |= setter.mask;
            EXPECT_EQ(state.getBytes(), expected);
            EXPECT_EQ(setter.get(state, target), fieldMax);

            // Writing 0 over a full field shows that the setter replaces the old value instead of
            // OR-ing into it.
            setter.set(state, target, 0);
            expected[index] &= static_cast<uint8_t>(~setter.mask);
            EXPECT_EQ(state.getBytes(), expected);
            EXPECT_EQ(setter.get(state, target), 0u);
        }
    }
}

TEST(AriRenderState, SharedStateBits) {
    RenderState state;
    state.setPerTargetBlending(true);
    EXPECT_TRUE(state.getPerTargetBlending());
    // 0x5A with only bit 0 added; the other shared bits of the byte must survive.
    EXPECT_EQ(state.getBytes()[16], 0x5B);
    // Byte 16 bits 5-7 hold 2, byte 17 bits 0-1 hold 2.
    EXPECT_EQ(state.getBits(16, 5, 3), 2u);
    EXPECT_EQ(state.getBits(17, 0, 2), 2u);
    // The arguments are byte, shift, width and value: 5 goes to bits 3 to 5 of byte 18, making it
    // 0x28 and leaving bits 0 to 2 at zero.
    state.setBits(18, 3, 3, 5);
    state.setBits(24, 0, 8, 0x1AB); // an 8-bit field keeps the low byte
    EXPECT_EQ(state.getBytes()[18], 5 << 3);
    EXPECT_EQ(state.getBytes()[24], 0xAB);
    EXPECT_EQ(state.getBits(18, 0, 3), 0u);
}

TEST(AriRenderState, OrdersAsLittleEndianWords) {
    const RenderState base;
    EXPECT_EQ(base, RenderState());
    // A strict ordering must answer false for equal values, or sorted containers would treat equal
    // states as different keys.
    EXPECT_FALSE(base < RenderState());

    // Target 3's write mask sits in byte 15, the top byte of word 1: clearing it orders first.
    RenderState noWrites;
    noWrites.setColorWriteMask(3, 0);
    EXPECT_NE(noWrites, base);
    EXPECT_TRUE(noWrites < base);
    EXPECT_FALSE(base < noWrites);

    // Byte 0 is the least significant byte of word 0 and byte 7 the most: a higher byte 7 wins over
    // a higher byte 0 (a bytewise comparison would say the opposite).
    RenderState lowByteHigher;
    lowByteHigher.setBlendEnable(0, true); // byte 0: 0x02 -> 0x03
    RenderState highByteHigher;
    highByteHigher.setBlendOpAlpha(1, 7); // byte 7: 0x78 -> 0x7F
    EXPECT_TRUE(lowByteHigher < highByteHigher);
    EXPECT_FALSE(highByteHigher < lowByteHigher);

    // An earlier word decides before a later one.
    RenderState laterWordHigher;
    // Byte 31 is the last of the record and belongs to word 3. Words 0 to 2 tie with the base
    // state, so the comparison has to reach word 3 to tell them apart.
    laterWordHigher.setBits(31, 0, 8, 0xFF);
    EXPECT_TRUE(noWrites < laterWordHigher);
    EXPECT_TRUE(base < laterWordHigher);
}

TEST(AriRenderStateDeathTest, TargetAndFieldOutsideTheRecord) {
    const struct {
        const char* name;
        std::function<void()> use;
        // The text of the asserted expression, so rewording an assertion in the library means
        // updating it here. The field across a byte fails because shift 6 plus width 3 is 9, past
        // the 8 bits.
        const char* text;
    } cases[] = {
        {"blend enable of target 4", [] { RenderState().setBlendEnable(4, true); },
         "target < NUM_CONFIGURABLE_RENDER_TARGETS"},
        {"write mask of target 4", [] { (void)RenderState().getColorWriteMask(4); },
         "target < NUM_CONFIGURABLE_RENDER_TARGETS"},
        {"byte 32", [] { RenderState().setBits(32, 0, 1, 1); }, "byte < SIZE"},
        {"field across a byte", [] { (void)RenderState().getBits(16, 6, 3); }, "width >= 1 && shift + width <= 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(c.use(), c.text);
    }
}

TEST(AriPipelineStage, FlagsNamesAndIndices) {
    const struct {
        PipelineStage stage;
        // A distinct single bit for each stage, so that several stages can be combined in one
        // mask.
        uint32_t flags;
        const char* name;
        bool graphics;
    } stages[] = {
        {PipelineStage::Vertex, 1, "Vertex Shader", true}, {PipelineStage::Hull, 2, "Hull Shader", true},
        {PipelineStage::Domain, 4, "Domain Shader", true}, {PipelineStage::Geometry, 8, "Geometry Shader", true},
        {PipelineStage::Pixel, 16, "Pixel Shader", true},  {PipelineStage::Compute, 32, "Compute Shader", false},
    };
    for (const auto& s : stages) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(ari::getPipelineStageFlags(s.stage), s.flags);
        EXPECT_STREQ(ari::getPipelineStageName(s.stage), s.name);
        EXPECT_EQ(ari::isGraphicsShaderStage(s.stage), s.graphics);
        EXPECT_EQ(ari::getPipelineStageIndex(s.stage), static_cast<int32_t>(s.stage));
    }
    // Unknown has a name and counts as no graphics stage, yet asking for its flags is fatal, as
    // the death test below shows.
    EXPECT_STREQ(ari::getPipelineStageName(PipelineStage::Unknown), "Unknown");
    EXPECT_FALSE(ari::isGraphicsShaderStage(PipelineStage::Unknown));
}

// The index is range-checked as a signed number: 0xFFFFFFFF becomes -1 and fails the lower bound,
// while NUM_VALUES is the first value to fail the upper one.
TEST(AriPipelineStageDeathTest, ValuesOutsideTheStages) {
    const struct {
        const char* name;
        std::function<void()> use;
        const char* text;
    } cases[] = {
        {"flags of 7", [] { ari::getPipelineStageFlags(PipelineStage::Unknown); }, "false && \"unexpected value\""},
        {"flags of 6", [] { ari::getPipelineStageFlags(PipelineStage::NUM_VALUES); }, "false && \"unexpected value\""},
        {"name of 6", [] { ari::getPipelineStageName(PipelineStage::NUM_VALUES); }, "false && \"unexpected value\""},
        {"index of 6", [] { ari::getPipelineStageIndex(PipelineStage::NUM_VALUES); },
         "result < static_cast<int32_t>(PipelineStage::NUM_VALUES)"},
        {"index of a negative value", [] { ari::getPipelineStageIndex(static_cast<PipelineStage>(0xFFFFFFFFu)); },
         "0 <= result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(c.use(), c.text);
    }
}

} // namespace
