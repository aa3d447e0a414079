/*
 * Checks how a pipeline state holder turns the bindings of its shaders into flat slot lists, and
 * how an effect keeps such holders by key. HolderFixture makes shaders, pipeline states and the
 * lists that lead from resource indices to views, and passes them to a graphics or compute holder.
 * The slots of a stage are shifted by the slot counts of the stages before it, and views supplied
 * by shared constants go to lists of their own. The fixture owns the shaders and the render
 * context that takes the states back, so it has to outlive the holders and effects. The cache
 * tests insert finished holders into an Effect, from one thread and from several.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "effect_fixtures.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/fatal_text.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/pipeline_state_holder.hpp"
#include "xjfx/status.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace pipeline_state_holder_test {

namespace {

using meshfold::testing::literalPattern;
using meshfold::testing::logToStandardError;
using meshfold::testing::ShaderBlobBinding;
using meshfold::testing::ShaderBlobWriter;
using testing::ElementsAre;
using testing::Pair;
using testing::UnorderedElementsAre;
using xjfx_test::FakeRenderContext;
using xjfx_test::KIND_SAMPLER;
using xjfx_test::KIND_SRV;
using xjfx_test::KIND_UAV;
using xjfx_test::KIND_UNIFORM_BUFFER;
using xjfx_test::pairs;
using namespace Xjfx;

// Turns the bindings into tuples of handler id, slot and noUpdate, which the matchers can compare
// as a whole.
std::vector<std::tuple<uint32_t, uint32_t, bool>> triples(const std::vector<SemanticViewBinding>& bindings) {
    std::vector<std::tuple<uint32_t, uint32_t, bool>> result;
    for (const SemanticViewBinding& binding : bindings)
        result.emplace_back(binding.handlerId, binding.slot, binding.noUpdate);
    return result;
}

// Hand-made shaders, pipeline states and effect resource lists for holders.
struct HolderFixture {
    // Declared first and so destroyed last, since the shaders are initialized with its address and
    // the states' deleters use it.
    FakeRenderContext renderContext;
    // Held by pointer, so the addresses that shader() returns stay valid when the vector grows.
    std::vector<std::unique_ptr<Shader>> shaders;
    // Resource index i is view i + 10 in both lists; view 12 (SRV resource 2) and view 11 (UAV
    // resource 1) are supplied by shared constants.
    std::vector<int32_t> srvsInfo{10, 11, 12, 13, 14, 15};
    std::vector<int32_t> uavsInfo{10, 11, 12};
    // The key is the view index, not the resource index. The tests expect handler id 7 with
    // noUpdate set from the first map, and handler id 9 without it from the second.
    ViewSemanticMap srvSemantics{{12u, ViewSemantic{7, 12, 1}}};
    ViewSemanticMap uavSemantics{{11u, ViewSemantic{9, 11, 0}}};
    ari::Shader deviceShader{"vs"};

    // Each binding is kind, resource index, slot. The shader stays with the fixture, and the plain
    // pointer returned is good until the fixture goes.
    const Shader* shader(std::vector<ShaderBlobBinding> bindings) {
        ShaderBlobWriter blob;
        blob.bindings = std::move(bindings);
        const std::string bytes = blob.bytes();
        shaders.push_back(std::make_unique<Shader>());
        EXPECT_EQ(shaders.back()->init(&renderContext, bytes.data(), bytes.size(), "shader"), status::OK);
        return shaders.back().get();
    }

    GraphicsPipelineStatePtr graphicsState(uint32_t samplers = 0) {
        ari::GraphicsPipelineState::StageInfos stages{};
        // Only the sampler count has to be right, because the holder's constructor compares it
        // with its sampler list. The other counts stay 0 whatever the shaders bind: the holder
        // takes its own slot counts from the shaders.
        stages[0] = ari::GraphicsPipelineState::StageInfo(&deviceShader, 0, 0, 0, samplers, 0, 0, 0, 0, 0, 0, 0, 0);
        ari::GraphicsPipelineState::RenderTargetFormats formats{};
        return GraphicsPipelineStatePtr(
            new ari::GraphicsPipelineState(stages, nullptr, ari::PrimitiveType::TRIANGLE_LIST, ari::RenderState(), 0,
                                           formats, ari::ResourceFormat::UNKNOWN, ari::MultisampleType::NONE, 0, false,
                                           "pipeline"),
            ResourceDeleter{&renderContext});
    }

    // The deleter gives the state back to the fake render context, whose "deleted" counter the
    // tests watch.
    ComputePipelineStatePtr computeState() {
        return ComputePipelineStatePtr(new ari::ComputePipelineState(&deviceShader, 0, 0, 0, 0, "compute"),
                                       ResourceDeleter{&renderContext});
    }

    std::unique_ptr<GraphicsPipelineStateHolder> graphics(const GraphicsPipelineStateHolder::StageShaders& stages,
                                                          std::vector<ari::SamplerState*> samplers = {}) {
        // Read before the vector is moved from. The order in which the arguments below are
        // evaluated is not fixed, so calling size() there could find the vector already empty.
        const auto count = static_cast<uint32_t>(samplers.size());
        return std::make_unique<GraphicsPipelineStateHolder>(graphicsState(count), srvSemantics, uavSemantics, srvsInfo,
                                                             uavsInfo, std::move(samplers), stages);
    }

    std::unique_ptr<ComputePipelineStateHolder> compute(const Shader* shader) {
        return std::make_unique<ComputePipelineStateHolder>(computeState(), srvSemantics, uavSemantics, srvsInfo,
                                                            uavsInfo, std::vector<ari::SamplerState*>{}, shader);
    }
};

TEST(PipelineStateHolder, StagesFollowTheSlotCountsOfTheStagesBefore) {
    HolderFixture f;
    // The vertex shader uses SRV slots 0 and 3 (4 slots), UAV slot 1 (2 slots), buffer slot 2.
    const Shader* vs = f.shader({{KIND_SRV, 4, 0}, {KIND_SRV, 3, 3}, {KIND_UAV, 0, 1}, {KIND_UNIFORM_BUFFER, 5, 2}});
    const Shader* ps = f.shader({{KIND_SRV, 0, 1}, {KIND_UAV, 2, 0}, {KIND_UNIFORM_BUFFER, 1, 0}});
    // Not a real sampler, only an address that differs from null. It may be compared but not
    // dereferenced.
    ari::SamplerState* sampler = reinterpret_cast<ari::SamplerState*>(&f);
    const auto holder = f.graphics({vs, nullptr, nullptr, nullptr, ps}, {sampler, nullptr});

    // Pixel slots start at 4 SRVs, 2 UAVs and 3 buffers; lists sorted by resource index. The vertex
    // shader's buffer slots 0 and 1, which a draw requires bound, repeat its buffer 5; its UAV
    // slot 0 lies below its lowest and stays out.
    EXPECT_THAT(pairs(holder->getSRVBindings()), ElementsAre(Pair(0, 5u), Pair(3, 3u), Pair(4, 0u)));
    EXPECT_THAT(pairs(holder->getUAVBindings()), ElementsAre(Pair(0, 1u), Pair(2, 2u)));
    EXPECT_THAT(pairs(holder->getUBBindings()),
                testing::UnorderedElementsAre(Pair(1, 3u), Pair(5, 2u), Pair(5, 0u), Pair(5, 1u)));
    // Highest used slot plus one, summed over the stages: 4 + 2 SRVs, 2 + 1 UAVs and 3 + 1
    // buffers.
    EXPECT_EQ(holder->getSRVSlotCount(), 6u);
    EXPECT_EQ(holder->getUAVSlotCount(), 3u);
    EXPECT_EQ(holder->getUBSlotCount(), 4u);
    // One bit per resource index, so the repeated entries of buffer 5 add nothing.
    EXPECT_EQ(holder->getUBResMask(), (1u << 5) | (1u << 1));
    EXPECT_THAT(holder->getSamplers(), ElementsAre(sampler, nullptr));
    EXPECT_EQ(holder->getShaderByStage(ari::PipelineStage::Vertex), vs);
    EXPECT_EQ(holder->getShaderByStage(ari::PipelineStage::Hull), nullptr);
    EXPECT_EQ(holder->getShaderByStage(ari::PipelineStage::Pixel), ps);
    EXPECT_NE(holder->getPipelineState(), nullptr);
}

// Resource index 2 leads to view 12 and UAV index 1 to view 11, the two that the fixture's
// semantic maps contain. They must be missing from the plain lists.
TEST(PipelineStateHolder, ViewsOfSharedConstantsGoOnlyToTheSemanticLists) {
    HolderFixture f;
    const Shader* vs = f.shader({{KIND_SRV, 2, 1}, {KIND_SRV, 1, 0}, {KIND_UAV, 1, 0}});
    const Shader* ps = f.shader({{KIND_SRV, 2, 0}, {KIND_UAV, 0, 1}});
    const auto holder = f.graphics({vs, nullptr, nullptr, nullptr, ps});

    EXPECT_THAT(pairs(holder->getSRVBindings()), ElementsAre(Pair(1, 0u)));
    // The shift applies here as well: the vertex shader has two SRV slots, so the pixel shader's
    // slot 0 becomes 2.
    EXPECT_THAT(triples(holder->getSemanticSRVBindings()),
                ElementsAre(std::tuple{7u, 1u, true}, std::tuple{7u, 2u, true}));
    EXPECT_THAT(pairs(holder->getUAVBindings()), ElementsAre(Pair(0, 2u)));
    EXPECT_THAT(triples(holder->getSemanticUAVBindings()), ElementsAre(std::tuple{9u, 0u, false}));
}

TEST(PipelineStateHolder, AResourceBoundByTwoStagesKeepsBothEntriesSideBySide) {
    HolderFixture f;
    const Shader* vs = f.shader({{KIND_SRV, 3, 0}, {KIND_SRV, 5, 1}});
    const Shader* gs = f.shader({{KIND_SRV, 0, 0}});
    const Shader* ps = f.shader({{KIND_SRV, 3, 0}});
    const auto holder = f.graphics({vs, nullptr, nullptr, gs, ps});

    // The ranges start at 0 for the vertex, 2 for the geometry and 3 for the pixel shader, which
    // puts resource 3 in slots 0 and 3. The check leaves the order of those two open; the one
    // below only demands that equal indices are neighbours.
    EXPECT_THAT(pairs(holder->getSRVBindings()),
                testing::UnorderedElementsAre(Pair(0, 2u), Pair(3, 0u), Pair(3, 3u), Pair(5, 1u)));
    std::vector<int32_t> order;
    for (const ShaderBinding& binding : holder->getSRVBindings())
        order.push_back(binding.resIdx);
    EXPECT_THAT(order, ElementsAre(0, 3, 3, 5));
}

TEST(PipelineStateHolder, ComputeHoldersKeepTheShadersOrderAndSlots) {
    HolderFixture f;
    const Shader* cs = f.shader({{KIND_SRV, 5, 2},
                                 {KIND_SRV, 0, 7},
                                 {KIND_SRV, 2, 0},
                                 {KIND_UAV, 2, 1},
                                 {KIND_UAV, 0, 3},
                                 {KIND_UNIFORM_BUFFER, 33, 1},
                                 {KIND_UNIFORM_BUFFER, 1, 0},
                                 {KIND_SAMPLER, 0, 0}});
    const auto holder = f.compute(cs);

    EXPECT_EQ(holder->getComputeShader(), cs);
    // Not sorted by resource index as in a graphics holder: 5 stays in front of 0, as in the
    // shader. Resource 2 is missing because a shared constant supplies its view.
    EXPECT_THAT(pairs(holder->getSRVBindings()), ElementsAre(Pair(5, 2u), Pair(0, 7u)));
    EXPECT_THAT(triples(holder->getSemanticSRVBindings()), ElementsAre(std::tuple{7u, 0u, true}));
    // A dispatch requires every UAV slot below the count: slots 0 and 2 repeat the lowest slot's view.
    EXPECT_THAT(pairs(holder->getUAVBindings()), ElementsAre(Pair(2, 1u), Pair(0, 3u), Pair(2, 0u), Pair(2, 2u)));
    EXPECT_THAT(pairs(holder->getUBBindings()), ElementsAre(Pair(33, 1u), Pair(1, 0u)));
    // Buffer 33 sets the bit of buffer 1 (modulo 32).
    EXPECT_EQ(holder->getUBResMask(), 1u << 1);
}

TEST(PipelineStateHolder, HandsItsPipelineStateBackToTheRenderContext) {
    HolderFixture f;
    const Shader* vs = f.shader({});
    // Taken after the shader is made, so that only the two holders account for the difference.
    const int before = f.renderContext.deleted;
    // The holder is a temporary that reset() destroys at once, so its state is back before the
    // next line.
    f.graphics({vs, nullptr, nullptr, nullptr, nullptr}).reset();
    f.compute(vs).reset();
    EXPECT_EQ(f.renderContext.deleted, before + 2);
}

// Buffer i goes into slot i. No slot below the count is left open, so the holder adds no repeated
// entries.
std::vector<ShaderBlobBinding> uniformBuffers(int32_t count) {
    std::vector<ShaderBlobBinding> bindings;
    for (int32_t i = 0; i < count; ++i)
        bindings.push_back({KIND_UNIFORM_BUFFER, i, static_cast<uint32_t>(i)});
    return bindings;
}

// The most that is accepted: the count must be smaller than the 32 bits of the mask. Buffers 0 to
// 30 set the low 31 bits, 0x7FFFFFFF.
TEST(PipelineStateHolder, AcceptsThirtyOneUniformBuffersInOneShader) {
    HolderFixture f;
    const auto holder = f.compute(f.shader(uniformBuffers(31)));
    EXPECT_EQ(holder->getUBBindings().size(), 31u);
    EXPECT_EQ(holder->getUBResMask(), 0x7FFFFFFFu);
}

// Expects the process to die with exactly this condition. The line break at the end of the pattern
// keeps a short text such as "gps_" from matching a longer condition that begins the same way.
void expectFatal(const std::function<void()>& broken, const std::string& text) {
    EXPECT_DEATH(
        {
            logToStandardError();
            broken();
        },
        literalPattern("ASSERTION FAILED: " + text + "\n"));
}

// The shaders themselves are made without trouble; it is the constructor of the holder that
// rejects them.
TEST(PipelineStateHolderDeathTest, BrokenInputsAreFatal) {
    HolderFixture f;
    const Shader* vs = f.shader({});
    const Shader* many = f.shader(uniformBuffers(32));
    const Shader* negative = f.shader({{KIND_SRV, -1, 0}});
    // The first index past the end: srvsInfo has six entries, 0 to 5, and uavsInfo below has
    // three, 0 to 2.
    const Shader* pastSRVs = f.shader({{KIND_SRV, 6, 0}});
    const Shader* pastUAVs = f.shader({{KIND_UAV, 3, 0}});
    const auto none = [](const Shader* shader) {
        return GraphicsPipelineStateHolder::StageShaders{shader, nullptr, nullptr, nullptr, nullptr};
    };
    expectFatal(
        [&] {
            GraphicsPipelineStateHolder(nullptr, f.srvSemantics, f.uavSemantics, f.srvsInfo, f.uavsInfo, {}, none(vs));
        },
        "gps_");
    expectFatal(
        [&] {
            // The state counts one sampler slot while the sampler list is empty.
            GraphicsPipelineStateHolder(f.graphicsState(1), f.srvSemantics, f.uavSemantics, f.srvsInfo, f.uavsInfo, {},
                                        none(vs));
        },
        "samplers_.size() == gps_->getNumSamplers()");
    expectFatal([&] { f.compute(nullptr); }, "computeShader_");
    expectFatal([&] { f.compute(many); }, "shaderBindings.size() < sizeof(ubResMask_) * 8");
    expectFatal([&] { f.graphics(none(many)); }, "shaderBindings.size() < sizeof(ubResMask_) * 8");
    // -1 is caught as a negative number, with another condition than the two indices below, which
    // are too large for their lists.
    expectFatal([&] { f.compute(negative); }, "0 <= source");
    expectFatal([&] { f.compute(pastSRVs); }, "srvsInfo.size() > ZQ::range_check_cast<size_t>(binding.resIdx)");
    expectFatal([&] { f.compute(pastUAVs); }, "uavsInfo.size() > ZQ::range_check_cast<size_t>(binding.resIdx)");
    const auto holder = f.graphics(none(vs));
    // The holder covers the five graphics stages, so the compute stage has no entry to return.
    expectFatal([&] { holder->getShaderByStage(ari::PipelineStage::Compute); },
                "getPipelineStageIndex( stage ) < GRAPHICS_PIPELINE_SHADER_STAGE_COUNT");
}

// --- The effect's caches -----------------------------------------------------------------------

TEST(PipelineStateCache, KeepsOneHolderPerKeyUntilTheEffectIsEmptied) {
    HolderFixture f;
    const Shader* vs = f.shader({});
    Effect effect(&f.renderContext, "effect");
    EXPECT_EQ(effect.findGraphicsState(1), nullptr);

    auto first = f.graphics({vs, nullptr, nullptr, nullptr, nullptr});
    // The address is noted before the holder is moved into the effect, to show that insertion
    // keeps this very object.
    const GraphicsPipelineStateHolder* kept = first.get();
    EXPECT_EQ(effect.insertGraphicsState(1, std::move(first)), kept);
    EXPECT_EQ(effect.findGraphicsState(1), kept);

    // A second holder under the same key loses and is destroyed at once.
    const int before = f.renderContext.deleted;
    // The caller gets the holder that was there before, so it has to go on with the returned
    // pointer and not with the one it passed in.
    EXPECT_EQ(effect.insertGraphicsState(1, f.graphics({vs, nullptr, nullptr, nullptr, nullptr})), kept);
    EXPECT_EQ(f.renderContext.deleted, before + 1);
    EXPECT_EQ(effect.graphicsStateCount(), 1u);

    // Key 1 is taken by a graphics holder already, but the two kinds are kept apart and do not
    // collide.
    const ComputePipelineStateHolder* compute = effect.insertComputeState(1, f.compute(vs));
    EXPECT_EQ(effect.findComputeState(1), compute);
    const ComputePipelineStateHolder* second = effect.insertComputeState(2, f.compute(vs));
    EXPECT_NE(second, compute);
    EXPECT_EQ(effect.findComputeState(2), second);
    EXPECT_EQ(effect.computeStateCount(), 2u);

    effect.clear();
    EXPECT_EQ(effect.graphicsStateCount(), 0u);
    EXPECT_EQ(effect.computeStateCount(), 0u);
    EXPECT_EQ(effect.findGraphicsState(1), nullptr);
    // The loser from above, the kept graphics holder and the two compute holders: 1 + 1 + 2 = 4.
    EXPECT_EQ(f.renderContext.deleted, before + 4);
}

TEST(PipelineStateCache, TheEffectsDestructionReleasesItsHolders) {
    HolderFixture f;
    const Shader* vs = f.shader({});
    const int before = f.renderContext.deleted;
    {
        // The inner block ends the effect while the fixture, and with it the counter, is still
        // there.
        Effect effect(&f.renderContext, "effect");
        effect.insertGraphicsState(5, f.graphics({vs, nullptr, nullptr, nullptr, nullptr}));
        effect.insertComputeState(5, f.compute(vs));
    }
    EXPECT_EQ(f.renderContext.deleted, before + 2);
}

TEST(PipelineStateCache, ThreadsInsertingOneKeyEndWithTheSameHolder) {
    HolderFixture f;
    const Shader* vs = f.shader({});
    Effect effect(&f.renderContext, "effect");
    constexpr int THREADS = 4;
    std::vector<std::unique_ptr<GraphicsPipelineStateHolder>> made;
    // The holders are made before the threads start, so the threads meet only in the effect and
    // not in the fixture, which has no lock of its own.
    for (int i = 0; i < THREADS; ++i)
        made.push_back(f.graphics({vs, nullptr, nullptr, nullptr, nullptr}));
    // Each thread touches only element i of these vectors, which are not resized while the threads
    // run.
    std::vector<const GraphicsPipelineStateHolder*> kept(THREADS);
    std::vector<const GraphicsPipelineStateHolder*> seen(THREADS);
    const int before = f.renderContext.deleted;
    {
        // A std::jthread joins when it is destroyed, so all threads are done at the end of this
        // block and the results can be read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < THREADS; ++i) {
            threads.emplace_back([&, i] {
                seen[i] = effect.findGraphicsState(9);
                kept[i] = effect.insertGraphicsState(9, std::move(made[i]));
            });
        }
    }
    for (int i = 0; i < THREADS; ++i)
        EXPECT_EQ(kept[i], kept[0]);
    EXPECT_EQ(effect.findGraphicsState(9), kept[0]);
    // One of the four holders stays in the effect; the other 4 - 1 = 3 have been destroyed.
    EXPECT_EQ(f.renderContext.deleted, before + THREADS - 1);
}

} // namespace

} // namespace pipeline_state_holder_test
