#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effect_fixtures.hpp"
#include "loaded_effect.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/interface.hpp"
#include "xjfx/status.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace effect_test {

namespace {

using meshfold::testing::EffectImageWriter;
using meshfold::testing::EffectPass;
using meshfold::testing::EffectUniformBuffer;
using meshfold::testing::EffectVariable;
using meshfold::testing::LogCapture;
using xjfx_test::FakeRenderContext;
using xjfx_test::richEffect;
using xjfx_test::u32s;
using namespace Xjfx;

using Loaded = xjfx_test::LoadedEffect;

// Types 0 "float" (4 bytes), 1 "float3" (12 bytes), 2 struct "Pair" {a, b}, 3 "Texture2D",
// 4 "RWTexture".
EffectImageWriter baseEffect() {
    EffectImageWriter w;
    w.types = {
        {"float", 3, 1, 1, 1, 4, {}},
        {"float3", 3, 2, 3, 1, 12, {}},
        {"Pair", 0, 5, 0, 0, 8, {{0, "a", {}, 0, 0}, {0, "b", {}, 0, 4}}},
        {"Texture2D", 5, 1, 1, 1, 0, {}},
        {"RWTexture", 6, 1, 1, 1, 0, {}},
    };
    return w;
}

TEST(Effect, TechniquesAreSortedByNameAndFoundByExactName) {
    EffectImageWriter w;
    EffectPass first{"p0"};
    first.unread = 9;
    first.renderState = -1;
    w.techniques = {{"Shadow", -1, {first, EffectPass{"p1"}}}, {"Color", 0, {EffectPass{"main"}}}};
    const Loaded loaded(w);
    ASSERT_EQ(loaded.status, status::OK);
    const Effect& effect = loaded.effect;

    EXPECT_EQ(effect.getTechnique(0), EffectHandle(HandleType::Technique, 0));
    EXPECT_STREQ(effect.getTechniqueByHandle(effect.getTechnique(0))->name, "Color");
    EXPECT_EQ(effect.getTechniqueByName("Shadow"), EffectHandle(HandleType::Technique, 1));
    EXPECT_EQ(effect.getTechniqueByName("Color"), EffectHandle(HandleType::Technique, 0));
    for (const char* missing : {"Sha", "Shadows", "", "color"})
        EXPECT_TRUE(effect.getTechniqueByName(missing).isNull()) << missing;
    EXPECT_TRUE(effect.getTechnique(2).isNull());

    const Technique& shadow = *effect.getTechniqueByHandle(effect.getTechniqueByName("Shadow"));
    ASSERT_EQ(shadow.passes.size(), 2u);
    EXPECT_STREQ(shadow.passes[1].name, "p1");
    EXPECT_EQ(shadow.passes[0].unread, 9u);
    // FNV-1a 64 of the name's bytes.
    EXPECT_EQ(shadow.nameHash, ari::fnv1a64(reinterpret_cast<const uint8_t*>("Shadow"), 6));
    EXPECT_EQ(shadow.passes[0].nameHash, ari::fnv1a64(reinterpret_cast<const uint8_t*>("p0"), 2));
    EXPECT_EQ(effect.getTechniques()[0].annotationList, 0u);
}

TEST(Effect, PassSelectorsKeepTheirRecordFields) {
    EffectImageWriter w;
    EffectPass pass{"p"};
    pass.renderState = 0;
    pass.pixelShader = 1;
    pass.vertexShader = 2;
    pass.computeShader = 3;
    pass.domainShader = 4;
    pass.hullShader = 5;
    pass.geometryShader = 6;
    w.techniques = {{"T", -1, {pass}}};
    w.resourceLists.renderStates = {0};
    w.resourceLists.shaders = {0, 0, 0, 0, 0, 0, 0};
    w.renderStates = {std::string(32, '\0')};
    const Loaded loaded(w);
    ASSERT_EQ(loaded.status, status::OK);
    const Pass& p = loaded.effect.getTechniques()[0].passes[0];
    EXPECT_EQ(p.renderStateResIdx, 0);
    EXPECT_EQ(p.psResIdx, 1);
    EXPECT_EQ(p.vsResIdx, 2);
    EXPECT_EQ(p.csResIdx, 3);
    EXPECT_EQ(p.dsResIdx, 4);
    EXPECT_EQ(p.hsResIdx, 5);
    EXPECT_EQ(p.gsResIdx, 6);
    EXPECT_EQ(loaded.effect.getShadersInfo(), (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(loaded.effect.getRenderStatesInfo(), (std::vector<int32_t>{0}));
}

TEST(Effect, ShaderParameterHandlesCarryOffsetSizeAndBindIndex) {
    EffectImageWriter w = baseEffect();
    // Type size 4 with array stride 12 and 4 elements: 64 bytes. Flag bit 1 marks a variable no
    // shader uses, except for the four sampler settings.
    std::vector<EffectVariable> variables = {
        {0, "arr", {}, 0, 0, 4, 12},
        {2, "unused", {}, 0, 64, 1, 0},
        {2, "g_mipFilter", {}, 0, 68},
        {2, "g_minMagFilter", {}, 0, 72},
        {2, "g_maxAnisotropy", {}, 0, 76},
        {2, "g_addressMode", {}, 0, 80},
        {0, "pair", {}, 2, 96},
        {0, "v3", {}, 1, 112},
    };
    w.uniformBuffers = {{0, "Params", -1, {}, std::string(128, '\0')},
                        {0, "Other", -1, {{0, "o", {}, 0, 0}}, std::string(4, '\0')}};
    w.uniformBuffers[0].variables = variables;
    const Loaded loaded(w);
    ASSERT_EQ(loaded.status, status::OK);
    const Effect& effect = loaded.effect;

    struct Case {
        const char* name;
        uint8_t bind;
        uint16_t offset;
        uint16_t size;
    };
    const Case cases[] = {
        {"arr", 0, 0, 64},
        {"unused", 255, 64, 4},
        {"g_mipFilter", 0, 68, 4},
        {"g_minMagFilter", 0, 72, 4},
        {"g_maxAnisotropy", 0, 76, 4},
        {"g_addressMode", 0, 80, 4},
        {"pair", 0, 96, 8},
        {"v3", 0, 112, 12},
        {"o", 1, 0, 4},
    };
    for (const Case& c : cases) {
        const EffectHandle handle = effect.getParameterByName(c.name);
        ASSERT_EQ(handle.getType(), HandleType::ShaderParameter) << c.name;
        EXPECT_EQ(handle.getResourceBindIndex(), c.bind) << c.name;
        EXPECT_EQ(handle.isUnused(), c.bind == 255) << c.name;
        EXPECT_EQ(effect.isParameterUsed(handle), c.bind != 255) << c.name;
        EXPECT_EQ(handle.getShaderParamOffset(), c.offset) << c.name;
        EXPECT_EQ(handle.getShaderParamSize(), c.size) << c.name;
        const Variable& variable = *effect.getParameterByHandle(handle);
        EXPECT_STREQ(variable.desc->name, c.name);
        EXPECT_EQ(variable.resIdx, c.bind == 255 ? 0 : c.bind) << c.name;
    }
    // Defaults point into the buffer's copy at the variable's offset.
    const Variable& v3 = *effect.getParameterByHandle(effect.getParameterByName("v3"));
    EXPECT_EQ(v3.desc->defaultVal, effect.getUniformBufferDescs()[0].defaults.data() + 112);
    // Variables first, then the buffer's own parameter, buffer by buffer.
    EXPECT_EQ(effect.getParameterByName("Params"),
              EffectHandle(HandleType::UniformBufferParameter, static_cast<uint16_t>(variables.size()), 0));
    EXPECT_EQ(effect.getParameterByName("Other"),
              EffectHandle(HandleType::UniformBufferParameter, static_cast<uint16_t>(variables.size() + 2), 1));
}

TEST(Effect, StructParametersHandOutTheirMembers) {
    EffectImageWriter w = baseEffect();
    w.uniformBuffers = {{0, "B", -1, {{0, "f", {}, 0, 0}, {0, "pair", {}, 2, 16}}, std::string(32, '\0')}};
    const Loaded loaded(w);
    ASSERT_EQ(loaded.status, status::OK);
    const Effect& effect = loaded.effect;
    const EffectHandle pair = effect.getParameterByName("pair");
    EXPECT_EQ(effect.getParameter(pair, 0), EffectHandle(HandleType::StructMember, 0));
    EXPECT_EQ(effect.getParameter(pair, 1), EffectHandle(HandleType::StructMember, 1));
    EXPECT_TRUE(effect.getParameter(pair, 2).isNull());
    EXPECT_TRUE(effect.getParameter(effect.getParameter(pair, 0), 0).isNull()); // a member's members
    EXPECT_TRUE(effect.getParameter(effect.getParameterByName("f"), 0).isNull());
    EXPECT_TRUE(effect.getParameter(effect.getParameterByName("B"), 0).isNull());
    EXPECT_TRUE(effect.getParameter(EffectHandle(HandleType::Technique, 0), 0).isNull());
    EXPECT_TRUE(effect.getParameter(EffectHandle(HandleType::Annotation, 0), 0).isNull());
    // Index lookups end at the parameter count.
    ASSERT_EQ(effect.getVariables().size(), 3u);
    EXPECT_EQ(effect.getParameter({}, 2), effect.getParameterByName("B"));
    EXPECT_TRUE(effect.getParameter({}, 3).isNull());
}

TEST(Effect, SpecialBuffersAddTheirOwnParameters) {
    EffectImageWriter w = baseEffect();
    w.uniformBuffers = {
        {0, "Mat", -1, {{0, "tint", {}, 0, 0}}, std::string(4, '\0')},
        {0, "$Selection", -1, {{0, "sel", {}, 0, 0}}, std::string(8, '\x02')},
        {1, "$Global", -1, {{0, "time", {}, 0, 0}}, std::string(4, '\0')},
        {1, "Shared", -1, {{0, "viewProj", "ViewProjection", 0, 0, 16}}, std::string(64, '\0')},
    };
    const Loaded loaded(w);
    ASSERT_EQ(loaded.status, status::OK);
    const Effect& effect = loaded.effect;
    std::vector<std::string> names;
    for (const Variable& variable : effect.getVariables())
        names.push_back(variable.desc->name);
    // "Mat" adds its variable and itself, "$Selection" and "$Global" only their variables, the
    // shared buffer only itself.
    EXPECT_EQ(names, (std::vector<std::string>{"tint", "Mat", "sel", "time", "Shared"}));
    EXPECT_EQ(effect.getSelectionBufferIndex(), 1);
    EXPECT_TRUE(effect.getParameterByName("viewProj").isNull());
    EXPECT_EQ(effect.getParameterByName("Shared").getType(), HandleType::UniformBufferParameter);
    // Defaults are rounded up to 16 bytes; no host, so nothing is declared.
    ASSERT_EQ(effect.getUniformBufferDescs().size(), 4u);
    EXPECT_EQ(effect.getUniformBufferDescs()[1].defaults,
              (std::vector<uint8_t>{2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(effect.getUniformBufferDescs()[3].flags, 1u);
    for (const UniformBufferDesc& desc : effect.getUniformBufferDescs()) {
        EXPECT_TRUE(desc.declaration.isNone());
        EXPECT_TRUE(desc.sharedDeclaration.isNone());
    }
    EXPECT_TRUE(effect.getSharedUniformBuffers().empty());
}

TEST(Effect, ViewsAreParametersByNameAndSemantic) {
    EffectImageWriter w = baseEffect();
    w.shaderResourceViews = {{0, "diffuse", "DIFFUSE", 2, 3, 1}, {2, "normals", {}, -1, 3, 4}};
    w.unorderedAccessViews = {{0, "output", {}, -1, 4, 1}};
    w.annotationLists = {{}, {}, {}};
    const Loaded loaded(w);
    ASSERT_EQ(loaded.status, status::OK);
    const Effect& effect = loaded.effect;
    EXPECT_EQ(effect.getSRVCount(), 2);
    EXPECT_EQ(effect.getUAVCount(), 1);
    EXPECT_EQ(effect.getParameterByName("diffuse"), EffectHandle(HandleType::SRVParameter, 0, 0));
    EXPECT_EQ(effect.getParameterBySemantic("DIFFUSE"), EffectHandle(HandleType::SRVParameter, 0, 0));
    EXPECT_EQ(effect.getParameterByName("normals"), EffectHandle(HandleType::SRVParameter, 1, 255));
    EXPECT_EQ(effect.getParameterByName("output"), EffectHandle(HandleType::UAVParameter, 2, 0));
    EXPECT_TRUE(effect.getParameterBySemantic("diffuse").isNull());
    const VariableDesc& desc = *effect.getParameterByHandle(effect.getParameterByName("normals"))->desc;
    EXPECT_EQ(desc.elements, 4u);
    EXPECT_EQ(desc.annotationList, 0xFFFFFFFFu);
    EXPECT_EQ(desc.type, &effect.getTypeTable().getType(3));
    EXPECT_EQ(effect.getParameterByHandle(effect.getParameterByName("diffuse"))->desc->annotationList, 2u);
    EXPECT_TRUE(effect.getSRVSemantics().empty());
}

TEST(Effect, RefusesParameterNamesUsedTwice) {
    struct Case {
        const char* name;
        std::function<void(EffectImageWriter&)> change;
    };
    const Case cases[] = {
        {"two variables of one buffer",
         [](EffectImageWriter& w) {
             w.uniformBuffers = {{0, "B", -1, {{0, "x", {}, 0, 0}, {0, "x", {}, 0, 4}}, std::string(8, '\0')}};
         }},
        {"variables of two buffers",
         [](EffectImageWriter& w) {
             w.uniformBuffers = {{0, "A", -1, {{0, "x", {}, 0, 0}}, std::string(4, '\0')},
                                 {0, "$Global", -1, {{0, "x", {}, 0, 0}}, std::string(4, '\0')}};
         }},
        {"a view and a variable",
         [](EffectImageWriter& w) {
             w.shaderResourceViews = {{0, "x", {}, -1, 3, 1}};
             w.uniformBuffers = {{0, "B", -1, {{0, "x", {}, 0, 0}}, std::string(4, '\0')}};
         }},
        {"two views",
         [](EffectImageWriter& w) {
             w.unorderedAccessViews = {{0, "x", {}, -1, 4, 1}, {0, "x", {}, -1, 4, 1}};
         }},
        {"a buffer named as its variable",
         [](EffectImageWriter& w) {
             w.uniformBuffers = {{0, "x", -1, {{0, "x", {}, 0, 0}}, std::string(4, '\0')}};
         }},
        {"a shared buffer named as a view",
         [](EffectImageWriter& w) {
             w.shaderResourceViews = {{0, "x", {}, -1, 3, 1}};
             w.uniformBuffers = {{1, "x", -1, {}, std::string(4, '\0')}};
         }},
    };
    for (const Case& c : cases) {
        EffectImageWriter w = baseEffect();
        c.change(w);
        LogCapture log;
        const Loaded loaded(w);
        EXPECT_EQ(loaded.status, status::INVALID_DATA) << c.name;
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"ERROR: [Other] Xjfx::Effect::init(): the parameter name x is used twice\n"})
            << c.name;
    }
    // The same name as a semantic of two parameters is fine: the last one answers.
    EffectImageWriter w = baseEffect();
    w.shaderResourceViews = {{0, "a", "S", -1, 3, 1}, {0, "b", "S", -1, 3, 1}};
    const Loaded loaded(w);
    ASSERT_EQ(loaded.status, status::OK);
    EXPECT_EQ(loaded.effect.getParameterBySemantic("S"), loaded.effect.getParameterByName("b"));
}

TEST(Effect, RefusesTypesNoHandleKindFits) {
    // Uniform types outside the list, and a uniform type 0 that is no struct, would reach no kind
    // of parameter handle: the image is refused before any parameter is made.
    struct Case {
        uint32_t uniformType;
        uint32_t typeClass;
    };
    for (const Case c : {Case{10, 1}, Case{0xFFFFFFFF, 1}, Case{0, 1}, Case{3, 6}}) {
        EffectImageWriter w = baseEffect();
        w.types.push_back({"odd", c.uniformType, c.typeClass, 1, 1, 4, {}});
        w.uniformBuffers = {{0, "B", -1, {{0, "x", {}, 5, 0}}, std::string(4, '\0')}};
        const std::string bytes = w.bytes();
        std::unique_ptr<Effect> out;
        LogCapture log;
        EXPECT_EQ(CreateEffect(nullptr, nullptr, bytes.data(), bytes.size(), "odd", out), status::INVALID_DATA)
            << c.uniformType;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(log.lines().size(), 1u) << c.uniformType;
    }
}

TEST(Effect, RefusesMoreParametersThanHandlesCanNumber) {
    // Four buffers of 16,383 four-byte variables with their own parameters: 65,536 parameters are
    // accepted, one variable more is refused.
    const auto image = [](uint32_t lastBufferVariables) {
        EffectImageWriter w = baseEffect();
        for (uint32_t b = 0; b < 4; ++b) {
            EffectUniformBuffer buffer{0, "B" + std::to_string(b), -1, {}, std::string(16383 * 4 + 4, '\0')};
            const uint32_t count = b == 3 ? lastBufferVariables : 16383;
            for (uint32_t v = 0; v < count; ++v)
                buffer.variables.push_back({0, "v" + std::to_string(b) + "_" + std::to_string(v), {}, 0, 4 * v});
            w.uniformBuffers.push_back(std::move(buffer));
        }
        return w;
    };
    {
        const Loaded loaded(image(16383));
        EXPECT_EQ(loaded.status, status::OK);
        EXPECT_EQ(loaded.effect.getVariables().size(), 65536u);
        EXPECT_EQ(loaded.effect.getParameter({}, 65535).getType(), HandleType::UniformBufferParameter);
    }
    LogCapture log;
    const Loaded loaded(image(16384));
    EXPECT_EQ(loaded.status, status::INVALID_DATA);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [Other] 65537 parameters exceeds the number supported by "
                                                    "the runtime (65536)."});
}

TEST(Effect, ReadsTheSampleEffectWithADevice) {
    const Loaded loaded(richEffect(), true);
    ASSERT_EQ(loaded.status, status::OK);
    const Effect& effect = loaded.effect;
    EXPECT_EQ(effect.getShaders().size(), 2u);
    EXPECT_EQ(effect.getShaders()[0].getSRVBindings().size(), 1u);
    EXPECT_EQ(effect.getSamplerStates().size(), 1u);
    EXPECT_EQ(effect.getRenderStates().size(), 2u);
    EXPECT_EQ(effect.getSelectionVariables().size(), 1u);
    EXPECT_EQ(effect.getSelectionVariables()[0].candidates.size(), 12u);
    EXPECT_EQ(effect.getByteCode().size(), 20u);
    EXPECT_EQ(effect.getSelectionTables().size(), 12u);
    EXPECT_EQ(effect.getUniformBuffersInfo(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(effect.getSamplersInfo(), (std::vector<int32_t>{0}));
    EXPECT_EQ(effect.getSRVsInfo(), (std::vector<int32_t>{0}));
    EXPECT_EQ(effect.getUAVsInfo(), (std::vector<int32_t>{0}));
    EXPECT_STREQ(effect.getTechniques()[0].name, "Color");
    EXPECT_EQ(effect.getAnnotationTable().getTotalCount(), 3u);
    EXPECT_EQ(effect.getParameterBySemantic("SCALE").getType(), HandleType::Invalid); // no host: no semantics
    EXPECT_EQ(effect.getParameterByName("scale").getShaderParamOffset(), 16);
    EXPECT_GT(effect.memoryUsage(), sizeof(Effect));
}

TEST(Effect, AFailedShaderEndsLoadingWithItsStatus) {
    FakeRenderContext renderContext;
    renderContext.failWith = ari::OpStatus::FAIL;
    const std::string bytes = richEffect().bytes();
    Effect effect(&renderContext, "effect");
    EXPECT_EQ(effect.init(nullptr, bytes.data(), bytes.size()), status::INVALID_DATA);
}

TEST(Effect, ClearEmptiesTheTablesForTheNextLoad) {
    Loaded loaded(richEffect(), true);
    ASSERT_EQ(loaded.status, status::OK);
    Effect& effect = loaded.effect;
    const int deletedBefore = loaded.renderContext.deleted;
    effect.clear();
    EXPECT_TRUE(effect.getTechnique(0).isNull());
    EXPECT_EQ(effect.getSelectionBufferIndex(), -1);
    EXPECT_EQ(effect.getSRVCount(), 0);
    EXPECT_EQ(effect.getUAVCount(), 0);
    EXPECT_TRUE(effect.getVariables().empty());
    EXPECT_TRUE(effect.getParameterByName("scale").isNull());
    EXPECT_TRUE(effect.getShaders().empty());
    EXPECT_TRUE(effect.getSamplerStates().empty());
    EXPECT_TRUE(effect.getByteCode().empty());
    EXPECT_TRUE(effect.getUniformBufferDescs().empty());
    // Two shaders and the sampler went back to the render context.
    EXPECT_EQ(loaded.renderContext.deleted - deletedBefore, 3);
    // The string pool and the type table stay until the next load.
    EXPECT_FALSE(effect.getStringPool().empty());
    EXPECT_EQ(effect.getTypeTable().getTypeCount(), 5u);
    // A cleared effect loads again.
    EXPECT_EQ(effect.init(nullptr, loaded.bytes.data(), loaded.bytes.size()), status::OK);
    EXPECT_STREQ(effect.getTechniques()[1].name, "Shadow");
    EXPECT_EQ(effect.getVariables().size(), 7u);
}

TEST(CreateEffect, RefusesEmptyInputAndKeepsTheCallersEffectOnFailure) {
    const std::string good = richEffect().bytes();
    std::unique_ptr<Effect> out;
    ASSERT_EQ(CreateEffect(nullptr, nullptr, good.data(), good.size(), "first", out), status::OK);
    ASSERT_NE(out, nullptr);
    Effect* const first = out.get();

    EXPECT_EQ(CreateEffect(nullptr, nullptr, good.data(), 0, "empty", out), status::INVALID_ARG);
    EXPECT_EQ(CreateEffect(nullptr, nullptr, nullptr, good.size(), "null", out), status::INVALID_ARG);
    std::string bad = good;
    bad[0] = 'X';
    EXPECT_EQ(CreateEffect(nullptr, nullptr, bad.data(), bad.size(), "bad", out), status::INVALID_DATA);
    EXPECT_EQ(out.get(), first);

    ASSERT_EQ(CreateEffect(nullptr, nullptr, good.data(), good.size(), "second", out), status::OK);
    EXPECT_NE(out.get(), nullptr);
    EXPECT_EQ(out->getTechniques().size(), 2u);
}

TEST(EffectHandle, LayoutAndAccessors) {
    EXPECT_TRUE(EffectHandle().isNull());
    const EffectHandle parameter(513, 7, 0x1234, 0x40);
    EXPECT_EQ(parameter.getType(), HandleType::ShaderParameter);
    EXPECT_EQ(parameter.getVariableIndex(), 513);
    EXPECT_EQ(parameter.getResourceBindIndex(), 7);
    EXPECT_EQ(parameter.getShaderParamOffset(), 0x1234);
    EXPECT_EQ(parameter.getShaderParamSize(), 0x40);
    uint8_t bytes[8];
    std::memcpy(bytes, &parameter, 8);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{4, 7, 0x01, 0x02, 0x34, 0x12, 0x40, 0}));
    const EffectHandle view(HandleType::UAVParameter, 3, 255);
    EXPECT_TRUE(view.isUnused());
    EXPECT_EQ(view.getVariableIndex(), 3);
    EXPECT_FALSE(EffectHandle(HandleType::Technique, 0).isNull());
}

TEST(EffectHandleDeathTest, WrongKindsAreFatal) {
    using meshfold::testing::literalPattern;
    using meshfold::testing::logToStandardError;
    EXPECT_DEATH(
        {
            logToStandardError();
            EffectHandle(HandleType::SRVParameter, 1);
        },
        literalPattern("ASSERTION FAILED: getType() != HandleType::SRVParameter"));
    EXPECT_DEATH(
        {
            logToStandardError();
            (void)EffectHandle(HandleType::Technique, 1).getShaderParamOffset();
        },
        literalPattern("ASSERTION FAILED: getType() == HandleType::ShaderParameter"));
    EffectImageWriter w;
    w.techniques = {{"T", -1, {EffectPass{"p"}}}};
    const Loaded loaded(w);
    EXPECT_DEATH(
        {
            logToStandardError();
            loaded.effect.getTechniqueByHandle(EffectHandle(HandleType::Technique, 1));
        },
        literalPattern("ASSERTION FAILED: handle.getVariableIndex() < static_cast<ssize_t>(techniques_.size())"));
}

} // namespace

namespace {

using xjfx_test::TestHost;

EffectImageWriter hostEffect() {
    EffectImageWriter w = baseEffect();
    w.shaderResourceViews = {{1, "env", "EnvMap", -1, 3, 1}, {0, "diffuse", "DIFFUSE", -1, 3, 1}};
    w.unorderedAccessViews = {{0, "output", "Output", -1, 4, 1}};
    w.uniformBuffers = {
        {0, "$Selection", -1, {{0, "sel", "Time", 0, 0}}, std::string(4, '\0')},
        {0,
         "Mat",
         -1,
         {{1, "time", "Time", 0, 0}, {2, "vp", "Time", 0, 4}, {0, "plain", "PLAIN", 0, 8}},
         std::string(12, '\x05')},
        {1, "Shared", -1, {{0, "viewProj", "ViewProjection", 1, 0, 4}, {0, "t", "Time", 0, 48}}, std::string(52, '\0')},
        {0, "$Global", -1, {{0, "g", {}, 0, 0}}, std::string(4, '\0')},
    };
    return w;
}

TEST(EffectHost, ViewsFedByASharedConstantAreNoParameters) {
    FakeRenderContext renderContext;
    TestHost host(renderContext);
    const std::string bytes = hostEffect().bytes();
    Effect effect(nullptr, "host");
    ASSERT_EQ(effect.init(&host, bytes.data(), bytes.size()), status::OK);
    EXPECT_EQ(effect.getHost(), &host);
    EXPECT_TRUE(effect.getParameterByName("env").isNull());
    EXPECT_TRUE(effect.getParameterByName("output").isNull());
    ASSERT_EQ(effect.getSRVSemantics().size(), 1u);
    const ViewSemantic& env = effect.getSRVSemantics().at(0);
    EXPECT_EQ(env.handlerId, 2);
    EXPECT_EQ(env.viewIndex, 0u);
    EXPECT_EQ(env.noUpdate, 1u);
    ASSERT_EQ(effect.getUAVSemantics().size(), 1u);
    EXPECT_EQ(effect.getUAVSemantics().at(0).noUpdate, 0u);
    // A semantic the host does not know leaves the view a parameter, found both ways; its bind
    // index is its place in its table.
    EXPECT_EQ(effect.getParameterByName("diffuse"), EffectHandle(HandleType::SRVParameter, 0, 1));
    EXPECT_EQ(effect.getParameterBySemantic("DIFFUSE"), effect.getParameterByName("diffuse"));
    EXPECT_EQ(effect.getSRVCount(), 2);
    EXPECT_EQ(effect.getUAVCount(), 1);
}

// A semantic takes a host constant only in the form the host's table declares it: a view that
// names a value constant or a view of the other kind (whose bytes a draw would bind as such a view
// pointer), or a buffer variable (own, selection or shared block) that names a view constant or a
// value of another size, refuses the effect at load with an ERROR.
TEST(EffectHost, ASemanticOfTheOtherFormRefusesTheEffect) {
    struct Case {
        const char* what;
        std::function<void(EffectImageWriter&)> change;
        int32_t status;
    };
    const Case cases[] = {
        {"a view of a value", [](EffectImageWriter& w) { w.shaderResourceViews[0].semantic = "ViewProjection"; },
         status::INVALID_DATA},
        {"an unordered view of a value", [](EffectImageWriter& w) { w.unorderedAccessViews[0].semantic = "Time"; },
         status::INVALID_DATA},
        {"a buffer variable of a view",
         [](EffectImageWriter& w) { w.uniformBuffers[1].variables[2].semantic = "EnvMap"; }, status::INVALID_DATA},
        {"a selection variable of a view",
         [](EffectImageWriter& w) { w.uniformBuffers[0].variables[0].semantic = "EnvMap"; }, status::INVALID_DATA},
        {"an unordered view of a shader-resource view",
         [](EffectImageWriter& w) { w.unorderedAccessViews[0].semantic = "EnvMap"; }, status::INVALID_DATA},
        {"a view of an unordered-access view",
         [](EffectImageWriter& w) { w.shaderResourceViews[0].semantic = "Output"; }, status::INVALID_DATA},
        {"a buffer variable of a value of another size",
         [](EffectImageWriter& w) { w.uniformBuffers[1].variables[2].semantic = "ViewProjection"; },
         status::INVALID_DATA},
        {"a selection variable of a value of another size",
         [](EffectImageWriter& w) { w.uniformBuffers[0].variables[0].semantic = "ViewProjection"; },
         status::INVALID_DATA},
        {"a shared block member of a view",
         [](EffectImageWriter& w) { w.uniformBuffers[2].variables[1].semantic = "Output"; }, status::INVALID_DATA},
        {"a shared block member of a value of another size",
         [](EffectImageWriter& w) { w.uniformBuffers[2].variables[0].semantic = "Time"; }, status::INVALID_DATA},
        {"each in its own form", [](EffectImageWriter&) {}, status::OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRenderContext renderContext;
        TestHost host(renderContext);
        EffectImageWriter w = hostEffect();
        c.change(w);
        const std::string bytes = w.bytes();
        Effect effect(nullptr, "host");
        LogCapture log(ZQ::LogLevel::ERROR);
        EXPECT_EQ(effect.init(&host, bytes.data(), bytes.size()), c.status);
        EXPECT_EQ(log.lines().size(), c.status == status::OK ? 0u : 1u);
    }
}

TEST(EffectHost, BufferVariablesBindTheirSharedConstantsAndBuffersAreDeclared) {
    FakeRenderContext renderContext;
    TestHost host(renderContext);
    const std::string bytes = hostEffect().bytes();
    Effect effect(nullptr, "host");
    ASSERT_EQ(effect.init(&host, bytes.data(), bytes.size()), status::OK);

    // "sel" of the selection buffer and "time" of "Mat" are fed by "Time"; "vp" is unused by every
    // shader (flag bit 1), "plain" names no constant.
    ASSERT_EQ(effect.getSelectionSemanticBindings().size(), 1u);
    EXPECT_STREQ(effect.getSelectionSemanticBindings()[0].desc->name, "sel");
    EXPECT_EQ(effect.getSelectionSemanticBindings()[0].handlerId, 1);
    EXPECT_EQ(effect.getSelectionSemanticBindings()[0].bufferIndex, 0u);
    ASSERT_EQ(effect.getSemanticBindings().size(), 1u);
    const SemanticBinding& time = effect.getSemanticBindings()[0];
    EXPECT_STREQ(time.desc->name, "time");
    EXPECT_EQ(time.handlerId, 1);
    EXPECT_EQ(time.bufferIndex, 1u);
    EXPECT_TRUE(time.noUpdate);
    // Every semantic of a variable is entered, known to the host or not; the last one wins.
    EXPECT_EQ(effect.getParameterBySemantic("Time"), effect.getParameterByName("vp"));
    EXPECT_EQ(effect.getParameterBySemantic("PLAIN"), effect.getParameterByName("plain"));

    // "Mat" and "$Global" are declared with their rounded defaults; the selection buffer is not;
    // the shared buffer goes through the shared constant storage.
    const auto& descs = effect.getUniformBufferDescs();
    ASSERT_EQ(descs.size(), 4u);
    EXPECT_TRUE(descs[0].declaration.isNone());
    ASSERT_FALSE(descs[1].declaration.isNone());
    ASSERT_FALSE(descs[3].declaration.isNone());
    EXPECT_NE(descs[1].declaration, descs[3].declaration);
    EXPECT_EQ(host.getUniformBufferStorage().getBlockSize(descs[1].declaration), 16u);
    EXPECT_TRUE(descs[2].declaration.isNone());
    ASSERT_FALSE(descs[2].sharedDeclaration.isNone());
    EXPECT_EQ(host.getUniformBufferStorage().getBlockSize(descs[2].sharedDeclaration), 64u);
    ASSERT_EQ(effect.getSharedUniformBuffers().size(), 1u);
    EXPECT_EQ(effect.getSharedUniformBuffers()[0].bufferIndex, 2u);
    EXPECT_EQ(effect.getSharedUniformBuffers()[0].declaration, descs[2].sharedDeclaration);
    EXPECT_EQ(host.getUniformBufferStorage().getDeclarationCount(), 3u);

    // A second effect with the same blocks shares their declarations.
    Effect second(nullptr, "again");
    ASSERT_EQ(second.init(&host, bytes.data(), bytes.size()), status::OK);
    EXPECT_EQ(second.getUniformBufferDescs()[1].declaration, descs[1].declaration);
    EXPECT_EQ(second.getUniformBufferDescs()[2].sharedDeclaration, descs[2].sharedDeclaration);
    EXPECT_EQ(host.getUniformBufferStorage().getDeclarationCount(), 3u);
}

TEST(EffectHost, ASharedMemberOutsideItsBlockIsNeverWrittenIntoIt) {
    // A shared buffer's offsets are not bounded by the format: a member of no elements may lie
    // past the block. It spans no bytes, so no constant feeds it (one that names a constant is
    // refused at load), and the member before it takes no bytes past the block: a value longer
    // than the constant declares is refused at the write.
    FakeRenderContext renderContext;
    TestHost host(renderContext);
    EffectImageWriter w = baseEffect();
    w.uniformBuffers = {
        {1, "Shared", -1, {{0, "t", "Time", 0, 4}, {0, "far", {}, 0, 4000, 0, 4000}}, std::string(8, '\0')}};
    {
        EffectImageWriter named = w;
        named.uniformBuffers[0].variables[1].semantic = "Time";
        const std::string refused = named.bytes();
        Effect effect(nullptr, "named");
        LogCapture log(ZQ::LogLevel::ERROR);
        EXPECT_EQ(effect.init(&host, refused.data(), refused.size()), status::INVALID_DATA);
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
    }
    const std::string bytes = w.bytes();
    Effect effect(nullptr, "host");
    ASSERT_EQ(effect.init(&host, bytes.data(), bytes.size()), status::OK);
    const Declaration declId = effect.getUniformBufferDescs()[0].sharedDeclaration;
    ASSERT_FALSE(declId.isNone());
    SharedConstantStorage::Context context(host.getSharedConstantStorage());
    const SharedConstant time = host.getSharedConstantStorage().constantNamed("Time");
    ASSERT_EQ(time.id(), 1);
    // A value longer than "Time" declares is refused; the declared one lands at "t" alone.
    const float seconds[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    {
        LogCapture log(ZQ::LogLevel::ERROR);
        EXPECT_FALSE(context.writeValue(time, seconds, sizeof(seconds)));
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
    }
    ASSERT_TRUE(context.writeValue(time, seconds, sizeof(float)));
    context.updateSharedUniformBuffers(0);
    const ShaderParameterBuffer& copy = *context.getSharedUniformBufferBinding(declId)->getShaderParameterBuffer();
    ASSERT_EQ(copy.getDataSize(), 16u);
    // "t" at byte 4 takes its value; the rest of the block keeps its defaults, nothing lands past it.
    float stored[3];
    std::memcpy(stored, copy.getData() + 4, sizeof(stored));
    EXPECT_EQ(stored[0], 1.0f);
    EXPECT_EQ(stored[1], 0.0f);
    EXPECT_EQ(stored[2], 0.0f);
}

// A block whose members have the types of a chain of structs (each type a struct whose one member
// has the next type) keeps a key that grows with the file, not with its square: each type the block
// reaches is written once, not once for every member whose type reaches it. Blocks that differ only
// at the chain's end are still two declarations.
TEST(EffectHost, ADeclarationsKeyGrowsWithTheFile) {
    constexpr uint32_t LINKS = 400;
    const auto chain = [](uint32_t use, const char* last) {
        EffectImageWriter w;
        for (uint32_t i = 0; i + 1 < LINKS; ++i)
            w.types.push_back({"s", 0, 5, 0, 0, 4, {{0, "m", {}, i + 1, 0}}});
        w.types.push_back({last, 3, 1, 1, 1, 4, {}});
        meshfold::testing::EffectUniformBuffer block{use, "Chain", -1, {}, std::string(4 * LINKS, '\0')};
        for (uint32_t v = 0; v < LINKS; ++v)
            block.variables.push_back({0, "v" + std::to_string(v), {}, v, 4 * v});
        w.uniformBuffers = {block};
        return w.bytes();
    };
    for (const uint32_t use : {0u, 1u}) {
        SCOPED_TRACE(use == 0 ? "own block" : "shared block");
        FakeRenderContext renderContext;
        TestHost host(renderContext);
        const std::string bytes = chain(use, "float");
        Effect effect(nullptr, "chain");
        ASSERT_EQ(effect.init(&host, bytes.data(), bytes.size()), status::OK);
        EXPECT_EQ(host.getUniformBufferStorage().getDeclarationCount(), 1u);
        EXPECT_LE(host.getUniformBufferStorage().getKeyBytes(), 2 * bytes.size());
        const std::string other = chain(use, "int");
        Effect second(nullptr, "chain ending in another type");
        ASSERT_EQ(second.init(&host, other.data(), other.size()), status::OK);
        EXPECT_EQ(host.getUniformBufferStorage().getDeclarationCount(), 2u);
    }
}

// Every block of a file writes the types it reaches into its key, so many blocks each reaching one
// long chain of types would keep keys of the blocks times the chain, kept for the effect's life and
// written for minutes. All blocks of one file share one budget proportional to the file: a file of
// many blocks past it is refused with one ERROR, a file of one such block loads, in either use.
TEST(EffectHost, TheBlocksOfAFileTogetherKeepKeysWithinTheFile) {
    constexpr uint32_t LINKS = 400;
    const auto blocks = [](uint32_t use, uint32_t count) {
        EffectImageWriter w;
        for (uint32_t i = 0; i + 1 < LINKS; ++i)
            w.types.push_back({"s", 0, 5, 0, 0, 4, {{0, "m", {}, i + 1, 0}}});
        w.types.push_back({"float", 3, 1, 1, 1, 4, {}});
        for (uint32_t b = 0; b < count; ++b)
            w.uniformBuffers.push_back({use, "B" + std::to_string(b), -1, {{0, "v", {}, 0, 0}}, std::string(4, '\0')});
        return w.bytes();
    };
    struct Case {
        uint32_t use;
        uint32_t blocks;
        int32_t status;
    };
    for (const Case c : {Case{0, 1, status::OK}, Case{1, 1, status::OK}, Case{0, 255, status::INVALID_DATA},
                         Case{1, 255, status::INVALID_DATA}}) {
        SCOPED_TRACE(std::to_string(c.blocks) + (c.use == 0 ? " own" : " shared") + " blocks");
        FakeRenderContext renderContext;
        TestHost host(renderContext);
        const std::string bytes = blocks(c.use, c.blocks);
        Effect effect(nullptr, "blocks");
        LogCapture log(ZQ::LogLevel::ERROR);
        EXPECT_EQ(effect.init(&host, bytes.data(), bytes.size()), c.status);
        EXPECT_EQ(log.lines().size(), c.status == status::OK ? 0u : 1u) << log.text();
        EXPECT_LE(host.getUniformBufferStorage().getKeyBytes(), 16 * bytes.size());
    }
}

// Two files whose shared block has one name, layout and defaults but whose member is a float in one
// and a float4 in the other, both at index 0 of their file's type table, declare two blocks; a third
// file with the float4 shares the second's declaration.
TEST(EffectHost, ASharedMemberOfAnotherTypeDeclaresAnotherBlock) {
    FakeRenderContext renderContext;
    TestHost host(renderContext);
    const auto withMemberType = [](const meshfold::testing::EffectType& type) {
        EffectImageWriter w = baseEffect();
        w.types[0] = type;
        w.uniformBuffers = {{1, "PerView", -1, {{0, "v", {}, 0, 0}}, std::string(16, '\x01')}};
        return w.bytes();
    };
    const std::string scalar = withMemberType({"float", 3, 1, 1, 1, 4, {}});
    const std::string vector = withMemberType({"float4", 3, 2, 4, 1, 16, {}});
    Effect first(nullptr, "float");
    Effect second(nullptr, "float4");
    Effect third(nullptr, "float4 again");
    ASSERT_EQ(first.init(&host, scalar.data(), scalar.size()), status::OK);
    ASSERT_EQ(second.init(&host, vector.data(), vector.size()), status::OK);
    ASSERT_EQ(third.init(&host, vector.data(), vector.size()), status::OK);
    const Declaration floatBlock = first.getUniformBufferDescs().at(0).sharedDeclaration;
    const Declaration float4Block = second.getUniformBufferDescs().at(0).sharedDeclaration;
    ASSERT_FALSE(floatBlock.isNone());
    ASSERT_FALSE(float4Block.isNone());
    EXPECT_NE(floatBlock, float4Block);
    EXPECT_EQ(third.getUniformBufferDescs().at(0).sharedDeclaration, float4Block);
    EXPECT_EQ(host.getUniformBufferStorage().getDeclarationCount(), 2u);
}

// An effect reads a file into empty tables only: a second read over a whole read or a failed one is
// refused with one ERROR and changes nothing; once the effect is cleared it reads again.
TEST(EffectHost, AnEffectReadsOnlyIntoEmptyTables) {
    FakeRenderContext renderContext;
    TestHost host(renderContext);
    const std::string whole = hostEffect().bytes();
    EffectImageWriter failing = hostEffect();
    failing.shaderResourceViews[0].semantic = "ViewProjection";
    const std::string failed = failing.bytes();
    const std::string rich = richEffect().bytes();
    const struct {
        const char* what;
        const std::string* first;
        int32_t status;
    } cases[] = {{"after a whole read", &whole, status::OK}, {"after a failed read", &failed, status::INVALID_DATA}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Effect effect(nullptr, "twice");
        ASSERT_EQ(effect.init(&host, c.first->data(), c.first->size()), c.status);
        const std::size_t variables = effect.getVariables().size();
        const std::size_t techniques = effect.getTechniques().size();
        const std::size_t declarations = host.getUniformBufferStorage().getDeclarationCount();
        LogCapture log(ZQ::LogLevel::ERROR);
        EXPECT_EQ(effect.init(nullptr, rich.data(), rich.size()), status::INVALID_ARG);
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_EQ(effect.getVariables().size(), variables);
        EXPECT_EQ(effect.getTechniques().size(), techniques);
        EXPECT_EQ(host.getUniformBufferStorage().getDeclarationCount(), declarations);
        effect.clear();
        EXPECT_EQ(effect.init(nullptr, rich.data(), rich.size()), status::OK);
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_EQ(effect.getVariables().size(), 7u);
    }
}

// A shared block of no bytes has nothing for a constant to feed and no buffer to bind, so no pass
// that binds it is ever drawn: the file is refused with one ERROR, with a host and without one.
TEST(EffectHost, ASharedBlockOfNoBytesRefusesTheEffect) {
    EffectImageWriter w = hostEffect();
    w.uniformBuffers[2].variables.clear();
    w.uniformBuffers[2].defaults.clear();
    const std::string bytes = w.bytes();
    FakeRenderContext renderContext;
    TestHost host(renderContext);
    for (Interface* loader : {static_cast<Interface*>(&host), static_cast<Interface*>(nullptr)}) {
        SCOPED_TRACE(loader != nullptr ? "with a host" : "without a host");
        Effect effect(nullptr, "empty");
        LogCapture log(ZQ::LogLevel::ERROR);
        EXPECT_EQ(effect.init(loader, bytes.data(), bytes.size()), status::INVALID_DATA);
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_NE(log.lines()[0].find("Shared has no bytes"), std::string::npos) << log.text();
    }
}

} // namespace

} // namespace effect_test
