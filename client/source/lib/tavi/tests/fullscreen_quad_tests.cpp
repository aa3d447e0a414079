#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "raw_target_views.hpp"
#include "checked_frame.hpp"
#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/command_draw.hpp"
#include "ari/frame_buffer.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/resource_view.hpp"
#include "resmgr/zqresource.hpp"
#include "spy_device.hpp"
#include "tavi/effects/effect_helpers.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/textures/render_target.hpp"
#include "tavi/xj_fullscreen_quad.hpp"
#include "testing/fatal_text.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "testing/quad_effects.hpp"
#include "testing/temp_dir.hpp"
#include "xjfx/effect.hpp"

namespace {

using meshfold::testing::HeadlessRenderer;
using Tavi::FullscreenQuad;
using Tavi::ManagedEffectContext;
using Tavi::RenderTarget;
using Tavi::RenderTargetParams;

constexpr uint32_t OPAQUE_CONTEXT = 2;
constexpr auto MULTISAMPLED = static_cast<ari::MultisampleType>(4);
// No view, from a target that says it was made on a device that gives its views: the caller's.
const FullscreenQuad::SourceView NO_VIEW{
    {}, Tavi::DeviceReading::of(Tavi::DeviceState::NOT_CREATED, 0), Tavi::TargetRecord::MADE};

// The value a parameter holds in a context's copy of its uniform buffer.
template <typename Value>
Value valueOf(const Tavi::RenderCommandContext& recorder, ManagedEffectContext& context, const char* name) {
    const Tavi::EffectParameter* parameter = context.effect().getParameterByName(name, true);
    const Xjfx::EffectHandle handle = parameter->getBindingHandle();
    const Xjfx::ShaderParameterBuffer& copy =
        context.holdBinding(recorder)->shaderParamBuffers.at(handle.getResourceBindIndex());
    Value value{};
    std::memcpy(&value, copy.getData() + handle.getShaderParamOffset(), sizeof(value));
    return value;
}

// The view bound to a view parameter in a context's binding.
ari::ShaderResourceView* viewOf(const Tavi::RenderCommandContext& recorder, ManagedEffectContext& context,
                                const char* name) {
    const Tavi::EffectParameter* parameter = context.effect().getParameterByName(name, true);
    return context.holdBinding(recorder)->srvs.at(parameter->getBindingHandle().getResourceBindIndex());
}

RenderTargetParams sized(int32_t width, int32_t height) {
    RenderTargetParams params;
    params.m_origWidth = width;
    params.m_origHeight = height;
    return params;
}

// A depth-stencil target that shaders can read.
RenderTargetParams depthParams(int32_t width, int32_t height, ari::MultisampleType samples) {
    RenderTargetParams params = sized(width, height);
    params.m_format = ari::ResourceFormat::D24S8;
    params.m_bindType = ari::BindType::DEPTH_STENCIL | ari::BindType::SHADER_RESOURCE;
    params.m_multiSampleType = samples;
    return params;
}

// The renderer with its device, so the quad has made its effects and vertex buffers, and a
// recording context that draws into a 64 x 64 colour target.
class FullscreenQuadTest : public ::testing::Test {
protected:
    FullscreenQuadTest() {
        rcc->reset();
        target.createWithParams(sized(64, 64));
        rcc->setRenderTarget(&target, nullptr);
    }
    ~FullscreenQuadTest() override {
        // The configuration binds the target: the context goes while the device is there.
        rcc->clearCommandList();
        rcc.reset();
    }

    FullscreenQuad& quad() { return *renderer.rc().fsQuad(); }
    ManagedEffectContext& contextOf(Tavi::ManagedEffect* effect) { return *effect->getContext(rcc->id()); }
    ManagedEffectContext& clearContext() { return contextOf(quad().quadClearEffect()); }
    // The draw recorded last, and the view its pixel shader reads in `slot`.
    const ari::CommandDrawPrimitive& lastDraw() const {
        return ari::getTyped<ari::CommandDrawPrimitive>(*rcc->commandList()[rcc->getListSize() - 1]);
    }
    ari::ShaderResourceView* lastPixelView(uint32_t slot) const {
        return lastDraw().getPipelineStateBinding()->getStageBinding(ari::PipelineStage::Pixel).getSRV(slot);
    }

    HeadlessRenderer renderer;
    RenderTarget target{"quad/target"};
    Tavi::RenderCommandContextPtr rcc = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
};

TEST_F(FullscreenQuadTest, DeviceCreationLoadsTheFiveEffects) {
    ASSERT_NE(quad().quadClearEffect(), nullptr);
    ASSERT_NE(quad().depthResolveEffect(), nullptr) << "the null device reads multisampled depth";
    ASSERT_NE(quad().stencilTextureEffect(), nullptr);
    ASSERT_NE(quad().depthUnpackEffect(), nullptr);
    ASSERT_NE(quad().depthBinocularMaskEffect(), nullptr);
    EXPECT_TRUE(quad().quadClearEffect()->hasCompiledEffect());
    EXPECT_TRUE(quad().depthIntzSupported());
    ASSERT_NE(quad().vertexDeclaration(), nullptr);

    // Techniques and parameters are the effects' own handle objects.
    ASSERT_NE(quad().drawTextureTechnique(), nullptr);
    EXPECT_EQ(quad().drawTextureTechnique()->getName(), "draw_texture");
    EXPECT_EQ(quad().drawTextureTechnique()->getEffect(), quad().quadClearEffect());
    ASSERT_NE(quad().textureScaleAndOffsetHandle(), nullptr);
    EXPECT_FALSE(quad().textureScaleAndOffsetHandle()->getBindingHandle().isNull());
    ASSERT_NE(quad().hardwareDepthHandle(), nullptr);
    EXPECT_EQ(quad().hardwareDepthHandle()->getEffect(), quad().depthUnpackEffect());
    ASSERT_NE(quad().depthBinocularMaskTechnique(), nullptr);

    // The effects are the effect manager's, shared with every other user of their path.
    EXPECT_EQ(Singleton<Tavi::EffectManager>::borrow()->get(FullscreenQuad::QUAD_CLEAR_EFFECT, false).get(),
              quad().quadClearEffect());
}

TEST_F(FullscreenQuadTest, TheVertexBuffersHoldTheTriangleAndTheQuad) {
    EXPECT_EQ(quad().vertexBuffer().size(), 60u);
    EXPECT_EQ(quad().vertexBuffer2Triangles().size(), 120u);

    // The single triangle covers the screen square with the quad's texture mapping: (-1, 1) is
    // the top left, (0, 0) in texture space.
    const auto& triangle = FullscreenQuad::triangleVertices();
    EXPECT_EQ(triangle[0].position, Vector3(-1.0f, -1.0f, 0.0f));
    EXPECT_EQ(triangle[1].position, Vector3(-1.0f, 3.0f, 0.0f));
    EXPECT_EQ(triangle[1].texCoord, Vector2(0.0f, -1.0f));
    EXPECT_EQ(triangle[2].position, Vector3(3.0f, -1.0f, 0.0f));
    EXPECT_EQ(triangle[2].texCoord, Vector2(2.0f, 1.0f));
    const auto& quadVertices = FullscreenQuad::quadVertices();
    EXPECT_EQ(quadVertices[1].position, Vector3(-1.0f, 1.0f, 0.0f));
    EXPECT_EQ(quadVertices[1].texCoord, Vector2(0.0f, 0.0f));
    EXPECT_EQ(quadVertices[5].position, Vector3(1.0f, 1.0f, 0.0f));
    EXPECT_EQ(quadVertices[5].texCoord, Vector2(1.0f, 0.0f));
    EXPECT_EQ(FullscreenQuad::Vertex{}.texCoord, Vector2(0.0f, 0.0f));

    // Unmanaged objects go with the device and come back with it.
    quad().deleteUnmanagedObjects();
    EXPECT_EQ(quad().vertexBuffer().getBuffer(), nullptr);
    EXPECT_EQ(quad().vertexBuffer2Triangles().getBuffer(), nullptr);
    EXPECT_EQ(quad().createUnmanagedObjects(), Tavi::DeviceCallback::Created::SETTLED);
    EXPECT_EQ(quad().vertexBuffer().size(), 60u);
    EXPECT_EQ(quad().vertexBuffer2Triangles().size(), 120u);
}

TEST_F(FullscreenQuadTest, BindingDrawsRecordOneOrTwoTrianglesFromStreamZero) {
    ManagedEffectContext& context = clearContext();
    context.currentTechnique(quad().drawTextureTechnique());
    context.begin();
    context.beginPass(0);

    struct Case {
        void (FullscreenQuad::*draw)(Tavi::RenderCommandContext&, Xjfx::EffectBinding&);
        const Tavi::VertexBuffer& buffer;
        int32_t primitives;
    };
    for (const Case& c : {Case{&FullscreenQuad::draw, quad().vertexBuffer(), 1},
                          Case{&FullscreenQuad::draw2Triangles, quad().vertexBuffer2Triangles(), 2}}) {
        (quad().*c.draw)(*rcc, *context.holdBinding(*rcc));
        const ari::CommandDrawPrimitive& draw = lastDraw();
        EXPECT_EQ(draw.getPrimitiveCount(), c.primitives);
        EXPECT_EQ(draw.getStartVertex(), 0);
        EXPECT_EQ(draw.getInstanceCount(), 0);
        const ari::PackedVertexStreams& streams = draw.getVertexStreams();
        ASSERT_EQ(streams.getNumStreams(), 1);
        EXPECT_EQ(streams.getPackedStream(0).getBuffer(), c.buffer.getBuffer().get());
        EXPECT_EQ(streams.getPackedStream(0).getStride(), FullscreenQuad::VERTEX_STRIDE);
        EXPECT_EQ(streams.getOffset(0), 0);
    }
    EXPECT_EQ(rcc->getListSize(), 2u);
    EXPECT_EQ(rcc->getVertexDeclaration(), quad().vertexDeclaration());
    context.end(rcc->keeper());
}

// drawTexture writes the source rectangle as scale and offset of the texture's base level, and the
// mip selection.
TEST_F(FullscreenQuadTest, DrawTextureWritesTheSourceRectangleAndMip) {
    RenderTarget texture("quad/source");
    texture.createWithParams(sized(256, 256));
    const ari::SharedTextureSubResource<ari::ShaderResourceView> held = raw(texture).sharedSRV();
    ari::ShaderResourceView* view = held.getView().get();
    ASSERT_NE(view, nullptr);

    quad().drawTexture(*rcc, texture.srvForDrawing(), true);
    EXPECT_EQ((valueOf<std::array<float, 4>>(*rcc, clearContext(), "g_textureScaleAndOffset")),
              (std::array<float, 4>{1.0f, 1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(valueOf<int32_t>(*rcc, clearContext(), "g_textureFilter"), 1);
    EXPECT_EQ(valueOf<uint32_t>(*rcc, clearContext(), "g_textureAutoMip"), 1u) << "mip -1 selects automatically";
    EXPECT_EQ(lastPixelView(0), view) << "the draw reads the source texture";

    const ari::Rect rect(64, 32, 192, 160);
    quad().drawTexture(*rcc, texture.srvForDrawing(), false, &rect, 2);
    EXPECT_EQ((valueOf<std::array<float, 4>>(*rcc, clearContext(), "g_textureScaleAndOffset")),
              (std::array<float, 4>{0.5f, 0.5f, 0.25f, 0.125f}));
    EXPECT_EQ(valueOf<int32_t>(*rcc, clearContext(), "g_textureFilter"), 0);
    EXPECT_EQ(valueOf<uint32_t>(*rcc, clearContext(), "g_textureAutoMip"), 0u);
    EXPECT_EQ(valueOf<float>(*rcc, clearContext(), "g_textureMipLevel"), 2.0f);
    EXPECT_EQ(clearContext().currentTechnique()->getName(), "draw_texture");
    EXPECT_EQ(rcc->getListSize(), 2u);
    // The draw ends the technique, which unbinds the source view.
    EXPECT_EQ(viewOf(*rcc, clearContext(), "g_srcTexture"), nullptr);
}

TEST_F(FullscreenQuadTest, ClearsWriteTheirValueAndDrawOnce) {
    quad().clearChannel(*rcc, {0.25f, 0.5f, 0.75f, 1.0f});
    EXPECT_EQ((valueOf<std::array<float, 4>>(*rcc, clearContext(), "g_color")),
              (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(clearContext().currentTechnique()->getName(), "clear_channel");
    EXPECT_EQ(rcc->getListSize(), 1u);
    quad().clearDepth(*rcc, 0.5f);
    EXPECT_EQ(valueOf<float>(*rcc, clearContext(), "g_depth"), 0.5f);
    EXPECT_EQ(clearContext().currentTechnique()->getName(), "clear_depth");
    EXPECT_EQ(rcc->getListSize(), 2u);
    quad().drawDepthBinocularMaskRT(*rcc);
    EXPECT_EQ(contextOf(quad().depthBinocularMaskEffect()).currentTechnique(), quad().depthBinocularMaskTechnique());
    EXPECT_EQ(rcc->getListSize(), 3u);
}

// An effect of the quad's layout whose one technique has three passes.
TEST_F(FullscreenQuadTest, AnEffectContextDrawsEveryPassAndUnbindsItsViews) {
    meshfold::testing::TempDir extra;
    extra.writeFile(Tavi::EffectHelpers::fxoName("shaders/three_passes.fx"),
                    meshfold::testing::quadEffect({"three"}, {}, {"g_srcTexture"}, 3).bytes());
    ASSERT_TRUE(ZQResource::borrow()->addPath(extra.path()));
    const Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get("shaders/three_passes.fx");
    ASSERT_TRUE(effect);
    ManagedEffectContext& context = contextOf(effect.get());
    context.currentTechnique(effect->getTechniqueByName("three", true));

    RenderTarget texture("quad/view");
    texture.createWithParams(sized(8, 8));
    context.set(effect->getParameterByName("g_srcTexture"),
                Tavi::HeldView<ari::ShaderResourceView>(raw(texture).sharedSRV()));
    quad().draw(*rcc, &context);
    EXPECT_EQ(rcc->getListSize(), 3u);
    EXPECT_EQ(lastPixelView(0), raw(texture).sharedSRV().getView().get()) << "the last pass still read the view";
    EXPECT_FALSE(context.beginCalled());
    EXPECT_EQ(viewOf(*rcc, context, "g_srcTexture"), nullptr);
}

// A recorder takes a texture's view, a device walk drops the texture (a reset: the effect contexts
// stay bound through it) and its deferred deletions run, and the recorder draws with the view
// after the walk, its target bound again for the frame: what the draw names is still whole. Rows:
// a view written into an effect context before the walk (as a material writes its textures), and
// a view the caller of the quad's texture draw took.
TEST_F(FullscreenQuadTest, AViewTakenBeforeAResetIsWholeWhenTheDrawAfterItNamesIt) {
    meshfold::testing::TempDir extra;
    extra.writeFile(Tavi::EffectHelpers::fxoName("shaders/held_view.fx"),
                    meshfold::testing::quadEffect({"one"}, {}, {"g_srcTexture"}, 1).bytes());
    ASSERT_TRUE(ZQResource::borrow()->addPath(extra.path()));
    const Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get("shaders/held_view.fx");
    ASSERT_TRUE(effect);
    ManagedEffectContext& context = contextOf(effect.get());
    const Tavi::EffectParameter* parameter = effect->getParameterByName("g_srcTexture");

    using Walk = std::function<void()>;
    struct Row {
        const char* name;
        std::function<void(RenderTarget&, const Walk&)> record;
    };
    const Row rows[] = {
        {"a view written into an effect context",
         [&](RenderTarget& source, const Walk& walk) {
             context.currentTechnique(effect->getTechniqueByName("one", true));
             context.set(parameter, Tavi::HeldView<ari::ShaderResourceView>(raw(source).sharedSRV()));
             walk();
             quad().draw(*rcc, &context);
         }},
        {"a view the caller of drawTexture took",
         [&](RenderTarget& source, const Walk& walk) {
             const auto view = source.srvForDrawing();
             walk();
             quad().drawTexture(*rcc, view, false);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RenderTarget source("quad/follows the back buffer");
        source.createWithParams(sized(0, 0));
        const size_t before = rcc->getListSize();
        row.record(source, [&] {
            ASSERT_TRUE(renderer.rc().swapChain()->resetDevice(ZQ::Windowing::ModeChangeFlags{0}));
            renderer.rc().flushDeferredDeletions();
            rcc->setRenderTarget(&target, nullptr);
        });
        ASSERT_EQ(rcc->getListSize(), before + 1);
        const ari::ShaderResourceView* drawn = lastPixelView(0);
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->getResource()->getResourceType(), ari::ResourceType::TEXTURE);
    }
}

// A view a pass of an effect context named stays with the list after the technique's draw ends
// and every other owner lets it go (a present runs meanwhile, which frees what was handed to the
// deferred deletion before it); it goes when the list is submitted. Rows: a view written into an
// effect context, drawn in one call or in steps (and replaced after the pass that named it), and a
// view the caller of the quad's texture draw gave.
TEST_F(FullscreenQuadTest, AViewAPassNamedStaysWithTheListUntilItIsSubmitted) {
    meshfold::testing::TempDir extra;
    extra.writeFile(Tavi::EffectHelpers::fxoName("shaders/kept_view.fx"),
                    meshfold::testing::quadEffect({"one"}, {}, {"g_srcTexture"}, 1).bytes());
    ASSERT_TRUE(ZQResource::borrow()->addPath(extra.path()));
    const Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get("shaders/kept_view.fx");
    ASSERT_TRUE(effect);
    ManagedEffectContext& context = contextOf(effect.get());
    const Tavi::EffectParameter* parameter = effect->getParameterByName("g_srcTexture");

    const struct {
        const char* name;
        std::function<void(RenderTarget&)> draw;
    } rows[] = {
        {"a view written into an effect context",
         [&](RenderTarget& source) {
             context.currentTechnique(effect->getTechniqueByName("one", true));
             context.set(parameter, Tavi::HeldView<ari::ShaderResourceView>(raw(source).sharedSRV()));
             quad().draw(*rcc, &context);
         }},
        {"a view written into an effect context drawn through begin, beginPass and end",
         [&](RenderTarget& source) {
             context.currentTechnique(effect->getTechniqueByName("one", true));
             ASSERT_TRUE(context.begin());
             context.set(parameter, Tavi::HeldView<ari::ShaderResourceView>(raw(source).sharedSRV()));
             context.beginPass(0);
             quad().draw(*rcc, *context.holdBinding(*rcc));
             context.end(rcc->keeper());
         }},
        {"a view a pass named, replaced before the technique's end",
         [&](RenderTarget& source) {
             RenderTarget other("quad/other");
             other.createWithParams(sized(16, 16));
             context.currentTechnique(effect->getTechniqueByName("one", true));
             ASSERT_TRUE(context.begin());
             context.set(parameter, Tavi::HeldView<ari::ShaderResourceView>(raw(source).sharedSRV()));
             context.beginPass(0);
             quad().draw(*rcc, *context.holdBinding(*rcc));
             context.set(parameter, Tavi::HeldView<ari::ShaderResourceView>(raw(other).sharedSRV()));
             context.end(rcc->keeper());
         }},
        {"a view the caller of drawTexture gave",
         [&](RenderTarget& source) { quad().drawTexture(*rcc, source.srvForDrawing(), false); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto source = std::make_unique<RenderTarget>("quad/let go");
        source->createWithParams(sized(32, 32));
        const std::weak_ptr<const void> watch = raw(*source).sharedSRV().getView();
        const size_t before = rcc->getListSize();
        row.draw(*source);
        ASSERT_EQ(rcc->getListSize(), before + 1);
        source.reset();
        EXPECT_EQ(renderer.rc().present(), ari::OpStatus::OK);
        EXPECT_FALSE(watch.expired()) << "the list names it";
        rcc->submitList(renderer.rc().gpuDeviceSubmission(), 0, nullptr);
        EXPECT_TRUE(watch.expired()) << "it goes with the list";
        rcc->reset();
    }
}

// The stencil texture goes to the multisampled or the plain slot by its base level.
TEST_F(FullscreenQuadTest, DrawStenciledTextureBindsTheStencilByItsSampling) {
    RenderTarget texture("quad/colour");
    texture.createWithParams(sized(32, 32));
    ManagedEffectContext& context = contextOf(quad().stencilTextureEffect());

    struct Case {
        ari::MultisampleType samples;
        uint32_t stencilSlot; // the fixture binds g_srcTexture, g_stencil, g_stencilMS in slots 0, 1, 2
        uint32_t multisampled;
    };
    for (const Case& c : {Case{ari::MultisampleType::NONE, 1, 0}, Case{MULTISAMPLED, 2, 1}}) {
        RenderTarget stencil("quad/stencil");
        stencil.createWithParams(depthParams(32, 32, c.samples));
        ASSERT_NE(raw(stencil).sharedSRV().getView().get(), nullptr);
        quad().drawStenciledTexture(*rcc, texture.srvForDrawing(), stencil.srvForDrawing(), true, false,
                                    {0.0f, 0.0f, 0.0f, 1.0f});
        EXPECT_EQ(lastPixelView(0), raw(texture).sharedSRV().getView().get());
        EXPECT_EQ(lastPixelView(c.stencilSlot), raw(stencil).sharedSRV().getView().get());
        EXPECT_EQ(lastPixelView(3 - c.stencilSlot), nullptr);
        EXPECT_EQ(valueOf<uint32_t>(*rcc, context, "g_multisampledStencil"), c.multisampled);
        EXPECT_EQ(valueOf<int32_t>(*rcc, context, "g_includeStencilBits"), 1);
        EXPECT_EQ(valueOf<int32_t>(*rcc, context, "g_includeStencilZero"), 0);
        EXPECT_EQ((valueOf<std::array<float, 4>>(*rcc, context, "g_backgroundColor")),
                  (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
    }
    EXPECT_EQ(rcc->getListSize(), 2u);
}

TEST_F(FullscreenQuadTest, ShaderResolvesReadTheMultisampledViews) {
    RenderTarget msDepth("quad/msDepth");
    msDepth.createWithParams(depthParams(64, 64, MULTISAMPLED));
    RenderTargetParams normalParams = sized(64, 64);
    normalParams.m_multiSampleType = MULTISAMPLED;
    RenderTarget msNormal("quad/msNormal");
    msNormal.createWithParams(normalParams);
    RenderTarget depth("quad/depth");
    depth.createWithParams(depthParams(64, 64, ari::MultisampleType::NONE));
    RenderTarget normal("quad/normal");
    normal.createWithParams(sized(64, 64));

    quad().resolveDepthByShader(*rcc, msDepth.srvForDrawing());
    EXPECT_EQ(contextOf(quad().depthResolveEffect()).currentTechnique()->getName(), "resolve_depth");
    EXPECT_EQ(lastPixelView(0), raw(msDepth).sharedSRV().getView().get());
    EXPECT_EQ(rcc->getListSize(), 1u);

    // The depth and normal targets stay the context's configuration.
    quad().resolveDepthAndNormalByShader(*rcc, msDepth.srvForDrawing(), msNormal.srvForDrawing(), &depth, &normal);
    EXPECT_EQ(contextOf(quad().depthResolveEffect()).currentTechnique()->getName(), "resolve_depth_and_normal");
    EXPECT_EQ(lastPixelView(0), raw(msDepth).sharedSRV().getView().get());
    EXPECT_EQ(lastPixelView(1), raw(msNormal).sharedSRV().getView().get());
    EXPECT_EQ(rcc->getListSize(), 2u);
    const Tavi::RenderTargetConfiguration& config = rcc->getRenderTargetConfig();
    EXPECT_EQ(config.getDepthStencilSurface().getView(), raw(depth).getDSVSurface(0, 0, 0).getView());
    EXPECT_EQ(config.getRenderTarget(0).getView(), raw(normal).getRTVSurface(0, 0, 0).getView());
    EXPECT_EQ(lastDraw().getFrameBuffer()->getDepthStencil(), raw(depth).getDSVSurface(0, 0, 0).getView().get());
}

// A single-sampled depth target is copied by the depth-unpack effect into the destination alone;
// the context's configuration is back afterwards.
TEST_F(FullscreenQuadTest, BlitDepthRTUnpacksASingleSampledSourceIntoTheDestination) {
    RenderTarget depth("quad/depth");
    depth.createWithParams(depthParams(64, 64, ari::MultisampleType::NONE));
    RenderTarget copy("quad/copy");
    copy.createWithParams(sized(64, 64));

    EXPECT_FALSE(quad().blitDepthRT(*rcc, nullptr, &copy));
    EXPECT_FALSE(quad().blitDepthRT(*rcc, &depth, nullptr));
    EXPECT_EQ(rcc->getListSize(), 0u);

    ASSERT_TRUE(quad().blitDepthRT(*rcc, &depth, &copy));
    ASSERT_EQ(rcc->getListSize(), 1u);
    const ari::FrameBuffer& drawnInto = *lastDraw().getFrameBuffer();
    EXPECT_EQ(drawnInto.getRenderTarget(0), raw(copy).getRTVSurface(0, 0, 0).getView().get());
    EXPECT_EQ(drawnInto.getDepthStencil(), nullptr);
    EXPECT_EQ(lastPixelView(0), raw(depth).sharedSRV().getView().get()) << "hardwareDepth reads the source";
    EXPECT_EQ(rcc->getRenderTargetConfig().getRenderTarget(0).getView(), raw(target).getRTVSurface(0, 0, 0).getView());
    EXPECT_EQ(rcc->renderTargetConfigStack().nStackItems(), 0u);
}

// A multisampled depth target is resolved by the render command context (by shader, through the
// quad's depth resolve), not unpacked by the quad.
TEST_F(FullscreenQuadTest, BlitDepthRTResolvesAMultisampledSource) {
    RenderTarget msDepth("quad/msDepth");
    msDepth.createWithParams(depthParams(64, 64, MULTISAMPLED));
    RenderTarget depth("quad/depth");
    depth.createWithParams(depthParams(64, 64, ari::MultisampleType::NONE));

    ASSERT_TRUE(quad().blitDepthRT(*rcc, &msDepth, &depth));
    ASSERT_EQ(rcc->getListSize(), 1u);
    EXPECT_EQ(contextOf(quad().depthResolveEffect()).currentTechnique()->getName(), "resolve_depth");
    EXPECT_EQ(lastPixelView(0), raw(msDepth).sharedSRV().getView().get());
    EXPECT_EQ(lastDraw().getFrameBuffer()->getDepthStencil(), raw(depth).getDSVSurface(0, 0, 0).getView().get());
    EXPECT_EQ(rcc->getRenderTargetConfig().getRenderTarget(0).getView(), raw(target).getRTVSurface(0, 0, 0).getView());
}

// A device that reads no DEPTH_INTZ texture in shaders is the machine's record: the quad makes its
// objects, says so once (not again at the next creation walk), and refuses only the unpack that
// reads depth as a texture; a multisampled source is still resolved.
TEST(FullscreenQuadWithoutDepthTextures, MakesTheRestAndRefusesTheUnpack) {
    SpyDeviceFactory spy;
    spy.script.depthIntzUnreadable = true;
    const auto saidMissing = [](const meshfold::testing::LogCapture& log) {
        const std::vector<std::string> lines = log.lines();
        return std::count(lines.begin(), lines.end(),
                          "ERROR: FullscreenQuad: the device does not read DEPTH_INTZ textures in shaders; depth "
                          "targets without multisampling are not copied\n");
    };
    std::optional<HeadlessRenderer> renderer;
    {
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        renderer.emplace();
        EXPECT_EQ(saidMissing(log), 1);
    }
    FullscreenQuad& quad = *renderer->rc().fsQuad();
    EXPECT_FALSE(quad.depthIntzSupported());
    EXPECT_NE(quad.vertexDeclaration(), nullptr);
    {
        Tavi::RenderCommandContextPtr rcc = renderer->rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
        RenderTarget depth("quad/depth");
        depth.createWithParams(depthParams(64, 64, ari::MultisampleType::NONE));
        RenderTarget copy("quad/copy");
        copy.createWithParams(sized(64, 64));
        RenderTarget msDepth("quad/msDepth");
        msDepth.createWithParams(depthParams(64, 64, MULTISAMPLED));
        rcc->reset();
        EXPECT_FALSE(quad.blitDepthRT(*rcc, &depth, &copy));
        EXPECT_EQ(rcc->getListSize(), 0u);
        EXPECT_TRUE(quad.blitDepthRT(*rcc, &msDepth, &depth));
        EXPECT_EQ(rcc->getListSize(), 1u);
        rcc->clearCommandList();
    }
    meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
    renderer->releaseDevice();
    renderer->rc().createAllDeviceObjects();
    EXPECT_NE(quad.vertexDeclaration(), nullptr);
    EXPECT_EQ(saidMissing(log), 0);
}

TEST_F(FullscreenQuadTest, DeletingManagedObjectsDropsEveryEffect) {
    quad().deleteManagedObjects();
    EXPECT_EQ(quad().quadClearEffect(), nullptr);
    EXPECT_EQ(quad().depthResolveEffect(), nullptr);
    EXPECT_EQ(quad().stencilTextureEffect(), nullptr);
    EXPECT_EQ(quad().depthUnpackEffect(), nullptr);
    EXPECT_EQ(quad().depthBinocularMaskEffect(), nullptr);
    EXPECT_EQ(quad().vertexDeclaration(), nullptr);
    // Nobody else holds them: the manager forgot them.
    EXPECT_EQ(Singleton<Tavi::EffectManager>::borrow()->get(FullscreenQuad::QUAD_CLEAR_EFFECT, false).get(), nullptr);

    // The next creation loads them again.
    EXPECT_EQ(quad().createManagedObjects(), Tavi::DeviceCallback::Created::SETTLED);
    EXPECT_NE(quad().quadClearEffect(), nullptr);
    EXPECT_NE(quad().depthBinocularMaskEffect(), nullptr);
}

using FullscreenQuadDrawDeathTest = FullscreenQuadTest;

TEST_F(FullscreenQuadDrawDeathTest, BrokenDrawsAreFatal) {
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            quad().drawTexture(*rcc, NO_VIEW, true);
        },
        testing::ExitedWithCode(255),
        meshfold::testing::literalPattern(
            "RQ_ASSERT_DEV FAILED: srv && srv->getResource()->getResourceType() == ari::ResourceType::TEXTURE"));
    EXPECT_FATAL_ASSERTION(quad().draw(*rcc, static_cast<ManagedEffectContext*>(nullptr)), "effectContext");

    // A stencil texture of another size than the texture.
    RenderTarget texture("quad/colour");
    texture.createWithParams(sized(32, 32));
    RenderTarget stencil("quad/stencil");
    stencil.createWithParams(depthParams(16, 32, ari::MultisampleType::NONE));
    EXPECT_FATAL_ASSERTION(
        quad().drawStenciledTexture(*rcc, texture.srvForDrawing(), stencil.srvForDrawing(), false, false, {}),
        "textureRes->getBaseLevelDesc().width_ == stencilRes->getBaseLevelDesc().width_ && "
        "textureRes->getBaseLevelDesc().height_ == stencilRes->getBaseLevelDesc().height_");
    // A depth copy from a colour target, or into a multisampled one.
    EXPECT_FATAL_ASSERTION(quad().blitDepthRT(*rcc, &texture, &texture),
                           "ari::hasFlags( sourceRT->getBindType(), ari::BindType::DEPTH_STENCIL ) && "
                           "\"RenderPipeline::blitDepthRT: non depth stencil sourceRT is not allowed!\"");
    RenderTargetParams multisampledColour = sized(32, 32);
    multisampledColour.m_multiSampleType = MULTISAMPLED;
    RenderTarget multisampled("quad/multisampled");
    multisampled.createWithParams(multisampledColour);
    EXPECT_FATAL_ASSERTION(quad().blitDepthRT(*rcc, &stencil, &multisampled),
                           "!destRT->isMultisampled() && \"ForwardPipeline::blitDepthRT: destination must have "
                           "non-MSAA format.\"");
    // A colour texture as the stencil.
    EXPECT_FATAL_ASSERTION(
        quad().drawStenciledTexture(*rcc, texture.srvForDrawing(), texture.srvForDrawing(), false, false, {}),
        "ari::isDepthStencilFormat( stencilRes->getBaseLevelDesc().format_ )");
}

// The states a frame loop can be in: the device lost (the quad's objects still there until the
// reset), released, and lost after five failed re-creations (its objects released as by a
// release). Every drawing operation of the quad answers in each; without its device objects it
// records nothing and the depth copy answers false.
TEST(FullscreenQuadDeviceStates, EveryOperationRecordsNothingWithoutTheDeviceObjects) {
    struct Made {
        RenderTarget colour{"quad/colour"};
        RenderTarget depth{"quad/depth"};
        RenderTarget copy{"quad/copy"};
        // The resolves' depth target, not the one they read.
        RenderTarget resolved{"quad/resolved"};
        Tavi::ManagedEffectPtr effect;
        bool blitted = false;
    };
    struct Operation {
        const char* name;
        std::function<void(FullscreenQuad&, Tavi::RenderCommandContext&, Made&)> call;
    };
    const std::vector<Operation> operations = {
        {"draw", [](FullscreenQuad& q, Tavi::RenderCommandContext& r,
                    Made& m) { q.draw(r, *m.effect->getContext(r.id())->holdBinding(r)); }},
        {"draw2Triangles", [](FullscreenQuad& q, Tavi::RenderCommandContext& r,
                              Made& m) { q.draw2Triangles(r, *m.effect->getContext(r.id())->holdBinding(r)); }},
        {"draw with a context",
         [](FullscreenQuad& q, Tavi::RenderCommandContext& r, Made& m) { q.draw(r, m.effect->getContext(r.id())); }},
        {"clearChannel",
         [](FullscreenQuad& q, Tavi::RenderCommandContext& r, Made&) {
             q.clearChannel(r, {1.0f, 0.0f, 0.0f, 1.0f});
         }},
        {"clearDepth", [](FullscreenQuad& q, Tavi::RenderCommandContext& r, Made&) { q.clearDepth(r, 1.0f); }},
        {"drawTexture", [](FullscreenQuad& q, Tavi::RenderCommandContext& r,
                           Made& m) { q.drawTexture(r, m.colour.srvForDrawing(), true); }},
        {"drawStenciledTexture",
         [](FullscreenQuad& q, Tavi::RenderCommandContext& r, Made& m) {
             q.drawStenciledTexture(r, m.colour.srvForDrawing(), m.depth.srvForDrawing(), true, true, {});
         }},
        {"blitDepthRT", [](FullscreenQuad& q, Tavi::RenderCommandContext& r,
                           Made& m) { m.blitted = q.blitDepthRT(r, &m.depth, &m.copy); }},
        {"resolveDepthByShader", [](FullscreenQuad& q, Tavi::RenderCommandContext& r,
                                    Made& m) { q.resolveDepthByShader(r, m.depth.srvForDrawing()); }},
        {"resolveDepthAndNormalByShader",
         [](FullscreenQuad& q, Tavi::RenderCommandContext& r, Made& m) {
             q.resolveDepthAndNormalByShader(r, m.depth.srvForDrawing(), m.colour.srvForDrawing(), &m.resolved,
                                             &m.copy);
         }},
        {"drawDepthBinocularMaskRT",
         [](FullscreenQuad& q, Tavi::RenderCommandContext& r, Made&) { q.drawDepthBinocularMaskRT(r); }},
    };
    struct State {
        const char* name;
        std::function<void(HeadlessRenderer&, SpyDeviceFactory&)> enter;
        // Whether the quad's device objects are gone in the state.
        bool released = true;
        // Whether the state is entered inside a frame, which the test then completes.
        bool inFrame = false;
    };
    const auto lose = [](HeadlessRenderer& renderer, SpyDeviceFactory& spy) {
        spy.script.deviceStatus = ari::OpStatus::FAIL;
        Tavi::RenderContext& context = renderer.rc();
        context.onFrameStarted();
        context.present();
        context.onFrameCompleted();
        context.nextFrame();
        EXPECT_FALSE(context.checkDevice());
    };
    const std::vector<State> states = {
        {"device lost", lose, false},
        {"device released", [](HeadlessRenderer& renderer, SpyDeviceFactory&) { renderer.releaseDevice(); }},
        {"five failed re-creations",
         [lose](HeadlessRenderer& renderer, SpyDeviceFactory& spy) {
             lose(renderer, spy);
             spy.script.failingInitOutputs = 5;
             renderer.rc().onFrameStarted();
             EXPECT_FALSE(renderer.rc().isDeviceInitialized());
         },
         true, true},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        SpyDeviceFactory spy;
        HeadlessRenderer renderer;
        ASSERT_TRUE(renderer.deviceCreated());
        FullscreenQuad& quad = *renderer.rc().fsQuad();
        Made made;
        made.colour.createWithParams(sized(32, 32));
        made.depth.createWithParams(depthParams(32, 32, ari::MultisampleType::NONE));
        made.copy.createWithParams(sized(32, 32));
        made.resolved.createWithParams(depthParams(32, 32, ari::MultisampleType::NONE));
        // A caller's own effect of the quad's layout, kept across the state change.
        made.effect = quad.quadClearEffect();
        made.effect->getContext(OPAQUE_CONTEXT)->currentTechnique(quad.drawTextureTechnique());
        state.enter(renderer, spy);
        ASSERT_EQ(quad.vertexBuffer().getBuffer() == nullptr || quad.vertexDeclaration() == nullptr, state.released);
        {
            Tavi::RenderCommandContextPtr rcc = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
            rcc->reset();
            for (const Operation& operation : operations) {
                operation.call(quad, *rcc, made);
                if (state.released) {
                    EXPECT_EQ(rcc->getListSize(), 0u) << operation.name;
                }
            }
            EXPECT_NE(made.blitted, state.released);
            rcc->clearCommandList();
        }
        made.effect = nullptr;
        if (state.inFrame) {
            renderer.rc().onFrameCompleted();
        }
    }
}

// A context reset after the quad drew holds no vertex stream: a walk that then frees the quad's
// vertex buffer (a release and creation, or a loss and re-creation) leaves the next draw that sets
// no vertex buffer with an empty stream 0, never the freed buffer. In both submission modes.
TEST(FullscreenQuadStreamsAfterReset, AWalkFreesNothingTheNextDrawNamesWithAndWithoutThread) {
    const auto frame = [](HeadlessRenderer& renderer) {
        Tavi::RenderContext& context = renderer.rc();
        context.onFrameStarted();
        context.present();
        (void)context.checkDevice();
        context.onFrameCompleted();
        context.nextFrame();
    };
    struct Walk {
        const char* name;
        std::function<void(HeadlessRenderer&, SpyDeviceFactory&)> run;
    };
    const Walk walks[] = {
        {"release and creation",
         [](HeadlessRenderer& renderer, SpyDeviceFactory&) {
             renderer.rc().releaseDevice();
             renderer.rc().createAllDeviceObjects();
         }},
        {"loss and re-creation",
         [&frame](HeadlessRenderer& renderer, SpyDeviceFactory& spy) {
             spy.script.deviceStatus = ari::OpStatus::FAIL;
             frame(renderer);
             EXPECT_FALSE(renderer.rc().checkDevice());
             spy.script.deviceStatus = ari::OpStatus::OK;
             for (int attempt = 0; attempt < 4 && renderer.rc().deviceState() != Tavi::DeviceState::USABLE; ++attempt) {
                 frame(renderer);
             }
         }},
    };
    for (const Tavi::GPUSubmissionThreadMode mode :
         {Tavi::GPUSubmissionThreadMode::DISABLED, Tavi::GPUSubmissionThreadMode::ENABLED}) {
        for (const Walk& walk : walks) {
            SCOPED_TRACE(walk.name);
            SCOPED_TRACE(mode == Tavi::GPUSubmissionThreadMode::ENABLED ? "submission thread" : "no thread");
            SpyDeviceFactory spy;
            HeadlessRenderer::Options options;
            options.threadMode = mode;
            HeadlessRenderer renderer(options);
            ASSERT_TRUE(renderer.deviceCreated());
            RenderTarget target("quad/streams");
            target.createWithParams(sized(32, 32));
            Tavi::RenderCommandContextPtr rcc = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
            rcc->reset();
            rcc->setRenderTarget(&target, nullptr);
            renderer.rc().fsQuad()->clearChannel(*rcc, {0.5f, 0.5f, 0.5f, 1.0f});
            ASSERT_NE(rcc->getStreamSource(0).stream_.getBuffer(), nullptr);
            rcc->clearCommandList();
            rcc->reset();
            EXPECT_EQ(rcc->getStreamSource(0).stream_.getBuffer(), nullptr);
            EXPECT_EQ(rcc->getStreamMask(), 0u);

            walk.run(renderer, spy);
            ASSERT_EQ(renderer.rc().deviceState(), Tavi::DeviceState::USABLE);
            frame(renderer);
            rcc->reset();
            rcc->setRenderTarget(&target, nullptr);
            FullscreenQuad& quad = *renderer.rc().fsQuad();
            ManagedEffectContext* context = quad.quadClearEffect()->getContext(rcc->id());
            context->currentTechnique(quad.drawTextureTechnique());
            rcc->drawPrimitive(context, static_cast<uint32_t>(ari::PrimitiveType::TRIANGLE_LIST), 0, 1, 0, 0);
            ASSERT_EQ(rcc->getListSize(), 1u);
            const auto& draw = ari::getTyped<ari::CommandDrawPrimitive>(*rcc->commandList()[0]);
            EXPECT_EQ(draw.getVertexStreams().getPackedStream(0).getBuffer(), nullptr);
            rcc->clearCommandList();
        }
    }
}

// The renderer on a device that cannot read multisampled depth.
class FullscreenQuadWithoutMultisampledDepth : public ::testing::Test {
protected:
    static bool readsNoMultisampledDepth(SpyDeviceFactory& spy) {
        ari::device::DeviceInfo info = spyDeviceInfo800x600();
        info.caps_.supportsMultiSampledDepthRead_ = false;
        spy.script.deviceInfo = info;
        return true;
    }

    SpyDeviceFactory spy;
    const bool scripted = readsNoMultisampledDepth(spy);
    HeadlessRenderer renderer;
    FullscreenQuad& quad = *renderer.rc().fsQuad();
};
using FullscreenQuadWithoutMultisampledDepthDeathTest = FullscreenQuadWithoutMultisampledDepth;

// The quad loads neither the depth-resolve nor the stencil-texture effect; a shader resolve of no
// view is the caller's error.
TEST_F(FullscreenQuadWithoutMultisampledDepthDeathTest, TheResolveAndStencilEffectsAreNotLoaded) {
    ASSERT_TRUE(renderer.deviceCreated());
    EXPECT_EQ(quad.depthResolveEffect(), nullptr);
    EXPECT_EQ(quad.stencilTextureEffect(), nullptr);
    EXPECT_NE(quad.depthUnpackEffect(), nullptr);

    Tavi::RenderCommandContextPtr rcc = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 4, 1024);
    rcc->reset();
    EXPECT_FATAL_ASSERTION(quad.resolveDepthByShader(*rcc, NO_VIEW), "msaaDepthSRV");
}

// On a device that cannot read multisampled depth every shader resolve, and the depth copy and the
// context's depth resolve that come to it, and the stenciled texture draw, is refused with one
// ERROR: nothing is recorded, the answers are false, and the context's configuration stays.
TEST_F(FullscreenQuadWithoutMultisampledDepth, ShaderResolvesAreRefusedWithAnError) {
    ASSERT_TRUE(renderer.deviceCreated());
    RenderTarget msDepth("quad/msDepth");
    ASSERT_TRUE(msDepth.createWithParams(depthParams(64, 64, MULTISAMPLED)));
    RenderTarget depth("quad/depth");
    ASSERT_TRUE(depth.createWithParams(depthParams(64, 64, ari::MultisampleType::NONE)));
    RenderTarget normal("quad/normal");
    ASSERT_TRUE(normal.createWithParams(sized(64, 64)));
    Tavi::RenderCommandContextPtr rcc = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
    rcc->reset();
    rcc->setRenderTarget(&normal, nullptr);
    const ari::FrameBuffer before = rcc->getRenderTargetConfig().frameBuffer();
    const struct {
        const char* name;
        std::function<bool()> did;
    } resolves[] = {
        {"the context's depth resolve", [&] { return rcc->resolveDepthBuffer(&msDepth, &depth); }},
        {"blitDepthRT", [&] { return quad.blitDepthRT(*rcc, &msDepth, &depth); }},
        {"resolveDepthByShader", [&] { return quad.resolveDepthByShader(*rcc, msDepth.srvForDrawing()); }},
        {"resolveDepthAndNormalByShader",
         [&] {
             quad.resolveDepthAndNormalByShader(*rcc, msDepth.srvForDrawing(), msDepth.srvForDrawing(), &depth,
                                                &normal);
             return false;
         }},
        {"drawStenciledTexture",
         [&] {
             quad.drawStenciledTexture(*rcc, normal.srvForDrawing(), depth.srvForDrawing(), false, false, {});
             return false;
         }},
    };
    for (const auto& resolve : resolves) {
        SCOPED_TRACE(resolve.name);
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%v");
        EXPECT_FALSE(resolve.did());
        EXPECT_EQ(rcc->getListSize(), 0u);
        EXPECT_TRUE(rcc->getRenderTargetConfig().frameBuffer() == before);
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("reads no multisampled depth"), std::string::npos) << lines[0];
    }
    rcc->setRenderTarget(nullptr, nullptr);
}

// A depth copy from or into a target the device refused or one that waits for a walk answers false
// and records nothing.
// The quad's vertex declaration refused by the usable device, at the device's creation and at
// the re-creation after a loss (whose own first ask met the loss, so nothing was kept): the quad
// stays without its objects, the error is logged, and the next walk asks again and makes them.
TEST(FullscreenQuadDeclarationRefused, TheQuadWaitsForTheNextWalk) {
    enum class Refusal : uint8_t { NONE, WITHOUT_A_LOSS, WITH_A_LOSS };
    struct Case {
        const char* name;
        Refusal atCreation;
    };
    for (const Case c : {Case{"at the device's creation", Refusal::WITHOUT_A_LOSS},
                         Case{"at the re-creation after a loss", Refusal::WITH_A_LOSS}}) {
        SCOPED_TRACE(c.name);
        SpyDeviceFactory spy;
        std::atomic<Refusal> refusal{c.atCreation};
        spy.script.onCreate = [&](const std::string& what) {
            const bool declaration = what == "VertexDeclaration";
            spy.script.createStatus = declaration && refusal != Refusal::NONE ? ari::OpStatus::FAIL : ari::OpStatus::OK;
            if (declaration && refusal == Refusal::WITH_A_LOSS) {
                spy.script.deviceStatus = ari::OpStatus::FAIL;
            }
        };
        const auto frame = Tavi::runCheckedFrame;
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%v");
        HeadlessRenderer renderer;
        Tavi::RenderContext& context = renderer.rc();
        if (c.atCreation == Refusal::WITH_A_LOSS) {
            refusal = Refusal::NONE;
            frame(context); // the frame's check schedules the re-creation
            spy.script.deviceStatus = ari::OpStatus::OK;
            refusal = Refusal::WITHOUT_A_LOSS;
            frame(context); // the re-creation at the frame's start
            frame(context);
        }
        EXPECT_EQ(context.fsQuad()->vertexDeclaration(), nullptr);
        EXPECT_EQ(context.fsQuad()->quadClearEffect(), nullptr) << "the quad is left without its objects";
        EXPECT_TRUE(log.contains("The device refused to create a vertex declaration without a loss"));

        refusal = Refusal::NONE;
        context.releaseDevice();
        context.createAllDeviceObjects();
        EXPECT_NE(context.fsQuad()->vertexDeclaration(), nullptr);
        EXPECT_NE(context.fsQuad()->quadClearEffect(), nullptr);
    }
}

TEST(FullscreenQuadTargetsNotMade, BlitDepthRTAnswersFalse) {
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    FullscreenQuad& quad = *renderer.rc().fsQuad();
    RenderTarget depth("quad/depth");
    ASSERT_TRUE(depth.createWithParams(depthParams(64, 64, ari::MultisampleType::NONE)));
    RenderTarget msDepth("quad/msDepth");
    ASSERT_TRUE(msDepth.createWithParams(depthParams(64, 64, MULTISAMPLED)));
    RenderTarget copy("quad/copy");
    ASSERT_TRUE(copy.createWithParams(sized(64, 64)));
    spy.script.createStatus = ari::OpStatus::FAIL;
    RenderTarget refusedDepth("quad/refused depth");
    EXPECT_FALSE(refusedDepth.createWithParams(depthParams(64, 64, ari::MultisampleType::NONE)));
    RenderTarget refusedCopy("quad/refused copy");
    EXPECT_FALSE(refusedCopy.createWithParams(sized(64, 64)));
    spy.script.createStatus = ari::OpStatus::OK;
    RenderTarget waitingDepth("quad/waiting depth");
    EXPECT_TRUE(waitingDepth.createWithParams(depthParams(-31, -31, ari::MultisampleType::NONE)));
    RenderTarget waitingMsDepth("quad/waiting msDepth");
    EXPECT_TRUE(waitingMsDepth.createWithParams(depthParams(-31, -31, MULTISAMPLED)));
    RenderTarget waitingCopy("quad/waiting copy");
    EXPECT_TRUE(waitingCopy.createWithParams(sized(-31, -31)));
    const struct {
        const char* name;
        RenderTarget* source;
        RenderTarget* dest;
    } copies[] = {
        {"from a refused source", &refusedDepth, &copy},
        {"from a waiting source", &waitingDepth, &copy},
        {"into a refused destination", &depth, &refusedCopy},
        {"into a waiting destination", &depth, &waitingCopy},
        {"from a waiting multisampled source", &waitingMsDepth, &depth},
    };
    Tavi::RenderCommandContextPtr rcc = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
    rcc->reset();
    for (const auto& c : copies) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(quad.blitDepthRT(*rcc, c.source, c.dest));
        EXPECT_EQ(rcc->getListSize(), 0u);
        EXPECT_EQ(rcc->renderTargetConfigStack().nStackItems(), 0u);
        rcc->clearCommandList();
    }
    EXPECT_TRUE(quad.blitDepthRT(*rcc, &depth, &copy)) << "made on both sides";
    EXPECT_TRUE(quad.blitDepthRT(*rcc, &msDepth, &depth));
    EXPECT_EQ(rcc->getListSize(), 2u);
    rcc->clearCommandList();
    rcc->setRenderTarget(nullptr, nullptr);
}

namespace {
// The name of an effect file's compiled image under the null device (the renderer that knows it
// is not there yet).
std::string compiledQuadEffectName(const std::string& source) {
    return source.substr(0, source.size() - 3) + ".win.dx11.fxo";
}

// Starts the resource root over the files written in `resources`.
bool startResourcesOver(const meshfold::testing::TempDir& resources) {
    return ZQResource::init(std::vector<std::string>{resources.path()}) &&
           ZQResource::borrow()->initPrototypeDatabase(true);
}

// A renderer that loads the fullscreen quad's effects from the resource files, not its own.
HeadlessRenderer::Options withWrittenQuadEffects() {
    HeadlessRenderer::Options options;
    options.quadEffects = false;
    return options;
}
} // namespace

// The quad-clear effect is a file: one whose parameters have other kinds or sizes than the quad
// writes (a float4 depth, a texture colour or depth, a float4 source texture, a texture filter of
// 16 bytes) is loaded, and each such parameter is left unset with one ERROR while the draws are
// recorded.
TEST(FullscreenQuadEffectFiles, ParametersOfAnotherKindOrSizeAreLeftUnset) {
    using meshfold::testing::QUAD_BOOL;
    using meshfold::testing::QUAD_FLOAT;
    using meshfold::testing::QUAD_FLOAT4;
    using meshfold::testing::QUAD_INT;
    using meshfold::testing::QuadValue;
    struct Case {
        const char* what;
        std::vector<QuadValue> values;
        std::vector<const char*> views;
        std::vector<std::string> unset;
    };
    const std::vector<Case> cases = {
        {"a float4 depth and a 16-byte filter",
         {{"g_color", QUAD_FLOAT4},
          {"g_depth", QUAD_FLOAT4},
          {"g_textureFilter", QUAD_FLOAT4},
          {"g_textureAutoMip", QUAD_BOOL},
          {"g_textureScaleAndOffset", QUAD_FLOAT4},
          {"g_textureMipLevel", QUAD_FLOAT}},
         {"g_srcTexture"},
         {"g_depth", "g_textureFilter"}},
        {"texture colour and depth, a float4 source",
         {{"g_textureFilter", QUAD_INT},
          {"g_textureAutoMip", QUAD_BOOL},
          {"g_textureScaleAndOffset", QUAD_FLOAT4},
          {"g_textureMipLevel", QUAD_FLOAT},
          {"g_srcTexture", QUAD_FLOAT4}},
         {"g_color", "g_depth"},
         {"g_color", "g_depth", "g_srcTexture"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meshfold::testing::TempDir resources;
        for (const auto& [source, effect] : meshfold::testing::fullscreenQuadEffects()) {
            const meshfold::testing::EffectImageWriter written =
                source == FullscreenQuad::QUAD_CLEAR_EFFECT
                    ? meshfold::testing::quadEffect({"clear_channel", "clear_depth", "draw_texture"}, c.values, c.views)
                    : effect;
            resources.writeFile(compiledQuadEffectName(source), written.bytes());
        }
        ASSERT_TRUE(startResourcesOver(resources));
        {
            HeadlessRenderer renderer(withWrittenQuadEffects());
            ASSERT_TRUE(renderer.deviceCreated());
            FullscreenQuad& quad = *renderer.rc().fsQuad();
            RenderTarget target("quad/target");
            target.createWithParams(sized(64, 64));
            RenderTarget texture("quad/source");
            texture.createWithParams(sized(16, 16));
            {
                Tavi::RenderCommandContextPtr rcc = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
                rcc->reset();
                rcc->setRenderTarget(&target, nullptr);
                meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%v");
                for (int round = 0; round != 2; ++round) {
                    quad.clearChannel(*rcc, {1.0f, 0.0f, 0.0f, 1.0f});
                    quad.clearDepth(*rcc, 1.0f);
                    quad.drawTexture(*rcc, texture.srvForDrawing(), true, nullptr, 1);
                }
                EXPECT_EQ(rcc->getListSize(), 6u);
                const std::vector<std::string> lines = log.lines();
                ASSERT_EQ(lines.size(), c.unset.size()) << "one ERROR per parameter";
                for (const std::string& name : c.unset) {
                    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&name](const std::string& line) {
                        return line.find("parameter '" + name + "'") != std::string::npos;
                    })) << name;
                }
                rcc->clearCommandList();
            }
        }
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    }
}

// The quad's effects are files: without one of them, or without a technique or parameter the quad
// cannot do without, device creation goes through with one ERROR of the quad naming what is
// missing, the quad keeps none of its managed objects and every operation records nothing.
TEST(FullscreenQuadEffectFiles, AMissingEffectTechniqueOrParameterLeavesTheQuadDrawingNothing) {
    using meshfold::testing::EffectImageWriter;
    using meshfold::testing::quadEffect;
    struct Case {
        const char* what;
        std::string source;
        // The file in place of the fixture; none when it is missing.
        std::optional<EffectImageWriter> written;
        std::string missing;
    };
    const std::vector<Case> cases = {
        {"no quad-clear effect", FullscreenQuad::QUAD_CLEAR_EFFECT, std::nullopt,
         "FullscreenQuad: Not all system resources were loaded correctly."},
        {"no clear_depth", FullscreenQuad::QUAD_CLEAR_EFFECT,
         quadEffect({"clear_channel", "draw_texture"}, {}, {"g_srcTexture"}), "technique clear_depth"},
        {"no resolve_depth_and_normal", FullscreenQuad::DEPTH_RESOLVE_EFFECT,
         quadEffect({"resolve_depth"}, {}, {"g_msDepthTexture"}), "technique resolve_depth_and_normal"},
        {"no draw_stenciled_texture", FullscreenQuad::STENCIL_TEXTURE_EFFECT, quadEffect({"other"}, {}, {}),
         "technique draw_stenciled_texture"},
        {"no hardwareDepth", FullscreenQuad::DEPTH_UNPACK_EFFECT, quadEffect({"depth_unpack"}, {}, {}),
         "parameter hardwareDepth"},
        {"no depth-binocular-mask effect", FullscreenQuad::DEPTH_BINOCULAR_MASK_EFFECT, std::nullopt,
         "Cannot load depth binocular mask shader"},
        {"no depth_binocular_mask", FullscreenQuad::DEPTH_BINOCULAR_MASK_EFFECT, quadEffect({"other"}, {}, {}),
         "technique depth_binocular_mask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meshfold::testing::TempDir resources;
        for (const auto& [source, effect] : meshfold::testing::fullscreenQuadEffects()) {
            if (source == c.source && !c.written) {
                continue;
            }
            // The compiled name under the null device (the renderer that knows it is not there yet).
            resources.writeFile(source.substr(0, source.size() - 3) + ".win.dx11.fxo",
                                (source == c.source ? *c.written : effect).bytes());
        }
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{resources.path()}));
        ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
        {
            meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%v");
            HeadlessRenderer::Options options;
            options.quadEffects = false;
            HeadlessRenderer renderer(options);
            ASSERT_TRUE(renderer.deviceCreated());
            const std::vector<std::string> lines = log.lines();
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(c.missing) != std::string::npos; }),
                      1)
                << log.text();

            FullscreenQuad& quad = *renderer.rc().fsQuad();
            EXPECT_EQ(quad.quadClearEffect(), nullptr);
            EXPECT_EQ(quad.depthUnpackEffect(), nullptr);
            EXPECT_EQ(quad.vertexDeclaration(), nullptr);
            RenderTarget target("quad/target");
            target.createWithParams(sized(64, 64));
            RenderTarget depth("quad/depth");
            depth.createWithParams(depthParams(64, 64, ari::MultisampleType::NONE));
            RenderTarget copy("quad/copy");
            copy.createWithParams(sized(64, 64));
            {
                Tavi::RenderCommandContextPtr rcc = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
                rcc->reset();
                rcc->setRenderTarget(&target, nullptr);
                quad.clearChannel(*rcc, {1.0f, 0.0f, 0.0f, 1.0f});
                quad.clearDepth(*rcc, 1.0f);
                quad.drawTexture(*rcc, target.srvForDrawing(), true);
                quad.drawStenciledTexture(*rcc, target.srvForDrawing(), depth.srvForDrawing(), false, false, {});
                quad.drawDepthBinocularMaskRT(*rcc);
                EXPECT_FALSE(quad.blitDepthRT(*rcc, &depth, &copy));
                EXPECT_EQ(rcc->getListSize(), 0u);
                rcc->clearCommandList();
            }
        }
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    }
}

// A reloaded quad effect has its techniques and parameters looked up again, by the check device
// creation makes, at the quad's first draw with it: while the file lacks a required one (a named
// technique, the depth copy's first technique or its source), the quad draws nothing with that
// effect, with one ERROR naming what is missing; with the file restored and reloaded it draws again.
TEST(FullscreenQuadEffectFiles, AReloadedFileIsLookedUpAgainBeforeTheQuadDrawsWithIt) {
    using meshfold::testing::quadEffect;
    struct Case {
        const char* what;
        std::string source;
        meshfold::testing::EffectImageWriter reloaded;
        std::string missing;
        std::size_t draws; // recorded by one round of the operations with the restored file
    };
    const std::vector<Case> cases = {
        {"no clear_depth", FullscreenQuad::QUAD_CLEAR_EFFECT,
         quadEffect({"clear_channel", "draw_texture"}, {}, {"g_srcTexture"}), "technique clear_depth", 3},
        {"no hardwareDepth", FullscreenQuad::DEPTH_UNPACK_EFFECT, quadEffect({"depth_unpack"}, {}, {}),
         "parameter hardwareDepth", 1},
        {"the first technique renamed", FullscreenQuad::DEPTH_UNPACK_EFFECT,
         quadEffect({"other"}, {}, {"hardwareDepth"}), "technique depth_unpack", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meshfold::testing::TempDir resources;
        for (const auto& [source, effect] : meshfold::testing::fullscreenQuadEffects()) {
            resources.writeFile(compiledQuadEffectName(source), effect.bytes());
        }
        ASSERT_TRUE(startResourcesOver(resources));
        {
            HeadlessRenderer renderer(withWrittenQuadEffects());
            ASSERT_TRUE(renderer.deviceCreated());
            FullscreenQuad& quad = *renderer.rc().fsQuad();
            const bool clear = c.source == FullscreenQuad::QUAD_CLEAR_EFFECT;
            Tavi::ManagedEffect* effect = clear ? quad.quadClearEffect() : quad.depthUnpackEffect();
            ASSERT_NE(effect, nullptr);
            RenderTarget target("quad/target");
            target.createWithParams(sized(64, 64));
            RenderTarget source("quad/source");
            source.createWithParams(sized(16, 16));
            RenderTarget depth("quad/depth");
            depth.createWithParams(depthParams(64, 64, ari::MultisampleType::NONE));
            RenderTarget copy("quad/copy");
            copy.createWithParams(sized(64, 64));
            Tavi::RenderCommandContextPtr rcc = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
            // Two rounds of the effect's operations; the number of draws they record.
            const auto draw = [&] {
                rcc->reset();
                rcc->setRenderTarget(&target, nullptr);
                for (int round = 0; round != 2; ++round) {
                    if (clear) {
                        quad.clearChannel(*rcc, {1.0f, 0.0f, 0.0f, 1.0f});
                        quad.clearDepth(*rcc, 1.0f);
                        quad.drawTexture(*rcc, source.srvForDrawing(), true);
                    } else {
                        quad.blitDepthRT(*rcc, &depth, &copy);
                    }
                }
                const std::size_t drawn = rcc->getListSize();
                rcc->clearCommandList();
                return drawn;
            };
            EXPECT_EQ(draw(), 2 * c.draws);

            resources.writeFile(compiledQuadEffectName(c.source), c.reloaded.bytes());
            ASSERT_TRUE(effect->reload());
            {
                meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%v");
                EXPECT_EQ(draw(), 0u);
                const std::vector<std::string> lines = log.lines();
                ASSERT_EQ(lines.size(), 1u) << log.text();
                EXPECT_NE(lines[0].find(c.missing), std::string::npos) << lines[0];
            }

            for (const auto& [source, restored] : meshfold::testing::fullscreenQuadEffects()) {
                if (source == c.source) {
                    resources.writeFile(compiledQuadEffectName(source), restored.bytes());
                }
            }
            ASSERT_TRUE(effect->reload());
            meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%v");
            EXPECT_EQ(draw(), 2 * c.draws);
            EXPECT_EQ(log.lines().size(), 0u) << log.text();
        }
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    }
}

} // namespace

// The parameters the quad writes, but for the depth unpack's source, are optional: an effect without
// one of them loads without an ERROR, the quad keeps its effects and its draws are recorded with
// the parameter left unwritten.
TEST(FullscreenQuadEffectFiles, AMissingOptionalParameterIsNotWritten) {
    using meshfold::testing::QuadEffectParts;
    const std::vector<std::pair<std::string, QuadEffectParts>> effects = {
        {FullscreenQuad::QUAD_CLEAR_EFFECT, meshfold::testing::quadClearParts()},
        {FullscreenQuad::DEPTH_RESOLVE_EFFECT, meshfold::testing::depthResolveParts()},
        {FullscreenQuad::STENCIL_TEXTURE_EFFECT, meshfold::testing::stencilTextureParts()},
    };
    // Each optional parameter with its effect's file that lacks it.
    std::vector<std::tuple<std::string, std::string, meshfold::testing::EffectImageWriter>> cases;
    for (const auto& [source, parts] : effects) {
        for (std::size_t i = 0; i != parts.values.size(); ++i) {
            QuadEffectParts without = parts;
            without.values.erase(without.values.begin() + static_cast<std::ptrdiff_t>(i));
            cases.emplace_back(parts.values[i].name, source, meshfold::testing::quadEffect(without));
        }
        for (std::size_t i = 0; i != parts.views.size(); ++i) {
            QuadEffectParts without = parts;
            without.views.erase(without.views.begin() + static_cast<std::ptrdiff_t>(i));
            cases.emplace_back(parts.views[i], source, meshfold::testing::quadEffect(without));
        }
    }
    for (const auto& [name, lacking, written] : cases) {
        SCOPED_TRACE(lacking + " without " + name);
        meshfold::testing::TempDir resources;
        for (const auto& [source, effect] : meshfold::testing::fullscreenQuadEffects()) {
            // The compiled name under the null device (the renderer that knows it is not there yet).
            resources.writeFile(source.substr(0, source.size() - 3) + ".win.dx11.fxo",
                                (source == lacking ? written : effect).bytes());
        }
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{resources.path()}));
        ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
        {
            meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%v");
            HeadlessRenderer::Options options;
            options.quadEffects = false;
            HeadlessRenderer renderer(options);
            ASSERT_TRUE(renderer.deviceCreated());
            FullscreenQuad& quad = *renderer.rc().fsQuad();
            EXPECT_NE(quad.quadClearEffect(), nullptr);
            EXPECT_NE(quad.depthUnpackEffect(), nullptr);
            RenderTarget target("quad/target");
            target.createWithParams(sized(64, 64));
            RenderTarget texture("quad/source");
            texture.createWithParams(sized(16, 16));
            {
                Tavi::RenderCommandContextPtr rcc = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
                rcc->reset();
                rcc->setRenderTarget(&target, nullptr);
                quad.clearChannel(*rcc, {1.0f, 0.0f, 0.0f, 1.0f});
                quad.clearDepth(*rcc, 1.0f);
                quad.drawTexture(*rcc, texture.srvForDrawing(), true, nullptr, 1);
                EXPECT_EQ(rcc->getListSize(), 3u);
                rcc->clearCommandList();
            }
            EXPECT_EQ(log.lines().size(), 0u) << log.text();
        }
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    }
}
