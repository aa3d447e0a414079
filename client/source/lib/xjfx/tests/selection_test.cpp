#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "effect_fixtures.hpp"
#include "loaded_effect.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/log_capture.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/effect_binding.hpp"
#include "xjfx/uniform_buffer_binding.hpp"
#include "xjfx/status.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace selection_test {

namespace {

using meshfold::testing::EffectImageWriter;
using meshfold::testing::EffectSampler;
using meshfold::testing::LogCapture;
using xjfx_test::FakeRenderContext;
using xjfx_test::u32s;
using namespace Xjfx;

constexpr uint32_t MAGIC = 0xAABBCCDD;

// An effect whose "$Selection" buffer holds selection variable i at byte 4i, with the given
// candidate counts (values 0, 1, 2, ...), programs and result tables; render state and sampler
// entries {0, 0x10000} over two render states and two samplers.
EffectImageWriter selectionEffect(const std::vector<uint32_t>& candidateCounts, const std::string& programs,
                                  const std::string& tables) {
    EffectImageWriter w;
    w.types = {{"uint", 2, 1, 1, 1, 4, {}}};
    meshfold::testing::EffectUniformBuffer selection{0, "$Selection", -1, {}, std::string(16, '\0')};
    for (uint32_t i = 0; i < candidateCounts.size(); ++i) {
        selection.variables.push_back({0, "sel" + std::to_string(i), {}, 0, 4 * i});
        std::string candidates;
        for (uint32_t c = 0; c < candidateCounts[i]; ++c)
            candidates += u32s({c});
        w.selectionVariables.push_back({4 * i, 4, i, candidates});
    }
    w.uniformBuffers = {selection};
    w.selectionPrograms = programs;
    w.selectionTables = tables;
    w.resourceLists.renderStates = {0, 0x10000};
    w.resourceLists.samplers = {0, 0x10000};
    w.renderStates = {std::string(32, '\0'), std::string(32, '\x01')};
    w.samplers = {EffectSampler{}, EffectSampler{}};
    return w;
}

std::vector<uint8_t> selectionValues(std::initializer_list<uint32_t> values) {
    const std::string bytes = u32s(values) + std::string(16 - 4 * values.size(), '\0');
    return {bytes.begin(), bytes.end()};
}

// Every effect of these tests loads.
struct Loaded : xjfx_test::LoadedEffect {
    explicit Loaded(const EffectImageWriter& w, bool withDevice = false) : LoadedEffect(w, withDevice) {
        EXPECT_EQ(status, Xjfx::status::OK);
    }
};

TEST(SelectionProgram, OnePairPicksTheEntryOfTheMatchingCandidate) {
    // Length 16: magic, table at byte 0, {multiplier 1, slot 0}; the value 2 is the third candidate.
    const Loaded loaded(selectionEffect({3}, u32s({16, MAGIC, 0, 1, 0}), u32s({100, 101, 102})));
    uint32_t index = 0;
    EXPECT_EQ(loaded.effect.evaluateByteCode(selectionValues({2}), 0x10000, index), status::OK);
    EXPECT_EQ(index, 102u);
    EXPECT_EQ(loaded.effect.evaluateByteCode(selectionValues({0}), 0x10000, index), status::OK);
    EXPECT_EQ(index, 100u);
}

TEST(SelectionProgram, PairsIndexTheResultTableBySumOfMultiplierTimesPosition) {
    // (4, slot 0) and (1, slot 1): slot 0 at candidate 1 and slot 1 at candidate 3 give entry 7.
    std::string table;
    for (uint32_t i = 0; i < 8; ++i)
        table += u32s({200 + i});
    // A word before the program: entries name programs by their byte in the section.
    EffectImageWriter w = selectionEffect({2, 4}, u32s({0, 24, MAGIC, 4, 4, 0, 1, 1}), u32s({9}) + table);
    w.resourceLists.renderStates = {0x10004};
    w.resourceLists.samplers = {0x10004};
    const Loaded loaded(w);
    uint32_t index = 0;
    EXPECT_EQ(loaded.effect.evaluateByteCode(selectionValues({1, 3}), 0x10004, index), status::OK);
    EXPECT_EQ(index, 207u);
    EXPECT_EQ(loaded.effect.evaluateByteCode(selectionValues({0, 0}), 0x10004, index), status::OK);
    EXPECT_EQ(index, 200u);
}

TEST(SelectionProgram, ProgramsAndValuesOutsideTheEffectChooseNothing) {
    // The program at byte 0, then three words that are no program: a length past the section, a
    // length of 0 and a length that is the magic.
    const std::string programs = u32s({16, MAGIC, 0, 1, 0}) + u32s({1000, 0, MAGIC});
    const Loaded loaded(selectionEffect({3}, programs, u32s({10, 11, 12})));
    const Effect& effect = loaded.effect;
    struct Case {
        const char* name;
        int32_t entry;
    };
    const Case cases[] = {
        {"past the section", 0x10000 + static_cast<int32_t>(programs.size())},
        {"far past the section", 0x7FFFFFFF},
        {"length past the section", 0x10014},
        {"length 0", 0x10018},
        {"length that is no program", 0x1001C},
        {"inside a program, no magic", 0x10008},
    };
    for (const Case& c : cases) {
        uint32_t index = 77;
        EXPECT_EQ(effect.evaluateByteCode(selectionValues({1}), c.entry, index), status::INVALID_DATA) << c.name;
        EXPECT_EQ(index, 77u) << c.name;
    }

    // Words handed to the interpreter directly: a value slot past the selection variables, a result
    // table past the selection tables, a result past its table, a length that is no whole pair.
    const std::vector<uint8_t> values = selectionValues({2});
    struct WordCase {
        const char* name;
        std::string words;
        uint32_t length;
    };
    const WordCase wordCases[] = {
        {"value slot 1 of 1 variable", u32s({MAGIC, 0, 1, 1}), 16},
        {"result table past the tables", u32s({MAGIC, 12, 1, 0}), 16},
        {"result past its table", u32s({MAGIC, 4, 1, 0}), 16},
        {"multiplier wrapping the index", u32s({MAGIC, 0, 0x80000001u, 0}), 16},
        {"half a pair", u32s({MAGIC, 0, 1, 0}), 12},
        {"no table offset", u32s({MAGIC, 0}), 4},
        {"length past the words", u32s({MAGIC, 0, 1, 0}), 24},
    };
    for (const WordCase& c : wordCases) {
        const std::vector<uint8_t> words(c.words.begin(), c.words.end());
        uint32_t index = 77;
        EXPECT_EQ(effect.evaluateArraySelection(values, words, c.length, index), status::INVALID_DATA) << c.name;
        EXPECT_EQ(index, 77u) << c.name;
    }
    // A selection copy too short for the variable's value.
    uint32_t index = 0;
    EXPECT_EQ(effect.evaluateByteCode(std::vector<uint8_t>(2), 0x10000, index), status::INVALID_DATA);
}

TEST(SelectionProgram, AValueOutsideItsCandidatesIsNoneAndLoggedOnce) {
    const Loaded loaded(selectionEffect({3}, u32s({16, MAGIC, 0, 1, 0}), u32s({10, 11, 12})));
    LogCapture log;
    uint32_t index = 77;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(loaded.effect.evaluateByteCode(selectionValues({3}), 0x10000, index), status::INVALID_DATA);
    EXPECT_EQ(index, 77u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "ERROR: [Other] Xjfx::Effect: the value of selection variable 0 is none of its 3 "
                              "candidates; the selection chooses nothing\n");
    // Every variable is looked up, also one the program does not use; an empty list matches nothing.
    const Loaded empty(selectionEffect({3, 0}, u32s({16, MAGIC, 0, 1, 0}), u32s({10, 11, 12})));
    EXPECT_EQ(empty.effect.evaluateByteCode(selectionValues({1, 0}), 0x10000, index), status::INVALID_DATA);
}

TEST(Selectors, ResolveDirectEntriesAndProgramsAndTreatOutsideChoicesAsNone) {
    // Program: entry 1 of {0, 1} for value 1, the render state or sampler table index 1.
    const Loaded loaded(selectionEffect({2}, u32s({16, MAGIC, 0, 1, 0}), u32s({0, 1})), true);
    const Effect& effect = loaded.effect;
    const std::vector<uint8_t> one = selectionValues({1});
    const std::vector<uint8_t> zero = selectionValues({0});
    ari::RenderState state;
    state.setBits(20, 0, 8, 0xAB);
    const ari::RenderState untouched = state;

    // Selector -1 and selectors past the list are none; the state stays.
    EXPECT_FALSE(effect.selectRenderState(-1, one, state));
    EXPECT_FALSE(effect.selectRenderState(2, one, state));
    EXPECT_EQ(state, untouched);
    // A direct entry: not a program.
    EXPECT_FALSE(effect.selectRenderState(0, one, state));
    EXPECT_EQ(state, effect.getRenderStates()[0]);
    // A program entry: depends on the selection, also when its choice is none.
    EXPECT_TRUE(effect.selectRenderState(1, one, state));
    EXPECT_EQ(state, effect.getRenderStates()[1]);
    state = untouched;
    EXPECT_TRUE(effect.selectRenderState(1, selectionValues({5}), state));
    EXPECT_EQ(state, untouched);

    ASSERT_EQ(effect.getSamplerStates().size(), 2u);
    EXPECT_EQ(effect.selectSampler(-1, one), nullptr);
    EXPECT_EQ(effect.selectSampler(0, one), effect.getSamplerStates()[0].get());
    EXPECT_EQ(effect.selectSampler(1, one), effect.getSamplerStates()[1].get());
    EXPECT_EQ(effect.selectSampler(1, zero), effect.getSamplerStates()[0].get());
}

TEST(Selectors, ADirectShaderIndexPastTheShaderTableIsNone) {
    // Without a render context there are no shaders: the direct entry 5 and the program's result
    // both lie past the table.
    EffectImageWriter w = selectionEffect({2}, u32s({16, MAGIC, 0, 1, 0}), u32s({0, 1}));
    w.resourceLists.shaders = {5, 0x10000};
    const Loaded loaded(w);
    EXPECT_TRUE(loaded.effect.getShaders().empty());
    EXPECT_EQ(loaded.effect.selectShader(0, selectionValues({1})), nullptr);
    EXPECT_EQ(loaded.effect.selectShader(1, selectionValues({1})), nullptr);
    EXPECT_EQ(loaded.effect.selectShader(-1, selectionValues({1})), nullptr);
}

TEST(Selectors, ShadersComeFromDirectEntriesAndPrograms) {
    EffectImageWriter w = xjfx_test::richEffect();
    const Loaded loaded(w, true);
    const Effect& effect = loaded.effect;
    ASSERT_EQ(effect.getShaders().size(), 2u);
    // Shader list {0, 1, 0x10000}; the program maps the value 0, 1, 2 to table entries 0, 1, 0.
    EXPECT_EQ(effect.selectShader(1, selectionValues({0})), &effect.getShaders()[1]);
    EXPECT_EQ(effect.selectShader(2, selectionValues({1})), &effect.getShaders()[1]);
    EXPECT_EQ(effect.selectShader(2, selectionValues({2})), &effect.getShaders()[0]);
}

// A binding whose "$Selection" copy (buffer 0) lies over `bytes`, at version 0 of its range.
void attachSelection(EffectBinding& binding, std::vector<uint8_t>& bytes) {
    binding.shaderParamBuffers.resize(1);
    binding.shaderParamBuffers[0] =
        ShaderParameterBuffer(0, true, ZQ::BufferPtr<unsigned char>(bytes.data(), bytes.size()), VERSION_RANGE);
}

TEST(SelectionHash, IsComputedOnlyWhenTheSelectionCopysVersionChanged) {
    Loaded loaded(selectionEffect({3}, u32s({16, MAGIC, 0, 1, 0}), u32s({10, 11, 12})));
    Effect& effect = loaded.effect;
    ASSERT_EQ(effect.getSelectionBufferIndex(), 0);
    EffectBinding binding(effect);
    std::vector<uint8_t> bytes = selectionValues({1});
    attachSelection(binding, bytes);
    ShaderParameterBuffer& copy = binding.shaderParamBuffers[0];
    const auto fnv = [&bytes] { return ari::fnv1a64(bytes.data(), bytes.size()); };

    // Version 0 is the version the binding starts with: nothing to hash yet, the flag is cleared.
    EXPECT_EQ(effect.getAndCacheSelectionBufferHash(&binding, 0), 0u);
    EXPECT_FALSE(copy.isDirty());
    // A changed value advances the version: the next query hashes the copy.
    const uint32_t two = 2;
    copy.copyIntoBuffer(0, &two, 4);
    EXPECT_EQ(copy.getVersion(), 1u);
    const uint64_t first = effect.getAndCacheSelectionBufferHash(&binding, 0);
    EXPECT_EQ(first, fnv());
    EXPECT_EQ(binding.selectionVersion, 1u);
    EXPECT_FALSE(copy.isDirty());
    // Bytes changed behind the copy's back keep its version: the cached hash answers, unread.
    bytes[12] = 0x7F;
    EXPECT_EQ(effect.getAndCacheSelectionBufferHash(&binding, 0), first);
    EXPECT_NE(fnv(), first);
    // Writing the value it already has changes nothing either.
    copy.copyIntoBuffer(0, &two, 4);
    EXPECT_EQ(effect.getAndCacheSelectionBufferHash(&binding, 0), first);
    // A different value: a new version, hashed again.
    const uint32_t zero = 0;
    copy.copyIntoBuffer(0, &zero, 4);
    EXPECT_EQ(effect.getAndCacheSelectionBufferHash(&binding, 0), fnv());
    EXPECT_EQ(binding.selectionVersion, 2u);
}

TEST(SelectionHash, ABindingsSelectionCopyDrivesItsChoices) {
    Loaded loaded(selectionEffect({2}, u32s({16, MAGIC, 0, 1, 0}), u32s({0, 1})), true);
    const Effect& effect = loaded.effect;
    EffectBinding binding(loaded.effect);
    std::vector<uint8_t> bytes = selectionValues({1});
    attachSelection(binding, bytes);
    uint32_t index = 0;
    EXPECT_EQ(effect.evaluateByteCode(binding, 0x10000, index), status::OK);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(effect.selectSampler(1, binding), effect.getSamplerStates()[1].get());
    ari::RenderState state;
    EXPECT_TRUE(effect.selectRenderState(1, binding, state));
    EXPECT_EQ(state, effect.getRenderStates()[1]);
    bytes[0] = 0;
    EXPECT_EQ(effect.selectSampler(1, binding), effect.getSamplerStates()[0].get());
    EXPECT_EQ(effect.selectShader(-1, binding), nullptr);
    // A binding without its copies selects nothing through a program.
    EffectBinding empty(loaded.effect);
    EXPECT_EQ(effect.selectSampler(1, empty), nullptr);
    EXPECT_EQ(effect.selectSampler(0, empty), effect.getSamplerStates()[0].get());
}

// --- Render state conversion ---------------------------------------------------------------------

struct Field {
    uint32_t byte;
    uint32_t shift;
    uint32_t width;
};

void setBitsOf(std::array<uint8_t, 32>& bytes, Field f, uint32_t value) {
    const uint32_t mask = ((1u << f.width) - 1) << f.shift;
    bytes[f.byte] = static_cast<uint8_t>((bytes[f.byte] & ~mask) | ((value << f.shift) & mask));
}

TEST(RenderStateConversion, FieldsThroughTheirValueLists) {
    struct Case {
        const char* name;
        Field field;
        uint32_t in;
        uint32_t out;
    };
    const Case cases[] = {
        {"blend enable", {0, 0, 1}, 1, 1},
        {"source blend 10", {0, 1, 4}, 10, 10},
        {"source blend 12", {0, 1, 4}, 12, 0},
        {"destination blend 11", {1, 0, 4}, 11, 0},
        {"blend operation 4", {1, 4, 3}, 4, 4},
        {"blend operation 5", {1, 4, 3}, 5, 0},
        {"source blend alpha 7", {2, 0, 4}, 7, 7},
        {"destination blend alpha 15", {2, 4, 4}, 15, 0},
        {"blend operation alpha 5", {3, 0, 3}, 5, 0},
        {"write mask", {3, 3, 4}, 0xF, 0xF},
        {"byte 16 bit 1", {16, 1, 1}, 1, 1},
        {"byte 16 bit 2", {16, 2, 1}, 1, 1},
        {"four-valued 3", {16, 3, 2}, 3, 3},
        {"six-valued 5", {16, 5, 3}, 5, 5},
        {"six-valued 6", {16, 5, 3}, 6, 0},
        {"three-valued 3", {17, 0, 2}, 3, 0},
        {"three-valued 2", {17, 0, 2}, 2, 2},
        {"two-valued", {17, 2, 1}, 1, 1},
        {"nine-valued 8", {17, 3, 4}, 8, 8},
        {"nine-valued 9", {17, 3, 4}, 9, 0},
        {"eight-valued low", {18, 0, 3}, 7, 7},
        {"eight-valued high", {18, 3, 3}, 6, 6},
        {"eight-valued byte 19", {19, 0, 3}, 5, 5},
        {"byte 20", {20, 0, 8}, 0xA5, 0xA5},
        {"byte 22", {22, 0, 8}, 0x5A, 0x5A},
        {"byte 24", {24, 0, 8}, 0x81, 0x81},
        {"byte 31", {31, 0, 8}, 0xFF, 0xFF},
        {"byte 17 bit 7 is not read", {17, 7, 1}, 1, 0},
        {"byte 18 bits 6-7 are not read", {18, 6, 2}, 3, 0},
        {"byte 19 bits 3-7 are not read", {19, 3, 5}, 31, 0},
        {"byte 23 is not read", {23, 0, 8}, 0xFF, 0},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 32> record{};
        setBitsOf(record, c.field, c.in);
        ari::RenderState state; // not zero before the conversion
        Effect::convertRenderState(record, state);
        EXPECT_EQ(state.getBits(c.field.byte, c.field.shift, c.field.width), c.out) << c.name;
        // Nothing else is set.
        std::array<uint8_t, 32> expected{};
        setBitsOf(expected, c.field, c.out);
        EXPECT_EQ(state.getBytes(), expected) << c.name;
    }
}

TEST(RenderStateConversion, WithoutIndependentBlendOnlyTargetZeroBlendsButEveryTargetKeepsItsMask) {
    std::array<uint8_t, 32> record{};
    for (uint32_t target = 0; target < 4; ++target) {
        setBitsOf(record, {4 * target, 0, 1}, 1);     // blend enable
        setBitsOf(record, {4 * target, 1, 4}, 5);     // source blend
        setBitsOf(record, {4 * target + 1, 4, 3}, 2); // blend operation
        setBitsOf(record, {4 * target + 3, 3, 4}, target + 1);
    }
    ari::RenderState state;
    Effect::convertRenderState(record, state);
    EXPECT_FALSE(state.getPerTargetBlending());
    EXPECT_TRUE(state.getBlendEnable(0));
    EXPECT_EQ(state.getSrcBlend(0), 5u);
    for (uint32_t target = 1; target < 4; ++target) {
        EXPECT_FALSE(state.getBlendEnable(target)) << target;
        EXPECT_EQ(state.getSrcBlend(target), 0u) << target;
        EXPECT_EQ(state.getBlendOp(target), 0u) << target;
    }
    for (uint32_t target = 0; target < 4; ++target)
        EXPECT_EQ(state.getColorWriteMask(target), target + 1) << target;

    setBitsOf(record, {16, 0, 1}, 1);
    Effect::convertRenderState(record, state);
    EXPECT_TRUE(state.getPerTargetBlending());
    EXPECT_TRUE(state.getBlendEnable(2));
    EXPECT_EQ(state.getSrcBlend(2), 5u);
    EXPECT_EQ(state.getBlendOp(3), 2u);
}

TEST(RenderStateConversion, LoadingConvertsEveryRecord) {
    EffectImageWriter w;
    std::string blended(32, '\0');
    blended[0] = static_cast<char>(1 | (12 << 1)); // blend on, source blend 12
    blended[3] = static_cast<char>(0xF << 3);
    w.renderStates = {blended, std::string(32, '\0')};
    const Loaded loaded(w);
    ASSERT_EQ(loaded.effect.getRenderStates().size(), 2u);
    const ari::RenderState& state = loaded.effect.getRenderStates()[0];
    EXPECT_TRUE(state.getBlendEnable(0));
    EXPECT_EQ(state.getSrcBlend(0), 0u);
    EXPECT_EQ(state.getColorWriteMask(0), 0xFu);
    EXPECT_EQ(loaded.effect.getRenderStates()[1].getBytes(), (std::array<uint8_t, 32>{}));
}

// --- Sampler state conversion --------------------------------------------------------------------

TEST(SamplerStateConversion, CreatesTheSamplerWithTheRecordsValuesInOrder) {
    EffectImageWriter w;
    struct Case {
        uint32_t packed;
        uint8_t comparison;
    };
    // Address modes 1, 2, 3; filters LINEAR, ANISOTROPIC, POINT; the eight-valued field 5, then 9.
    const uint32_t base = 1 | (2 << 2) | (3 << 4) | (2 << 6) | (3 << 8) | (1 << 10) | (0xABCDu << 16);
    w.samplers = {{base | (5u << 12), 0xDEADBEEF, -1.5f, 7, 16}, {base | (9u << 12), 0, 15.5f, 0, 1}};
    FakeRenderContext renderContext;
    const std::string bytes = w.bytes();
    Effect effect(&renderContext, "samplers");
    ASSERT_EQ(effect.init(nullptr, bytes.data(), bytes.size()), status::OK);

    ASSERT_EQ(renderContext.samplers.size(), 2u);
    const FakeRenderContext::SamplerCall& first = renderContext.samplers[0];
    EXPECT_EQ(first.addressU, 1);
    EXPECT_EQ(first.addressV, 2);
    EXPECT_EQ(first.addressW, 3);
    EXPECT_EQ(first.borderColor, 0xDEADBEEFu);
    EXPECT_EQ(first.magFilter, ari::SamplerFilterType::LINEAR);
    EXPECT_EQ(first.minFilter, ari::SamplerFilterType::ANISOTROPIC);
    EXPECT_EQ(first.mipFilter, ari::SamplerFilterType::POINT);
    EXPECT_EQ(first.mipLODBias, -1.5f);
    EXPECT_EQ(first.maxMipLevel, 7u);
    EXPECT_EQ(first.maxAnisotropy, 16u);
    EXPECT_EQ(first.comparisonFunc, 5);
    EXPECT_EQ(first.label, "XjFx/EffectImpl/convertSamplerState");
    // Bits 12-15 of 9 are read as 0.
    EXPECT_EQ(renderContext.samplers[1].comparisonFunc, 0);
    EXPECT_EQ(renderContext.samplers[1].mipLODBias, 15.5f);
    ASSERT_EQ(effect.getSamplerStates().size(), 2u);
    EXPECT_EQ(effect.getSamplerStates()[0]->getBorderColor(), 0xDEADBEEFu);
}

// A sampler the usable device refuses is logged and stays empty while loading goes on; one the
// device makes none of in its state is no fault of the image: the load answers that the device made
// none, quietly, and is made again when the device is back.
TEST(SamplerStateConversion, ARefusedSamplerAnswersWhyItWasNotMade) {
    const struct {
        const char* name;
        bool deviceUsable;
        int32_t loaded;
        std::vector<std::string> log;
    } cases[] = {
        {"refused by the usable device", true, status::OK, {"ERROR: [Other] Failed creating sampler for effect.\n"}},
        {"refused in the device's state", false, status::DEVICE_MAKES_NONE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EffectImageWriter w = xjfx_test::richEffect();
        FakeRenderContext renderContext;
        renderContext.failSamplersWith = ari::OpStatus::FAIL;
        renderContext.deviceUsable = c.deviceUsable;
        const std::string bytes = w.bytes();
        Effect effect(&renderContext, "samplers");
        LogCapture log;
        ASSERT_EQ(effect.init(nullptr, bytes.data(), bytes.size()), c.loaded);
        EXPECT_EQ(log.lines(), c.log);
        ASSERT_EQ(effect.getSamplerStates().size(), 1u);
        EXPECT_EQ(effect.getSamplerStates()[0], nullptr);
        if (c.loaded == status::OK) {
            EXPECT_EQ(effect.selectSampler(0, selectionValues({0})), nullptr);
            EXPECT_EQ(effect.getShaders().size(), 2u);
        }
    }
}

TEST(SamplerStateConversion, WithoutARenderContextNoSamplerIsMade) {
    const Loaded loaded(xjfx_test::richEffect());
    EXPECT_TRUE(loaded.effect.getSamplerStates().empty());
    EXPECT_TRUE(loaded.renderContext.samplers.empty());
    EXPECT_EQ(loaded.effect.selectSampler(0, selectionValues({0})), nullptr);
}

} // namespace

} // namespace selection_test
