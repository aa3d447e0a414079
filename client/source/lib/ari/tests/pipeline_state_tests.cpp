/*
 * Exercises queries, shaders and the graphics and compute pipeline states, mostly through what
 * their constructors accept and keep. Small helpers build stage descriptions and whole states, so
 * that a table row needs to spell out only what it varies. Rejected input is matched by the text
 * of the assertion that fires, which means each bad row must satisfy the checks that run before
 * its own. The later graphics tests derive a state from a frame buffer and then alter the frame
 * buffer to find which differences break compatibility. States refer to shaders by address, so the
 * shaders are created before them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ari/compute_pipeline_state.hpp"
#include "ari/frame_buffer.hpp"
#include "ari/graphics_pipeline_state.hpp"
#include "ari/query.hpp"
#include "ari/shader.hpp"
#include "fatal_test_support.hpp"
#include "target_test_support.hpp"

namespace {

using ari::GraphicsPipelineState;
using ari::MultisampleType;
using ari::PipelineStage;
using ari::PrimitiveType;
using ari::ResourceFormat;
using StageInfo = ari::GraphicsPipelineState::StageInfo;

// The constructor takes the user data first and the type second; the different values 7 and 3
// would expose a swap. Types 0 to 3 are the accepted range for isDirectQuery, with 1 and 3 direct;
// type 4 is fatal, as MisuseIsFatal checks.
TEST(AriQuery, TypesAndUserData) {
    const ari::Query query(7, 3, "Frame Done");
    EXPECT_EQ(query.getResourceType(), ari::ResourceType::QUERY);
    EXPECT_EQ(query.getUserData(), 7u);
    EXPECT_EQ(query.getType(), 3u);
    const bool direct[] = {false, true, false, true};
    for (uint32_t type = 0; type < 4; ++type) {
        EXPECT_EQ(ari::isDirectQuery(type), direct[type]) << type;
    }
}

TEST(AriShader, RecordsStartEmptyAndAreMovedIn) {
    ari::Shader shader("vs");
    EXPECT_EQ(shader.getResourceType(), ari::ResourceType::SHADER);
    EXPECT_TRUE(shader.getFirstRecords().empty());
    EXPECT_TRUE(shader.getSecondRecords().empty());
    std::vector<ari::Shader::Record> first(2);
    // Marking one word of the second record lets the check below prove that both content and order
    // survive the move.
    first[1].words_[4] = 9;
    std::vector<ari::Shader::Record> second(1);
    shader.setRecords(std::move(first), std::move(second));
    // Empty sources show that the vectors were moved into the shader and not copied. Callers must
    // not expect their records to be there after setRecords.
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());
    ASSERT_EQ(shader.getFirstRecords().size(), 2u);
    EXPECT_EQ(shader.getFirstRecords()[1].words_[4], 9u);
    EXPECT_EQ(shader.getSecondRecords().size(), 1u);
}

// The shaders a pipeline-state case refers to.
struct Shaders {
    // A stage description holds the address of its shader, and tests compare those addresses, so
    // this object has to outlive the states built from it.
    ari::Shader vs{"vs"}, hs{"hs"}, ds{"ds"}, gs{"gs"}, ps{"ps"};
};

// A used stage with `n` slots of every kind starting at `offset` in each flat list.
StageInfo stage(const ari::Shader& shader, uint32_t n, uint32_t offset) {
    // After the shader come four groups of three numbers, for SRVs, samplers, uniform buffers and
    // UAVs in that order. The first number of a group is the slot count and the third is the
    // offset into the flat list for that kind.
    return StageInfo(&shader, n, 0, offset, n, 0, offset, n, 0, offset, n, 0, offset);
}

// The array has four slots, and this helper can set only the first two; the rest stay UNKNOWN.
GraphicsPipelineState::RenderTargetFormats formats(ResourceFormat rt0 = ResourceFormat::UNKNOWN,
                                                   ResourceFormat rt1 = ResourceFormat::UNKNOWN) {
    return {rt0, rt1, ResourceFormat::UNKNOWN, ResourceFormat::UNKNOWN};
}

// Slot 0 gets a colour format whatever numRenderTargets says. The count can therefore be varied
// alone, and the tests with 0 and 4 targets show that the constructor does not require it to agree
// with the formats.
std::unique_ptr<GraphicsPipelineState> makeState(const GraphicsPipelineState::StageInfos& infos,
                                                 PrimitiveType primitiveType = PrimitiveType::TRIANGLE_LIST,
                                                 uint32_t numRenderTargets = 1) {
    return std::make_unique<GraphicsPipelineState>(infos, nullptr, primitiveType, ari::RenderState(), numRenderTargets,
                                                   formats(ResourceFormat::A8R8G8B8), ResourceFormat::UNKNOWN,
                                                   MultisampleType::NONE, 0, false, "gps");
}

// The stage array runs vertex, hull, domain, geometry, pixel. Each used stage must start where the
// used stages before it ended: vertex takes slots 0 and 1, geometry slot 2, and pixel slots 3 to
// 5, which gives 2 + 1 + 3 = 6 of each kind.
TEST(AriGraphicsPipelineState, UsedStagesLayOutTheirBindingsBackToBack) {
    Shaders s;
    // Vertex 2 of each kind, geometry 1, pixel 3; hull and domain unused (all zero, not checked).
    const GraphicsPipelineState::StageInfos infos = {stage(s.vs, 2, 0), StageInfo(), StageInfo(), stage(s.gs, 1, 2),
                                                     stage(s.ps, 3, 3)};
    const auto state = makeState(infos);
    EXPECT_EQ(state->getResourceType(), ari::ResourceType::GRAPHICS_PIPELINE_STATE);
    EXPECT_EQ(state->getNumSRVs(), 6u);
    EXPECT_EQ(state->getNumSamplers(), 6u);
    EXPECT_EQ(state->getNumUBuffers(), 6u);
    EXPECT_EQ(state->getNumUAVs(), 6u);
    EXPECT_EQ(state->getStageInfo(PipelineStage::Pixel).getShader(), &s.ps);
    EXPECT_EQ(state->getStageInfo(PipelineStage::Pixel).getSRVOffset(), 3u);
    // An unused stage can still be asked for; its null shader is what marks it as unused.
    EXPECT_EQ(state->getStageInfo(PipelineStage::Hull).getShader(), nullptr);
    EXPECT_EQ(state->getRenderState(), ari::RenderState());
    EXPECT_EQ(state->getPrimitiveType(), PrimitiveType::TRIANGLE_LIST);
}

TEST(AriGraphicsPipelineStateDeathTest, ConstructionChecks) {
    // Primitive type 11 passes the patch check, so the hull and domain rows can fail on stage
    // pairing alone.
    const PrimitiveType patchList3 = static_cast<PrimitiveType>(11);
    const struct {
        const char* name;
        // The stages come from a function because they need the addresses of shaders that are
        // created only when the row runs.
        std::function<GraphicsPipelineState::StageInfos(const Shaders&)> stages;
        PrimitiveType primitiveType;
        uint32_t numRenderTargets;
        const char* failure; // null: accepted
    } cases[] = {
        {"vertex and pixel",
         [](const Shaders& s) {
             return GraphicsPipelineState::StageInfos{stage(s.vs, 1, 0), {}, {}, {}, stage(s.ps, 1, 1)};
         },
         PrimitiveType::TRIANGLE_LIST, 1, nullptr},
        {"pixel SRV offset off the vertex count",
         [](const Shaders& s) {
             // The vertex stage uses 2 slots of each kind, so the pixel stage should start at 2.
             // Only its SRV offset is 1; the other three are right, which leaves the SRV check as
             // the one that can fire.
             return GraphicsPipelineState::StageInfos{
                 stage(s.vs, 2, 0), {}, {}, {}, StageInfo(&s.ps, 1, 0, 1, 0, 0, 2, 0, 0, 2, 0, 0, 2)};
         },
         PrimitiveType::TRIANGLE_LIST, 1, "stageInfo.getSRVOffset() == numSRVs_"},
        {"sampler offset off",
         [](const Shaders& s) {
             // The vertex stage comes first, so its offsets must all be 0. An offset of 1 is
             // refused even though the stage has no slots of that kind.
             return GraphicsPipelineState::StageInfos{
                 StageInfo(&s.vs, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0), {}, {}, {}, {}};
         },
         PrimitiveType::TRIANGLE_LIST, 1, "stageInfo.getSamplerOffset() == numSamplers_"},
        {"uniform buffer offset off",
         [](const Shaders& s) {
             return GraphicsPipelineState::StageInfos{
                 StageInfo(&s.vs, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0), {}, {}, {}, {}};
         },
         PrimitiveType::TRIANGLE_LIST, 1, "stageInfo.getUBufferOffset() == numUBuffers_"},
        {"UAV offset off",
         [](const Shaders& s) {
             return GraphicsPipelineState::StageInfos{
                 StageInfo(&s.vs, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1), {}, {}, {}, {}};
         },
         PrimitiveType::TRIANGLE_LIST, 1, "stageInfo.getUAVOffset() == numUAVs_"},
        {"no vertex shader, offsets consistent",
         [](const Shaders& s) {
             // With no vertex stage in front, pixel offset 0 is correct. The offset checks pass
             // and the missing vertex shader is what fails.
             return GraphicsPipelineState::StageInfos{StageInfo(), {}, {}, {}, stage(s.ps, 1, 0)};
         },
         PrimitiveType::TRIANGLE_LIST, 1, "VS != nullptr"},
        {"hull without domain",
         [](const Shaders& s) {
             // Hull and domain shaders must come as a pair; this row and the next leave out one
             // each and meet the same assertion. Zero slots keep the offsets valid.
             return GraphicsPipelineState::StageInfos{stage(s.vs, 0, 0), stage(s.hs, 0, 0), {}, {}, {}};
         },
         patchList3, 1, "( !tessellationEnabled && !DS ) || ( tessellationEnabled && DS )"},
        {"domain without hull",
         [](const Shaders& s) {
             return GraphicsPipelineState::StageInfos{stage(s.vs, 0, 0), {}, stage(s.ds, 0, 0), {}, {}};
         },
         patchList3, 1, "( !tessellationEnabled && !DS ) || ( tessellationEnabled && DS )"},
        {"tessellation of a triangle list",
         [](const Shaders& s) {
             // The pair is complete here, so the only thing wrong is the primitive type:
             // tessellation needs a patch type.
             return GraphicsPipelineState::StageInfos{stage(s.vs, 0, 0), stage(s.hs, 0, 0), stage(s.ds, 0, 0), {}, {}};
         },
         PrimitiveType::TRIANGLE_LIST, 1, "!tessellationEnabled || isPatchType(primitiveType)"},
        {"tessellation of a 3-point patch list",
         [](const Shaders& s) {
             return GraphicsPipelineState::StageInfos{stage(s.vs, 0, 0), stage(s.hs, 0, 0), stage(s.ds, 0, 0), {}, {}};
         },
         patchList3, 1, nullptr},
        {"no render target",
         [](const Shaders& s) {
             return GraphicsPipelineState::StageInfos{stage(s.vs, 0, 0), {}, {}, {}, {}};
         },
         PrimitiveType::TRIANGLE_LIST, 0, nullptr},
        {"four render targets",
         [](const Shaders& s) {
             return GraphicsPipelineState::StageInfos{stage(s.vs, 0, 0), {}, {}, {}, {}};
         },
         PrimitiveType::TRIANGLE_LIST, 4, nullptr},
        {"five render targets",
         [](const Shaders& s) {
             // Five is one more than the four format slots, while the row above shows that four is
             // still accepted.
             return GraphicsPipelineState::StageInfos{stage(s.vs, 0, 0), {}, {}, {}, {}};
         },
         PrimitiveType::TRIANGLE_LIST, 5, "numRenderTargets_ <= static_cast<uint32_t>( renderTargetFormats_.size() )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failure == nullptr) {
            Shaders shaders;
            EXPECT_NE(makeState(c.stages(shaders), c.primitiveType, c.numRenderTargets), nullptr);
        } else {
            // The shaders are built inside the checked statement, so the whole construction, from
            // shaders to state, runs under the expected failure.
            EXPECT_FATAL_ASSERTION(
                {
                    Shaders shaders;
                    makeState(c.stages(shaders), c.primitiveType, c.numRenderTargets);
                },
                c.failure);
        }
    }
}

TEST(AriGraphicsPipelineStateDeathTest, MisuseIsFatal) {
    const struct {
        const char* name;
        std::function<void()> use;
        const char* text;
    } cases[] = {
        {"stage info without shader", [] { StageInfo(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }, "shader_"},
        {"compute stage info",
         [] {
             Shaders s;
             // The state itself is valid; the failure comes from asking a graphics state for the
             // compute stage.
             makeState({stage(s.vs, 0, 0), {}, {}, {}, {}})->getStageInfo(PipelineStage::Compute);
         },
         "isGraphicsShaderStage(stage)"},
        {"query type 4", [] { ari::isDirectQuery(4); }, "false"},
        {"query released with its device object",
         [] {
             ari::Query query(0, 0, "q");
             // Any non-null pointer will do as private data, so the query's own address is used.
             // The query is then destroyed with the data still set, which is fatal; private data
             // must be cleared first.
             query.setPrivateData(&query);
         },
         "hasNullPrivateData()"},
        {"shader released with its device object",
         [] {
             ari::Shader shader("s");
             shader.setPrivateData(&shader);
         },
         "hasNullPrivateData()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(c.use(), c.text);
    }
}

// The signature the render context records for a state made for `fb`.
std::unique_ptr<GraphicsPipelineState> stateFor(const ari::Shader& vs, const ari::FrameBuffer& fb,
                                                bool compatibilityFlag = false) {
    // The count is the highest bound slot plus one, so slots 0 and 1 give 2.
    const uint32_t numRenderTargets = static_cast<uint32_t>(fb.getMaxRenderTargetIndex() + 1);
    // Everything except the flag that the comparison could look at is read from the frame buffer,
    // so a state made here matches its source unless compatibilityFlag is set.
    return std::make_unique<GraphicsPipelineState>(
        GraphicsPipelineState::StageInfos{stage(vs, 0, 0), {}, {}, {}, {}}, nullptr, PrimitiveType::TRIANGLE_LIST,
        ari::RenderState(), numRenderTargets, fb.getRenderTargetFormats(), fb.getDepthStencilFormat(),
        fb.getMultisampleType(), fb.getMultisampleQuality(), compatibilityFlag, "gps");
}

TEST(AriGraphicsPipelineState, CompatibilityWithFrameBuffers) {
    ari_test::Targets targets;
    const ari::Shader vs("vs");

    ari::FrameBuffer twoTargets;
    twoTargets.setRenderTarget(0, targets.colour(64, 64));
    // The two slots have different formats, so putting the slot 0 format into slot 1 is a real
    // change in the table below.
    twoTargets.setRenderTarget(1, targets.colour(64, 64, ResourceFormat::A16B16G16R16F));
    twoTargets.setDepthStencil(targets.depth(64, 64));
    const auto state = stateFor(vs, twoTargets);
    EXPECT_EQ(state->getNumRenderTargets(), 2u);
    EXPECT_TRUE(ari::isPipelineCompatibleWithFrameBuffer(*state, twoTargets));

    // Other views of the same formats and size match: the signature holds formats, not objects.
    ari::FrameBuffer sameSignature;
    // These targets are 128 x 128 where the state was made from 64 x 64 ones. They still match, so
    // the dimensions play no part in compatibility.
    sameSignature.setRenderTarget(0, targets.colour(128, 128));
    sameSignature.setRenderTarget(1, targets.colour(128, 128, ResourceFormat::A16B16G16R16F));
    sameSignature.setDepthStencil(targets.depth(128, 128));
    EXPECT_TRUE(ari::isPipelineCompatibleWithFrameBuffer(*state, sameSignature));

    // Every row starts from the matching frame buffer and changes one aspect of it; each must be
    // enough to break the match.
    const struct {
        const char* name;
        std::function<void(ari::FrameBuffer&)> change;
    } differences[] = {
        {"only slot 0 bound", [](ari::FrameBuffer& fb) { fb.setRenderTarget(1, nullptr); }},
        {"a third target", [&](ari::FrameBuffer& fb) { fb.setRenderTarget(2, targets.colour(64, 64)); }},
        {"another format in slot 1", [&](ari::FrameBuffer& fb) { fb.setRenderTarget(1, targets.colour(64, 64)); }},
        {"no depth-stencil", [](ari::FrameBuffer& fb) { fb.setDepthStencil(nullptr); }},
        {"multisampled",
         [&](ari::FrameBuffer& fb) {
             // All attachments go to 4 samples together with their formats kept, so the sample
             // count is the only difference from the state.
             fb.setRenderTarget(0, targets.colour(64, 64, ResourceFormat::A8R8G8B8, 4));
             fb.setRenderTarget(1, targets.colour(64, 64, ResourceFormat::A16B16G16R16F, 4));
             fb.setDepthStencil(targets.depth(64, 64, 4));
         }},
        {"another multisample quality", [&](ari::FrameBuffer& fb) { fb.setDepthStencil(targets.depth(64, 64, 0, 1)); }},
    };
    for (const auto& d : differences) {
        SCOPED_TRACE(d.name);
        // A fresh copy for each row keeps the changes from adding up, so a mismatch can be put
        // down to that row alone.
        ari::FrameBuffer fb = twoTargets;
        d.change(fb);
        EXPECT_FALSE(ari::isPipelineCompatibleWithFrameBuffer(*state, fb));
    }

    // A state made with the flag set matches no frame buffer here (their flag stays false).
    EXPECT_FALSE(ari::isPipelineCompatibleWithFrameBuffer(*stateFor(vs, twoTargets, true), twoTargets));

    // Nothing bound: count 0, no formats.
    const ari::FrameBuffer empty;
    // A state made for an empty frame buffer is valid and matches an empty one, but it is no
    // wildcard: the next check shows that it rejects bound targets.
    EXPECT_TRUE(ari::isPipelineCompatibleWithFrameBuffer(*stateFor(vs, empty), empty));
    EXPECT_FALSE(ari::isPipelineCompatibleWithFrameBuffer(*stateFor(vs, empty), twoTargets));
}

TEST(AriComputePipelineState, KeepsShaderAndCounts) {
    const ari::Shader cs("cs");
    // The counts are passed as samplers, SRVs, UAVs, uniform buffers, which is not the order
    // StageInfo uses. Four different values make sure that a mixed-up pair is noticed.
    const ari::ComputePipelineState state(&cs, 1, 2, 3, 4, "cps");
    EXPECT_EQ(state.getResourceType(), ari::ResourceType::COMPUTE_PIPELINE_STATE);
    EXPECT_EQ(state.getShader(), &cs);
    EXPECT_EQ(state.getNumSamplers(), 1u);
    EXPECT_EQ(state.getNumSRVs(), 2u);
    EXPECT_EQ(state.getNumUAVs(), 3u);
    EXPECT_EQ(state.getNumUBuffers(), 4u);
}

} // namespace
