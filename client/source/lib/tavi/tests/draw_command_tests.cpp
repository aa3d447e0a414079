#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "raw_target_views.hpp"
#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/buffer.hpp"
#include "ari/command_clear.hpp"
#include "ari/command_dispatch.hpp"
#include "ari/command_draw.hpp"
#include "ari/compute_pipeline_state.hpp"
#include "ari/compute_pipeline_state_binding.hpp"
#include "ari/graphics_pipeline_state.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "ari/resource_view.hpp"
#include "render_context_test_access.hpp"
#include "spy_device.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/buffers/index_buffer.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/device/recording_gate.hpp"
#include "tavi/buffers/vertex_buffer.hpp"
#include "tavi/effects/effect_helpers.hpp"
#include "tavi/effects/effect_interface.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/textures/render_target.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/effect_samples.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "xjfx/effect.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace draw_command_tests {

namespace {

// The id of the unshared effect the thread tests load as their own.
auto ownEffectId() {
    const std::string path = "shaders/own.fx";
    return resmgr::getResourceId(path.c_str(), path.size());
}

using meshfold::testing::EffectImageWriter;
using meshfold::testing::EffectPass;
using meshfold::testing::EffectSampler;
using meshfold::testing::HeadlessRenderer;
using meshfold::testing::KIND_SAMPLER;
using meshfold::testing::KIND_SRV;
using meshfold::testing::KIND_UNIFORM_BUFFER;
using meshfold::testing::ShaderBlobBinding;
using meshfold::testing::ShaderBlobWriter;
using meshfold::testing::u32s;
using Tavi::RenderCommandContext;

// Runs `inside` within a hold of `context`'s recording: its own hold, or a held binding of
// `effect`'s context (the holds are made where they are kept: neither moves).
template <class Inside>
void insideHold(bool byBinding, RenderCommandContext& context, Tavi::ManagedEffect* effect, Inside inside) {
    if (byBinding) {
        const auto held = context.getEffectContext(effect)->holdBinding(context);
        inside();
    } else {
        const auto held = context.holdAgainstWalks();
        inside();
    }
}

constexpr uint32_t OPAQUE_CONTEXT = 2;
constexpr uint32_t TRIANGLE_LIST = 3;

// A buffer of the render context with shared owners, as a context binds it.
std::shared_ptr<ari::Buffer> shared(Tavi::ResourcePtr<ari::Buffer> buffer) {
    return std::shared_ptr<ari::Buffer>(buffer.release(), Tavi::RenderContextDeleter{});
}
constexpr uint32_t LINE_LIST = 1;

std::string blob(std::vector<ShaderBlobBinding> bindings) {
    ShaderBlobWriter writer;
    writer.bindings = std::move(bindings);
    return writer.bytes();
}

// "$Selection" {sel} with candidates 0 and 1, "Material" {tint}, the texture "diffuse" and one
// sampler. The vertex shader binds Material in slot 0, the pixel shader diffuse and the sampler in
// slot 0. Techniques "Draw" (one pass), "ThreePasses", "Compute" (the pixel shader's bindings) and
// "PixelOnly" (a pass with a pixel shader alone, neither drawable nor dispatchable).
EffectImageWriter drawEffect() {
    EffectImageWriter w;
    w.types = {{"float4", 3, 2, 4, 1, 16, {}}, {"float", 3, 1, 1, 1, 4, {}}, {"Texture2D", 5, 1, 1, 1, 0, {}}};
    w.uniformBuffers = {{0, "$Selection", -1, {{0, "sel", {}, 1, 0}}, std::string(16, '\0')},
                        {0, "Material", -1, {{0, "tint", {}, 0, 0}}, std::string(16, '\x01')}};
    w.selectionVariables = {{0, 4, 0, u32s({0, 1})}};
    w.shaderResourceViews = {{0, "diffuse", {}, -1, 2, 1}};
    w.resourceLists.samplers = {0};
    w.resourceLists.shaderResourceViews = {0};
    w.resourceLists.uniformBuffers = {0, 1};
    w.resourceLists.shaders = {0, 1};
    w.samplers = {EffectSampler{}};
    w.shaders = {blob({{KIND_UNIFORM_BUFFER, 1, 0}}), blob({{KIND_SRV, 0, 0}, {KIND_SAMPLER, 0, 0}})};
    EffectPass pass{"p0"};
    pass.vertexShader = 0;
    pass.pixelShader = 1;
    std::vector<EffectPass> three = {pass, pass, pass};
    three[1].name = "p1";
    three[2].name = "p2";
    EffectPass compute{"c0"};
    compute.computeShader = 1;
    EffectPass pixelOnly{"n0"};
    pixelOnly.pixelShader = 1;
    w.techniques = {
        {"Draw", -1, {pass}}, {"ThreePasses", -1, {three}}, {"Compute", -1, {compute}}, {"PixelOnly", -1, {pixelOnly}}};
    return w;
}

// The renderer on the null device with a recording context that draws into a 64 x 64 target, the
// writer-made effect loaded through the render context and a binding of it.
class TaviDrawCommands : public ::testing::Test {
protected:
    TaviDrawCommands() {
        EXPECT_TRUE(renderer.deviceCreated());
        const std::string bytes = drawEffect().bytes();
        EXPECT_EQ(effect.init(rc().effectInterface(), bytes.data(), bytes.size()), 0);
        binding = effect.createEffectBinding();
        // Techniques are kept by name: the first is "Compute".
        useTechnique("Draw");
        context->reset();
        Tavi::RenderTargetParams params;
        params.m_origWidth = 64;
        params.m_origHeight = 64;
        params.m_format = ari::ResourceFormat::A8R8G8B8;
        target.createWithParams(params);
        context->setRenderTarget(&target, nullptr);
        vertices = shared(rc().createBuffer(nullptr, 1600, ari::UsageFlags::NONE, ari::BindType::VERTEX_BUFFER,
                                            ari::Pool::GPU_READ_ONLY, ari::BufferSpecialFlags::NONE, 0, 0, "vertices")
                              .take());
        indices = shared(rc().createBuffer(nullptr, 600, ari::UsageFlags::NONE, ari::BindType::INDEX_BUFFER,
                                           ari::Pool::GPU_READ_ONLY, ari::BufferSpecialFlags::NONE, 0, 2, "indices")
                             .take());
        arguments = rc().createBuffer(nullptr, 64, ari::UsageFlags::NONE, ari::BindType::NONE, ari::Pool::GPU_READ_ONLY,
                                      ari::BufferSpecialFlags::DRAW_INDIRECT_ARGS, 0, 0, "arguments")
                        .take();
        context->setStreamSource(0, vertices, 0, 16);
        context->setIndices(indices);
    }
    ~TaviDrawCommands() override {
        // The configuration binds the target: the context goes while the device is there.
        context->clearCommandList();
        context.reset();
    }
    const ari::RenderTargetView* boundTarget() const {
        return context->getRenderTargetConfig().frameBuffer().getRenderTarget(0);
    }

    Tavi::RenderContext& rc() { return renderer.rc(); }
    void useTechnique(const char* name) { binding->setTechnique(effect.getTechniqueByName(name)); }
    ari::CommandDrawIndexedPrimitive* drawIndexed(uint32_t primitiveType = TRIANGLE_LIST) {
        return context->drawIndexedPrimitive(binding.get(), primitiveType, 0, 0, 100, 0, 10, 0, 0);
    }
    void select(uint32_t value) { binding->shaderParamBuffers[0].copyIntoBuffer(0, &value, sizeof(value)); }

    HeadlessRenderer renderer;
    Xjfx::Effect effect{&renderer.rc(), "draw"};
    std::unique_ptr<Xjfx::EffectBinding> binding;
    Tavi::RenderTarget target{"draw/target"};
    Tavi::RenderCommandContextPtr context = rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
    std::shared_ptr<ari::Buffer> vertices;
    std::shared_ptr<ari::Buffer> indices;
    std::shared_ptr<ari::Buffer> arguments;
};

TEST_F(TaviDrawCommands, DrawsShareOneCachedPipelineStateUntilASelectionValueChanges) {
    ari::CommandDrawIndexedPrimitive* first = drawIndexed();
    ari::CommandDrawIndexedPrimitive* second = drawIndexed();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(context->getListSize(), 2u);
    EXPECT_EQ(effect.graphicsStateCount(), 1u);
    EXPECT_NE(first->getPipelineStateBinding(), second->getPipelineStateBinding());
    EXPECT_EQ(first->getPipelineStateBinding()->getPipelineState(),
              second->getPipelineStateBinding()->getPipelineState());
    // Each record holds its own copy of the one frame buffer of the list while the targets stay.
    EXPECT_NE(first->getFrameBuffer(), second->getFrameBuffer());
    EXPECT_TRUE(*first->getFrameBuffer() == *second->getFrameBuffer());
    EXPECT_EQ(first->getFrameBuffer()->getRenderTarget(0), boundTarget());
    EXPECT_NE(boundTarget(), nullptr);
    EXPECT_EQ(first->getIndexBuffer(), indices.get());
    EXPECT_EQ(second->getPrimitiveCount(), 10);

    select(1);
    const ari::CommandDrawIndexedPrimitive* selected = drawIndexed();
    EXPECT_EQ(effect.graphicsStateCount(), 2u);
    EXPECT_NE(selected->getPipelineStateBinding()->getPipelineState(),
              first->getPipelineStateBinding()->getPipelineState());

    // The list goes to the null device, which runs it.
    rc().submitRenderCommandContext(*context);
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    EXPECT_TRUE(context->empty());
}

TEST_F(TaviDrawCommands, TheKeyIsRecomputedOnlyWhenTheDrawStateChanges) {
    drawIndexed();
    const uint64_t hash = context->evaluateGraphicsParams().getHash();
    drawIndexed();
    EXPECT_EQ(context->evaluateGraphicsParams().getHash(), hash);
    EXPECT_FALSE(context->evaluateGraphicsParams().isHashDirty());
    context->drawPrimitive(binding.get(), LINE_LIST, 0, 5, 0, 0);
    EXPECT_NE(context->evaluateGraphicsParams().getHash(), hash);
    EXPECT_EQ(effect.graphicsStateCount(), 2u);
    // A new viewport is a new frame-buffer copy; its layout, and so the key, stays.
    const ari::FrameBuffer* before = drawIndexed()->getFrameBuffer();
    const uint64_t triangles = context->evaluateGraphicsParams().getHash();
    context->setViewport(ari::Viewport(32, 32, 0, 0, 0.0f, 1.0f));
    const ari::CommandDrawIndexedPrimitive* after = drawIndexed();
    EXPECT_FALSE(*after->getFrameBuffer() == *before);
    EXPECT_EQ(context->evaluateGraphicsParams().getHash(), triangles);
    EXPECT_EQ(effect.graphicsStateCount(), 2u);
    // The declaration is part of the key: a position of three floats in stream 0.
    Tavi::VertexDeclarationPtr declaration =
        rc().createVertexDeclaration({{0, 0, 2, 0, 0, 0}, ari::VERTEXELEMENT_TERMINATOR},
                                     {ari::StreamInfo(0, ari::VertexInputProgressionMode::VERTEX_DATA, 0)}, "position")
            .take();
    context->setVertexDeclaration(declaration.get());
    EXPECT_TRUE(context->evaluateGraphicsParams().isHashDirty());
    const ari::CommandDrawIndexedPrimitive* declared = drawIndexed();
    EXPECT_EQ(declared->getPipelineStateBinding()->getPipelineState()->getVertexDeclaration(), declaration.get());
    EXPECT_EQ(context->getVertexDeclaration(), declaration.get());
    EXPECT_EQ(effect.graphicsStateCount(), 3u);
    context->setVertexDeclaration(declaration.get());
    EXPECT_FALSE(context->evaluateGraphicsParams().isHashDirty());
    context->clearCommandList();
}

TEST_F(TaviDrawCommands, ATechniqueOfThreePassesRecordsThreeDraws) {
    useTechnique("ThreePasses");
    for (uint32_t pass = 0; pass < 3; ++pass) {
        binding->beginPass(pass);
        ASSERT_NE(context->drawPrimitive(binding.get(), TRIANGLE_LIST, 0, 4, 0, 0), nullptr);
    }
    EXPECT_EQ(context->getListSize(), 3u);
    // Each pass is its own key.
    EXPECT_EQ(effect.graphicsStateCount(), 3u);
}

TEST_F(TaviDrawCommands, ATexturedDrawRunsOnTheNullDevice) {
    ASSERT_TRUE(rc().isNullRenderDevice());
    Tavi::ResourcePtr<ari::Texture> texture =
        rc().createTexture({}, 16, 16, 1, 1, ari::UsageFlags::NONE, ari::BindType::SHADER_RESOURCE,
                           ari::ResourceFormat::A8R8G8B8, ari::Pool::GPU_READ_ONLY, "diffuse")
            .take();
    Tavi::ResourcePtr<ari::ShaderResourceView> view = rc().createShaderResourceView(texture.get()).take();
    ASSERT_NE(view, nullptr);
    // The null device gives views no device object.
    EXPECT_TRUE(view->hasNullPrivateData());
    effect.setSRV(*binding, effect.getParameterByName("diffuse"), view.get());
    const ari::CommandDrawIndexedPrimitive* draw = drawIndexed();
    ASSERT_NE(draw, nullptr);
    const auto pixel = draw->getPipelineStateBinding()->getStageBinding(ari::PipelineStage::Pixel);
    EXPECT_EQ(pixel.getSRV(0), view.get());
    EXPECT_EQ(pixel.getSampler(0), effect.getSamplerStates()[0].get());
    const auto vertex = draw->getPipelineStateBinding()->getStageBinding(ari::PipelineStage::Vertex);
    EXPECT_NE(vertex.getUBufferDataPair(0).getUniformBuffer(), nullptr);
    rc().submitRenderCommandContext(*context);
    rc().waitForGPUSubmissionThreadToCompleteJobs();
}

// A context's bound vertex stream and index buffer when what owns them lets them go before the
// draw and the deferred deletions run: buffers their owner drops (as a geometry rebuild does), and
// the global instancing buffer across a device walk that makes it again. What the context names
// afterwards is whole, and a draw records with it.
TEST_F(TaviDrawCommands, BoundBuffersStayWholeWhenTheirOwnersLetThemGoBeforeTheDraw) {
    Tavi::VertexBuffer vertexOwner;
    Tavi::IndexBuffer indexOwner;
    const auto bindOwned = [&](uint32_t stream) {
        ASSERT_TRUE((vertexOwner.create(nullptr, 64, ari::UsageFlags::NONE, ari::Pool::GPU_READ_ONLY,
                                        "owned/vertices") == Xjfx::DeviceAnswer::MAKES_OBJECTS));
        ASSERT_TRUE(
            (indexOwner.create(nullptr, 6, ari::IndexFormat::INDEX_16, ari::UsageFlags::NONE, ari::Pool::GPU_READ_ONLY,
                               "owned/indices") == Xjfx::DeviceAnswer::MAKES_OBJECTS));
        vertexOwner.set(*context, stream, 0, 16);
        indexOwner.set(*context);
    };
    struct Row {
        const char* name;
        uint32_t stream;
        std::function<void()> bindThenLetGo;
        bool draws;
    };
    const Row rows[] = {
        {"buffers their owner drops", 1,
         [&] {
             bindOwned(1);
             vertexOwner.releaseBuffer();
             indexOwner.releaseBuffer();
         },
         true},
        {"the instancing buffer across a device walk", 2,
         [&] {
             bindOwned(1);
             rc().bindInstancingBuffer(*context, 2, 0, 128);
             rc().releaseDevice();
             rc().createAllDeviceObjects();
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.bindThenLetGo();
        rc().flushDeferredDeletions();
        const ari::Buffer* stream = context->getStreamSource(row.stream).stream_.getBuffer();
        ASSERT_NE(stream, nullptr);
        EXPECT_NE(stream->getSizeInBytes(), 0u);
        ASSERT_NE(context->getIndices(), nullptr);
        EXPECT_EQ(context->getIndices()->getSizeInBytes(), 12u);
        if (row.draws) {
            EXPECT_NE(context->drawIndexedPrimitive(binding.get(), TRIANGLE_LIST, 0, 0, 4, 0, 2, 0, 0), nullptr);
        }
    }
}

// What a draw names stays with the list after the context lets it go: each row draws, then
// rebinds or drops what the draw named so that no owner but the list is left, and a present runs
// (it frees what was handed to the deferred deletion before it). The object goes only when the
// list is submitted.
TEST_F(TaviDrawCommands, WhatADrawNamesStaysWithTheListUntilItIsSubmitted) {
    using Watch = std::weak_ptr<const void>;
    const auto buffer = [&](ari::BindType bind, ari::BufferSpecialFlags flags, uint32_t stride, const char* name) {
        return shared(rc().createBuffer(nullptr, 1600, ari::UsageFlags::NONE, bind, ari::Pool::GPU_READ_ONLY, flags, 0,
                                        stride, name)
                          .take());
    };
    const struct {
        const char* name;
        std::function<Watch()> drawThenLetGo;
    } rows[] = {
        {"a vertex stream unbound after the draw",
         [&] {
             auto stream = buffer(ari::BindType::VERTEX_BUFFER, ari::BufferSpecialFlags::NONE, 0, "stream");
             context->setStreamSource(3, stream, 0, 16);
             EXPECT_NE(drawIndexed(), nullptr);
             context->setStreamSource(3, nullptr, 0, 0);
             return Watch(stream);
         }},
        {"stream 0 replaced after the draw",
         [&] {
             auto stream = buffer(ari::BindType::VERTEX_BUFFER, ari::BufferSpecialFlags::NONE, 0, "stream");
             context->setStreamSource(0, stream, 0, 16);
             EXPECT_NE(context->drawPrimitive(binding.get(), TRIANGLE_LIST, 0, 3, 0, 0), nullptr);
             context->setStreamSource(0, vertices, 0, 16);
             return Watch(stream);
         }},
        {"the index buffer replaced after the draw",
         [&] {
             auto replaced = buffer(ari::BindType::INDEX_BUFFER, ari::BufferSpecialFlags::NONE, 2, "indices");
             context->setIndices(replaced);
             EXPECT_NE(drawIndexed(), nullptr);
             context->setIndices(indices);
             return Watch(replaced);
         }},
        {"an indirect draw's arguments",
         [&] {
             auto block = buffer(ari::BindType::NONE, ari::BufferSpecialFlags::DRAW_INDIRECT_ARGS, 0, "arguments");
             EXPECT_NE(context->drawPrimitiveIndirect(binding.get(), TRIANGLE_LIST, block, 0), nullptr);
             return Watch(block);
         }},
        {"the target drawn into, unbound and dropped after the draw",
         [&] {
             auto drawnInto = std::make_unique<Tavi::RenderTarget>("draw/let go");
             Tavi::RenderTargetParams params;
             params.m_origWidth = 32;
             params.m_origHeight = 32;
             params.m_format = ari::ResourceFormat::A8R8G8B8;
             drawnInto->createWithParams(params);
             context->setRenderTarget(drawnInto.get(), nullptr);
             EXPECT_NE(drawIndexed(), nullptr);
             context->setRenderTarget(&target, nullptr);
             return Watch(raw(*drawnInto).getRTVSurface(0, 0, 0).getView());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Watch watch = row.drawThenLetGo();
        ASSERT_FALSE(context->empty());
        EXPECT_EQ(rc().present(), ari::OpStatus::OK);
        EXPECT_FALSE(watch.expired()) << "the list names it";
        context->submitList(rc().gpuDeviceSubmission(), 0, nullptr);
        EXPECT_TRUE(watch.expired()) << "it goes with the list";
        context->reset();
        context->setStreamSource(0, vertices, 0, 16);
    }
}

// Commands name device objects whose owners the list does not keep: the pipeline state of an
// effect and its binding's tables. An object let go
// while the list is open is released only after the list is handed on, however many presents
// come between.
TEST_F(TaviDrawCommands, WhatACommandNamesOutlivesItsOwnersUntilTheListIsHandedOn) {
    const std::string bytes = drawEffect().bytes();
    const auto withDroppedEffect = [&](const char* technique,
                                       const std::function<const ari::Resource*(Xjfx::EffectBinding&)>& record) {
        auto dropped = std::make_unique<Xjfx::Effect>(&rc(), "dropped");
        EXPECT_EQ(dropped->init(rc().effectInterface(), bytes.data(), bytes.size()), 0);
        std::unique_ptr<Xjfx::EffectBinding> droppedBinding = dropped->createEffectBinding();
        droppedBinding->setTechnique(dropped->getTechniqueByName(technique));
        const ari::Resource* named = record(*droppedBinding);
        droppedBinding.reset();
        dropped.reset();
        return named;
    };
    const struct {
        const char* name;
        ari::ResourceType type;
        std::function<const ari::Resource*()> recordThenLetGo;
    } rows[] = {
        {"a draw's pipeline state, its effect dropped", ari::ResourceType::GRAPHICS_PIPELINE_STATE,
         [&] {
             return withDroppedEffect("Draw", [&](Xjfx::EffectBinding& drawn) -> const ari::Resource* {
                 const auto* draw = context->drawPrimitive(&drawn, TRIANGLE_LIST, 0, 3, 0, 0);
                 return draw != nullptr ? draw->getPipelineStateBinding()->getPipelineState() : nullptr;
             });
         }},
        {"a dispatch's compute state, its effect dropped", ari::ResourceType::COMPUTE_PIPELINE_STATE,
         [&] {
             return withDroppedEffect("Compute", [&](Xjfx::EffectBinding& dispatched) -> const ari::Resource* {
                 const auto* dispatch = context->dispatch(&dispatched, 1, 1, 1);
                 return dispatch != nullptr ? dispatch->getPipelineStateBinding()->getPipelineState() : nullptr;
             });
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ari::Resource* named = row.recordThenLetGo();
        ASSERT_NE(named, nullptr);
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_EQ(rc().present(), ari::OpStatus::OK);
            rc().waitForGPUSubmissionThreadToCompleteJobs();
        }
        EXPECT_EQ(named->getResourceType(), row.type) << "the list still names it whole";
        EXPECT_NE(Tavi::RenderContextTestAccess::pendingDeletions(rc()), 0u);
        context->submitList(rc().gpuDeviceSubmission(), 0, nullptr);
        EXPECT_EQ(rc().present(), ari::OpStatus::OK);
        rc().waitForGPUSubmissionThreadToCompleteJobs();
        EXPECT_EQ(Tavi::RenderContextTestAccess::pendingDeletions(rc()), 0u) << "it goes after the list";
        context->reset();
    }
}

TEST_F(TaviDrawCommands, StreamsAreTakenFromTheMaskAndIndirectDrawsAndDispatchesRecord) {
    context->setStreamSource(3, vertices, 32, 8);
    context->setStreamSource(4, vertices, 0, 8);
    context->setStreamSource(4, nullptr, 0, 0);
    const ari::PackedVertexStreams& streams =
        context->drawPrimitive(binding.get(), TRIANGLE_LIST, 0, 3, 0, 0)->getVertexStreams();
    ASSERT_EQ(streams.getNumStreams(), 2);
    EXPECT_EQ(streams.getPackedStream(1).getBindSlot(), 3u);
    EXPECT_EQ(streams.getOffset(1), 32);
    context->clearStreamSources();
    EXPECT_EQ(context->drawPrimitive(binding.get(), TRIANGLE_LIST, 0, 3, 0, 0)->getVertexStreams().getNumStreams(), 1);

    const ari::CommandDrawIndexedPrimitive* indexed =
        context->drawIndexedPrimitiveIndirect(binding.get(), TRIANGLE_LIST, arguments, 8);
    EXPECT_TRUE(indexed->isIndirectDraw());
    EXPECT_EQ(indexed->getIndirectParams().indirectParamsOffset_, 8);
    EXPECT_TRUE(context->drawPrimitiveIndirect(binding.get(), TRIANGLE_LIST, arguments, 4)->isIndirectDraw());

    useTechnique("Compute");
    const ari::CommandDispatch* dispatch = context->dispatch(binding.get(), 2, 3, 4);
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->getThreadGroupCountX(), 2u);
    EXPECT_EQ(effect.computeStateCount(), 1u);
    EXPECT_NE(context->dispatchIndirect(binding.get(), arguments, 0), nullptr);
    EXPECT_EQ(context->getListSize(), 6u);
}

TEST_F(TaviDrawCommands, APassWithoutTheStagesItNeedsRecordsNoDrawAndNoDispatch) {
    useTechnique("PixelOnly");
    EXPECT_EQ(drawIndexed(), nullptr);
    EXPECT_EQ(context->drawPrimitive(binding.get(), TRIANGLE_LIST, 0, 3, 0, 0), nullptr);
    EXPECT_EQ(context->dispatch(binding.get(), 1, 1, 1), nullptr);
    EXPECT_EQ(context->dispatchIndirect(binding.get(), arguments, 0), nullptr);
    EXPECT_EQ(context->getListSize(), 0u);
    EXPECT_EQ(effect.graphicsStateCount() + effect.computeStateCount(), 0u);
}

// A managed effect's context records one command per pass of its current technique.
TEST(TaviManagedEffectDraws, OneCommandPerPassOfTheCurrentTechnique) {
    meshfold::testing::TempDir dir;
    const std::string source = "shaders/draw.fx";
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    {
        HeadlessRenderer renderer;
        ASSERT_TRUE(renderer.deviceCreated());
        // The file name follows the renderer's graphics API.
        dir.writeFile(Tavi::EffectHelpers::fxoName(source), drawEffect().bytes());
        Tavi::ManagedEffectPtr effect(
            Tavi::ManagedEffect::makeUnshared(resmgr::getResourceId(source.c_str(), source.size())));
        ASSERT_TRUE(effect->load());
        Tavi::RenderTarget target{"draw/managed"};
        Tavi::RenderTargetParams params;
        params.m_origWidth = 32;
        params.m_origHeight = 32;
        params.m_format = ari::ResourceFormat::A8R8G8B8;
        target.createWithParams(params);
        Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
        context->reset();
        context->setRenderTarget(&target, nullptr);
        Tavi::ManagedEffectContext* effectContext = context->getEffectContext(effect.get());
        effectContext->currentTechnique(effect->getTechniqueByName("ThreePasses", true));
        context->drawPrimitive(effectContext, TRIANGLE_LIST, 0, 4, 0, 0);
        EXPECT_EQ(context->getListSize(), 3u);
        EXPECT_FALSE(effectContext->beginCalled());
        // A one-pass technique records one.
        effectContext->currentTechnique(effect->getTechniqueByName("Draw", true));
        context->drawPrimitive(effectContext, TRIANGLE_LIST, 0, 4, 0, 0);
        EXPECT_EQ(context->getListSize(), 4u);
        EXPECT_EQ(effect->getInternalEffect().graphicsStateCount(), 4u);
        context->clearCommandList();
        context.reset();
    }
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
}

// Runs `body` beside a headless renderer with the draw effect loaded from `source` (in `dir`, where
// `body` may write it again) and a `size` x `size` target to draw into; what `body` makes of the
// renderer goes before they do.
template <class Body>
void withDrawingScene(const std::string& source, uint32_t size, Body body) {
    meshfold::testing::TempDir dir;
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    {
        HeadlessRenderer renderer;
        ASSERT_TRUE(renderer.deviceCreated());
        dir.writeFile(Tavi::EffectHelpers::fxoName(source), drawEffect().bytes());
        Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get(source);
        ASSERT_TRUE(effect && effect->hasCompiledEffect());
        Tavi::RenderTarget target{"draw/" + source};
        Tavi::RenderTargetParams params;
        params.m_origWidth = static_cast<int32_t>(size);
        params.m_origHeight = static_cast<int32_t>(size);
        params.m_format = ari::ResourceFormat::A8R8G8B8;
        target.createWithParams(params);
        body(renderer, effect, target, dir);
        EXPECT_TRUE(effect->hasCompiledEffect());
    }
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
}

// A technique drawn step-wise on a recording thread, through the binding it holds, while the
// main thread reloads the effect's file: each reload waits for a draw in progress, which finishes
// on the effect it began with, and a draw after it meets the withheld context and records nothing
// until the next `begin`. No draw reads the compiled effect the reload let go.
TEST(TaviManagedEffectDraws, StepsDrawnOnAThreadBesideReloadsOfTheFile) {
    const std::string source = "shaders/draw.fx";
    withDrawingScene(source, 32,
                     [&source](HeadlessRenderer& renderer, const Tavi::ManagedEffectPtr& effect,
                               Tavi::RenderTarget& target, const meshfold::testing::TempDir& dir) {
                         Tavi::RenderCommandContextPtr context =
                             renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
                         context->reset();
                         context->setRenderTarget(&target, nullptr);
                         Tavi::EffectTechnique* three = effect->getTechniqueByName("ThreePasses", true);
                         std::atomic<bool> stop{false};
                         std::atomic<uint64_t> begun{0};
                         const auto drawSteps = [&] {
                             Tavi::ManagedEffectContext* effectContext = context->getEffectContext(effect.get());
                             effectContext->currentTechnique(three);
                             uint64_t drawn = 0;
                             if (effectContext->begin()) {
                                 ++begun;
                                 for (uint32_t pass = 0; pass < effectContext->numPasses(); ++pass) {
                                     effectContext->beginPass(pass);
                                     if (context->drawPrimitive(effectContext->holdBinding(*context).get(),
                                                                TRIANGLE_LIST, 0, 4, 0, 0) != nullptr)
                                         ++drawn;
                                 }
                             }
                             effectContext->end(context->keeper());
                             return drawn;
                         };
                         std::thread recorder([&] {
                             while (!stop.load()) {
                                 (void)drawSteps();
                                 context->clearCommandList();
                             }
                         });
                         Tavi::EffectManager& manager = *Singleton<Tavi::EffectManager>::borrow();
                         for (int round = 0; round < 200; ++round) {
                             // Each reload meets a recorder that has drawn since the last one.
                             const uint64_t seen = begun.load();
                             while (begun.load() == seen)
                                 std::this_thread::yield();
                             dir.writeFile(Tavi::EffectHelpers::fxoName(source), drawEffect().bytes());
                             manager.reloadAllEffects();
                         }
                         stop.store(true);
                         recorder.join();
                         // Drawing goes on with the effect as reloaded: one command per pass.
                         EXPECT_EQ(drawSteps(), 3u);
                         context->clearCommandList();
                         context.reset();
                     });
}

// An effect first loaded while the device makes no objects has no handle objects yet; the creation
// walk's reload makes them while another thread looks names up: the reader finds none or the whole
// tables, and the handle it found stays the effect's.
TEST(TaviManagedEffectDraws, NamesLookedUpBesideTheWalkThatMakesTheHandlesThread) {
    meshfold::testing::TempDir dir;
    const std::string source = "shaders/late.fx";
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    {
        HeadlessRenderer renderer;
        ASSERT_TRUE(renderer.deviceCreated());
        dir.writeFile(Tavi::EffectHelpers::fxoName(source), drawEffect().bytes());
        renderer.rc().releaseDevice();
        Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get(source);
        ASSERT_TRUE(effect);
        ASSERT_FALSE(effect->hasCompiledEffect());
        EXPECT_TRUE(effect->techniques().empty());
        std::atomic<bool> started{false};
        std::atomic<Tavi::EffectTechnique*> found{nullptr};
        std::thread reader([&] {
            started.store(true);
            Tavi::EffectTechnique* technique = nullptr;
            while (technique == nullptr) {
                technique = effect->getTechniqueByName("ThreePasses");
                const std::vector<Tavi::EffectTechnique>& all = effect->techniques();
                if (technique != nullptr) {
                    EXPECT_NE(std::find_if(all.begin(), all.end(),
                                           [technique](const Tavi::EffectTechnique& t) { return &t == technique; }),
                              all.end());
                }
            }
            found.store(technique);
        });
        while (!started.load())
            std::this_thread::yield();
        renderer.rc().createAllDeviceObjects();
        reader.join();
        EXPECT_TRUE(effect->hasCompiledEffect());
        EXPECT_EQ(found.load(), effect->getTechniqueByName("ThreePasses"));
    }
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
}

// The recording thread reads its context's binding (the view table, the technique begun) between
// `begin` and `end`, beside the main thread's reloads of files of two different layouts: a reload
// waits for the hold to go, so no read meets the tables of a binding the reload let go.
TEST(TaviManagedEffectDraws, ABindingReadBetweenTheStepsBesideReloadsThread) {
    meshfold::testing::TempDir dir;
    const std::string source = "shaders/read.fx";
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    {
        HeadlessRenderer renderer;
        ASSERT_TRUE(renderer.deviceCreated());
        const std::string layouts[] = {drawEffect().bytes(), meshfold::testing::richEffect().bytes()};
        dir.writeFile(Tavi::EffectHelpers::fxoName(source), layouts[0]);
        Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get(source);
        ASSERT_TRUE(effect && effect->hasCompiledEffect());
        Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> reads{0};
        std::atomic<uint64_t> sink{0};
        std::thread recorder([&] {
            while (!stop.load()) {
                Tavi::ManagedEffectContext* effectContext = context->getEffectContext(effect.get());
                (void)effectContext->begin();
                {
                    const auto held = effectContext->holdBinding(*context);
                    uint64_t seen = held->memoryUsage() + (held->curTech_ != nullptr ? 1 : 0);
                    for (const ari::ShaderResourceView* view : held->srvs)
                        seen += view != nullptr ? 1 : 0;
                    sink += seen;
                }
                effectContext->end(context->keeper());
                context->clearCommandList();
                ++reads;
            }
        });
        Tavi::EffectManager& manager = *Singleton<Tavi::EffectManager>::borrow();
        for (int round = 0; round < 100; ++round) {
            // Each reload meets a recorder that has read since the last one.
            const uint64_t seen = reads.load();
            while (reads.load() == seen)
                std::this_thread::yield();
            dir.writeFile(Tavi::EffectHelpers::fxoName(source), layouts[(round + 1) % 2]);
            manager.reloadAllEffects();
        }
        stop.store(true);
        recorder.join();
        EXPECT_GT(sink.load(), 0u);
        context.reset();
    }
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
}

// The roads that hold every recording at once: a reload of every effect, and a device release
// followed by the creation walk.
std::vector<std::pair<const char*, std::function<void()>>> wholeHoldRoads(HeadlessRenderer& renderer) {
    return {
        {"reload", [] { Singleton<Tavi::EffectManager>::borrow()->reloadAllEffects(); }},
        {"release and walk",
         [&renderer] {
             renderer.rc().releaseDevice();
             renderer.rc().createAllDeviceObjects();
         }},
    };
}

// A recorder that holds one command context's recording (as one that records several commands as
// one does) while it records into a second context, beside the main thread's reloads and device
// walks, which hold every recording at once: neither waits for the other for good. The second
// context joins the registry first, so a walk that took the locks one after another would hold the
// second's while it waited for the first.
TEST(TaviManagedEffectDraws, ARecorderHoldingOneContextWhileRecordingAnotherBesideWalksThread) {
    meshfold::testing::TempDir dir;
    const std::string source = "shaders/two.fx";
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    {
        HeadlessRenderer renderer;
        ASSERT_TRUE(renderer.deviceCreated());
        dir.writeFile(Tavi::EffectHelpers::fxoName(source), drawEffect().bytes());
        Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get(source);
        ASSERT_TRUE(effect && effect->hasCompiledEffect());
        Tavi::RenderTarget target{"draw/two"};
        Tavi::RenderTargetParams params;
        params.m_origWidth = 32;
        params.m_origHeight = 32;
        params.m_format = ari::ResourceFormat::A8R8G8B8;
        target.createWithParams(params);
        Tavi::RenderCommandContextPtr second = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT + 1, 16, 4096);
        Tavi::RenderCommandContextPtr first = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> recorded{0};
        std::thread recorder([&] {
            while (!stop.load()) {
                const auto held = first->holdAgainstWalks();
                first->reset();
                second->reset();
                second->setRenderTarget(&target, nullptr);
                (void)second->drawPrimitive(second->getEffectContext(effect.get()), TRIANGLE_LIST, 0, 1, 0, 0);
                second->clearCommandList();
                first->clearCommandList();
                ++recorded;
            }
        });
        const auto roads = wholeHoldRoads(renderer);
        for (const auto& [name, road] : roads) {
            SCOPED_TRACE(name);
            for (int round = 0; round < 50; ++round) {
                // Each walk meets a recorder that has recorded since the last one.
                const uint64_t seen = recorded.load();
                while (recorded.load() == seen)
                    std::this_thread::yield();
                road();
            }
        }
        stop.store(true);
        recorder.join();
        EXPECT_TRUE(effect->hasCompiledEffect());
        first.reset();
        second.reset();
    }
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
}

// A recorder inside a hold of its recording (its context's, or a held binding) that fetches
// effects not loaded yet, loads an unshared effect whose context it asked for first, or releases
// one, beside release and creation walks and reloads on the main thread: every step ends. The
// first loads go on (a release walk missed by one releases the effect as its thread's own, holding
// no recording); the loads and releases that hold every recording are refused inside the hold
// instead of waiting for the hold itself.
TEST(TaviManagedEffectDraws, AHolderThatLoadsAndReleasesEffectsBesideWalksFinishesThread) {
    meshfold::testing::TempDir dir;
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    {
        HeadlessRenderer renderer;
        ASSERT_TRUE(renderer.deviceCreated());
        dir.writeFile(Tavi::EffectHelpers::fxoName("shaders/kept.fx"), drawEffect().bytes());
        for (int file = 0; file < 4; ++file)
            dir.writeFile(Tavi::EffectHelpers::fxoName("shaders/first_" + std::to_string(file) + ".fx"),
                          drawEffect().bytes());
        dir.writeFile(Tavi::EffectHelpers::fxoName("shaders/own.fx"), drawEffect().bytes());
        Tavi::ManagedEffectPtr kept = Singleton<Tavi::EffectManager>::borrow()->get("shaders/kept.fx");
        ASSERT_TRUE(kept && kept->hasCompiledEffect());
        Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
        enum class Hold { RECORDING, BINDING };
        enum class Inside { FIRST_LOADS, OWN_LOAD_WITH_CONTEXT, OWN_RELEASE };
        const std::pair<const char*, std::function<void()>> walks[] = {
            {"release and walk",
             [&] {
                 renderer.rc().releaseDevice();
                 renderer.rc().createAllDeviceObjects();
             }},
            {"reload", [] { Singleton<Tavi::EffectManager>::borrow()->reloadAllEffects(); }},
        };
        for (const Hold hold : {Hold::RECORDING, Hold::BINDING}) {
            for (const Inside inside : {Inside::FIRST_LOADS, Inside::OWN_LOAD_WITH_CONTEXT, Inside::OWN_RELEASE}) {
                for (const auto& [name, walk] : walks) {
                    SCOPED_TRACE(::testing::Message() << name << ", hold " << static_cast<int>(hold) << ", inside "
                                                      << static_cast<int>(inside));
                    std::atomic<bool> stop{false};
                    std::atomic<uint64_t> steps{0};
                    std::atomic<uint64_t> lost{0};
                    std::thread recorder([&] {
                        for (uint64_t step = 0; !stop.load(); ++step) {
                            insideHold(hold == Hold::BINDING, *context, kept.get(), [&] {
                                switch (inside) {
                                case Inside::FIRST_LOADS: {
                                    // Dropped at the end of the step: the next fetch of the name loads again.
                                    const Tavi::ManagedEffectPtr first = Singleton<Tavi::EffectManager>::borrow()->get(
                                        "shaders/first_" + std::to_string(step % 4) + ".fx");
                                    lost += first ? 0 : 1;
                                    break;
                                }
                                case Inside::OWN_LOAD_WITH_CONTEXT: {
                                    const Tavi::ManagedEffectPtr own = Tavi::ManagedEffect::makeUnshared(ownEffectId());
                                    (void)context->getEffectContext(own.get());
                                    lost += own->load() ? 1 : 0;
                                    break;
                                }
                                case Inside::OWN_RELEASE: {
                                    const Tavi::ManagedEffectPtr own = Tavi::ManagedEffect::makeUnshared(ownEffectId());
                                    lost += own->release() ? 1 : 0;
                                    break;
                                }
                                }
                            });
                            ++steps;
                        }
                    });
                    for (int round = 0; round < 20; ++round) {
                        // Each walk meets a recorder that has stepped since the last one.
                        const uint64_t seen = steps.load();
                        while (steps.load() == seen)
                            std::this_thread::yield();
                        walk();
                    }
                    stop.store(true);
                    recorder.join();
                    // First loads hand their effect out; the holding loads and releases were refused.
                    EXPECT_EQ(lost.load(), 0u);
                }
            }
        }
        EXPECT_TRUE(kept->hasCompiledEffect());
        context.reset();
    }
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
}

// Recorders that take their recording again right after letting it go, each on its own context,
// beside reloads and release and creation walks: each walk ends once the recorders' current
// commands have, however many recorders are busy (a new hold waits while a walk waits).
TEST(TaviManagedEffectDraws, WalksBesideBusyRecordersEndThread) {
    meshfold::testing::TempDir dir;
    const std::string source = "shaders/busy.fx";
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    {
        HeadlessRenderer renderer;
        ASSERT_TRUE(renderer.deviceCreated());
        dir.writeFile(Tavi::EffectHelpers::fxoName(source), drawEffect().bytes());
        Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get(source);
        ASSERT_TRUE(effect && effect->hasCompiledEffect());
        for (const size_t recorderCount : {4u, 6u}) {
            SCOPED_TRACE(recorderCount);
            std::vector<std::unique_ptr<Tavi::RenderTarget>> targets;
            std::vector<Tavi::RenderCommandContextPtr> contexts;
            for (size_t index = 0; index < recorderCount; ++index) {
                targets.push_back(std::make_unique<Tavi::RenderTarget>("draw/busy" + std::to_string(index)));
                Tavi::RenderTargetParams params;
                params.m_origWidth = 16;
                params.m_origHeight = 16;
                params.m_format = ari::ResourceFormat::A8R8G8B8;
                targets.back()->createWithParams(params);
                contexts.push_back(
                    renderer.rc().createRenderCommandContext(static_cast<uint32_t>(OPAQUE_CONTEXT + index), 16, 4096));
            }
            std::atomic<bool> stop{false};
            std::atomic<uint64_t> recorded{0};
            std::vector<std::thread> recorders;
            for (size_t index = 0; index < recorderCount; ++index) {
                recorders.emplace_back([&, index] {
                    RenderCommandContext& context = *contexts[index];
                    while (!stop.load()) {
                        const auto held = context.holdAgainstWalks();
                        context.reset();
                        context.setRenderTarget(targets[index].get(), nullptr);
                        context.drawPrimitive(context.getEffectContext(effect.get()), TRIANGLE_LIST, 0, 1, 0, 0);
                        context.clearCommandList();
                        ++recorded;
                    }
                });
            }
            for (int round = 0; round < 20; ++round) {
                const uint64_t seen = recorded.load();
                while (recorded.load() == seen)
                    std::this_thread::yield();
                Singleton<Tavi::EffectManager>::borrow()->reloadAllEffects();
                renderer.rc().releaseDevice();
                renderer.rc().createAllDeviceObjects();
            }
            stop.store(true);
            for (std::thread& recorder : recorders)
                recorder.join();
            EXPECT_TRUE(effect->hasCompiledEffect());
            contexts.clear();
            targets.clear();
        }
    }
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
}

// A recorder that makes and drops a render target inside its hold (it joins and leaves the device
// callbacks) beside a worker's first loads of unshared effects with a context asked first (each
// holds every recording): both go on.
TEST(TaviManagedEffectDraws, ATargetMadeInsideAHoldBesideFirstLoadsThread) {
    meshfold::testing::TempDir dir;
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    {
        HeadlessRenderer renderer;
        ASSERT_TRUE(renderer.deviceCreated());
        dir.writeFile(Tavi::EffectHelpers::fxoName("shaders/own.fx"), drawEffect().bytes());
        Tavi::RenderCommandContextPtr holder = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
        Tavi::RenderCommandContextPtr other = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT + 1, 16, 4096);
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> loads{0};
        std::atomic<uint64_t> failed{0};
        std::thread loader([&] {
            while (!stop.load()) {
                const Tavi::ManagedEffectPtr own = Tavi::ManagedEffect::makeUnshared(ownEffectId());
                (void)other->getEffectContext(own.get());
                failed += own->load() ? 0 : 1;
                ++loads;
            }
        });
        Tavi::RenderTargetParams params;
        params.m_origWidth = 16;
        params.m_origHeight = 16;
        params.m_format = ari::ResourceFormat::A8R8G8B8;
        for (int round = 0; round < 400 || loads.load() < 20; ++round) {
            const auto held = holder->holdAgainstWalks();
            Tavi::RenderTarget target{"draw/inside"};
            target.createWithParams(params);
        }
        stop.store(true);
        loader.join();
        EXPECT_EQ(failed.load(), 0u);
        holder.reset();
        other.reset();
    }
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
}

// Inside a hold of a recording (the context's, or a held binding), every road that holds every
// recording is refused with an ERROR and changes nothing; once the hold goes, each runs. The held
// binding is not bound again by the holder's own asking for the context meanwhile.
TEST(TaviManagedEffectDraws, WholeHoldsAskedInsideARecordingHoldAreRefused) {
    meshfold::testing::TempDir dir;
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    {
        HeadlessRenderer renderer;
        ASSERT_TRUE(renderer.deviceCreated());
        dir.writeFile(Tavi::EffectHelpers::fxoName("shaders/kept.fx"), drawEffect().bytes());
        dir.writeFile(Tavi::EffectHelpers::fxoName("shaders/own.fx"), drawEffect().bytes());
        dir.writeFile(Tavi::EffectHelpers::fxoName("shaders/first.fx"), drawEffect().bytes());
        Tavi::ManagedEffectPtr kept = Singleton<Tavi::EffectManager>::borrow()->get("shaders/kept.fx");
        ASSERT_TRUE(kept && kept->hasCompiledEffect());
        Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
        Tavi::RenderContext& rc = renderer.rc();
        struct Road {
            const char* name;
            // Asked inside the hold: whether it ran; and after it, what shows it ran.
            std::function<bool()> ask;
        };
        Tavi::ManagedEffectPtr own;
        const Road roads[] = {
            {"load with a context made",
             [&] {
                 own = Tavi::ManagedEffect::makeUnshared(ownEffectId());
                 (void)context->getEffectContext(own.get());
                 return own->load();
             }},
            {"release", [&] { return kept->release(); }},
            {"reload", [&] { return kept->reload(); }},
            {"release walk",
             [&] {
                 rc.releaseDevice();
                 return rc.deviceState() == Tavi::DeviceState::RELEASED;
             }},
        };
        for (const bool byBinding : {false, true}) {
            for (const Road& road : roads) {
                SCOPED_TRACE(::testing::Message() << road.name << (byBinding ? ", binding held" : ", recording held"));
                insideHold(byBinding, *context, kept.get(), [&] {
                    meshfold::testing::LogCapture log;
                    EXPECT_FALSE(road.ask());
                    EXPECT_TRUE(log.contains("refused"));
                    EXPECT_TRUE(kept->hasCompiledEffect());
                    EXPECT_EQ(rc.deviceState(), Tavi::DeviceState::USABLE);
                    // A first load of an effect nobody holds yet goes on inside the hold.
                    EXPECT_TRUE(Singleton<Tavi::EffectManager>::borrow()->get("shaders/first.fx"));
                });
                EXPECT_TRUE(road.ask());
                // Back as it was for the next road.
                if (rc.deviceState() == Tavi::DeviceState::RELEASED)
                    rc.createAllDeviceObjects();
                if (!kept->hasCompiledEffect()) {
                    EXPECT_TRUE(kept->reload());
                }
                own = nullptr;
                EXPECT_EQ(rc.deviceState(), Tavi::DeviceState::USABLE);
            }
        }
        // The holder's own asking for a withheld context leaves the held binding as it is; the
        // next asking after the hold binds it again.
        Tavi::ManagedEffectContext* effectContext = context->getEffectContext(kept.get());
        ASSERT_TRUE(kept->reload());
        ASSERT_TRUE(effectContext->isWithheld());
        {
            const auto held = effectContext->holdBinding(*context);
            const size_t usage = held->memoryUsage();
            EXPECT_EQ(context->getEffectContext(kept.get()), effectContext);
            EXPECT_EQ(kept->getContext(context->id()), effectContext);
            EXPECT_TRUE(effectContext->isWithheld());
            EXPECT_FALSE(effectContext->isBound());
            EXPECT_EQ(held->memoryUsage(), usage);
        }
        EXPECT_EQ(context->getEffectContext(kept.get()), effectContext);
        EXPECT_FALSE(effectContext->isWithheld());
        EXPECT_TRUE(effectContext->isBound());
        context.reset();
    }
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
}

// The holds of a recording are made where they are kept and end there: none can be moved or
// copied, so none ends on a thread other than the one whose depth it counted in.
template <class... Holds>
constexpr bool noneMovesOrCopies = ((!std::is_move_constructible_v<Holds> &&
                                     !std::is_copy_constructible_v<Holds>)&&...);
static_assert(
    noneMovesOrCopies<Tavi::RecordingGate::Reader, Tavi::RecordingGate::Writer, RenderCommandContext::WalkHold,
                      RenderCommandContext::Recording, Tavi::ManagedEffectContext::HeldBinding,
                      Tavi::RecordingGate::Held<std::shared_lock<std::shared_mutex>>>);

// A holder of its recording that has a helper thread record into a second context and waits for
// it (fork-join), while a walk asked meanwhile waits for the holder. The helper is handed the
// holder's hold: its draws enter beside the holder, and a whole hold it asks is refused (it would
// wait for the holder, which waits for it); the holder and then the walk finish.
TEST(TaviManagedEffectDraws, AHolderWaitingForAHelperThatRecordsBesideAWaitingWalkFinishesThread) {
    withDrawingScene(
        "shaders/fork.fx", 16,
        [](HeadlessRenderer& renderer, const Tavi::ManagedEffectPtr& effect, Tavi::RenderTarget& target,
           const meshfold::testing::TempDir&) {
            Tavi::RenderCommandContextPtr first = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
            Tavi::RenderCommandContextPtr second =
                renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT + 1, 16, 4096);
            struct Help {
                const char* name;
                // What the helper does for the holder: whether all of it went as it should.
                std::function<bool()> help;
                Tavi::RecordingGate::HandOver answer;
            };
            const auto drawsInto = [&](RenderCommandContext& context) {
                for (int draw = 0; draw < 3; ++draw) {
                    context.reset();
                    context.setRenderTarget(&target, nullptr);
                    context.drawPrimitive(context.getEffectContext(effect.get()), TRIANGLE_LIST, 0, 1, 0, 0);
                    context.clearCommandList();
                }
            };
            const Help helps[] = {
                {"draws",
                 [&] {
                     drawsInto(*second);
                     return true;
                 },
                 Tavi::RecordingGate::HandOver::HELPED},
                {"asks a whole hold",
                 [] {
                     meshfold::testing::LogCapture log;
                     const bool ran = RenderCommandContext::whileNoneRecords(
                         [](const RenderCommandContext::NoneRecording& /*none*/) {});
                     return !ran && log.contains("refused");
                 },
                 Tavi::RecordingGate::HandOver::HELPED},
            };
            const auto walks = wholeHoldRoads(renderer);
            for (const Help& help : helps) {
                for (const auto& [name, walk] : walks) {
                    SCOPED_TRACE(::testing::Message() << help.name << ", " << name);
                    std::atomic<bool> holding{false};
                    bool helped = false;
                    std::thread holder([&] {
                        const auto held = first->holdAgainstWalks();
                        holding.store(true);
                        // The walk is at the gate, waiting for this hold.
                        while (Tavi::RecordingGate::waiting().writers == 0)
                            std::this_thread::yield();
                        std::thread helper([&] {
                            EXPECT_EQ(Tavi::RecordingGate::helpFor(held.gate(), [&] { helped = help.help(); }),
                                      help.answer);
                        });
                        helper.join();
                    });
                    while (!holding.load())
                        std::this_thread::yield();
                    walk();
                    holder.join();
                    EXPECT_TRUE(helped);
                    EXPECT_EQ(renderer.rc().deviceState(), Tavi::DeviceState::USABLE);
                }
            }
        });
}

// A first hold asked while a whole hold waits for a recording inside enters after the whole hold,
// however long the recording inside lasts: the writers are not shut out by holds that keep coming.
TEST(TaviManagedEffectDraws, AFirstHoldAskedBehindAWaitingWholeHoldEntersAfterItThread) {
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::RenderCommandContextPtr inside = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
    Tavi::RenderCommandContextPtr later = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT + 1, 16, 4096);
    std::mutex orderLock;
    std::vector<std::string> order;
    const auto note = [&](const char* what) {
        const std::lock_guard lock(orderLock);
        order.emplace_back(what);
    };
    std::atomic<bool> holding{false};
    std::atomic<bool> laterEntered{false};
    std::thread holder([&] {
        const auto held = inside->holdAgainstWalks();
        holding.store(true);
        while (Tavi::RecordingGate::waiting().writers == 0)
            std::this_thread::yield();
        while (Tavi::RecordingGate::waiting().readers == 0 && !laterEntered.load())
            std::this_thread::yield();
        // A long recording beside the two waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    while (!holding.load())
        std::this_thread::yield();
    std::thread writer([&] {
        EXPECT_TRUE(RenderCommandContext::whileNoneRecords(
            [&](const RenderCommandContext::NoneRecording& /*none*/) { note("whole hold"); }));
    });
    while (Tavi::RecordingGate::waiting().writers == 0)
        std::this_thread::yield();
    std::thread reader([&] {
        const auto held = later->holdAgainstWalks();
        laterEntered.store(true);
        note("first hold");
    });
    holder.join();
    writer.join();
    reader.join();
    EXPECT_EQ(order, (std::vector<std::string>{"whole hold", "first hold"}));
}

// Holds kept on the heap may end out of their nesting order: the thread's first hold ending before
// the hold made inside it leaves the thread inside the gate until that one ends too, so a whole
// hold asked meanwhile waits for it.
TEST(TaviManagedEffectDraws, AFirstHoldEndedBeforeTheHoldInsideItKeepsWholeHoldsOutThread) {
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::RenderCommandContextPtr outer = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
    Tavi::RenderCommandContextPtr inner = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT + 1, 16, 4096);
    using WalkHold = RenderCommandContext::WalkHold;
    std::atomic<bool> outerEnded{false};
    std::atomic<bool> wholeRan{false};
    bool ranBesideTheInnerHold = false;
    std::thread recorder([&] {
        std::unique_ptr<WalkHold> first(new WalkHold(outer->holdAgainstWalks()));
        std::unique_ptr<WalkHold> inside(new WalkHold(inner->holdAgainstWalks()));
        first.reset();
        outerEnded.store(true);
        while (Tavi::RecordingGate::waiting().writers == 0 && !wholeRan.load())
            std::this_thread::yield();
        ranBesideTheInnerHold = wholeRan.load();
        inside.reset();
    });
    while (!outerEnded.load())
        std::this_thread::yield();
    EXPECT_TRUE(RenderCommandContext::whileNoneRecords(
        [&](const RenderCommandContext::NoneRecording& /*none*/) { wholeRan.store(true); }));
    recorder.join();
    EXPECT_FALSE(ranBesideTheInnerHold);
    EXPECT_TRUE(wholeRan.load());
}

// Threads asking whole holds back to back beside a recorder: each of the recorder's first holds
// enters in its turn, after the whole holds asked before it, while the writers go on asking,
// however many there are. (A hold shut out is let in only when a watchdog stops the writers.)
TEST(TaviManagedEffectDraws, FirstHoldsEnterBesideWholeHoldsAskedBackToBackThread) {
    withDrawingScene(
        "shaders/turns.fx", 16,
        [](HeadlessRenderer& renderer, const Tavi::ManagedEffectPtr& effect, Tavi::RenderTarget& target,
           const meshfold::testing::TempDir&) {
            Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
            constexpr int kRounds = 20;
            for (const size_t writerCount : {3u, 6u}) {
                SCOPED_TRACE(writerCount);
                std::atomic<bool> stop{false};
                std::atomic<uint64_t> changes{0};
                std::vector<std::thread> writers;
                for (size_t index = 0; index < writerCount; ++index) {
                    writers.emplace_back([&] {
                        while (!stop.load()) {
                            EXPECT_TRUE(
                                RenderCommandContext::whileNoneRecords([&](const RenderCommandContext::NoneRecording&
                                                                           /*none*/) {
                                    ++changes;
                                    // Long enough that the next writer always waits when this one lets go.
                                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                                }));
                        }
                    });
                }
                std::mutex doneLock;
                std::condition_variable doneChanged;
                bool done = false;
                std::thread watchdog([&] {
                    std::unique_lock lock(doneLock);
                    if (!doneChanged.wait_for(lock, std::chrono::seconds(30), [&] { return done; }))
                        stop.store(true);
                });
                int enteredBesideWriters = 0;
                for (int round = 0; round < kRounds; ++round) {
                    // Each hold is asked while the writers are busy asking theirs.
                    const uint64_t seen = changes.load();
                    while (!stop.load() && changes.load() < seen + writerCount)
                        std::this_thread::yield();
                    const auto held = context->holdAgainstWalks();
                    enteredBesideWriters += stop.load() ? 0 : 1;
                    context->reset();
                    context->setRenderTarget(&target, nullptr);
                    context->drawPrimitive(context->getEffectContext(effect.get()), TRIANGLE_LIST, 0, 1, 0, 0);
                    context->clearCommandList();
                }
                {
                    const std::lock_guard lock(doneLock);
                    done = true;
                }
                doneChanged.notify_all();
                watchdog.join();
                stop.store(true);
                for (std::thread& writer : writers)
                    writer.join();
                EXPECT_EQ(enteredBesideWriters, kRounds);
            }
        });
}

// Joins the device callbacks and does nothing else.
class JoinsTheCallbacks final : public Tavi::DeviceCallback {
public:
    explicit JoinsTheCallbacks(Joining&& joining = {})
        : DeviceCallback(std::move(joining), JoiningAs<JoinsTheCallbacks>()) {}
};

// Runs a hook once, in the next walk that makes the unmanaged objects.
class HookInTheNextWalk final : public Tavi::DeviceCallback {
public:
    explicit HookInTheNextWalk(std::function<void()> hook, Joining&& joining = {})
        : DeviceCallback(std::move(joining), JoiningAs<HookInTheNextWalk>()), hook_(std::move(hook)) {}
    Created createUnmanagedObjects() override {
        if (hook_) {
            const std::function<void()> hook = std::move(hook_);
            hook_ = nullptr;
            hook();
        }
        return Created::SETTLED;
    }

private:
    std::function<void()> hook_;
};

// A walk's hook that holds a recording and has a helper thread work for it is refused the
// hand-over (logged): the helper would wait for the registry the walk holds while the hook waits
// for the helper. The helper's work (joining the registry, making a context) does not run, and the
// walk finishes with the device usable. A helper that still waits after a long bound ends the run.
TEST(TaviManagedEffectDraws, AHoldMadeInAWalkIsNotHandedToAHelperThread) {
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::RenderCommandContextPtr first = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
    const std::pair<const char*, std::function<void()>> works[] = {
        {"joins the device callbacks", [] { const JoinsTheCallbacks joining; }},
        {"makes a context",
         [&renderer] { (void)renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT + 1, 16, 4096); }},
    };
    for (const auto& [name, workFor] : works) {
        SCOPED_TRACE(name);
        const std::function<void()>& work = workFor;
        meshfold::testing::LogCapture log;
        bool ran = false;
        Tavi::RecordingGate::HandOver answer = Tavi::RecordingGate::HandOver::HELPED;
        const HookInTheNextWalk hooked([&] {
            const auto held = first->holdAgainstWalks();
            std::mutex doneLock;
            std::condition_variable doneChanged;
            bool done = false;
            std::thread helper([&] {
                answer = Tavi::RecordingGate::helpFor(held.gate(), [&] {
                    work();
                    ran = true;
                });
                const std::lock_guard lock(doneLock);
                done = true;
                doneChanged.notify_all();
            });
            std::unique_lock lock(doneLock);
            if (!doneChanged.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
                ADD_FAILURE() << "the helper waits for the walk that waits for it";
                std::_Exit(1);
            }
            lock.unlock();
            helper.join();
        });
        renderer.releaseDevice();
        renderer.rc().createAllDeviceObjects();
        EXPECT_EQ(answer, Tavi::RecordingGate::HandOver::REFUSED_UNDER_WRITER);
        EXPECT_FALSE(ran);
        EXPECT_TRUE(log.contains("refused"));
        EXPECT_EQ(renderer.rc().deviceState(), Tavi::DeviceState::USABLE);
    }
}

// A change that throws out of a whole hold leaves its thread as it was: the exception reaches the
// caller, and the thread's next joining of the device callbacks waits for another thread's whole
// hold (it takes the registry) instead of going on beside it as if inside a walk.
TEST(TaviManagedEffectDraws, AChangeThatThrowsLeavesItsThreadOutsideTheWalkThread) {
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    EXPECT_THROW((void)RenderCommandContext::whileNoneRecords(
                     [](const RenderCommandContext::NoneRecording& /*none*/) { throw std::runtime_error("change"); }),
                 std::runtime_error);
    std::atomic<bool> changing{false};
    std::atomic<bool> joined{false};
    bool joinedDuringTheChange = true;
    std::thread other([&] {
        EXPECT_TRUE(RenderCommandContext::whileNoneRecords([&](const RenderCommandContext::NoneRecording& /*none*/) {
            changing.store(true);
            // Long enough for a joining that does not wait to have joined.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            joinedDuringTheChange = joined.load();
        }));
    });
    while (!changing.load())
        std::this_thread::yield();
    {
        const JoinsTheCallbacks joining;
        joined.store(true);
    }
    other.join();
    EXPECT_FALSE(joinedDuringTheChange);
}

TEST(TaviVertexStreamPacking, SingleDoubleAndBigForms) {
    ari::Buffer buffer(1024, ari::BindType::VERTEX_BUFFER, ari::Pool::GPU_READ_ONLY, ari::UsageFlags::NONE,
                       ari::BufferSpecialFlags::NONE, 0, 0, "vertices");
    RenderCommandContext::VertexStreams streams{};
    for (uint32_t slot = 0; slot < streams.size(); ++slot)
        streams[slot] = {ari::PackedVertexStream(&buffer, slot, 4 * slot), static_cast<int32_t>(slot)};
    struct Case {
        const char* name;
        uint16_t mask;
        std::vector<uint32_t> slots; // after slot 0
    };
    const Case cases[] = {
        {"stream 0 only", 0x0001, {}},
        {"stream 0 unset still draws", 0x0000, {}},
        {"streams 0 and 3", 0x0009, {3}},
        {"stream 3 without stream 0", 0x0008, {3}},
        {"streams 0, 2, 5 and 9", 0x0225, {2, 5, 9}},
        {"every stream", 0xFFFF, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    ari::CommandList list(4, 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ari::PackedVertexStreams packed = RenderCommandContext::getPackedVertexStreams(streams, c.mask, list);
        ASSERT_EQ(packed.getNumStreams(), static_cast<int32_t>(c.slots.size() + 1));
        EXPECT_EQ(packed.getPackedStream(0).getBindSlot(), 0u);
        EXPECT_EQ(packed.usingAdditionalStreams(), c.slots.size() >= 2);
        for (size_t index = 0; index < c.slots.size(); ++index) {
            const auto at = static_cast<int32_t>(index + 1);
            EXPECT_EQ(packed.getPackedStream(at).getBindSlot(), c.slots[index]);
            EXPECT_EQ(packed.getPackedStream(at).getStride(), 4 * c.slots[index]);
            EXPECT_EQ(packed.getOffset(at), static_cast<int32_t>(c.slots[index]));
        }
    }
}

class TaviDrawCommandsDeathTest : public TaviDrawCommands {};

TEST_F(TaviDrawCommandsDeathTest, BrokenDrawsAndDispatchesAreFatal) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"indexBuffer_",
         [&] {
             context->setIndices(nullptr);
             drawIndexed();
         }},
        {"effectBinding",
         [&] { context->drawPrimitive(static_cast<Xjfx::EffectBinding*>(nullptr), TRIANGLE_LIST, 0, 1, 0, 0); }},
        {"( indirectParamsOffset % 4 ) == 0",
         [&] { context->drawPrimitiveIndirect(binding.get(), TRIANGLE_LIST, arguments, 6); }},
        {"ZQ::containsAllFlags( indirectParamsBuffer->getSpecialFlags(), ari::BufferSpecialFlags::DRAW_INDIRECT_ARGS )",
         [&] { context->drawIndexedPrimitiveIndirect(binding.get(), TRIANGLE_LIST, vertices, 0); }},
        {"indirectParamsBuffer", [&] { context->dispatchIndirect(binding.get(), nullptr, 0); }},
        {"threadGroupCountY > 0", [&] { context->dispatch(binding.get(), 1, 0, 1); }},
        {"streamNumber < static_cast<int32_t>( vertexStreams_.size() )",
         [&] { context->setStreamSource(16, vertices, 0, 16); }},
        {"stride < ( 1 << ( 32 - BIND_SLOT_BITS ) )", [&] { context->setStreamSource(1, vertices, 0, 268435456); }},
        {"!vb || ZQ::containsAllFlags( vb->getBindTypes(), ari::BindType::VERTEX_BUFFER )",
         [&] { context->setStreamSource(1, indices, 0, 16); }},
        {"!indexBuffer || ZQ::containsAllFlags( indexBuffer->getBindTypes(), ari::BindType::INDEX_BUFFER )",
         [&] { context->setIndices(vertices); }},
    };
    for (const auto& [text, use] : cases) {
        SCOPED_TRACE(text);
        EXPECT_FATAL_ASSERTION(use(), text);
    }
}

// A device without compute shaders: a dispatch is fatal, an indirect one is not checked.
TEST(TaviDispatchDeathTest, ADeviceWithoutComputeShadersRefusesDirectDispatches) {
    SpyDeviceFactory spy;
    ari::device::DeviceInfo info = spyDeviceInfo800x600();
    info.caps_.supportsComputeShaders_ = false;
    spy.script.deviceInfo = info;
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Xjfx::Effect effect{&renderer.rc(), "compute"};
    const std::string bytes = drawEffect().bytes();
    ASSERT_EQ(effect.init(renderer.rc().effectInterface(), bytes.data(), bytes.size()), 0);
    std::unique_ptr<Xjfx::EffectBinding> binding = effect.createEffectBinding();
    binding->setTechnique(effect.getTechniqueByName("Compute"));
    Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 4, 1024);
    context->reset();
    EXPECT_FATAL_ASSERTION(context->dispatch(binding.get(), 1, 1, 1),
                           "Tavi::rc().createdDeviceInfo().caps_.supportsComputeShaders_");
    std::shared_ptr<ari::Buffer> arguments =
        renderer.rc()
            .createBuffer(nullptr, 64, ari::UsageFlags::NONE, ari::BindType::NONE, ari::Pool::GPU_READ_ONLY,
                          ari::BufferSpecialFlags::DRAW_INDIRECT_ARGS, 0, 0, "arguments")
            .take();
    EXPECT_NE(context->dispatchIndirect(binding.get(), arguments, 0), nullptr);
    context->clearCommandList();
}

} // namespace

} // namespace draw_command_tests
