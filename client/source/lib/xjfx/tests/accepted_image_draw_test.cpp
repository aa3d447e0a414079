// Crafted images whose faults show only when a pass is drawn: each is either refused at load with
// one ERROR line, or loads and the draws and dispatches it cannot make give no binding (the caller
// skips them) instead of ending the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../fuzz/effect_draw.hpp"
#include "effect_fixtures.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/effect_samples.hpp"
#include "testing/log_capture.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/evaluate_graphics_params.hpp"
#include "xjfx/status.hpp"
#include "ari/buffer.hpp"
#include "ari/resource_view.hpp"

namespace {

using meshfold::fuzz::DrawContext;
using meshfold::testing::EffectImageWriter;
using meshfold::testing::EffectPass;
using meshfold::testing::EffectSampler;
using meshfold::testing::LogCapture;
using meshfold::testing::ShaderBlobBinding;
using meshfold::testing::ShaderBlobWriter;
using testing::ElementsAre;
using testing::HasSubstr;
using xjfx_test::FakeRenderContext;
using xjfx_test::KIND_SAMPLER;
using xjfx_test::KIND_UAV;
using xjfx_test::KIND_UNIFORM_BUFFER;
using xjfx_test::TestHost;
using xjfx_test::u32s;
using namespace Xjfx;

std::string blob(std::vector<ShaderBlobBinding> bindings) {
    ShaderBlobWriter writer;
    writer.bindings = std::move(bindings);
    return writer.bytes();
}

// The effect loaded with the fake device and a host, a binding of it and a render side.
struct Loaded {
    explicit Loaded(const EffectImageWriter& w, bool failSamplers = false) : bytes(w.bytes()) {
        if (failSamplers)
            renderContext.failSamplersWith = static_cast<ari::OpStatus>(-5);
        status = effect.init(&host, bytes.data(), bytes.size());
        if (status == status::OK)
            binding = effect.createEffectBinding();
        params.setPrimitiveType(ari::PrimitiveType::TRIANGLE_LIST);
        params.generateHashInternal();
    }

    const Technique* technique(const char* name) {
        return effect.getTechniqueByHandle(effect.getTechniqueByName(name));
    }
    bool draws(const char* name) {
        const Technique* t = technique(name);
        return effect.evaluateGraphics(t, &t->passes[0], binding.get(), context, params, frameBuffer) != nullptr;
    }
    bool dispatches(const char* name) {
        const Technique* t = technique(name);
        return effect.evaluateCompute(t, &t->passes[0], binding.get(), context) != nullptr;
    }
    void select(uint32_t value) { binding->shaderParamBuffers[0].copyIntoBuffer(0, &value, sizeof(value)); }
    // Evaluates the technique's first pass and records the draw or dispatch through the render
    // side, as a render command context does; null when the evaluation gives no binding.
    const ari::GraphicsPipelineStateBinding* recordDraw(const char* name) {
        const Technique* t = technique(name);
        const ari::GraphicsPipelineStateBinding* out =
            effect.evaluateGraphics(t, &t->passes[0], binding.get(), context, params, context.frameBuffer());
        if (out != nullptr)
            context.recordDraw(out);
        return out;
    }
    const ari::ComputePipelineStateBinding* recordDispatch(const char* name) {
        const Technique* t = technique(name);
        const ari::ComputePipelineStateBinding* out = effect.evaluateCompute(t, &t->passes[0], binding.get(), context);
        if (out != nullptr)
            context.recordDispatch(out);
        return out;
    }

    FakeRenderContext renderContext;
    TestHost host{renderContext};
    std::string bytes;
    Effect effect{&renderContext, "crafted"};
    int32_t status = 0;
    std::unique_ptr<EffectBinding> binding;
    DrawContext context{host};
    EvaluateGraphicsParams params;
    ari::FrameBuffer frameBuffer;
};

TEST(AcceptedImageDraws, TheCraftedEffectDrawsEveryPassItCan) {
    LogCapture log;
    Loaded e(meshfold::testing::selectionDrawEffect());
    ASSERT_EQ(e.status, status::OK) << log.text();
    ASSERT_TRUE(e.binding);
    EXPECT_TRUE(e.draws("Draw"));
    EXPECT_TRUE(e.draws("Sampled"));
    EXPECT_TRUE(e.draws("Tess"));
    EXPECT_TRUE(e.dispatches("Compute"));
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// Faults a shader, a buffer or a technique carries whatever the selection values: refused at load.
TEST(AcceptedImageDraws, ImagesThatCouldNeverBeDrawnAreRefusedAtLoad) {
    const std::string P = "ERROR: [Other] Xjfx::Effect::init(): ";
    struct Case {
        const char* name;
        std::function<void(EffectImageWriter&)> change;
        std::string line;
    };
    const Case cases[] = {
        {"a sampler binding without a sampler",
         [](EffectImageWriter& w) {
             w.shaders[1] = blob({{KIND_SAMPLER, -1, 0}});
         },
         P + "shader 1 binds sampler index -1, outside its index list of 2\n"},
        {"the $Selection buffer bound as a uniform buffer",
         [](EffectImageWriter& w) {
             w.shaders[0] = blob({{KIND_UNIFORM_BUFFER, 0, 0}});
         },
         P + "shader 0 binds the $Selection buffer as a uniform buffer\n"},
        {"32 uniform buffer bindings",
         [](EffectImageWriter& w) {
             std::vector<ShaderBlobBinding> bindings;
             for (uint32_t slot = 0; slot < 32; ++slot)
                 bindings.push_back({KIND_UNIFORM_BUFFER, 1, slot});
             w.shaders[0] = blob(bindings);
         },
         P + "shader 0 binds 32 uniform buffers, more than the 31 allowed\n"},
        {"two $Selection buffers",
         [](EffectImageWriter& w) {
             w.uniformBuffers.push_back({0, "$Selection", -1, {{0, "sel2", {}, 1, 0}}, std::string(16, '\0')});
         },
         P + "uniform buffer 2 is a second $Selection buffer\n"},
        {"a technique without passes after the first", [](EffectImageWriter& w) { w.techniques[2].passes.clear(); },
         P + "technique 2 has no passes\n"},
        {"selection tables at offset -2", [](EffectImageWriter& w) { w.headerOverrides[76] = 0xFFFFFFFE; },
         P + "outside the effect image: the selection table section\n"},
        {"a sampler slot bound twice",
         [](EffectImageWriter& w) {
             w.shaders[1] = blob({{KIND_SAMPLER, 0, 3}, {KIND_SAMPLER, 1, 3}});
         },
         P + "shader 1 binds sampler slot 3 twice\n"},
        {"a uniform buffer slot bound twice",
         [](EffectImageWriter& w) {
             w.shaders[0] = blob({{KIND_UNIFORM_BUFFER, 1, 0}, {KIND_UNIFORM_BUFFER, 1, 0}});
         },
         P + "shader 0 binds uniform buffer slot 0 twice\n"},
        {"a domain shader without a hull shader",
         [](EffectImageWriter& w) { w.techniques[3].passes[0].hullShader = -1; },
         P + "pass 0 of technique 3 has a domain shader without a hull shader\n"},
    };
    for (const Case& c : cases) {
        EffectImageWriter w = meshfold::testing::selectionDrawEffect();
        c.change(w);
        LogCapture log;
        Loaded e(w);
        EXPECT_EQ(e.status, status::INVALID_DATA) << c.name;
        EXPECT_THAT(log.lines(), ElementsAre(c.line)) << c.name;
    }
}

// Faults that depend on the selection values a caller sets, or on the device: the evaluation gives
// no binding (nothing cached), once told in the log, and the next good value draws again.
TEST(AcceptedImageDraws, DrawsAndDispatchesThatCannotBeMadeGiveNoBinding) {
    struct Case {
        const char* name;
        std::function<void(EffectImageWriter&)> change;
        std::function<void(Loaded&)> setUp;
        const char* technique;
        bool graphics; // a draw, else a dispatch
        std::string line;
        bool failSamplers = false;
    };
    const auto none = [](EffectImageWriter&) {};
    const auto select = [](uint32_t value) { return [value](Loaded& e) { e.select(value); }; };
    const Case cases[] = {
        {"a graphics pass without a vertex shader",
         [](EffectImageWriter& w) { w.techniques[1].passes[0].vertexShader = -1; }, [](Loaded&) {}, "Sampled", true,
         "pass p0 of technique Sampled resolves to no shader"},
        {"a pixel shader chosen by a value outside the candidates", none, select(7), "Draw", true,
         "pass p0 of technique Draw resolves to no shader"},
        {"a pixel shader program result past the shader table", none, select(1), "Draw", true,
         "pass p0 of technique Draw resolves to no shader"},
        {"a sampler program result past the sampler table", none, select(1), "Sampled", true,
         "pass p0 of technique Sampled resolves to no sampler"},
        {"a tessellating pass drawing a strip", none,
         [](Loaded& e) {
             e.params.setPrimitiveType(ari::PrimitiveType::TRIANGLE_STRIP);
             e.params.generateHashInternal();
         },
         "Tess", true, "pass p0 of technique Tess resolves to no patch topology"},
        {"a sampler whose creation failed", none, [](Loaded&) {}, "Sampled", true,
         "pass p0 of technique Sampled resolves to no sampler", true},
        {"a dispatch of a pass without a compute shader", none, [](Loaded&) {}, "Draw", false,
         "pass p0 of technique Draw resolves to no compute shader"},
        {"a dispatch of a compute shader chosen outside the table",
         [](EffectImageWriter& w) { w.techniques[2].passes[0].computeShader = 5; }, select(1), "Compute", false,
         "pass p0 of technique Compute resolves to no compute shader"},
        {"a dispatch on a lost device", none,
         [](Loaded& e) {
             e.renderContext.deviceUsable = false;
             e.renderContext.failPipelinesWith = static_cast<ari::OpStatus>(-5);
         },
         "Compute", false, ""},
    };
    for (const Case& c : cases) {
        EffectImageWriter w = meshfold::testing::selectionDrawEffect();
        c.change(w);
        LogCapture log;
        Loaded e(w, c.failSamplers);
        ASSERT_EQ(e.status, status::OK) << c.name << "\n" << log.text();
        ASSERT_TRUE(e.binding) << c.name;
        c.setUp(e);
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_FALSE(c.graphics ? e.draws(c.technique) : e.dispatches(c.technique)) << c.name;
        EXPECT_EQ(e.effect.graphicsStateCount() + e.effect.computeStateCount(), 0u) << c.name;
        if (c.line.empty()) {
            EXPECT_TRUE(log.lines().empty()) << c.name << "\n" << log.text();
            continue;
        }
        // One line however many draws are skipped.
        EXPECT_THAT(log.lines(), testing::Contains(HasSubstr(c.line)).Times(1)) << c.name << "\n" << log.text();
    }
}

TEST(AcceptedImageDraws, TheNextGoodSelectionValueDrawsAgain) {
    LogCapture log;
    Loaded e(meshfold::testing::selectionDrawEffect());
    ASSERT_TRUE(e.binding);
    e.select(1);
    EXPECT_FALSE(e.draws("Draw"));
    EXPECT_FALSE(e.draws("Sampled"));
    e.select(0);
    EXPECT_TRUE(e.draws("Draw"));
    EXPECT_TRUE(e.draws("Sampled"));
    EXPECT_EQ(e.effect.graphicsStateCount(), 2u);
}

// A selection variable fed by a shared constant takes only its own bytes: "Time" is declared a
// value of 4 bytes, as the variable is; a longer value is refused at the write.
TEST(AcceptedImageDraws, SelectionVariablesTakeOnlyTheirOwnBytesOfASharedConstant) {
    struct Case {
        const char* name;
        uint32_t bufferSize;
        uint32_t offset; // of the fed variable; "other" follows it when there is room
    };
    const Case cases[] = {{"at the end of a small buffer", 16, 12}, {"before a neighbour", 80, 0}};
    for (const Case& c : cases) {
        EffectImageWriter w = meshfold::testing::selectionDrawEffect();
        w.uniformBuffers[0].defaults.assign(c.bufferSize, '\0');
        w.uniformBuffers[0].variables = {{0, "sel", "Time", 1, c.offset}};
        if (c.offset + 8 <= c.bufferSize)
            w.uniformBuffers[0].variables.push_back({0, "other", {}, 1, c.offset + 4});
        w.selectionVariables[0].offset = c.offset;
        // The fed value is the first candidate, which chooses sampler 0.
        w.selectionVariables[0].candidates = u32s({0x02020202, 0});
        Loaded e(w);
        ASSERT_EQ(e.status, status::OK) << c.name;
        ASSERT_TRUE(e.binding) << c.name;
        e.context.fillSharedConstants(3);
        const std::string fed(64, '\x02');
        EXPECT_FALSE(
            e.context.getSharedConstantContext().writeValue(e.context.sharedConstant(1), fed.data(), fed.size()))
            << c.name;
        ASSERT_TRUE(e.context.getSharedConstantContext().writeValue(e.context.sharedConstant(1), fed.data(), 4))
            << c.name;
        EXPECT_TRUE(e.draws("Sampled")) << c.name;
        const ShaderParameterBuffer& selection = e.binding->shaderParamBuffers[0];
        ASSERT_EQ(selection.getDataSize(), c.bufferSize) << c.name;
        std::string expected(c.bufferSize, '\0');
        std::memset(expected.data() + c.offset, 0x02, 4);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(selection.getData()), c.bufferSize), expected) << c.name;
    }
}

// What a renderer does with every accepted image: draw every pass for every selection value. The
// crafted faults above, together, end in skipped draws only.
TEST(AcceptedImageDraws, EveryPassOfTheCraftedEffectsIsDrawnForEverySelectionValue) {
    LogCapture log;
    Loaded e(meshfold::testing::selectionDrawEffect());
    ASSERT_TRUE(e.binding);
    e.context.fillSharedConstants(3);
    const meshfold::fuzz::DrawCounts counts = meshfold::fuzz::drawEveryPass(e.effect, *e.binding, e.context);
    // Four techniques, a draw and a dispatch each, for the defaults, two candidates and the
    // pattern: the compute pass draws nothing and the graphics passes dispatch nothing.
    EXPECT_EQ(counts.bound + counts.skipped, 4u * 2 * 4);
    EXPECT_GT(counts.bound, 0u);
}

namespace {
// The selection effect whose pixel shader samples one texture view, "scene", bound to the shared
// constant `sharedName` (none when empty).
EffectImageWriter effectSamplingAView(const char* sharedName) {
    EffectImageWriter w = meshfold::testing::selectionDrawEffect();
    w.types.push_back({"Texture2D", 5, 1, 1, 1, 0, {}});
    w.shaderResourceViews = {{0, "scene", sharedName, -1, 2, 1}};
    w.resourceLists.shaderResourceViews = {0};
    w.shaders[1] = blob({{KIND_SAMPLER, 1, 0}, {xjfx_test::KIND_SRV, 0, 0}});
    return w;
}
} // namespace

// A pass that samples a target its draw writes (the depth target, as the renderer hands its depth
// view to effects, or the colour target), through a shared constant or a parameter, is skipped
// before a command is built, with one ERROR for its effect, instead of ending on the render API's
// hazard check; another view draws.
TEST(AcceptedImageDraws, APassThatSamplesATargetItWritesIsSkipped) {
    enum class Sampled { OTHER, DEPTH, TARGET };
    for (const bool shared : {true, false}) {
        for (const Sampled sampled : {Sampled::OTHER, Sampled::DEPTH, Sampled::TARGET}) {
            const bool written = sampled != Sampled::OTHER;
            SCOPED_TRACE(std::string(shared ? "a shared constant's " : "a parameter's ") +
                         (sampled == Sampled::DEPTH    ? "view of the written depth"
                          : sampled == Sampled::TARGET ? "view of the written colour target"
                                                       : "other view"));
            Loaded e(effectSamplingAView(shared ? "EnvMap" : ""));
            ASSERT_EQ(e.status, status::OK);
            ASSERT_TRUE(e.binding);
            // "EnvMap" (id 2) holds the context's buffer view, every parameter view too.
            e.context.fillSharedConstants(4);
            e.context.setEveryView(*e.binding);
            ari::ShaderResourceView* view = sampled == Sampled::DEPTH ? e.context.depthView() : e.context.targetView();
            if (written && shared) {
                ASSERT_TRUE(e.context.getSharedConstantContext().writeView(e.context.sharedConstant(2), view));
            }
            if (written && !shared)
                e.binding->srvs[0] = view;
            LogCapture log(ZQ::LogLevel::ERROR);
            EXPECT_EQ(e.recordDraw("Sampled") != nullptr, !written);
            EXPECT_EQ(e.recordDraw("Sampled") != nullptr, !written);
            EXPECT_EQ(log.lines().size(), written ? 1u : 0u) << log.text();
        }
    }
}

// A writer that gives the view constant "EnvMap" the bytes of a value (the four floats a fog
// constant holds) is refused with one ERROR, and the constant holds no view: the pass that samples
// it, with the depth target written, is drawn with nothing in that slot, never with the floats taken
// as a view. A view of the constant's kind written after it is sampled.
TEST(AcceptedImageDraws, AValueWrittenIntoAViewConstantIsNeverSampledAsAView) {
    Loaded e(effectSamplingAView("EnvMap"));
    ASSERT_EQ(e.status, status::OK);
    ASSERT_TRUE(e.binding);
    e.context.fillSharedConstants(4);
    ASSERT_NE(e.context.frameBuffer().getDepthStencil(), nullptr);
    const float fog[4] = {1.0f, 2.0f, 0.0f, 0.0f};
    LogCapture log(ZQ::LogLevel::ERROR);
    EXPECT_FALSE(e.context.getSharedConstantContext().writeValue(e.context.sharedConstant(2), fog, sizeof(fog)));
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    const ari::GraphicsPipelineStateBinding* drawn = e.recordDraw("Sampled");
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->getStageBinding(ari::PipelineStage::Pixel).getSRV(0), nullptr);
    ari::ShaderResourceView* view = e.context.writtenBufferView();
    ASSERT_TRUE(e.context.getSharedConstantContext().writeView(e.context.sharedConstant(2), view));
    drawn = e.recordDraw("Sampled");
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->getStageBinding(ari::PipelineStage::Pixel).getSRV(0), view);
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
}

// The crafted effect with an unordered access view "output" (resource index 0) that the binding
// holds, so that passes binding it can be drawn.
struct WithViews {
    static EffectImageWriter image(std::function<void(EffectImageWriter&)> change) {
        EffectImageWriter w = meshfold::testing::selectionDrawEffect();
        w.types.push_back({"RWBuffer", 6, 1, 1, 1, 8, {}});
        w.unorderedAccessViews = {{0, "output", {}, -1, 2, 1}};
        w.resourceLists.unorderedAccessViews = {0};
        change(w);
        return w;
    }
};

// A pass that reads the buffer its own unordered access view writes, in a draw (pixel shader) or a
// dispatch, is skipped with one ERROR; a view of another buffer is drawn and dispatched.
TEST(AcceptedImageDraws, APassThatReadsTheBufferItsUnorderedAccessViewWritesIsSkipped) {
    for (const bool graphics : {true, false}) {
        for (const bool written : {true, false}) {
            SCOPED_TRACE(std::string(graphics ? "draw, " : "dispatch, ") +
                         (written ? "the written buffer read" : "another buffer read"));
            LogCapture loading;
            Loaded e(WithViews::image([graphics](EffectImageWriter& w) {
                w.types.push_back({"Texture2D", 5, 1, 1, 1, 0, {}});
                w.shaderResourceViews = {{0, "input", "", -1, 3, 1}};
                w.resourceLists.shaderResourceViews = {0};
                w.shaders[graphics ? 1 : 2] = blob({{xjfx_test::KIND_SRV, 0, 0}, {KIND_UAV, 0, 0}});
            }));
            ASSERT_EQ(e.status, status::OK) << loading.text();
            ASSERT_TRUE(e.binding);
            e.context.setEveryView(*e.binding);
            if (written)
                e.binding->srvs[0] = e.context.writtenBufferView();
            LogCapture log(ZQ::LogLevel::ERROR);
            const auto record = [&] {
                return graphics ? e.recordDraw("Sampled") != nullptr : e.recordDispatch("Compute") != nullptr;
            };
            EXPECT_EQ(record(), !written);
            EXPECT_EQ(record(), !written);
            EXPECT_EQ(log.lines().size(), written ? 1u : 0u) << log.text();
            EXPECT_EQ(e.context.recordedCount(), written ? 0u : 2u);
        }
    }
}

// The render API requires every sampler and uniform-buffer slot of a stage below its count bound,
// every UAV slot of a graphics stage from its lowest on and every UAV slot of a compute shader:
// shaders whose slots leave gaps draw and dispatch, each resource at the slot its shader names.
TEST(AcceptedImageDraws, ShadersWhoseSlotsLeaveGapsAreDrawnAndDispatched) {
    struct Case {
        const char* name;
        std::function<void(EffectImageWriter&)> change;
        const char* technique;
        bool graphics;
        // The stage and slot where the named resource must be, and its kind.
        ari::PipelineStage stage;
        uint32_t kind;
        uint32_t slot;
    };
    const auto pixel = [](std::vector<ShaderBlobBinding> bindings) {
        return [bindings](EffectImageWriter& w) { w.shaders[1] = blob(bindings); };
    };
    const auto vertex = [](std::vector<ShaderBlobBinding> bindings) {
        return [bindings](EffectImageWriter& w) { w.shaders[0] = blob(bindings); };
    };
    const auto compute = [](std::vector<ShaderBlobBinding> bindings) {
        return [bindings](EffectImageWriter& w) { w.shaders[2] = blob(bindings); };
    };
    using ari::PipelineStage;
    const Case cases[] = {
        {"a pixel sampler at slot 1", pixel({{KIND_SAMPLER, 0, 1}}), "Sampled", true, PipelineStage::Pixel,
         KIND_SAMPLER, 1},
        {"pixel samplers at slots 0 and 2", pixel({{KIND_SAMPLER, 0, 0}, {KIND_SAMPLER, 0, 2}}), "Sampled", true,
         PipelineStage::Pixel, KIND_SAMPLER, 2},
        {"a vertex uniform buffer at slot 1", vertex({{KIND_UNIFORM_BUFFER, 1, 1}}), "Sampled", true,
         PipelineStage::Vertex, KIND_UNIFORM_BUFFER, 1},
        {"pixel UAVs at slots 0 and 2", pixel({{KIND_UAV, 0, 0}, {KIND_UAV, 0, 2}}), "Sampled", true,
         PipelineStage::Pixel, KIND_UAV, 2},
        {"a pixel UAV at slot 3 alone", pixel({{KIND_UAV, 0, 3}}), "Sampled", true, PipelineStage::Pixel, KIND_UAV, 3},
        {"a compute uniform buffer at slot 1", compute({{KIND_UNIFORM_BUFFER, 1, 1}}), "Compute", false,
         PipelineStage::Compute, KIND_UNIFORM_BUFFER, 1},
        {"a compute UAV at slot 1", compute({{KIND_UAV, 0, 1}}), "Compute", false, PipelineStage::Compute, KIND_UAV, 1},
        {"a compute sampler at slot 2", compute({{KIND_SAMPLER, 0, 2}}), "Compute", false, PipelineStage::Compute,
         KIND_SAMPLER, 2},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Loaded e(WithViews::image(c.change));
        ASSERT_EQ(e.status, status::OK) << c.name << "\n" << log.text();
        ASSERT_TRUE(e.binding) << c.name;
        ari::Buffer buffer(64, ari::BindType::UNORDERED_ACCESS, ari::Pool::GPU_READ_WRITE, ari::UsageFlags::NONE,
                           ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16, 0, "views");
        ari::UnorderedAccessView output(&buffer, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "output");
        e.binding->uavs[0] = &output;
        const ari::SamplerState* sampler = e.effect.getSamplerStates()[0].get();
        const Declaration material = e.effect.getUniformBufferDescs()[1].declaration;
        const void* expected = c.kind == KIND_SAMPLER ? static_cast<const void*>(sampler)
                               : c.kind == KIND_UAV   ? static_cast<const void*>(&output)
                                                      : nullptr;
        const void* found = nullptr;
        if (c.graphics) {
            const ari::GraphicsPipelineStateBinding* drawn = e.recordDraw(c.technique);
            ASSERT_NE(drawn, nullptr) << c.name << "\n" << log.text();
            const auto stage = drawn->getStageBinding(c.stage);
            found = c.kind == KIND_SAMPLER ? static_cast<const void*>(stage.getSampler(c.slot))
                    : c.kind == KIND_UAV
                        ? static_cast<const void*>(stage.getUAV(c.slot))
                        : static_cast<const void*>(stage.getUBufferDataPair(c.slot).getUniformBuffer());
        } else {
            const ari::ComputePipelineStateBinding* dispatched = e.recordDispatch(c.technique);
            ASSERT_NE(dispatched, nullptr) << c.name << "\n" << log.text();
            found = c.kind == KIND_SAMPLER ? static_cast<const void*>(dispatched->getSamplers()[c.slot])
                    : c.kind == KIND_UAV
                        ? static_cast<const void*>(dispatched->getUAVs()[c.slot])
                        : static_cast<const void*>(dispatched->getUBufferDataPairs()[c.slot].getUniformBuffer());
        }
        if (c.kind == KIND_SAMPLER || c.kind == KIND_UAV) {
            EXPECT_EQ(found, expected) << c.name;
        } else {
            EXPECT_TRUE(e.host.getUniformBufferStorage().isBufferOf(material, static_cast<const ari::Buffer*>(found)))
                << c.name;
        }
        EXPECT_EQ(e.context.recordedCount(), 1u) << c.name;
        EXPECT_TRUE(log.lines().empty()) << c.name << "\n" << log.text();
    }
}

// A UAV a pass binds that neither the binding nor a shared constant holds: the draw or dispatch is
// skipped (told once) instead of recorded with an empty slot, and draws again once it is set.
TEST(AcceptedImageDraws, AnUnsetUnorderedAccessViewSkipsTheDrawUntilItIsSet) {
    const auto uav = [](uint32_t shader) {
        return [shader](EffectImageWriter& w) { w.shaders[shader] = blob({{KIND_UAV, 0, 0}}); };
    };
    const struct {
        const char* name;
        std::function<void(EffectImageWriter&)> change;
        bool graphics;
    } cases[] = {{"a pixel shader's UAV", uav(1), true}, {"a compute shader's UAV", uav(2), false}};
    for (const auto& c : cases) {
        LogCapture log;
        Loaded e(WithViews::image(c.change));
        ASSERT_TRUE(e.binding) << c.name;
        const auto record = [&] {
            return c.graphics ? e.recordDraw("Sampled") != nullptr : e.recordDispatch("Compute") != nullptr;
        };
        EXPECT_FALSE(record()) << c.name;
        EXPECT_FALSE(record()) << c.name;
        EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("pass p0 of technique"))) << c.name;
        ari::Buffer buffer(64, ari::BindType::UNORDERED_ACCESS, ari::Pool::GPU_READ_WRITE, ari::UsageFlags::NONE,
                           ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16, 0, "views");
        ari::UnorderedAccessView output(&buffer, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "output");
        e.binding->uavs[0] = &output;
        EXPECT_TRUE(record()) << c.name;
        EXPECT_EQ(e.context.recordedCount(), 1u) << c.name;
    }
}

// An effect whose bindings cannot be set up (an own buffer of no bytes) is drawn and dispatched
// through a binding whose set-up failed, as a managed effect's drawing context does: the draw and
// the dispatch are skipped (told once), never evaluated over the missing tables.
TEST(AcceptedImageDraws, ABindingWhoseSetUpFailedDrawsAndDispatchesNothing) {
    EffectImageWriter w = meshfold::testing::selectionDrawEffect();
    w.uniformBuffers[1].defaults.clear();
    w.uniformBuffers[1].variables.clear();
    LogCapture log;
    Loaded e(w);
    ASSERT_EQ(e.status, status::OK) << log.text();
    ASSERT_FALSE(e.binding);
    EffectBinding unset(e.effect);
    EXPECT_FALSE(unset.init());
    const struct {
        const char* technique;
        bool graphics;
    } cases[] = {{"Sampled", true}, {"Draw", true}, {"Compute", false}};
    for (const auto& c : cases) {
        unset.setTechnique(e.effect.getTechniqueByName(c.technique));
        const bool made = c.graphics
                              ? e.effect.evaluateGraphics(unset.curTech_, unset.curPass_, &unset, e.context, e.params,
                                                          e.context.frameBuffer()) != nullptr
                              : e.effect.evaluateCompute(unset.curTech_, unset.curPass_, &unset, e.context) != nullptr;
        EXPECT_FALSE(made) << c.technique;
    }
    EXPECT_THAT(log.lines(), testing::Contains(HasSubstr("could not be set up for the effect")).Times(1)) << log.text();
}

// An evaluation searches the selection values among their candidates once, however many choices
// of its pass run a program, and an evaluation key whose pass was found unusable is not resolved
// again: the work of a draw does not grow with the number of bindings times the image.
TEST(AcceptedImageDraws, SelectionValuesAreSearchedOncePerEvaluationAndNotAgainForAKnownKey) {
    const struct {
        const char* name;
        uint32_t value;
        const char* technique;
        bool graphics;
        bool drawn;
    } cases[] = {
        {"a draw whose eight samplers run a program", 0, "Sampled", true, true},
        {"a draw whose sampler program chooses none", 1, "Sampled", true, false},
        {"a dispatch whose compute shader program chooses none", 1, "Compute", false, false},
    };
    for (const auto& c : cases) {
        EffectImageWriter w = meshfold::testing::selectionDrawEffect();
        std::vector<ShaderBlobBinding> samplers;
        for (uint32_t slot = 0; slot < 8; ++slot)
            samplers.push_back({KIND_SAMPLER, 1, slot});
        w.shaders[1] = blob(samplers);
        w.techniques[2].passes[0].computeShader = 5;
        LogCapture log;
        Loaded e(w);
        ASSERT_TRUE(e.binding) << c.name;
        e.select(c.value);
        for (int draw = 0; draw < 3; ++draw) {
            const uint64_t before = e.effect.candidateSearchCount();
            const bool made =
                c.graphics ? e.recordDraw(c.technique) != nullptr : e.recordDispatch(c.technique) != nullptr;
            EXPECT_EQ(made, c.drawn) << c.name;
            EXPECT_EQ(e.effect.candidateSearchCount() - before, draw == 0 ? 1u : 0u) << c.name << ", draw " << draw;
        }
    }
}

} // namespace
