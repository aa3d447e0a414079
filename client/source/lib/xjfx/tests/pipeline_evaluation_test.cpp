/*
 * Checks how an effect turns a pass, an effect binding and draw parameters into cached pipeline
 * states and filled slot tables. evaluationEffect() describes a small effect image, Evaluation
 * loads it with a fake device and a counting host, and the tests ask that fixture for a holder
 * alone or for a whole pipeline binding. Holders stay in the effect and are found again by key,
 * while RecordingContext makes a new binding for each evaluation that gets that far. Views and
 * values come from the EffectBinding or from the context's shared constants and have to be written
 * before the evaluation. After a change to the draw parameters, generateHashInternal() must run
 * before the next graphics evaluation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/resource_view.hpp"
#include "ari/texture.hpp"
#include "ari/vertex_declaration.hpp"
#include "effect_fixtures.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/fatal_text.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/evaluate_graphics_params.hpp"
#include "xjfx/interface.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace pipeline_evaluation_test {

namespace {

using meshfold::testing::EffectImageWriter;
using meshfold::testing::EffectPass;
using meshfold::testing::EffectSampler;
using meshfold::testing::literalPattern;
using meshfold::testing::logToStandardError;
using meshfold::testing::ShaderBlobBinding;
using meshfold::testing::ShaderBlobWriter;
using testing::ElementsAre;
using xjfx_test::FakeRenderContext;
using xjfx_test::KIND_SAMPLER;
using xjfx_test::KIND_SRV;
using xjfx_test::KIND_UAV;
using xjfx_test::KIND_UNIFORM_BUFFER;
using xjfx_test::u32s;
using namespace Xjfx;

// Both numbers are positions in CONSTANTS below. They serve as handler ids in
// updateSharedConstant() and as indices into the storage's constants(), so a reordered table needs
// new values here.
constexpr int32_t TIME = 1;
constexpr int32_t ENV_MAP = 2;

// A host with "ViewProjection" (0), "Time" (1) and "EnvMap" (2) that counts the refreshes it is
// asked for; a refresh changes nothing, the tests write the values into the contexts.
class CountingHost final : public Interface {
public:
    // CONSTANTS is static, so the table already exists when the base constructor reads it.
    explicit CountingHost(RenderContextInterface& renderContext) : Interface(renderContext, CONSTANTS) {}
    void updateSharedConstants(SharedConstantStorage::Context&, uint32_t) override {}
    // Leaves the context as it is: a value that a test wrote before the evaluation is still there
    // when the effect copies it into a buffer.
    void updateSharedConstant(SharedConstantStorage::Context&, int32_t handlerId) override {
        refreshed.push_back(handlerId);
    }
    // One entry per request in call order, so a constant refreshed twice would appear twice.
    std::vector<int32_t> refreshed;

private:
    // The order of the entries fixes the handler ids that TIME and ENV_MAP repeat, and the end
    // marker has to stay last.
    static constexpr SharedConstantDecl CONSTANTS[] = {{2, "ViewProjection", ConstantForm::value(64)},
                                                       {0, "Time", ConstantForm::value(4)},
                                                       {0, "EnvMap", ConstantForm::shaderResourceView()},
                                                       END_OF_CONSTANTS};
};

// A render command context as far as evaluation goes: bindings over arrays it keeps, uploads that
// hand out the CPU copy's bytes.
class RecordingContext final : public Context {
public:
    using Context::Context;

    // Moves no bytes. The pair gets the address of the CPU copy itself and the copy's version,
    // which is why the tests can compare getData() pointers. The dirty mark is cleared as it would
    // be after an upload, and the counter tells how many buffers an evaluation sent.
    ari::UniformBufferDataPair updateUniformBufferBinding(const UniformBufferBinding& binding) override {
        ShaderParameterBuffer* copy = binding.getShaderParameterBuffer();
        copy->clearDirty();
        ++uploads;
        return binding.pair([copy] { return copy->getData(); }, static_cast<uint32_t>(copy->getVersion()));
    }
    // Sizes each table from the slot counts of the state, so the evaluation can write at stage
    // offset plus slot. The context keeps the binding and its tables; the caller gets a plain
    // pointer that is good as long as the context lives.
    ari::GraphicsPipelineStateBinding*
    createGraphicsPipelineStateBinding(const ari::GraphicsPipelineState* state) override {
        return &graphics.emplace_back(state, table(uBuffers, state->getNumUBuffers()), table(srvs, state->getNumSRVs()),
                                      table(samplers, state->getNumSamplers()), table(uavs, state->getNumUAVs()));
    }
    ari::ComputePipelineStateBinding*
    createComputePipelineStateBinding(const ari::ComputePipelineState* state) override {
        return &compute.emplace_back(state, table(uBuffers, state->getNumUBuffers()), table(srvs, state->getNumSRVs()),
                                     table(samplers, state->getNumSamplers()), table(uavs, state->getNumUAVs()));
    }

    // Raised once per call of updateUniformBufferBinding(), not once per distinct buffer.
    int uploads = 0;
    // A deque does not move its elements when it grows at the end. A vector could, and would then
    // leave the pointers of earlier evaluations dangling, as with "out" and "again" in
    // BindingsGetEverySlotOfThePass.
    std::deque<ari::GraphicsPipelineStateBinding> graphics;
    std::deque<ari::ComputePipelineStateBinding> compute;

private:
    // Adds one array of count entries to the store and returns a view of it. The entries are
    // value-initialized, so pointer slots start out null and a slot that no shader binds can be
    // told from a filled one.
    template <class T>
    ZQ::BufferPtr<const T> table(std::deque<std::vector<T>>& store, uint32_t count) {
        // A state without slots of this kind gets an empty pointer, and the store does not grow.
        if (count == 0)
            return {};
        std::vector<T>& entries = store.emplace_back(count);
        return {entries.data(), entries.size()};
    }

    std::deque<std::vector<ari::UniformBufferDataPair>> uBuffers;
    std::deque<std::vector<ari::ShaderResourceView*>> srvs;
    std::deque<std::vector<ari::SamplerState*>> samplers;
    std::deque<std::vector<ari::UnorderedAccessView*>> uavs;
};

// Makes the bytes of a shader that has nothing but bindings. Each binding is kind, resource index,
// slot: {KIND_SRV, 1, 1} is view 1, "envMap", in slot 1.
std::string blob(std::vector<ShaderBlobBinding> bindings) {
    ShaderBlobWriter writer;
    writer.bindings = std::move(bindings);
    return writer.bytes();
}

// Types: 0 "float4", 1 "float", 2 "Texture2D", 3 "RWBuffer". Buffers: "$Selection" {sel},
// "Material" {tint, time : Time}, shared "Shared" {viewProj : ViewProjection}. One selection
// variable with candidates 0 and 1. Views: SRV "diffuse", SRV "envMap" : EnvMap, UAV "output".
// Shaders: 0 vertex (Material in slot 0, Shared in 1, diffuse in 0, sampler 0 in 0), 1 pixel
// (envMap in slot 1, output in 0, sampler 0 in 0), 2 hull, 3 domain, 4 compute (diffuse, output,
// Material, sampler 0 in slot 1). Techniques "Color" (render state 0), "Tess" (hull and domain, no
// render state) and "Compute".
EffectImageWriter evaluationEffect() {
    EffectImageWriter w;
    // The position in this list is the type index that the buffer variables and the views below
    // refer to.
    w.types = {{"float4", 3, 2, 4, 1, 16, {}},
               {"float", 3, 1, 1, 1, 4, {}},
               {"Texture2D", 5, 1, 1, 1, 0, {}},
               {"RWBuffer", 6, 1, 1, 1, 0, {}}};
    // "time" starts at byte 16, behind the 16 bytes of "tint", and BindingsGetEverySlotOfThePass
    // reads it back from there. "viewProj" is an array of four float4, 4 * 16 = 64 bytes, the size
    // the host declares for "ViewProjection".
    w.uniformBuffers = {
        {0, "$Selection", -1, {{0, "sel", {}, 1, 0}}, std::string(16, '\0')},
        {0, "Material", -1, {{0, "tint", {}, 0, 0}, {0, "time", "Time", 1, 16}}, std::string(32, '\0')},
        {1, "Shared", -1, {{0, "viewProj", "ViewProjection", 0, 0, 4}}, std::string(64, '\0')},
    };
    w.selectionVariables = {{0, 4, 0, u32s({0, 1})}};
    // "envMap" names a shared constant, so its view is taken from the context. "diffuse" names
    // none and is taken from srvs[0] of the effect binding.
    w.shaderResourceViews = {{0, "diffuse", {}, -1, 2, 1}, {0, "envMap", "EnvMap", -1, 2, 1}};
    w.unorderedAccessViews = {{0, "output", {}, -1, 3, 1}};
    // Every list is the identity, so a position in a list and the object it stands for have the
    // same number throughout the tests.
    w.resourceLists.samplers = {0};
    w.resourceLists.shaderResourceViews = {0, 1};
    w.resourceLists.unorderedAccessViews = {0};
    w.resourceLists.uniformBuffers = {0, 1, 2};
    w.resourceLists.renderStates = {0};
    w.resourceLists.shaders = {0, 1, 2, 3, 4};
    w.samplers = {EffectSampler{}};
    // One record of 32 bytes, the size that Effect::convertRenderState() takes.
    w.renderStates = {std::string(32, '\x11')};
    // A stage has as many slots as its highest used slot plus one. The pixel shader's only SRV
    // sits in slot 1 and so takes two slots; with the one of the vertex shader, "Color" has 1 + 2
    // = 3. The hull and domain shaders bind nothing and add none.
    w.shaders = {
        blob({{KIND_UNIFORM_BUFFER, 1, 0}, {KIND_UNIFORM_BUFFER, 2, 1}, {KIND_SRV, 0, 0}, {KIND_SAMPLER, 0, 0}}),
        blob({{KIND_SRV, 1, 1}, {KIND_UAV, 0, 0}, {KIND_SAMPLER, 0, 0}}), blob({}), blob({}),
        blob({{KIND_SRV, 0, 0}, {KIND_UAV, 0, 0}, {KIND_UNIFORM_BUFFER, 1, 0}, {KIND_SAMPLER, 0, 1}})};
    // The numbers are positions in w.shaders and w.renderStates. A stage that is not assigned
    // keeps the default of EffectPass, and the tessellation pass relies on this for its render
    // state too.
    EffectPass color{"p0"};
    color.vertexShader = 0;
    color.pixelShader = 1;
    color.renderState = 0;
    EffectPass tess{"p0"};
    tess.vertexShader = 0;
    tess.hullShader = 2;
    tess.domainShader = 3;
    tess.pixelShader = 1;
    EffectPass compute{"p0"};
    compute.computeShader = 4;
    w.techniques = {{"Color", -1, {color}}, {"Tess", -1, {tess}}, {"Compute", -1, {compute}}};
    return w;
}

// An effect loaded with a host and the fake device, a binding of it and a context.
struct Evaluation {
    // The image is copied into a member, so the bytes that init() reads live as long as the
    // effect. The binding can only be created once the effect is loaded. A constructor cannot use
    // ASSERT_EQ, which returns a value-less return from a function, hence EXPECT_EQ. The hash is
    // generated last, because a graphics evaluation refuses parameters changed since the last
    // generateHashInternal().
    explicit Evaluation(const EffectImageWriter& w = evaluationEffect()) : bytes(w.bytes()) {
        EXPECT_EQ(effect.init(&host, bytes.data(), bytes.size()), 0);
        binding = effect.createEffectBinding();
        params.setPrimitiveType(ari::PrimitiveType::TRIANGLE_LIST);
        params.generateHashInternal();
    }

    const Technique* technique(const char* name) {
        return effect.getTechniqueByHandle(effect.getTechniqueByName(name));
    }
    // Each technique of the image has exactly one pass, so the technique's name is enough to find
    // it.
    const Pass* pass(const char* name) { return &technique(name)->passes[0]; }

    // Stops at the cached holder: the context is not involved, nothing is uploaded and no slot is
    // filled.
    const GraphicsPipelineStateHolder* graphicsHolder(const char* name) {
        return effect.evaluateGraphicsPipelineState(technique(name), pass(name), binding.get(), params, frameBuffer);
    }
    // Goes the whole way, from the holder to a binding made by the context with its slots filled.
    // The result is null when no pipeline state could be had.
    ari::GraphicsPipelineStateBinding* graphics(const char* name = "Color") {
        return effect.evaluateGraphics(technique(name), pass(name), binding.get(), context, params, frameBuffer);
    }
    ari::ComputePipelineStateBinding* compute() {
        return effect.evaluateCompute(technique("Compute"), pass("Compute"), binding.get(), context);
    }
    // Writes into buffer 0, "$Selection", at offset 0, where "sel" lies. The image lists 0 and 1
    // as candidates, and the tests use no other value.
    void select(uint32_t value) { binding->shaderParamBuffers[0].copyIntoBuffer(0, &value, sizeof(value)); }

    // The order of the members matters: the host takes the render context, the effect its address,
    // and the command context takes the host. Destruction runs backwards, so the binding goes
    // before the effect and the effect before the render context.
    FakeRenderContext renderContext;
    CountingHost host{renderContext};
    std::string bytes;
    Effect effect{&renderContext, "evaluated"};
    std::unique_ptr<EffectBinding> binding;
    RecordingContext context{host};
    EvaluateGraphicsParams params;
    ari::FrameBuffer frameBuffer;
};

// The pointer shows which holder came back, graphicsStateCount() how many keys exist, and
// pipelineStatesCreated that a hit asks the device for nothing.
TEST(PipelineEvaluation, EqualKeysShareOneHolderAndASelectionValueMakesAnother) {
    Evaluation e;
    const GraphicsPipelineStateHolder* first = e.graphicsHolder("Color");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(e.graphicsHolder("Color"), first);
    EXPECT_EQ(e.effect.graphicsStateCount(), 1u);
    EXPECT_EQ(e.renderContext.pipelineStatesCreated, 1);
    // The state is labelled with this fixed text, not with the effect's name, "evaluated".
    EXPECT_STREQ(e.renderContext.pipelineLabel.load(), "Xjfx");

    e.select(1);
    const GraphicsPipelineStateHolder* second = e.graphicsHolder("Color");
    EXPECT_NE(second, first);
    EXPECT_EQ(e.effect.graphicsStateCount(), 2u);
    // Going back to the earlier value finds the first holder again, so the second key was added
    // beside it and replaced nothing.
    e.select(0);
    EXPECT_EQ(e.graphicsHolder("Color"), first);

    // Another primitive type is another key; so is another technique.
    e.params.setPrimitiveType(ari::PrimitiveType::LINE_LIST);
    // Without this call the changed parameters still have a dirty hash, and the evaluation would
    // stop on an assertion.
    e.params.generateHashInternal();
    EXPECT_NE(e.graphicsHolder("Color"), first);
    EXPECT_EQ(e.effect.graphicsStateCount(), 3u);
}

// Compares two passes that differ in two ways: "Color" has a render state and no hull shader,
// "Tess" has a hull shader and no render state.
TEST(PipelineEvaluation, HullShadersDrawPatchListsAndNoRenderStateIsTheDefaultState) {
    Evaluation e;
    const ari::GraphicsPipelineState* color = e.graphicsHolder("Color")->getPipelineState();
    EXPECT_EQ(color->getPrimitiveType(), ari::PrimitiveType::TRIANGLE_LIST);
    ari::RenderState converted;
    // Converts a record of 32 zero bytes to have something to compare with; it must turn out
    // different from a default-constructed state.
    Effect::convertRenderState(std::array<uint8_t, 32>{}, converted);
    EXPECT_EQ(color->getRenderState(), e.effect.getRenderStates()[0]);

    const ari::GraphicsPipelineState* tess = e.graphicsHolder("Tess")->getPipelineState();
    // The parameters still say triangle list. With a hull shader the type becomes 8 plus the
    // vertices of one primitive: 8 + 3 = 11 here, and 9 for points and 10 for lines in the loop
    // below.
    EXPECT_EQ(static_cast<uint32_t>(tess->getPrimitiveType()), 11u);
    // The default state, not the all-zero one a converted record starts from.
    EXPECT_EQ(tess->getRenderState(), ari::RenderState());
    EXPECT_NE(tess->getRenderState(), converted);
    // 15 is 0b1111, all four channels of the target enabled.
    EXPECT_EQ(tess->getRenderState().getColorWriteMask(3), 15u);

    const std::pair<ari::PrimitiveType, uint32_t> cases[] = {{ari::PrimitiveType::POINT_LIST, 9},
                                                             {ari::PrimitiveType::LINE_LIST, 10}};
    for (const auto& [type, expected] : cases) {
        e.params.setPrimitiveType(type);
        // Needed in every round, since setPrimitiveType() makes the hash dirty again.
        e.params.generateHashInternal();
        EXPECT_EQ(static_cast<uint32_t>(e.graphicsHolder("Tess")->getPipelineState()->getPrimitiveType()), expected);
    }
}

TEST(PipelineEvaluation, StagesGetTheirSamplersAtRunningOffsets) {
    // Samplers 0 and 1; the vertex shader binds them in slots 2 and 3 (lowest 2, slot count 4), the
    // pixel shader sampler 0 in slot 0. Each sampler lies at its own slot of its stage's range, and
    // the vertex slots 0 and 1, which a draw requires bound, repeat the sampler of the lowest slot.
    EffectImageWriter w = evaluationEffect();
    w.samplers = {EffectSampler{}, EffectSampler{}};
    // The vertex shader below names resource index 1, so the list needs its second entry.
    w.resourceLists.samplers = {0, 1};
    w.shaders[0] = blob({{KIND_SAMPLER, 0, 2}, {KIND_SAMPLER, 1, 3}});
    w.shaders[1] = blob({{KIND_SAMPLER, 0, 0}});
    Evaluation e(w);
    const GraphicsPipelineStateHolder* holder = e.graphicsHolder("Color");
    ari::SamplerState* s0 = e.effect.getSamplerStates()[0].get();
    ari::SamplerState* s1 = e.effect.getSamplerStates()[1].get();
    // Entries 0 to 3 are the vertex range: slots 0 and 1 repeat s0, slot 2 is s0 itself and slot 3
    // is s1. Entry 4 is the pixel shader's slot 0 at offset 4.
    EXPECT_THAT(holder->getSamplers(), ElementsAre(s0, s0, s0, s1, s0));
    const ari::GraphicsPipelineState& state = *holder->getPipelineState();
    const auto& vertex = state.getStageInfo(ari::PipelineStage::Vertex);
    const auto& pixel = state.getStageInfo(ari::PipelineStage::Pixel);
    EXPECT_EQ(vertex.getSamplerOffset(), 0u);
    EXPECT_EQ(vertex.getNumSamplerSlots(), 4u);
    EXPECT_EQ(vertex.getLowestSamplerSlot(), 2u);
    EXPECT_EQ(pixel.getSamplerOffset(), 4u);
    EXPECT_EQ(pixel.getNumSamplerSlots(), 1u);
    // Four vertex slots plus one pixel slot, the repeated ones included.
    EXPECT_EQ(state.getNumSamplers(), 5u);
    EXPECT_EQ(vertex.getShader(), e.effect.getShaders()[0].getDeviceShader());
}

TEST(PipelineEvaluation, ComputeKeysIgnoreTheDrawParametersAndAreNotGraphicsKeys) {
    Evaluation e;
    // The parameters are not even an argument here, so the change of primitive type below cannot
    // reach the key.
    const ComputePipelineStateHolder* first =
        e.effect.evaluateComputePipelineState(e.technique("Compute"), e.pass("Compute"), e.binding.get());
    ASSERT_NE(first, nullptr);
    e.params.setPrimitiveType(ari::PrimitiveType::POINT_LIST);
    e.params.generateHashInternal();
    EXPECT_EQ(e.effect.evaluateComputePipelineState(e.technique("Compute"), e.pass("Compute"), e.binding.get()), first);
    EXPECT_EQ(e.effect.computeStateCount(), 1u);
    // Graphics and compute states are counted and kept apart; a compute evaluation leaves the
    // graphics cache empty.
    EXPECT_EQ(e.effect.graphicsStateCount(), 0u);
    EXPECT_EQ(first->getComputeShader(), &e.effect.getShaders()[4]);
    // The shader has one sampler, but in slot 1, so there are two slots. "Material" in slot 0
    // makes one buffer slot.
    EXPECT_EQ(first->getPipelineState()->getNumSamplers(), 2u);
    EXPECT_EQ(first->getPipelineState()->getNumUBuffers(), 1u);

    // A refused compute state gives no holder.
    Evaluation refused;
    // For a graphics state the same refusal, with the fixture otherwise unchanged, is fatal, as
    // the death test below shows. A compute evaluation returns null and caches nothing.
    refused.renderContext.failPipelinesWith = static_cast<ari::OpStatus>(-5);
    EXPECT_EQ(refused.effect.evaluateComputePipelineState(refused.technique("Compute"), refused.pass("Compute"),
                                                          refused.binding.get()),
              nullptr);
    EXPECT_EQ(refused.effect.computeStateCount(), 0u);
}

TEST(PipelineEvaluation, ACacheHitTakesTheNewestEquivalentVertexDeclaration) {
    Evaluation e;
    // One position of three floats (type 2, usage 0).
    const ari::VertexElementList elements = {{0, 0, 2, 0, 0, 0}, ari::VERTEXELEMENT_TERMINATOR};
    ari::VertexDeclaration first(ari::VertexElementList(elements), {}, "first");
    ari::VertexDeclaration second(ari::VertexElementList(elements), {}, "second");
    // The premise of the test: two objects at different addresses with equal hashes. Were the
    // hashes different, the second evaluation would make a second holder.
    ASSERT_EQ(first.getHash(), second.getHash());
    e.params.setVertexDeclaration(&first);
    e.params.generateHashInternal();
    const GraphicsPipelineStateHolder* holder = e.graphicsHolder("Color");
    EXPECT_EQ(holder->getPipelineState()->getVertexDeclaration(), &first);
    e.params.setVertexDeclaration(&second);
    e.params.generateHashInternal();
    EXPECT_EQ(e.graphicsHolder("Color"), holder);
    // The hit changed the state inside the cached holder. Parameters and state only point at a
    // declaration, so a state that kept the older pointer would depend on the older object still
    // being alive.
    EXPECT_EQ(holder->getPipelineState()->getVertexDeclaration(), &second);
}

// Sets every input of the "Color" pass, evaluates it and compares each table of the result slot by
// slot.
TEST(PipelineEvaluation, BindingsGetEverySlotOfThePass) {
    Evaluation e;
    ari::Buffer buffer(64, ari::BindType::SHADER_RESOURCE | ari::BindType::UNORDERED_ACCESS, ari::Pool::GPU_READ_WRITE,
                       ari::UsageFlags::NONE, ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16, 0, "views");
    // The pass writes another buffer than the one it reads: a view read where it is written
    // skips the draw.
    ari::Buffer written(64, ari::BindType::SHADER_RESOURCE | ari::BindType::UNORDERED_ACCESS, ari::Pool::GPU_READ_WRITE,
                        ari::UsageFlags::NONE, ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16, 0,
                        "written");
    ari::ShaderResourceView diffuse(&buffer, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "diffuse");
    ari::ShaderResourceView envMap(&buffer, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "envMap");
    ari::UnorderedAccessView output(&written, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "output");
    e.binding->srvs[0] = &diffuse;
    e.binding->uavs[0] = &output;
    // "envMap" is not set through the binding: its view is written into the context's shared
    // constants, at the position of its handler id.
    ASSERT_TRUE(e.context.getSharedConstantContext().writeView(
        e.context.getSharedConstantContext().getStorage().constants()[ENV_MAP], &envMap));
    const float time = 2.5f;
    ASSERT_TRUE(e.context.getSharedConstantContext().writeValue(
        e.context.getSharedConstantContext().getStorage().constants()[TIME], &time, sizeof(time)));

    ari::GraphicsPipelineStateBinding* out = e.graphics();
    ASSERT_NE(out, nullptr);
    const GraphicsPipelineStateHolder* holder = e.graphicsHolder("Color");
    EXPECT_EQ(out->getPipelineState(), holder->getPipelineState());
    // Vertex: diffuse in SRV 0; pixel (after the vertex stage's one SRV slot): envMap in 1 + 1.
    EXPECT_EQ(out->getSRVs()[0], &diffuse);
    // This is the pixel shader's slot 0, which it does not bind. Unlike sampler slots, an SRV slot
    // below the lowest used one is not filled with a repeated view.
    EXPECT_EQ(out->getSRVs()[1], nullptr);
    EXPECT_EQ(out->getSRVs()[2], &envMap);
    // The vertex shader has no UAV slots, so the pixel shader's range starts at 0.
    EXPECT_EQ(out->getUAVs()[0], &output);
    ari::SamplerState* sampler = e.effect.getSamplerStates()[0].get();
    EXPECT_THAT(std::vector<ari::SamplerState*>(out->getSamplers().begin(), out->getSamplers().end()),
                ElementsAre(sampler, sampler));
    // Material in slot 0 with the "Time" value fed in; the shared block from the context in 1.
    const ari::UniformBufferDataPair& material = out->getUBufferDataPairs()[0];
    EXPECT_EQ(material.getData(), e.binding->shaderParamBuffers[1].getData());
    float fed = 0;
    // Byte 16 is the offset of "time" in "Material". The value was written only to the shared
    // constant, so finding it here shows that the evaluation copied it into the buffer.
    std::memcpy(&fed, static_cast<const uint8_t*>(material.getData()) + 16, sizeof(fed));
    EXPECT_EQ(fed, time);
    const std::shared_ptr<UniformBufferBinding> shared =
        e.context.getSharedConstantContext().getSharedUniformBufferBinding(
            e.effect.getUniformBufferDescs()[2].sharedDeclaration);
    // The effect binding refers to the context's own binding object for a shared buffer instead of
    // having one to itself.
    EXPECT_EQ(e.binding->uniformBufferBindingPtrs[2], shared.get());
    EXPECT_EQ(out->getUBufferDataPairs()[1].getUniformBuffer(), xjfx_test::reachedBuffer(*shared));
    // "Material" and "Shared", once each. "$Selection" is not sent, as no shader of the pass binds
    // it.
    EXPECT_EQ(e.context.uploads, 2);
    // Both constants were refreshed on demand.
    EXPECT_THAT(e.host.refreshed, testing::UnorderedElementsAre(TIME, ENV_MAP));

    // A second evaluation makes a second binding over the same holder.
    ari::GraphicsPipelineStateBinding* again = e.graphics();
    // The context hands out a new object each time; what the two evaluations have in common is the
    // pipeline state.
    EXPECT_NE(again, out);
    EXPECT_EQ(again->getPipelineState(), out->getPipelineState());
    EXPECT_EQ(e.effect.graphicsStateCount(), 1u);
}

// A compute pass has a single stage, so a slot number is the index into the table. "envMap" is
// left out because the compute shader does not bind it.
TEST(PipelineEvaluation, ComputeBindingsGetEverySlot) {
    Evaluation e;
    ari::Buffer buffer(64, ari::BindType::SHADER_RESOURCE | ari::BindType::UNORDERED_ACCESS, ari::Pool::GPU_READ_WRITE,
                       ari::UsageFlags::NONE, ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16, 0, "views");
    ari::Buffer written(64, ari::BindType::SHADER_RESOURCE | ari::BindType::UNORDERED_ACCESS, ari::Pool::GPU_READ_WRITE,
                        ari::UsageFlags::NONE, ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16, 0,
                        "written");
    ari::ShaderResourceView diffuse(&buffer, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "diffuse");
    ari::UnorderedAccessView output(&written, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "output");
    e.binding->srvs[0] = &diffuse;
    e.binding->uavs[0] = &output;
    ari::ComputePipelineStateBinding* out = e.compute();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getSRVs()[0], &diffuse);
    EXPECT_EQ(out->getUAVs()[0], &output);
    // The sampler of slot 1 lies at slot 1; slot 0, which a dispatch requires bound, repeats it.
    EXPECT_EQ(out->getSamplers()[1], e.effect.getSamplerStates()[0].get());
    EXPECT_EQ(out->getSamplers()[0], e.effect.getSamplerStates()[0].get());
    // Only the address is compared, so "Time" needs no value in this test.
    EXPECT_EQ(out->getUBufferDataPairs()[0].getData(), e.binding->shaderParamBuffers[1].getData());
}

// A missing pass is answered with null, not with an assertion. The rest follows a device through
// loss and recovery.
TEST(PipelineEvaluation, NullPassesAndLostDevicesGiveNoBinding) {
    Evaluation e;
    EXPECT_EQ(
        e.effect.evaluateGraphics(e.technique("Color"), nullptr, e.binding.get(), e.context, e.params, e.frameBuffer),
        nullptr);
    EXPECT_EQ(e.effect.evaluateCompute(e.technique("Compute"), nullptr, e.binding.get(), e.context), nullptr);

    // A lost device: the refused state is released, nothing is cached, the next try makes it.
    ari::Buffer buffer(64, ari::BindType::UNORDERED_ACCESS, ari::Pool::GPU_READ_WRITE, ari::UsageFlags::NONE,
                       ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16, 0, "views");
    ari::UnorderedAccessView output(&buffer, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "output");
    // Only the UAV is set. Both SRVs stay null, and the last evaluation of this test still gives a
    // binding.
    e.binding->uavs[0] = &output;
    // Both settings are needed: a refusal alone, with a device that still makes objects, would be
    // fatal.
    e.renderContext.deviceUsable = false;
    e.renderContext.failPipelinesWith = static_cast<ari::OpStatus>(-5);
    EXPECT_EQ(e.graphics(), nullptr);
    EXPECT_EQ(e.effect.graphicsStateCount(), 0u);
    // The refused state object exists all the same and has to go back to the render context.
    EXPECT_EQ(e.renderContext.deleted, 1);
    e.renderContext.deviceUsable = true;
    e.renderContext.failPipelinesWith = ari::OpStatus::OK;
    EXPECT_NE(e.graphics(), nullptr);
    EXPECT_EQ(e.effect.graphicsStateCount(), 1u);
}

// Runs the lookup, the creation and the insertion of one key from two threads. Effect, parameters
// and frame buffer are shared and only passed in; no test code changes them meanwhile.
TEST(PipelineEvaluation, TwoThreadsOnOneKeyEndWithOneHolder) {
    Evaluation e;
    // Each thread has its own binding; both hold the same selection.
    std::unique_ptr<EffectBinding> other = e.effect.createEffectBinding();
    // Each thread writes its own element, so the array needs no lock.
    const GraphicsPipelineStateHolder* holders[2] = {};
    std::thread second([&] {
        holders[1] = e.effect.evaluateGraphicsPipelineState(e.technique("Color"), e.pass("Color"), other.get(),
                                                            e.params, e.frameBuffer);
    });
    holders[0] = e.graphicsHolder("Color");
    // The join comes before all checks, because holders[1] and the counters may still change until
    // then.
    second.join();
    EXPECT_EQ(holders[0], holders[1]);
    EXPECT_EQ(e.effect.graphicsStateCount(), 1u);
    // Either both made a state and the loser's went back, or the second found the first's.
    EXPECT_EQ(e.renderContext.pipelineStatesCreated - e.renderContext.deleted, 1);
}

TEST(PipelineEvaluationDeathTest, RefusalsWithALiveDeviceAndUnboundViewsAreFatal) {
    {
        // Each block has its own fixture, so the settings of one case do not reach the next.
        Evaluation e;
        e.renderContext.failPipelinesWith = static_cast<ari::OpStatus>(-5);
        // The statement runs in a child process, so the failure leaves this process untouched. The
        // log is sent to standard error inside the statement because that is the stream the
        // pattern is matched against.
        EXPECT_DEATH(
            {
                logToStandardError();
                e.graphics();
            },
            literalPattern("ASSERTION FAILED: ari::success(outStatus) || answer != DeviceAnswer::MAKES_OBJECTS"));
    }
    {
        // Off the null device a bound view must have its device object.
        Evaluation e;
        e.renderContext.nullDevice = false;
        ari::Buffer buffer(64, ari::BindType::SHADER_RESOURCE, ari::Pool::GPU_READ_WRITE, ari::UsageFlags::NONE,
                           ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16, 0, "views");
        ari::ShaderResourceView diffuse(&buffer, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "diffuse");
        // The view was made by hand and has no device object. With nullDevice switched off, that
        // is enough to stop the evaluation.
        e.binding->srvs[0] = &diffuse;
        EXPECT_DEATH(
            {
                logToStandardError();
                e.graphics();
            },
            literalPattern("ASSERTION FAILED: !srv || !srv->hasNullPrivateData()"));
    }
    {
        Evaluation e;
        // generateHashInternal() is left out on purpose here, so the evaluation meets a dirty
        // hash.
        e.params.setPrimitiveType(ari::PrimitiveType::LINE_LIST);
        EXPECT_DEATH(
            {
                logToStandardError();
                e.graphicsHolder("Color");
            },
            literalPattern("ASSERTION FAILED: !hashDirty_"));
        // Compute keys do not use the draw parameters, so the hash that is still dirty plays no
        // part; the null binding is what fails.
        EXPECT_DEATH(
            {
                logToStandardError();
                e.effect.evaluateComputePipelineState(e.technique("Compute"), e.pass("Compute"), nullptr);
            },
            literalPattern("ASSERTION FAILED: table"));
    }
}

} // namespace

} // namespace pipeline_evaluation_test
