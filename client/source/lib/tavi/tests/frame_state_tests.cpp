// The states a frame loop can be in besides a running device (the device lost and not yet
// re-created, its re-creation failed five times, its reset failed five times without a loss, the
// device released) against every per-frame
// entry point of the renderer's frame-facing classes: geometry and its elements, the render
// command context's state, draws, dispatches, clears and submission, vertex and index buffers, the
// global rings, render callbacks and query reads, render targets, the camera, the frame itself and
// the reset and mode requests it carries out. Each answers in every state (records nothing,
// returns false or an empty result) and the frame, the release and the shut-down that follow go
// through; a released device is reached by nothing until its objects are made again, after which
// everything draws again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/watcher.hpp"
#include "raw_target_views.hpp"
#include "resmgr/zqresource.hpp"
#include "spy_device.hpp"
#include "ari/graphics_pipeline_state_binding.hpp"
#include "tavi/buffers/index_buffer.hpp"
#include "tavi/buffers/vertex_buffer.hpp"
#include "tavi/camera.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/effects/effect_helpers.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/geometry/geometry_buffers.hpp"
#include "tavi/geometry/geometry_manager.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/buffers/ring_buffer.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/render_targets/render_target_cache.hpp"
#include "tavi/streaming/texture_streaming_observer.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi/textures/cube_render_target.hpp"
#include "tavi/textures/render_target.hpp"
#include "tavi/xj_fullscreen_quad.hpp"
#include "testing/effect_samples.hpp"
#include "testing/geometry_writer.hpp"
#include "testing/headless_renderer_test.hpp"
#include "testing/log_capture.hpp"
#include "testing/process_watch.hpp"
#include "testing/temp_dir.hpp"
#include "texture_conversion/zq_resil.hpp"
#include "windowing/swapchain_events.hpp"
#include "windowing/win32_window.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/interface.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace frame_state_tests {

namespace {

using meshfold::testing::HeadlessRenderer;

constexpr uint32_t OPAQUE_CONTEXT = 2;
constexpr uint32_t TRIANGLE_LIST = 3;
// The lock of an update of a dynamic buffer that leaves what the GPU reads untouched.
constexpr uint32_t NO_OVERWRITE = 0x1000;
// The stream the instanced declarations read their per-instance data from.
constexpr uint32_t INSTANCE_STREAM = 9;
const char* const kFormat = "set3/xyznuvpc";

// A 16 x 16 colour target of one level, the size the worker tests make again and again.
Tavi::RenderTargetParams smallTargetParams() {
    Tavi::RenderTargetParams params;
    params.m_origWidth = 16;
    params.m_origHeight = 16;
    params.m_mipLevels = 1;
    params.m_format = ari::ResourceFormat::A8R8G8B8;
    return params;
}

enum class State { LOST, FAILED_RECREATIONS, FAILED_RESETS, RELEASED };
constexpr State kStates[] = {State::LOST, State::FAILED_RECREATIONS, State::FAILED_RESETS, State::RELEASED};

const char* nameOf(State state) {
    switch (state) {
    case State::LOST:
        return "device lost";
    case State::FAILED_RECREATIONS:
        return "re-creation failed five times";
    case State::FAILED_RESETS:
        return "reset failed five times without a loss";
    case State::RELEASED:
        return "device released";
    }
    return "";
}

uint32_t stringId(const std::string& name) { return resmgr::makeStringId(name).value().value; }

// What a caller of an instanced draw binds besides the vertices: the global instancing buffer as
// the data of one instance on the instance stream.
void bindInstancingBuffer(Tavi::RenderContext& rc, Tavi::RenderCommandContext& context) {
    rc.bindInstancingBuffer(context, INSTANCE_STREAM, 0, 128);
}

// One vertex buffer of 4 vertices and one index buffer of 6 indices, one mapping of each.
std::string modelBytes() {
    const uint32_t stride =
        Tavi::geometry_data::gpuStrideOf(*Tavi::PrimitiveVertexFormat::findByGPUFormatName(kFormat));
    meshfold::testing::GeometryWriter w;
    w.verticesMapping.push_back({stringId("hull.vertices"), 0, 0x3C00, 0, 4});
    w.indicesMapping.push_back({stringId("hull.indices"), 0, 0x3C00, 0, 6});
    w.vertices.push_back({kFormat, static_cast<uint16_t>(stride), std::string(size_t{4} * stride, '\x11')});
    const std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 3};
    w.indices.push_back({0, 2, std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2)});
    return w.bytes();
}

// What a frame works with, made while the device runs: a geometry with the draw ranges of its
// section, a recording context drawing into a target, a drawing and a dispatching effect binding, buffers of its
// own and a camera.
struct MadeBefore {
    explicit MadeBefore(Tavi::RenderContext& rc, SmartPointer<Tavi::GeometryData> loaded)
        : geometry(std::move(loaded)), effect(&rc, "frame state") {
        if (geometry) {
            info = geometry->getPrimitives(stringId("hull.indices"), stringId("hull.vertices"));
        }
        const std::string bytes = meshfold::testing::selectionDrawEffect().bytes();
        EXPECT_EQ(effect.init(rc.effectInterface(), bytes.data(), bytes.size()), 0);
        binding = effect.createEffectBinding();
        binding->setTechnique(effect.getTechniqueByName("Sampled"));
        computeBinding = effect.createEffectBinding();
        computeBinding->setTechnique(effect.getTechniqueByName("Compute"));
        Tavi::RenderTargetParams params;
        params.m_origWidth = 64;
        params.m_origHeight = 64;
        params.m_format = ari::ResourceFormat::A8R8G8B8;
        target.createWithParams(params);
        EXPECT_TRUE(cube.create(16, ari::ResourceFormat::A8R8G8B8, 1));
        context = rc.createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
        EXPECT_TRUE((vertices.create(nullptr, 64, ari::UsageFlags::CPU_WRITE, ari::Pool::DYNAMIC, "frame") ==
                     Xjfx::DeviceAnswer::MAKES_OBJECTS));
        EXPECT_TRUE((indices.create(nullptr, 6, ari::IndexFormat::INDEX_16, ari::UsageFlags::NONE, ari::Pool::MANAGED,
                                    "frame") == Xjfx::DeviceAnswer::MAKES_OBJECTS));
        readable = Tavi::makeSharedResource(rc.createBuffer(nullptr, 16, ari::UsageFlags::CPU_READ, ari::BindType::NONE,
                                                            ari::Pool::STAGING, ari::BufferSpecialFlags::NONE, 0, 0,
                                                            "frame/readable")
                                                .take());
        EXPECT_NE(readable, nullptr);
    }
    ~MadeBefore() {
        context->clearCommandList();
        context.reset();
    }

    SmartPointer<Tavi::GeometryData> geometry;
    std::optional<Tavi::GeometryData::PrimitivesInfo> info;
    Xjfx::Effect effect;
    std::unique_ptr<Xjfx::EffectBinding> binding;
    std::unique_ptr<Xjfx::EffectBinding> computeBinding;
    Tavi::RenderTarget target{"frame/target"};
    Tavi::CubeRenderTarget cube{"frame/cube"};
    Tavi::RenderCommandContextPtr context;
    Tavi::VertexBuffer vertices;
    Tavi::IndexBuffer indices;
    std::shared_ptr<ari::Buffer> readable;
    Tavi::Camera camera{0.25f, 500.0f, 1.0471976f, 1.3333334f};
};

class FrameStateTest : public ::testing::TestWithParam<Tavi::GPUSubmissionThreadMode> {
public:
    // A renderer with its device, and the vertex format registry with its declarations.
    void start() {
        HeadlessRenderer::Options options;
        options.threadMode = GetParam();
        renderer_ = std::make_unique<HeadlessRenderer>(options);
        ASSERT_TRUE(renderer_->deviceCreated());
        Tavi::PrimitiveVertexFormat::init(true);
    }
    void shutDown() {
        Tavi::PrimitiveVertexFormat::fini();
        renderer_->shutDown();
        renderer_.reset();
    }

    Tavi::RenderContext& rc() { return renderer_->rc(); }
    Singleton<Tavi::GeometryManager>::Borrow geometries() { return Singleton<Tavi::GeometryManager>::borrow(); }
    SmartPointer<Tavi::GeometryData> loadGeometry(const std::string& path) {
        renderer_->resourceDirectory()->writeFile(path, modelBytes());
        return geometries()->get(path);
    }

    // Runs `step` on a worker thread again and again while the main thread runs `road` `rounds`
    // times; the worker has ended when it returns.
    void onAWorkerBeside(int rounds, const std::function<void()>& road, const std::function<void()>& step) {
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            while (!stop.load()) {
                step();
            }
        });
        for (int round = 0; round < rounds; ++round) {
            road();
        }
        stop.store(true);
        worker.join();
    }
    // The same while the main thread releases the device's objects and makes them again.
    void onAWorkerBesideReleasesAndCreationWalks(int rounds, const std::function<void()>& step) {
        onAWorkerBeside(
            rounds, [this] { releaseAndMakeAgain(); }, step);
    }
    void releaseAndMakeAgain() {
        rc().releaseDevice();
        rc().createAllDeviceObjects();
    }

    void waitForTheSubmissionThread() {
        if (GetParam() == Tavi::GPUSubmissionThreadMode::ENABLED) {
            rc().waitForGPUSubmissionThreadToCompleteJobs();
        }
    }

    // One frame that draws nothing: its start (which runs a scheduled re-creation or reset), its
    // present and its end, and the submission thread's jobs done.
    // The target made before is there and the quad has its objects: a clear into it records.
    void expectTheQuadClearsInto(MadeBefore& made) {
        EXPECT_TRUE(made.target.isAllocated());
        made.context->reset();
        made.context->setRenderTarget(&made.target, nullptr);
        rc().fsQuad()->clearChannel(*made.context, std::array<float, 4>{0.5f, 0.5f, 0.5f, 1});
        EXPECT_GT(made.context->getListSize(), 0u) << "the quad has its objects again";
        made.context->clearCommandList();
    }
    void runAnEmptyFrame() {
        rc().onFrameStarted();
        rc().present();
        rc().onFrameCompleted();
        rc().nextFrame();
        waitForTheSubmissionThread();
    }

    // Destroys the renderer's window, when it stands.
    void destroyTheWindow() {
        if (renderer_->windowController().liveWindow() != nullptr) {
            dynamic_cast<ZQ::Windowing::Win32Window&>(renderer_->window()).destroyWindow();
        }
    }
    // Makes the renderer's destroyed window again (a new native window).
    void makeTheWindowAgain() {
        platform::win32::WNDCLASSEXW windowClass{};
        windowClass.lpfnWndProc = &platform::win32::DefWindowProcW;
        windowClass.lpszClassName = u"made again";
        platform::win32::RegisterClassExW(&windowClass);
        dynamic_cast<ZQ::Windowing::Win32Window&>(renderer_->window())
            .createWindow(0, u"made again", u"made again", platform::win32::SW_SHOWNORMAL,
                          ari::Rect(100, 100, 900, 700), ZQ::Windowing::WindowFlags::HIDDEN);
    }
    // Whether the device presents into the window that stands.
    bool presentsIntoTheLiveWindow() {
        const ZQ::Windowing::Window* const window = renderer_->windowController().liveWindow();
        return window != nullptr && rc().swapChain()->presentParameters().windowHandle_ == window->getNativeHandle();
    }

    // A frame whose present finds the device lost: the device is lost, and refuses creations,
    // until the next frame start re-creates it.
    void loseTheDevice() {
        spy_.script.deviceStatus = ari::OpStatus::FAIL;
        runAnEmptyFrame();
        ASSERT_TRUE(rc().isDeviceLost());
        EXPECT_FALSE(rc().checkDevice()); // schedules the re-creation at the next frame start
        spy_.script.createStatus = ari::OpStatus::FAIL;
    }

    // A lost device back at the next frame start, its objects made again.
    void recover() {
        spy_.script.deviceStatus = ari::OpStatus::OK;
        spy_.script.createStatus = ari::OpStatus::OK;
        rc().onFrameStarted();
        ASSERT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
    }

    void enter(State state) {
        switch (state) {
        case State::LOST:
            loseTheDevice();
            break;
        case State::FAILED_RECREATIONS:
            loseTheDevice();
            spy_.script.createStatus = ari::OpStatus::OK;
            spy_.script.failingInitOutputs = 5;
            rc().onFrameStarted(); // the scheduled reset runs here and fails
            ASSERT_FALSE(rc().isDeviceInitialized());
            ASSERT_TRUE(rc().isDeviceLost());
            // A device without its output makes nothing.
            spy_.script.createStatus = ari::OpStatus::FAIL;
            break;
        case State::FAILED_RESETS:
            // Every attempt of a reset fails and the device is not lost: what the reset released
            // stays released, and the reset stays scheduled for the next frame start.
            spy_.script.resetStatuses.assign(5, ari::OpStatus::FAIL);
            EXPECT_FALSE(rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
            ASSERT_EQ(rc().deviceState(), Tavi::DeviceState::RESET_FAILED);
            ASSERT_FALSE(rc().isDeviceInitialized());
            EXPECT_FALSE(rc().queryDeviceStatus());
            EXPECT_TRUE(renderer_->windowController().isModeChangePending());
            break;
        case State::RELEASED:
            renderer_->releaseDevice();
            ASSERT_FALSE(rc().isDeviceInitialized());
            break;
        }
    }

    SpyDeviceFactory spy_;
    std::unique_ptr<HeadlessRenderer> renderer_;
};

// Every per-frame entry point, in each state a frame loop can be in, answers without ending the
// process; the frame, the release and the shut-down that follow go through.
TEST_P(FrameStateTest, EveryPerFrameEntryPointAnswersInEveryState) {
    struct EntryPoint {
        const char* name;
        std::function<void(FrameStateTest&, MadeBefore&, State)> call;
    };
    const auto listSize = [](MadeBefore& made) { return made.context->getListSize(); };
    const std::vector<EntryPoint> entryPoints = {
        {"a geometry first requested in the state",
         [](FrameStateTest& test, MadeBefore& made, State state) {
             const SmartPointer<Tavi::GeometryData> geometry = test.loadGeometry("vehicles/b/new.geometry");
             ASSERT_TRUE(geometry);
             const auto info = geometry->getPrimitives(stringId("hull.indices"), stringId("hull.vertices"));
             ASSERT_TRUE(info.has_value());
             // The format is the format's, with or without a buffer.
             EXPECT_FALSE(info->vertices->getVertexFormat().elements.empty());
             EXPECT_EQ(info->vertices->getPrimitiveVertexFormat(),
                       Tavi::PrimitiveVertexFormat::findByGPUFormatName(kFormat));
             // A device whose reset failed stays on its output and makes the managed buffers (the
             // reset releases only what it re-creates); it still takes no draw.
             const bool buffers = state == State::FAILED_RESETS;
             EXPECT_EQ(info->vertices->getBuffer() != nullptr, buffers);
             EXPECT_EQ(info->primitive->getBuffer() != nullptr, buffers);
             made.context->reset();
             info->primitive->setPrimitives(*made.context);
             info->vertices->setVertices(*made.context, false);
             info->vertices->setVerticesWithoutDeclaration(*made.context);
             EXPECT_EQ(made.context->getIndices() != nullptr, buffers);
             info->primitive->drawInstancedPrimitive(*made.context, made.binding.get(), info->group, 1, 0);
             EXPECT_EQ(made.context->getListSize(), 0u);
         }},
        {"a held geometry's lookups, getters, binds and draws",
         [listSize](FrameStateTest& test, MadeBefore& made, State) {
             ASSERT_TRUE(made.info.has_value());
             EXPECT_TRUE(made.geometry->getPrimitives(stringId("hull.indices"), stringId("hull.vertices")));
             const Tavi::Vertices& vertices = *made.info->vertices;
             const Tavi::Primitive& primitive = *made.info->primitive;
             EXPECT_FALSE(vertices.getVertexFormat().elements.empty());
             EXPECT_NE(vertices.getPrimitiveVertexFormat(), nullptr);
             EXPECT_EQ(vertices.formatName(), kFormat);
             static_cast<void>(vertices.getVertexCount() + vertices.getStride() + primitive.getIndicesCount());
             static_cast<void>(primitive.getIndexFormat());
             made.context->reset();
             const uint64_t before = listSize(made);
             primitive.setPrimitives(*made.context);
             vertices.setVertices(*made.context, true);
             vertices.setVerticesWithoutDeclaration(*made.context);
             bindInstancingBuffer(test.rc(), *made.context);
             primitive.drawInstancedPrimitive(*made.context, made.binding.get(), made.info->group, 1, 0);
             EXPECT_EQ(listSize(made), before);
         }},
        {"the context's draws and dispatches",
         [listSize](FrameStateTest&, MadeBefore& made, State) {
             made.context->reset();
             made.context->setRenderTarget(&made.target, nullptr);
             made.vertices.set(*made.context, 0, 0, 16);
             made.indices.set(*made.context);
             const uint64_t before = listSize(made);
             made.context->drawPrimitive(made.binding.get(), TRIANGLE_LIST, 0, 1, 0, 0);
             if (made.context->getIndices() != nullptr) {
                 made.context->drawIndexedPrimitive(made.binding.get(), TRIANGLE_LIST, 0, 0, 4, 0, 2, 0, 0);
             }
             EXPECT_EQ(made.context->dispatch(made.computeBinding.get(), 1, 1, 1), nullptr);
             EXPECT_EQ(listSize(made), before);
         }},
        {"the global rings, render callbacks and query reads",
         [listSize](FrameStateTest& test, MadeBefore& made, State state) {
             made.context->reset();
             const uint64_t before = listSize(made);
             const auto vertices = test.rc().getDynamicVertexBuffer()->getUpdateContext(16);
             const auto indices = test.rc().getDynamicIndexBuffer()->getUpdateContext(6);
             if (state != State::LOST) { // a lost device keeps its rings until the re-creation
                 EXPECT_FALSE(vertices.isValid());
                 EXPECT_FALSE(indices.isValid());
             }
             vertices.update(*made.context, 16, [](ari::Buffer*, void*) {});
             indices.update(*made.context, 6, [](ari::Buffer*, void*) {});
             if (state != State::LOST) {
                 EXPECT_EQ(listSize(made), before);
             }
             std::atomic<int> ran{0};
             std::atomic<int>* const counter = &ran;
             test.rc().executeThirdPartyRenderCallback(
                 Tavi::BlockUntilGPUThreadDone::NO,
                 [](ari::device::Interface&, const ari::CommandCallbackData& data) {
                     ++*data.get<std::atomic<int>*>();
                     return ari::CommandRenderCallbackStateFlags::NONE;
                 },
                 &counter, false, "state");
             Tavi::QueryGroupResultsHolder holder = test.rc().createQueryGroupResultsHolder(1);
             if (state != State::LOST) { // a lost device still reads its queries
                 test.rc().getQueryGroupResults(holder, static_cast<ari::Query*>(nullptr));
                 EXPECT_FALSE(holder.isReadPending());
             }
             test.rc().waitForGPUSubmissionThreadToCompleteJobs();
             if (state != State::LOST) {
                 EXPECT_EQ(ran.load(), 0) << "a device without its objects runs no render callback";
             }
         }},
        {"the context's clears, camera and submission",
         [](FrameStateTest& test, MadeBefore& made, State) {
             made.context->reset();
             made.context->setRenderTarget(&made.target, nullptr);
             made.context->clearRenderTarget(&made.target, 0xFF00FF00u);
             made.context->setCamera(made.camera);
             made.context->setViewport(ari::Viewport{});
             made.vertices.update(*made.context, 0, 16, NO_OVERWRITE, [](ari::Buffer*, void*) {});
             test.rc().submitRenderCommandContext(*made.context);
             test.waitForTheSubmissionThread();
         }},
        {"read-backs and texture updates",
         [](FrameStateTest& test, MadeBefore& made, State state) {
             // A target without its objects hands out empty surfaces and views: reading, updating or
             // imaging them answers without the device.
             EXPECT_FALSE(raw(made.target).getReadOnlyDSVSurface(0, 0, 0).valid() && !made.target.isAllocated());
             EXPECT_FALSE(raw(made.target).getUAVSurface(0, 0, 0).valid() && !made.target.isAllocated());
             if (const Tavi::HeldSurface surface = made.target.pSurface(0); !surface.valid()) {
                 bool touched = false;
                 EXPECT_FALSE(ari::success(test.rc().readbackTexture(
                     surface, {},
                     [&touched](const ari::TextureSubResource&, const ari::LockedTextureBox&) { touched = true; })));
                 test.rc().updateTexture(
                     surface, {}, nullptr,
                     [&touched](const ari::TextureSubResource&, ari::LockedTextureBox&) { touched = true; });
                 EXPECT_FALSE(touched);
                 EXPECT_EQ(test.rc().createResILImage(surface), nullptr);
             }
             if (const std::shared_ptr<ari::Texture> back =
                     Tavi::makeSharedResource(test.rc().createBackBufferTexture().take());
                 back == nullptr) {
                 EXPECT_EQ(test.rc().createResILImage(back), nullptr);
             }
             // A lost device's and a failed one's read-backs are the device's to answer.
             if (state != State::RELEASED) {
                 return;
             }
             bool read = false;
             EXPECT_FALSE(ari::success(test.rc().readbackBuffer(made.readable, nullptr,
                                                                [&read](ari::Buffer*, const void*) { read = true; })));
             EXPECT_FALSE(read);
         }},
        {"buffers and targets made and bound in the state",
         [](FrameStateTest&, MadeBefore& made, State state) {
             // A device whose reset failed makes managed buffers; the others make none.
             const bool buffers = state == State::FAILED_RESETS;
             Tavi::VertexBuffer vertices;
             Tavi::IndexBuffer indices;
             EXPECT_EQ((vertices.create(nullptr, 64, ari::UsageFlags::NONE, ari::Pool::MANAGED, "state") ==
                        Xjfx::DeviceAnswer::MAKES_OBJECTS),
                       buffers);
             EXPECT_EQ((indices.create(nullptr, 6, ari::IndexFormat::INDEX_16, ari::UsageFlags::NONE,
                                       ari::Pool::MANAGED, "state") == Xjfx::DeviceAnswer::MAKES_OBJECTS),
                       buffers);
             Tavi::RenderTargetParams params;
             params.m_origWidth = 32;
             params.m_origHeight = 32;
             params.m_format = ari::ResourceFormat::A8R8G8B8;
             Tavi::RenderTarget target("state/target");
             target.createWithParams(params);
             made.context->reset();
             vertices.set(*made.context, 0, 0, 16);
             indices.set(*made.context);
             EXPECT_EQ(made.context->getIndices() != nullptr, buffers);
             made.context->setRenderTarget(&target, nullptr);
             made.context->clearRenderTarget(&target, 0xFF0000FFu);
             for (uint32_t face = 0; face < 6; ++face) {
                 made.context->setRenderTarget(&made.cube, face, {}, 0);
             }
             made.context->clearCommandList();
         }},
        {"the camera",
         [](FrameStateTest& test, MadeBefore& made, State) {
             made.camera.setAspectRatio(2.0f);
             made.camera.storePreviousFrame();
             test.rc().lodCamera(made.camera);
         }},
        {"a frame with a reset and a mode change asked for",
         [](FrameStateTest& test, MadeBefore&, State state) {
             // The lost and failed states' frames run the re-creation their frame start owes.
             if (state != State::RELEASED) {
                 return;
             }
             ZQ::Windowing::WindowController& controller = test.renderer_->windowController();
             EXPECT_FALSE(test.rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
             EXPECT_FALSE(test.rc().swapChain()->applyWindowMode(ZQ::Windowing::WindowMode::BORDERLESS,
                                                                 static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
             // Asked of the controller, the reset waits for the device's objects.
             EXPECT_TRUE(controller.resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
             test.rc().onFrameStarted();
             EXPECT_TRUE(controller.isModeChangePending());
             EXPECT_EQ(test.rc().beginScene(), ari::OpStatus::OK);
             EXPECT_EQ(test.rc().endScene(), ari::OpStatus::OK);
             EXPECT_FALSE(ari::success(test.rc().present()));
             test.rc().onFrameCompleted();
             test.rc().nextFrame();
             EXPECT_TRUE(test.rc().checkDevice());
             EXPECT_EQ(test.rc().getMainSceneResolution().width, 0u);
             EXPECT_FALSE(test.rc().getBackBufferDesc().width_ != 0);
             EXPECT_EQ(test.rc().createBackBufferTexture().take(), nullptr);
         }},
        {"nothing but the frame, the release and the shut-down", [](FrameStateTest&, MadeBefore&, State) {}},
    };
    for (const State state : kStates) {
        for (const EntryPoint& entry : entryPoints) {
            SCOPED_TRACE(std::string(entry.name) + ", " + nameOf(state));
            spy_.script.deviceStatus = ari::OpStatus::OK;
            spy_.script.createStatus = ari::OpStatus::OK;
            start();
            {
                MadeBefore made(rc(), loadGeometry("vehicles/a/held.geometry"));
                enter(state);
                spy_.record.clearEvents();
                entry.call(*this, made, state);
                waitForTheSubmissionThread();
                // The released device is reached by nothing: no creation, no list, no present.
                if (state == State::RELEASED) {
                    for (const char* reached : {"create", "submit", "present"}) {
                        EXPECT_EQ(spy_.record.eventsStartingWith(reached), std::vector<std::string>{}) << reached;
                    }
                }
                made.context->clearCommandList();
            }
            // The frame whose start failed to re-create the device goes on without a present.
            if (state == State::FAILED_RECREATIONS) {
                EXPECT_LT(static_cast<int32_t>(rc().present()), 0);
                rc().onFrameCompleted();
                rc().nextFrame();
            }
            // The reset that stayed scheduled runs at a following frame start (once a present has
            // settled) and brings the device back.
            if (state == State::FAILED_RESETS) {
                for (int frame = 0; frame < 3 && rc().deviceState() != Tavi::DeviceState::USABLE; ++frame) {
                    rc().onFrameStarted();
                    rc().present();
                    rc().onFrameCompleted();
                    rc().nextFrame();
                }
                EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
                spy_.script.resetStatuses.clear();
            }
            spy_.script.createStatus = ari::OpStatus::OK;
            shutDown();
        }
    }
}

// On a device that cannot bind a depth target alone, a configuration left without a target in a
// state (the target has no objects) answers an empty target when it is read.
TEST_P(FrameStateTest, AConfigurationLeftEmptyAnswersOnADeviceThatBindsNoDepthAlone) {
    ari::device::DeviceInfo info = spyDeviceInfo800x600();
    info.caps_.supportsBindDepthStencilOnly_ = false;
    for (const State state : kStates) {
        SCOPED_TRACE(nameOf(state));
        spy_.script.deviceInfo = info;
        spy_.script.deviceStatus = ari::OpStatus::OK;
        spy_.script.createStatus = ari::OpStatus::OK;
        start();
        {
            MadeBefore made(rc(), SmartPointer<Tavi::GeometryData>());
            // A window-sized colour target and a fixed-size depth target: a failed reset releases
            // the first and keeps the second, which leaves depth without colour.
            Tavi::RenderTarget windowSized("frame state/window sized");
            Tavi::RenderTargetParams params;
            params.m_origWidth = -1;
            params.m_origHeight = -1;
            params.m_format = ari::ResourceFormat::A8R8G8B8;
            windowSized.createWithParams(params);
            Tavi::RenderTarget fixedDepth("frame state/fixed depth");
            params.m_origWidth = 400;
            params.m_origHeight = 300;
            params.m_format = ari::ResourceFormat::D24S8;
            params.m_bindType = ari::BindType::DEPTH_STENCIL | ari::BindType::SHADER_RESOURCE;
            fixedDepth.createWithParams(params);
            enter(state);
            made.context->reset();
            made.context->setRenderTarget(&made.target, nullptr);
            EXPECT_EQ(made.context->getRenderTargetConfig().getRenderTarget(0).valid(), made.target.isAllocated());
            // The size is the colour target's, none while it has no view: depth bound beside it
            // is not bound alone.
            const uint32_t width = windowSized.isAllocated() ? windowSized.width() : 0u;
            made.context->setRenderTarget(&windowSized, &fixedDepth);
            EXPECT_EQ(made.context->getCurrentRTWidth(), width);
            made.context->renderTargetConfigStack().push(made.context.get());
            made.context->renderTargetConfigStack().pop(made.context.get());
            EXPECT_EQ(made.context->getCurrentRTWidth(), width);
            made.context->clearCommandList();
        }
        if (state == State::FAILED_RECREATIONS) {
            rc().present();
            rc().onFrameCompleted();
            rc().nextFrame();
        }
        spy_.script.createStatus = ari::OpStatus::OK;
        shutDown();
    }
}

// A release, then the creation walk: the device objects, the back buffer and the rings are made
// again, a reset asked for while released waits for them and runs at a later frame start, and the
// geometry, buffers, contexts and effects held across the release draw and present again.
TEST_P(FrameStateTest, AfterAReleaseTheCreationWalkBringsEveryDrawBack) {
    start();
    {
        MadeBefore made(rc(), loadGeometry("vehicles/a/held.geometry"));
        ZQ::Windowing::WindowController& controller = renderer_->windowController();
        const auto frame = [this] {
            rc().onFrameStarted();
            EXPECT_EQ(rc().beginScene(), ari::OpStatus::OK);
            EXPECT_EQ(rc().endScene(), ari::OpStatus::OK);
            const ari::OpStatus presented = rc().present();
            rc().onFrameCompleted();
            rc().nextFrame();
            waitForTheSubmissionThread();
            return presented;
        };
        EXPECT_TRUE(ari::success(frame()));
        renderer_->releaseDevice();
        EXPECT_TRUE(controller.resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
        EXPECT_FALSE(ari::success(frame()));
        EXPECT_TRUE(controller.isModeChangePending());

        rc().createAllDeviceObjects();
        EXPECT_TRUE(rc().isDeviceInitialized());
        EXPECT_FALSE(rc().isDeviceReleased());
        EXPECT_NE(rc().getBackBufferDesc().width_, 0u);
        EXPECT_TRUE(rc().getDynamicVertexBuffer()->getUpdateContext(16).isValid());
        spy_.record.clearEvents();
        EXPECT_TRUE(ari::success(frame()));
        EXPECT_FALSE(controller.isModeChangePending()) << "the waiting reset ran at the frame start";

        made.context->reset();
        made.context->setRenderTarget(&made.target, nullptr);
        made.vertices.set(*made.context, 0, 0, 16);
        made.indices.set(*made.context);
        EXPECT_NE(made.context->drawPrimitive(made.binding.get(), TRIANGLE_LIST, 0, 1, 0, 0), nullptr);
        EXPECT_NE(made.context->drawIndexedPrimitive(made.binding.get(), TRIANGLE_LIST, 0, 0, 4, 0, 2, 0, 0), nullptr);
        EXPECT_NE(made.context->dispatch(made.computeBinding.get(), 1, 1, 1), nullptr);
        ASSERT_TRUE(made.info.has_value());
        const uint64_t beforeGeometry = made.context->getListSize();
        made.info->primitive->setPrimitives(*made.context);
        made.info->vertices->setVertices(*made.context, true);
        bindInstancingBuffer(rc(), *made.context);
        made.info->primitive->drawInstancedPrimitive(*made.context, made.binding.get(), made.info->group, 1, 0);
        EXPECT_GT(made.context->getListSize(), beforeGeometry);
        Tavi::VertexBuffer vertices;
        EXPECT_TRUE((vertices.create(nullptr, 64, ari::UsageFlags::NONE, ari::Pool::MANAGED, "again") ==
                     Xjfx::DeviceAnswer::MAKES_OBJECTS));
        rc().submitRenderCommandContext(*made.context);
        EXPECT_TRUE(ari::success(frame()));
        EXPECT_FALSE(spy_.record.eventsStartingWith("submit").empty());
        EXPECT_FALSE(spy_.record.eventsStartingWith("present").empty());
        made.context->clearCommandList();
    }
    shutDown();
}

// With the native window destroyed while its controller and the swap chain live, every use the
// renderer makes of the window answers without it: no window handle, resets and mode changes
// refused before anything is released, no device created, and the frames go on.
TEST_P(FrameStateTest, WithTheWindowGoneEveryUseOfItAnswers) {
    using ZQ::Windowing::ModeChangeFlags;
    using ZQ::Windowing::WindowMode;
    const auto none = static_cast<ModeChangeFlags>(0);
    const struct {
        const char* name;
        // Whether the row starts without a device, to create it with the window gone.
        bool withoutDevice;
        std::function<void(FrameStateTest&)> call;
    } entryPoints[] = {
        {"the window handles", false,
         [](FrameStateTest& test) {
             EXPECT_EQ(test.rc().swapChain()->getWindowHandle(), nullptr);
             EXPECT_EQ(test.rc().windowHandle(), nullptr);
             test.rc().swapChain()->fillPresentationParameters(WindowMode::WINDOWED);
             EXPECT_EQ(test.rc().swapChain()->presentParameters().windowHandle_, nullptr);
         }},
        {"the swap chain's requests", false,
         [none](FrameStateTest& test) {
             Tavi::SwapChain& chain = *test.rc().swapChain();
             EXPECT_FALSE(chain.resetDevice(none));
             EXPECT_FALSE(chain.resetDevice(ModeChangeFlags::SKIP_DISPLAY_MODE_CHANGE));
             EXPECT_FALSE(chain.applyWindowMode(WindowMode::BORDERLESS, ModeChangeFlags::BRING_TO_FOREGROUND));
             EXPECT_FALSE(chain.applyExclusiveFullscreenMode(chain.getExclusiveFullscreenDisplayMode(), none));
         }},
        {"the render context's reset", false,
         [](FrameStateTest& test) {
             const ZQ::Windowing::DisplayMode mode = test.rc().swapChain()->getExclusiveFullscreenDisplayMode();
             EXPECT_FALSE(test.rc().resetDevice(mode, WindowMode::WINDOWED, false));
             EXPECT_FALSE(test.rc().resetDevice(mode, WindowMode::BORDERLESS, true));
             EXPECT_TRUE(test.rc().isDeviceInitialized()) << "nothing was released";
         }},
        {"a lost device's frames", false,
         [](FrameStateTest& test) {
             test.spy_.script.deviceStatus = ari::OpStatus::FAIL;
             for (int frame = 0; frame < 2; ++frame) {
                 test.runAnEmptyFrame();
                 EXPECT_FALSE(test.rc().checkDevice());
             }
             test.spy_.script.deviceStatus = ari::OpStatus::OK;
         }},
        {"the device's creation", true,
         [](FrameStateTest& test) {
             EXPECT_FALSE(test.renderer_->createDevice());
             EXPECT_FALSE(test.rc().isDeviceInitialized());
         }},
    };
    for (const auto& entry : entryPoints) {
        SCOPED_TRACE(entry.name);
        HeadlessRenderer::Options options;
        options.threadMode = GetParam();
        options.createDevice = !entry.withoutDevice;
        renderer_ = std::make_unique<HeadlessRenderer>(options);
        ASSERT_EQ(renderer_->deviceCreated(), !entry.withoutDevice);
        dynamic_cast<ZQ::Windowing::Win32Window&>(renderer_->window()).destroyWindow();
        ASSERT_EQ(renderer_->windowController().liveWindow(), nullptr);
        entry.call(*this);
        renderer_->shutDown();
        renderer_.reset();
    }
}

// A reset whose window is destroyed between its attempts (by what a failed attempt announces) asks
// nothing more of the device: it ends as a reset whose attempts all failed, with what it released
// left released, whether it resets or re-creates the device. The device never reads usable without a
// window; frames and further resets answer; the first frame start with a window again resets it.
TEST_P(FrameStateTest, AResetWhoseWindowGoesDuringItsAttemptsEndsAsAFailedResetUntilTheWindowIsBack) {
    using ZQ::Windowing::ModeChangeFlags;
    using S = ZQ::Windowing::SwapChainInterface;
    using Args = ZQ::Windowing::AfterDeviceResetEventArgs;
    // Destroys the window when an attempt is announced as failed.
    struct WindowBreaker {
        HeadlessRenderer* renderer;
        void afterReset(S&, const Args& args) {
            if (!args.resetSucceeded && renderer->windowController().liveWindow() != nullptr)
                dynamic_cast<ZQ::Windowing::Win32Window&>(renderer->window()).destroyWindow();
        }
    };
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "a re-creation" : "a reset");
        HeadlessRenderer::Options options;
        options.threadMode = GetParam();
        renderer_ = std::make_unique<HeadlessRenderer>(options);
        ASSERT_TRUE(renderer_->deviceCreated());
        WindowBreaker breaker{renderer_.get()};
        const auto delegate = ZQ::EventDelegateList<S, Args>::Delegate::make<&WindowBreaker::afterReset>(&breaker);
        rc().swapChain()->AfterDeviceReset.add(delegate);
        bool reset = true;
        if (lost) {
            loseTheDevice();
            spy_.record.clearEvents();
            spy_.script.deviceStatus = ari::OpStatus::OK;
            spy_.script.createStatus = ari::OpStatus::OK;
            spy_.script.failingInitOutputs = 1;
            runAnEmptyFrame(); // its start runs the scheduled re-creation
            reset = rc().isDeviceInitialized();
        } else {
            spy_.script.resetStatuses.assign(1, ari::OpStatus::FAIL);
            spy_.record.clearEvents();
            reset = rc().swapChain()->resetDevice(static_cast<ModeChangeFlags>(0));
        }
        rc().swapChain()->AfterDeviceReset.remove(delegate);
        EXPECT_FALSE(reset);
        ASSERT_EQ(renderer_->windowController().liveWindow(), nullptr);
        EXPECT_EQ(rc().deviceState(), lost ? Tavi::DeviceState::RECREATION_FAILED : Tavi::DeviceState::RESET_FAILED);
        EXPECT_FALSE(rc().isDeviceInitialized());
        // Only the first attempt reached the device.
        EXPECT_EQ(spy_.record.eventsStartingWith(lost ? "initAdapterOutput" : "reset ").size(), 1u);
        for (int frame = 0; frame < 2; ++frame) {
            runAnEmptyFrame();
            EXPECT_FALSE(rc().isDeviceInitialized());
        }
        const ZQ::Windowing::DisplayMode mode = rc().swapChain()->getExclusiveFullscreenDisplayMode();
        EXPECT_FALSE(rc().resetDevice(mode, ZQ::Windowing::WindowMode::WINDOWED, false));
        EXPECT_FALSE(rc().swapChain()->resetDevice(static_cast<ModeChangeFlags>(0)));
        EXPECT_NE(rc().deviceState(), Tavi::DeviceState::USABLE);
        // The window made again: the reset still owed runs at the next frame start.
        makeTheWindowAgain();
        ASSERT_NE(renderer_->windowController().liveWindow(), nullptr);
        runAnEmptyFrame();
        EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
        EXPECT_TRUE(rc().isDeviceInitialized());
        renderer_->shutDown();
        renderer_.reset();
    }
}

// The window destroyed (or destroyed and made again) after the device answered a walk's reset or
// creation: inside the device's successful reset, in the announcement of the successful attempt,
// or in an object's creation hook during the walk that follows, of a reset, a lost device's
// re-creation, device creation and the creation walk after a release. The device never reads usable
// with a window other than the one it presents into: the reset that binds it to one stays owed, and
// the first frame start with a window runs it.
TEST_P(FrameStateTest, AWalkWhoseWindowGoesAfterTheDeviceAnsweredOwesTheResetThatBindsTheNewWindow) {
    using S = ZQ::Windowing::SwapChainInterface;
    using Args = ZQ::Windowing::AfterDeviceResetEventArgs;
    enum class Road { RESET, RECREATION, DEVICE_CREATION, AFTER_A_RELEASE };
    enum class Point { IN_THE_DEVICES_RESET, AFTER_A_SUCCESSFUL_ATTEMPT, IN_A_CREATION_HOOK };
    struct Case {
        Road road;
        Point point;
        bool madeAgainInside; // the window is made again at the same point
    };
    // The device's reset runs on the submission thread when it has one: the window is the main
    // thread's, so that point is taken only without it.
    const bool resetOnThisThread = GetParam() == Tavi::GPUSubmissionThreadMode::DISABLED;
    // What the creation hook and the announcement of a successful attempt run, when set.
    std::function<void()> inTheHook;
    std::function<void()> inTheAnnouncement;
    struct Hook final : Tavi::DeviceCallback {
        std::function<void()>* run;
        explicit Hook(std::function<void()>* toRun, Joining&& joining = {})
            : Tavi::DeviceCallback(std::move(joining), JoiningAs<Hook>()), run(toRun) {}
        Created createUnmanagedObjects() override {
            if (*run) {
                (*run)();
            }
            return Created::SETTLED;
        }
    };
    struct Announced {
        std::function<void()>* run;
        void afterReset(S&, const Args& args) {
            if (args.resetSucceeded && *run) {
                (*run)();
            }
        }
    };
    for (const Case c :
         {Case{Road::RESET, Point::IN_THE_DEVICES_RESET, false},
          Case{Road::RESET, Point::AFTER_A_SUCCESSFUL_ATTEMPT, false},
          Case{Road::RESET, Point::IN_A_CREATION_HOOK, false},
          Case{Road::RECREATION, Point::AFTER_A_SUCCESSFUL_ATTEMPT, false},
          Case{Road::RECREATION, Point::IN_A_CREATION_HOOK, false},
          Case{Road::DEVICE_CREATION, Point::IN_A_CREATION_HOOK, false},
          Case{Road::AFTER_A_RELEASE, Point::IN_A_CREATION_HOOK, false},
          Case{Road::RESET, Point::IN_THE_DEVICES_RESET, true},
          Case{Road::RESET, Point::AFTER_A_SUCCESSFUL_ATTEMPT, true},
          Case{Road::RESET, Point::IN_A_CREATION_HOOK, true}, Case{Road::RECREATION, Point::IN_A_CREATION_HOOK, true},
          Case{Road::DEVICE_CREATION, Point::IN_A_CREATION_HOOK, true},
          Case{Road::AFTER_A_RELEASE, Point::IN_A_CREATION_HOOK, true}}) {
        if (c.point == Point::IN_THE_DEVICES_RESET && !resetOnThisThread) {
            continue;
        }
        SCOPED_TRACE("road " + std::to_string(static_cast<int>(c.road)) + ", point " +
                     std::to_string(static_cast<int>(c.point)) + (c.madeAgainInside ? ", made again inside" : ""));
        HeadlessRenderer::Options options;
        options.threadMode = GetParam();
        options.createDevice = c.road != Road::DEVICE_CREATION;
        renderer_ = std::make_unique<HeadlessRenderer>(options);
        bool went = false;
        const std::function<void()> breakTheWindow = [this, &went, &c] {
            if (!went) {
                went = true;
                destroyTheWindow();
                if (c.madeAgainInside) {
                    makeTheWindowAgain();
                }
            }
        };
        const Hook hook(&inTheHook);
        Announced announced{&inTheAnnouncement};
        const auto delegate = ZQ::EventDelegateList<S, Args>::Delegate::make<&Announced::afterReset>(&announced);
        rc().swapChain()->AfterDeviceReset.add(delegate);
        switch (c.point) {
        case Point::IN_THE_DEVICES_RESET:
            spy_.script.onReset = breakTheWindow;
            break;
        case Point::AFTER_A_SUCCESSFUL_ATTEMPT:
            inTheAnnouncement = breakTheWindow;
            break;
        case Point::IN_A_CREATION_HOOK:
            inTheHook = breakTheWindow;
            break;
        }
        switch (c.road) {
        case Road::RESET:
            EXPECT_FALSE(rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
            break;
        case Road::RECREATION:
            loseTheDevice();
            spy_.script.deviceStatus = ari::OpStatus::OK;
            spy_.script.createStatus = ari::OpStatus::OK;
            runAnEmptyFrame(); // its start runs the re-creation
            break;
        case Road::DEVICE_CREATION:
            renderer_->createDevice();
            break;
        case Road::AFTER_A_RELEASE:
            renderer_->releaseDevice();
            rc().createAllDeviceObjects();
            break;
        }
        spy_.script.onReset = nullptr;
        inTheHook = nullptr;
        inTheAnnouncement = nullptr;
        ASSERT_TRUE(went);
        EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::RESET_FAILED);
        for (int frame = 0; frame < 2 && !c.madeAgainInside; ++frame) {
            runAnEmptyFrame();
            EXPECT_NE(rc().deviceState(), Tavi::DeviceState::USABLE);
        }
        if (!c.madeAgainInside) {
            makeTheWindowAgain();
        }
        runAnEmptyFrame();
        EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
        EXPECT_TRUE(presentsIntoTheLiveWindow());
        rc().swapChain()->AfterDeviceReset.remove(delegate);
        renderer_->shutDown();
        renderer_.reset();
    }
}

// A walk moved on from inside (a creation hook runs a reset whose attempts all fail, and the
// window goes after it or stays) ends as that reset left the device: reset failed, with that
// reset's own road back. The walk's end neither reports the window lost nor asks the reset again,
// and a reset whose walk was moved on does not report itself done. The reset that the failed one
// scheduled makes the device usable once a window is there.
TEST_P(FrameStateTest, AWalkMovedOnByAFailedResetInsideItEndsAsThatResetLeftIt) {
    enum class Road { RESET, AFTER_A_RELEASE };
    struct Hook final : Tavi::DeviceCallback {
        std::function<void()> run;
        explicit Hook(Joining&& joining = {}) : Tavi::DeviceCallback(std::move(joining), JoiningAs<Hook>()) {}
        Created createUnmanagedObjects() override {
            if (run) {
                std::exchange(run, nullptr)();
            }
            return Created::SETTLED;
        }
    };
    for (const Road road : {Road::RESET, Road::AFTER_A_RELEASE}) {
        for (const bool windowGoes : {false, true}) {
            SCOPED_TRACE(std::string(road == Road::RESET ? "a reset" : "the walk after a release") +
                         (windowGoes ? ", the window goes" : ", the window stays"));
            HeadlessRenderer::Options options;
            options.threadMode = GetParam();
            renderer_ = std::make_unique<HeadlessRenderer>(options);
            ASSERT_TRUE(renderer_->deviceCreated());
            // The outer reset's one attempt succeeds; the five attempts of the hook's reset fail.
            const size_t outer = road == Road::RESET ? 1 : 0;
            spy_.script.resetStatuses.assign(outer, ari::OpStatus::OK);
            spy_.script.resetStatuses.resize(outer + 5, ari::OpStatus::FAIL);
            bool hookResetDone = true;
            Hook hook;
            hook.run = [&] {
                hookResetDone = rc().resetDevice(rc().swapChain()->getExclusiveFullscreenDisplayMode(),
                                                 ZQ::Windowing::WindowMode::WINDOWED, false);
                if (windowGoes) {
                    destroyTheWindow();
                }
            };
            meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%v");
            switch (road) {
            case Road::RESET:
                EXPECT_FALSE(rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
                break;
            case Road::AFTER_A_RELEASE:
                renderer_->releaseDevice();
                EXPECT_TRUE(rc().createAllDeviceObjects());
                break;
            }
            EXPECT_FALSE(hookResetDone);
            EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::RESET_FAILED);
            for (const std::string& line : log.lines()) {
                EXPECT_EQ(line.find("the window went"), std::string::npos) << line;
            }
            spy_.script.resetStatuses.clear();
            if (windowGoes) {
                makeTheWindowAgain();
            }
            // The failed reset scheduled its reset past the next frame.
            runAnEmptyFrame();
            runAnEmptyFrame();
            EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
            renderer_->shutDown();
            renderer_.reset();
        }
    }
}

// The creation walk run while the device still makes no objects (lost, or its re-creation failed,
// and released meanwhile) makes what it can and leaves the rest to the reset that re-creates the
// device; the frame start's reset then brings every object back.
TEST_P(FrameStateTest, TheCreationWalkOnADeviceThatMakesNoObjectsLeavesTheRestToTheReset) {
    for (const State state : {State::LOST, State::FAILED_RECREATIONS}) {
        SCOPED_TRACE(nameOf(state));
        spy_.script.deviceStatus = ari::OpStatus::OK;
        spy_.script.createStatus = ari::OpStatus::OK;
        start();
        enter(state);
        if (state == State::FAILED_RECREATIONS) {
            rc().present();
            rc().onFrameCompleted();
            rc().nextFrame();
        }
        renderer_->releaseDevice();
        rc().createAllDeviceObjects();
        EXPECT_FALSE(rc().queryDeviceStatus());
        EXPECT_TRUE(rc().isDeviceLost());
        EXPECT_FALSE(rc().getDynamicVertexBuffer()->getUpdateContext(16).isValid());
        spy_.script.deviceStatus = ari::OpStatus::OK;
        spy_.script.createStatus = ari::OpStatus::OK;
        spy_.script.failingInitOutputs = 0;
        EXPECT_FALSE(rc().checkDevice());
        rc().onFrameStarted();
        EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
        EXPECT_TRUE(rc().getDynamicVertexBuffer()->getUpdateContext(16).isValid());
        EXPECT_TRUE(ari::success(rc().present()));
        rc().onFrameCompleted();
        rc().nextFrame();
        shutDown();
    }
}

// The walks that make the device's objects, each run with the device lost at one of its
// creations: device creation (with the vertex formats' declarations made after it), the creation
// walk after a release, a reset, and a lost device's re-creation at the frame start.
enum class Walk { CREATE, RELEASE, RESET, RECREATE };

const char* nameOf(Walk walk) {
    switch (walk) {
    case Walk::CREATE:
        return "device creation";
    case Walk::RELEASE:
        return "creation walk after a release";
    case Walk::RESET:
        return "reset";
    case Walk::RECREATE:
        return "re-creation at the frame start";
    }
    return "";
}

// Runs a walk that makes the device's objects again on a usable device: a release and the creation
// walk after it, or a reset. The other walks are not of this kind.
void runRemakingWalk(HeadlessRenderer& renderer, Walk walk) {
    switch (walk) {
    case Walk::RELEASE:
        renderer.releaseDevice();
        renderer.rc().createAllDeviceObjects();
        return;
    case Walk::RESET:
        renderer.rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
        return;
    case Walk::CREATE:
    case Walk::RECREATE:
        break;
    }
    FAIL() << nameOf(walk) << " is not a walk that makes the objects again";
}

// A device lost at any creation of any walk (the back buffer, a render target between its texture
// and its views, the quad's declaration, the vertex formats') ends no process: the walk makes what
// it can, the loss is seen at the next frame, the re-creation it schedules makes the rest, and the
// frames after it draw. Every creation of each walk is cut once over the two modes: the even ones
// without the submission thread, the odd ones with it (`cut` counts them; a cut past the walk's
// last creation ends the sweep).
TEST_P(FrameStateTest, ADeviceLostAtAnyCreationOfAWalkIsRecreatedAndDrawsAgain) {
    const int firstCut = GetParam() == Tavi::GPUSubmissionThreadMode::ENABLED ? 1 : 0;
    for (const Walk walk : {Walk::CREATE, Walk::RELEASE, Walk::RESET, Walk::RECREATE}) {
        for (int cut = firstCut;; cut += 2) {
            SCOPED_TRACE(std::string(nameOf(walk)) + ", lost at creation " + std::to_string(cut));
            spy_.script.deviceStatus = ari::OpStatus::OK;
            spy_.script.createStatus = ari::OpStatus::OK;
            int creations = 0;
            const auto loseAtTheCut = [this, &creations, cut](const std::string&) {
                if (creations++ == cut) {
                    spy_.script.deviceStatus = ari::OpStatus::FAIL;
                    spy_.script.createStatus = ari::OpStatus::FAIL;
                    spy_.script.lostAgain = true;
                }
            };
            std::optional<MadeBefore> made;
            if (walk == Walk::CREATE) {
                spy_.script.onCreate = loseAtTheCut;
                HeadlessRenderer::Options options;
                options.threadMode = GetParam();
                renderer_ = std::make_unique<HeadlessRenderer>(options);
                Tavi::PrimitiveVertexFormat::init(true);
                spy_.script.onCreate = nullptr;
            } else {
                start();
                made.emplace(rc(), SmartPointer<Tavi::GeometryData>());
                if (walk == Walk::RECREATE) {
                    loseTheDevice();
                    spy_.script.deviceStatus = ari::OpStatus::OK;
                    spy_.script.createStatus = ari::OpStatus::OK;
                }
                spy_.script.onCreate = loseAtTheCut;
                switch (walk) {
                case Walk::RELEASE:
                case Walk::RESET:
                    runRemakingWalk(*renderer_, walk);
                    break;
                case Walk::RECREATE:
                case Walk::CREATE:
                    runAnEmptyFrame();
                    break;
                }
                spy_.script.onCreate = nullptr;
            }
            const bool cutInside = creations > cut;
            // A lost device stays lost until it is re-created: a frame sees the loss, the
            // re-creation is scheduled, and then the device comes back.
            if (cutInside) {
                runAnEmptyFrame();
                EXPECT_FALSE(rc().checkDevice());
            }
            spy_.script.deviceStatus = ari::OpStatus::OK;
            spy_.script.createStatus = ari::OpStatus::OK;
            spy_.script.lostAgain = false;
            for (int frame = 0; frame < 2; ++frame) {
                rc().checkDevice();
                runAnEmptyFrame();
            }
            EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
            EXPECT_TRUE(rc().swapChain()->getBackBuffer().valid());
            if (made) {
                EXPECT_TRUE(made->target.isAllocated()) << "the target is made whole again";
                EXPECT_GT(made->target.renderTargetViewCount(), 0u);
                EXPECT_NE(raw(made->cube).sharedTexture(), nullptr);
                made->context->reset();
                made->context->setRenderTarget(&made->target, nullptr);
                made->context->setVertexDeclaration(nullptr);
                made->vertices.set(*made->context, 0, 0, 16);
                EXPECT_NE(made->context->drawPrimitive(made->binding.get(), TRIANGLE_LIST, 0, 1, 0, 0), nullptr);
                const uint64_t before = made->context->getListSize();
                rc().fsQuad()->clearChannel(*made->context, std::array<float, 4>{0.5f, 0.5f, 0.5f, 1});
                EXPECT_GT(made->context->getListSize(), before) << "the quad has its objects again";
                made.reset();
            }
            shutDown();
            if (!cutInside) {
                break;
            }
        }
    }
}

// A loss the device reports only while a walk runs (from its first creation to its end) is kept:
// the device reads lost once the report has gone, the frame's check schedules the re-creation, and
// the next frame start makes every object the walk was refused.
TEST_P(FrameStateTest, ALossReportedOnlyDuringAWalkIsKeptUntilTheRecreation) {
    for (const Walk walk : {Walk::RELEASE, Walk::RESET}) {
        SCOPED_TRACE(nameOf(walk));
        spy_.script.deviceStatus = ari::OpStatus::OK;
        spy_.script.createStatus = ari::OpStatus::OK;
        start();
        {
            MadeBefore made(rc(), SmartPointer<Tavi::GeometryData>());
            bool lost = false;
            spy_.script.onCreate = [this, &lost](const std::string&) {
                if (!lost) {
                    lost = true;
                    spy_.script.deviceStatus = ari::OpStatus::FAIL;
                    spy_.script.createStatus = ari::OpStatus::FAIL;
                }
            };
            runRemakingWalk(*renderer_, walk);
            spy_.script.onCreate = nullptr;
            ASSERT_TRUE(lost);
            EXPECT_FALSE(rc().swapChain()->getBackBuffer().valid()) << "the walk was refused";
            // The device reports no loss any more, without having been made again.
            spy_.script.deviceStatus = ari::OpStatus::OK;
            spy_.script.createStatus = ari::OpStatus::OK;
            EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::LOST);
            EXPECT_FALSE(rc().checkDevice());
            rc().onFrameStarted(); // the re-creation the check scheduled
            EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
            EXPECT_TRUE(rc().swapChain()->getBackBuffer().valid()) << "the re-creation made the back buffer";
            expectTheQuadClearsInto(made);
        }
        shutDown();
    }
}

// A loss the device reports through a list's error callback (device removed, hung, driver error,
// reset) is the loss its status would report: the device reads lost, the frame's check schedules
// the re-creation, and the next frame start brings the device back, drawing again.
TEST_P(FrameStateTest, ALossReportedByAListIsRecreatedByTheNextFrame) {
    for (const uint32_t code : {0x88760870u, 0x88760874u, 0x88760827u, 0x887A0007u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << code);
        start();
        {
            MadeBefore made(rc(), SmartPointer<Tavi::GeometryData>());
            waitForTheSubmissionThread();
            spy_.script.submitError = static_cast<ari::OpStatus>(code);
            rc().onFrameStarted();
            (void)rc().present(); // its lists report the loss, on the submission thread or here
            rc().onFrameCompleted();
            rc().nextFrame();
            waitForTheSubmissionThread();
            spy_.script.submitError.reset();
            EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::LOST) << "the device's status itself reads OK";
            EXPECT_FALSE(rc().checkDevice());
            rc().onFrameStarted(); // the re-creation the check scheduled
            EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
            EXPECT_TRUE(ari::success(rc().present()));
            rc().onFrameCompleted();
            rc().nextFrame();
            waitForTheSubmissionThread();
            EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
            expectTheQuadClearsInto(made);
        }
        shutDown();
    }
}

// A part of the back buffer (its texture, its view, the depth texture or the depth view) that the
// device refuses without a loss in a release's creation walk or a reset is kept as a loss, with an
// error: the frame's check schedules the re-creation, which makes the back buffer again.
TEST_P(FrameStateTest, ABackBufferTheUsableDeviceRefusesIsKeptAsALoss) {
    const struct {
        const char* name;
        // Whether a creation of this kind is refused, having seen every creation before it.
        std::function<bool(const std::string& what, bool depthTextureAsked)> refuses;
        bool texture;
    } parts[] = {
        {"the back buffer's texture", nullptr, true},
        {"every view", [](const std::string& what, bool) { return what == "ResourceView"; }, false},
        {"the depth texture", [](const std::string& what, bool) { return what == "MultiSampledDepthStencil"; }, false},
        {"the views after the depth texture",
         [](const std::string& what, bool depthTextureAsked) { return depthTextureAsked && what == "ResourceView"; },
         false},
    };
    for (const auto& part : parts) {
        for (const Walk walk : {Walk::RELEASE, Walk::RESET}) {
            SCOPED_TRACE(std::string(part.name) + ", " + nameOf(walk));
            start();
            {
                MadeBefore made(rc(), SmartPointer<Tavi::GeometryData>());
                const meshfold::testing::LogCapture log;
                bool depthTextureAsked = false;
                if (part.texture) {
                    spy_.script.backBufferStatus = ari::OpStatus::FAIL;
                } else {
                    spy_.script.onCreate = [&](const std::string& what) {
                        depthTextureAsked = depthTextureAsked || what == "MultiSampledDepthStencil";
                        spy_.script.createStatus =
                            part.refuses(what, depthTextureAsked) ? ari::OpStatus::FAIL : ari::OpStatus::OK;
                    };
                }
                runRemakingWalk(*renderer_, walk);
                spy_.script.onCreate = nullptr;
                spy_.script.createStatus = ari::OpStatus::OK;
                spy_.script.backBufferStatus = ari::OpStatus::OK;
                EXPECT_FALSE(rc().swapChain()->getBackBuffer().valid()) << "nothing of it is published";
                EXPECT_TRUE(log.contains("ERROR: [Tavi] The device refused to create"));
                EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::LOST) << "kept as a loss";
                EXPECT_FALSE(rc().checkDevice());
                rc().onFrameStarted(); // the re-creation the check scheduled
                EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
                EXPECT_TRUE(rc().swapChain()->getBackBuffer().valid()) << "the re-creation made the back buffer";
                EXPECT_TRUE(made.target.isAllocated());
            }
            shutDown();
        }
    }
}

// The roads that leave the device without a back buffer (a loss during the frame start's
// re-creation, a back buffer the device refuses at a reset or at its creation), and each reader of
// the back buffer's size asked then: none ends the process or takes the missing back buffer for
// one of 0 x 0, and what it handed out follows the back buffer the road back makes.
TEST_P(FrameStateTest, EveryReaderOfTheBackBuffersSizeAnswersWhileThereIsNone) {
    struct Kept {
        Tavi::BackBufferSize before;
        ConstSmartPointer<Tavi::RenderTargetPool> pool;
        std::unique_ptr<Tavi::RenderTarget> target;
    };
    const auto halfSize = [] {
        Tavi::RenderTargetParams params;
        params.m_origWidth = -1;
        params.m_origHeight = -1;
        params.m_format = ari::ResourceFormat::A8R8G8B8;
        return params;
    };
    const struct {
        const char* name;
        // Asked while there is no back buffer; `back` is checked once the device is back.
        std::function<void(FrameStateTest&, Kept&)> whileNone;
        std::function<void(FrameStateTest&, Kept&)> back;
    } readers[] = {
        {"the aspect ratio, the last one known",
         [](FrameStateTest& test, Kept& kept) {
             EXPECT_FLOAT_EQ(test.rc().getBackBufferAspectRatio(),
                             static_cast<float>(kept.before.width) / static_cast<float>(kept.before.height));
         },
         [](FrameStateTest& test, Kept& kept) {
             EXPECT_FLOAT_EQ(test.rc().getBackBufferAspectRatio(),
                             static_cast<float>(kept.before.width) / static_cast<float>(kept.before.height));
         }},
        {"the render-target cache's pool of a relative size, kept relative",
         [halfSize](FrameStateTest& test, Kept& kept) {
             Tavi::RenderTargetParams params = halfSize();
             kept.pool = test.rc().renderTargetCache()->normalizeParamsAndGetPool(params);
             EXPECT_EQ(params.m_origWidth, -1) << "the caller's request is not rewritten";
             EXPECT_EQ(params.m_origHeight, -1);
             EXPECT_EQ(kept.pool->description().m_origWidth, -1);
         },
         [](FrameStateTest&, Kept& kept) {
             const auto target = kept.pool->getTarget(1u);
             ASSERT_TRUE(target);
             EXPECT_EQ(target->size().width_, kept.before.width / 2) << "half the back buffer made again";
             EXPECT_EQ(target->size().height_, kept.before.height / 2);
             kept.pool = {};
         }},
        {"a relative target described, unsized until the walk",
         [halfSize](FrameStateTest&, Kept& kept) {
             kept.target = std::make_unique<Tavi::RenderTarget>("frame/relative");
             kept.target->createWithParams(halfSize());
             EXPECT_FALSE(kept.target->isAllocated());
         },
         [](FrameStateTest&, Kept& kept) {
             EXPECT_TRUE(kept.target->isAllocated());
             EXPECT_EQ(kept.target->size().width_, kept.before.width / 2);
             EXPECT_EQ(kept.target->size().height_, kept.before.height / 2);
             kept.target.reset();
         }},
        {"the streaming camera's screen, the last one known",
         [](FrameStateTest&, Kept& kept) {
             Tavi::TextureStreamingObserver observer;
             observer.updateCamera(Tavi::Camera{0.25f, 500.0f, 1.0471976f, 1.3333334f});
             EXPECT_EQ(observer.camera().screenWidth, static_cast<float>(kept.before.width));
             EXPECT_EQ(observer.camera().screenHeight, static_cast<float>(kept.before.height));
         },
         [](FrameStateTest&, Kept&) {}},
        {"the watchers, the last one known",
         [](FrameStateTest&, Kept& kept) {
             const auto watched = [](const char* path) {
                 return std::stof(Watchers::rootWatcher()->getAsString(nullptr, path));
             };
             EXPECT_EQ(watched("Windowing/SwapChain: Back Buffer Width"), static_cast<float>(kept.before.width));
             EXPECT_EQ(watched("Windowing/SwapChain: Back Buffer Height"), static_cast<float>(kept.before.height));
         },
         [](FrameStateTest&, Kept&) {}},
    };
    enum class Road { LOST_IN_THE_RECREATION, REFUSED_AT_A_RESET, REFUSED_AT_THE_CREATION };
    const std::pair<Road, const char*> roads[] = {
        {Road::LOST_IN_THE_RECREATION, "lost again during the frame start's re-creation"},
        {Road::REFUSED_AT_A_RESET, "the back buffer refused at a reset"},
        {Road::REFUSED_AT_THE_CREATION, "the back buffer refused at the device's creation"},
    };
    for (const auto& [road, roadName] : roads) {
        for (const auto& reader : readers) {
            SCOPED_TRACE(std::string(roadName) + ", " + reader.name);
            spy_.script.deviceStatus = ari::OpStatus::OK;
            spy_.script.createStatus = ari::OpStatus::OK;
            spy_.script.backBufferStatus =
                road == Road::REFUSED_AT_THE_CREATION ? ari::OpStatus::FAIL : ari::OpStatus::OK;
            start();
            spy_.script.backBufferStatus = ari::OpStatus::OK;
            Kept kept;
            kept.before = Tavi::shownSize(rc().swapChain()->backBuffer());
            switch (road) {
            case Road::LOST_IN_THE_RECREATION: {
                loseTheDevice();
                spy_.script.deviceStatus = ari::OpStatus::OK;
                spy_.script.createStatus = ari::OpStatus::OK;
                int creations = 0;
                spy_.script.onCreate = [this, &creations](const std::string&) {
                    if (++creations == 3) {
                        spy_.script.deviceStatus = ari::OpStatus::FAIL;
                        spy_.script.createStatus = ari::OpStatus::FAIL;
                        spy_.script.lostAgain = true;
                    }
                };
                runAnEmptyFrame();
                spy_.script.onCreate = nullptr;
                break;
            }
            case Road::REFUSED_AT_A_RESET:
                spy_.script.backBufferStatus = ari::OpStatus::FAIL;
                (void)rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
                spy_.script.backBufferStatus = ari::OpStatus::OK;
                break;
            case Road::REFUSED_AT_THE_CREATION:
                break;
            }
            ASSERT_EQ(rc().deviceState(), Tavi::DeviceState::LOST);
            ASSERT_FALSE(rc().swapChain()->getBackBuffer().valid());
            reader.whileNone(*this, kept);
            // The road back: the frame's check schedules the re-creation, the next frame start runs it.
            spy_.script.deviceStatus = ari::OpStatus::OK;
            spy_.script.createStatus = ari::OpStatus::OK;
            spy_.script.lostAgain = false;
            for (int frame = 0; frame < 3 && rc().deviceState() != Tavi::DeviceState::USABLE; ++frame) {
                (void)rc().checkDevice();
                runAnEmptyFrame();
            }
            ASSERT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
            reader.back(*this, kept);
            kept = {};
            shutDown();
        }
    }
}

// A reset that failed without a loss, then a loss: the device reads lost (not "reset failed"),
// the frame's check schedules the re-creation and the next frame start re-creates it.
TEST_P(FrameStateTest, ALossAfterAFailedResetIsSeenAndTheDeviceIsRecreated) {
    start();
    enter(State::FAILED_RESETS);
    spy_.script.deviceStatus = ari::OpStatus::FAIL;
    spy_.script.createStatus = ari::OpStatus::FAIL;
    EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::LOST);
    EXPECT_TRUE(rc().isDeviceLost());
    runAnEmptyFrame();
    EXPECT_FALSE(rc().checkDevice()) << "the loss schedules the re-creation";
    spy_.script.deviceStatus = ari::OpStatus::OK;
    spy_.script.createStatus = ari::OpStatus::OK;
    spy_.script.resetStatuses.clear();
    rc().onFrameStarted();
    EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
    EXPECT_TRUE(rc().swapChain()->getBackBuffer().valid());
    rc().present();
    rc().onFrameCompleted();
    rc().nextFrame();
    shutDown();
}

// A worker makes render targets and cube render targets and drops them, again and again, beside
// the main thread releasing the device's objects and making them again: a target's texture and
// views are made whole or not at all (the state may change between the texture and its views),
// and no walk reaches a target before its description is set. Targets made after the rounds are
// whole.
TEST_P(FrameStateTest, TargetsMadeOnAThreadBesideReleasesAndCreationWalksAreWholeOrUnmade) {
    start();
    const Tavi::RenderTargetParams params = smallTargetParams();
    onAWorkerBesideReleasesAndCreationWalks(150, [&] {
        Tavi::RenderTarget target{"frame/worker"};
        target.createWithParams(params);
        Tavi::CubeRenderTarget cube{"frame/worker cube"};
        cube.create(16, ari::ResourceFormat::A8R8G8B8, 1);
    });
    Tavi::RenderTarget target{"frame/after"};
    target.createWithParams(params);
    EXPECT_TRUE(target.isAllocated());
    EXPECT_EQ(target.renderTargetViewCount(), 1u);
    Tavi::CubeRenderTarget cube{"frame/after cube"};
    EXPECT_TRUE(cube.create(16, ari::ResourceFormat::A8R8G8B8, 1));
    EXPECT_EQ(cube.renderTargetViewCount(), 6u);
    shutDown();
}

// A worker makes, binds and drops render targets again and again while the main thread ends the
// renderer, and goes on after the end: each step reaches the render context through a borrow, so
// one beside the end or after it answers (nothing made, nothing bound) instead of ending the
// process.
TEST_P(FrameStateTest, TargetsMadeAndBoundOnAThreadAcrossTheRenderersEndAnswer) {
    start();
    const Tavi::RenderTargetParams params = smallTargetParams();
    Tavi::RenderTargetParams relative = params;
    relative.m_origWidth = -1;
    relative.m_origHeight = -1;
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    std::thread worker([&] {
        while (!stop.load()) {
            Tavi::RenderTarget target{"frame/across the end"};
            target.createWithParams(params);
            Tavi::RenderTarget halfSize{"frame/across the end, half size"};
            halfSize.createWithParams(relative);
            Tavi::CubeRenderTarget cube{"frame/across the end, cube"};
            cube.create(16, ari::ResourceFormat::A8R8G8B8, 1);
            Tavi::RenderTargetConfiguration configuration;
            configuration.setRenderTarget(0, &target, 0);
            configuration.setRenderTarget(1, &halfSize, 0);
            ++rounds;
        }
    });
    const auto roundsPass = [&rounds](long after) {
        return meshfold::testing::eventually([&] { return rounds.load() > after + 2; }, 30000);
    };
    EXPECT_TRUE(roundsPass(0));
    renderer_->shutDown();
    EXPECT_TRUE(roundsPass(rounds.load())) << "the worker goes on after the end";
    stop.store(true);
    worker.join();
    Tavi::RenderTarget target{"frame/after the end"};
    target.createWithParams(params);
    EXPECT_FALSE(target.isAllocated());
    shutDown();
}

// A target visited by the walks after it has joined and before it is described is left alone:
// nothing is made from a description not yet given, and the description then made is the one the
// target has.
TEST_P(FrameStateTest, AWalkBeforeATargetIsDescribedLeavesItAlone) {
    start();
    Tavi::RenderTarget target{"frame/undescribed"};
    Tavi::CubeRenderTarget cube{"frame/undescribed cube"};
    Tavi::DeviceCallback::createAllUnmanaged();
    Tavi::DeviceCallback::createAllResolutionDependentObjects(640, 480);
    EXPECT_FALSE(target.isAllocated());
    EXPECT_EQ(raw(target).sharedTexture(), nullptr);
    EXPECT_EQ(raw(cube).sharedTexture(), nullptr);
    Tavi::RenderTargetParams params;
    params.m_origWidth = 32;
    params.m_origHeight = 16;
    params.m_mipLevels = 1;
    params.m_format = ari::ResourceFormat::A8R8G8B8;
    target.createWithParams(params);
    ASSERT_NE(raw(target).sharedTexture(), nullptr);
    EXPECT_EQ(raw(target).sharedTexture()->getBaseLevelDesc().width_, 32u);
    EXPECT_TRUE(cube.create(8, ari::ResourceFormat::A8R8G8B8, 1));
    shutDown();
}

// A second device creation on a usable device, or after a release, is refused with an ERROR and
// leaves the device as it was; after a release the creation walk is the way back.
TEST_P(FrameStateTest, ADeviceCreationOnACreatedOrReleasedDeviceIsRefusedWithAnError) {
    start();
    {
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        EXPECT_FALSE(rc().createDevice(0, nullptr, ZQ::Windowing::DisplayMode(), ZQ::Windowing::WindowMode::WINDOWED,
                                       false, false));
        EXPECT_TRUE(log.contains("ERROR: Tavi::RenderContext::createDevice: a device exists already (usable)"));
    }
    EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
    renderer_->releaseDevice();
    {
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        EXPECT_FALSE(rc().createDevice(0, nullptr, ZQ::Windowing::DisplayMode(), ZQ::Windowing::WindowMode::WINDOWED,
                                       false, false));
        EXPECT_TRUE(log.contains("ERROR: Tavi::RenderContext::createDevice: the device is released"));
    }
    EXPECT_TRUE(rc().isDeviceReleased());
    rc().createAllDeviceObjects();
    EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
    shutDown();
}

// An output the device does not list is the application's choice, not a fault of the renderer:
// the creation is refused with an ERROR naming it, the context stays without a device, and a
// listed output then creates it.
TEST_P(FrameStateTest, ADeviceCreationOnAnOutputTheDeviceDoesNotListIsRefusedWithAnError) {
    HeadlessRenderer::Options options;
    options.threadMode = GetParam();
    options.createDevice = false;
    renderer_ = std::make_unique<HeadlessRenderer>(options);
    const auto outputs = static_cast<int>(rc().getAdapterOutputCount());
    for (const int index : {-1, outputs, outputs + 3}) {
        SCOPED_TRACE(index);
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        EXPECT_FALSE(rc().createDevice(index, renderer_->window().getNativeHandle(), ZQ::Windowing::DisplayMode(),
                                       ZQ::Windowing::WindowMode::WINDOWED, false, false));
        EXPECT_TRUE(log.contains("ERROR: Tavi::RenderContext::createDevice: the device lists no output " +
                                 std::to_string(index)));
        EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::NOT_CREATED);
    }
    EXPECT_TRUE(renderer_->createDevice());
    EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
    renderer_->shutDown();
    renderer_.reset();
}

// A creation walk asked by a hook inside a walk that stored the creating state (a reset, or the
// creation walk after a release) does not end that state: every hook after it, of the outer walk's
// releases and creations, reads creating, and the outer walk ends usable.
TEST_P(FrameStateTest, ACreationWalkAskedInsideAnotherWalkLeavesItsEndToThatWalk) {
    struct Hook final : Tavi::DeviceCallback {
        std::function<void()> nested;
        std::function<void()> read;
        explicit Hook(Joining&& joining = {}) : Tavi::DeviceCallback(std::move(joining), JoiningAs<Hook>()) {}
        void step() {
            if (nested) {
                std::exchange(nested, nullptr)();
            } else if (read) {
                read();
            }
        }
        void deleteResolutionDependentObjects() override { step(); }
        Created createResolutionDependentObjects(uint32_t /*width*/, uint32_t /*height*/) override {
            step();
            return Created::SETTLED;
        }
        void deleteUnmanagedObjects() override { step(); }
        Created createUnmanagedObjects() override {
            step();
            return Created::SETTLED;
        }
    };
    const struct {
        const char* name;
        // Before the hook is armed.
        std::function<void(FrameStateTest&)> before;
        std::function<void(FrameStateTest&)> walk;
    } outerWalks[] = {
        {"a reset that makes the unmanaged objects again",
         [](FrameStateTest& test) { test.spy_.script.requiresFullRecreation = true; },
         [](FrameStateTest& test) {
             EXPECT_TRUE(test.rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
         }},
        {"the creation walk after a release", [](FrameStateTest& test) { test.renderer_->releaseDevice(); },
         [](FrameStateTest& test) { EXPECT_TRUE(test.rc().createAllDeviceObjects()); }},
    };
    for (const auto& outer : outerWalks) {
        SCOPED_TRACE(outer.name);
        start();
        {
            Hook hook;
            outer.before(*this);
            std::vector<Tavi::DeviceState> read;
            hook.nested = [&] { EXPECT_TRUE(rc().createAllDeviceObjects()); };
            hook.read = [&] { read.push_back(rc().deviceState()); };
            outer.walk(*this);
            hook.read = nullptr;
            EXPECT_FALSE(read.empty());
            EXPECT_EQ(read, std::vector<Tavi::DeviceState>(read.size(), Tavi::DeviceState::CREATING));
            EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
        }
        spy_.script.requiresFullRecreation = false;
        shutDown();
    }
}

// A worker loads an effect on first use and drops it, again and again, beside the main thread
// releasing the device's objects and making them again: a load refused by the released device is
// no failure (its refusal carries the state it was refused in, whatever the state is by the time it
// is read): every load answers its effect, no ERROR is logged, the effect joins released and a
// walk makes what it lacks.
TEST_P(FrameStateTest, AFirstLoadOnAThreadBesideReleasesAndCreationWalksGoesThrough) {
    start();
    const std::string source = "shaders/sequence.fx";
    renderer_->resourceDirectory()->writeFile(Tavi::EffectHelpers::fxoName(source),
                                              meshfold::testing::parameterEffect().bytes());
    {
        // The borrow ends before the renderer's end withdraws the manager.
        const auto effects = Singleton<Tavi::EffectManager>::borrow();
        std::atomic<int> loads{0};
        std::atomic<int> missing{0};
        meshfold::testing::LogCapture errors(ZQ::LogLevel::ERROR, "%l: %v");
        onAWorkerBesideReleasesAndCreationWalks(300, [&] {
            if (effects->get(source)) {
                ++loads;
            } else {
                ++missing;
            }
        });
        EXPECT_GT(loads.load(), 0);
        // Every load answers its effect (empty while the device made none) and none is an error.
        EXPECT_EQ(missing.load(), 0);
        EXPECT_EQ(errors.text(), "");
        const Tavi::ManagedEffectPtr effect = effects->get(source);
        ASSERT_TRUE(effect);
        EXPECT_TRUE(effect->hasCompiledEffect());
    }
    shutDown();
}

// A worker records frames on its own render command context (its target bound, its draw recorded,
// its list dropped), again and again, beside the main thread releasing the device's objects and
// making them again: every draw either records whole with its target's views or sees them
// withheld and records nothing; none meets a frame buffer with nothing to draw into.
TEST_P(FrameStateTest, ADrawOnAThreadBesideReleasesAndCreationWalksMeetsNoMissingTarget) {
    start();
    {
        MadeBefore made(rc(), SmartPointer<Tavi::GeometryData>());
        const auto frame = [&made] {
            made.context->reset();
            made.context->setRenderTarget(&made.target, nullptr);
            made.vertices.set(*made.context, 0, 0, 16);
            const ari::CommandDrawPrimitive* draw =
                made.context->drawPrimitive(made.binding.get(), TRIANGLE_LIST, 0, 1, 0, 0);
            const bool drawn = draw != nullptr;
            if (drawn) {
                EXPECT_FALSE(draw->getFrameBuffer()->hasNoViews());
            }
            made.context->clearCommandList();
            return drawn;
        };
        onAWorkerBesideReleasesAndCreationWalks(200, [&] { frame(); });
        EXPECT_TRUE(frame()) << "the context draws again once its objects are made";
    }
    shutDown();
}

// Workers record through the objects that the device walks drop and make again, each on its own
// render command context, beside the main thread releasing the device's objects and making them
// again: a managed effect's drawing context (written and drawn through between the walks), the
// fullscreen quad's effects and buffers (a shader clear, and the context's depth resolve that
// draws with the quad) and the global instancing buffer. Each reaches them whole or finds them
// withheld and records nothing; after the rounds each records again.
TEST_P(FrameStateTest, ARecorderOnAThreadBesideReleasesAndCreationWalksReachesOnlyWholeObjects) {
    start();
    {
        const std::string source = "shaders/threaded.fx";
        renderer_->resourceDirectory()->writeFile(Tavi::EffectHelpers::fxoName(source),
                                                  meshfold::testing::selectionDrawEffect().bytes());
        const Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get(source);
        ASSERT_TRUE(effect);
        Tavi::EffectTechnique* const technique = effect->getTechniqueByName("Sampled", true);
        const Tavi::EffectParameter* const tint = effect->getParameterByName("tint", true);
        MadeBefore made(rc(), SmartPointer<Tavi::GeometryData>());
        Tavi::RenderTarget msDepth{"frame/ms-depth"};
        Tavi::RenderTarget depth{"frame/depth"};
        Tavi::RenderTargetParams params;
        params.m_origWidth = 64;
        params.m_origHeight = 64;
        params.m_format = ari::ResourceFormat::D24S8;
        params.m_bindType = ari::BindType::DEPTH_STENCIL | ari::BindType::SHADER_RESOURCE;
        depth.createWithParams(params);
        params.m_multiSampleType = static_cast<ari::MultisampleType>(4);
        msDepth.createWithParams(params);

        Tavi::RenderCommandContext& context = *made.context;
        // Taken here: the workers reach the render context the test keeps for them.
        Tavi::RenderContext& renderContext = rc();
        const struct {
            const char* name;
            std::function<void()> record;
        } recorders[] = {
            {"a managed effect's context",
             [&] {
                 made.vertices.set(context, 0, 0, 16);
                 Tavi::ManagedEffectContext* effectContext = context.getEffectContext(effect.get());
                 effectContext->currentTechnique(technique);
                 effectContext->set(tint, std::array<float, 4>{1, 2, 3, 4});
                 context.drawPrimitive(effectContext, TRIANGLE_LIST, 0, 1, 0, 0);
             }},
            {"the fullscreen quad's clear",
             [&] {
                 renderContext.fsQuad()->clearChannel(context, std::array<float, 4>{0.5f, 0.5f, 0.5f, 1});
             }},
            {"the context's depth resolve by the fullscreen quad",
             [&] { context.resolveDepthBuffer(&msDepth, &depth); }},
            {"the global instancing buffer",
             [&] {
                 made.vertices.set(context, 0, 0, 16);
                 bindInstancingBuffer(renderContext, context);
                 context.drawPrimitive(made.binding.get(), TRIANGLE_LIST, 0, 1, 1, 0);
             }},
        };
        for (const auto& recorder : recorders) {
            SCOPED_TRACE(recorder.name);
            const auto frame = [&] {
                context.reset();
                context.setRenderTarget(&made.target, nullptr);
                // The quad leaves its declaration on the context.
                context.setVertexDeclaration(nullptr);
                recorder.record();
                const bool recorded = !context.empty();
                context.clearCommandList();
                return recorded;
            };
            onAWorkerBesideReleasesAndCreationWalks(200, [&] { frame(); });
            EXPECT_TRUE(frame()) << "the context records again once the objects are made";
        }
    }
    shutDown();
}

// A worker records while it holds an object's own lock that the device walks take to drop the
// object (a geometry's buffers inside its instanced draw; a managed effect's read hold around a
// context reset and a quad clear), beside the main thread's walks that drop them: a release with
// the creation walk, and a lost device re-created at the frame start. The walks and the worker take
// the recording gate and the object's lock in one order, so both go on; afterwards each records
// again.
TEST_P(FrameStateTest, ARecorderOnAThreadInsideAnObjectsLockGoesOnBesideTheWalksThatDropIt) {
    start();
    {
        const std::string source = "shaders/held.fx";
        renderer_->resourceDirectory()->writeFile(Tavi::EffectHelpers::fxoName(source),
                                                  meshfold::testing::selectionDrawEffect().bytes());
        const Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get(source);
        ASSERT_TRUE(effect);
        MadeBefore made(rc(), loadGeometry("vehicles/a/drawn.geometry"));
        ASSERT_TRUE(made.info.has_value());
        Tavi::RenderCommandContext& context = *made.context;
        // Taken here: the worker reaches the render context the test keeps for it.
        Tavi::RenderContext& renderContext = rc();
        const Tavi::GeometryData::PrimitivesInfo& info = *made.info;
        const struct {
            const char* name;
            std::function<bool()> record;
        } recorders[] = {
            {"a geometry's instanced draw",
             [&] {
                 context.reset();
                 context.setRenderTarget(&made.target, nullptr);
                 info.primitive->setPrimitives(context);
                 info.vertices->setVertices(context, true);
                 bindInstancingBuffer(renderContext, context);
                 info.primitive->drawInstancedPrimitive(context, made.binding.get(), info.group, 1, 0);
                 const bool recorded = !context.empty();
                 context.clearCommandList();
                 return recorded;
             }},
            {"a quad clear inside a managed effect's read hold",
             [&] {
                 const Tavi::EffectHold reading = effect->readLock();
                 context.reset();
                 context.setRenderTarget(&made.target, nullptr);
                 context.setVertexDeclaration(nullptr);
                 renderContext.fsQuad()->clearChannel(context, std::array<float, 4>{0.5f, 0.5f, 0.5f, 1});
                 const bool recorded = !context.empty();
                 context.clearCommandList();
                 return recorded;
             }},
        };
        const struct {
            const char* name;
            std::function<void()> run;
        } roads[] = {
            {"a release and the creation walk", [this] { releaseAndMakeAgain(); }},
            {"a lost device re-created at the frame start",
             [this] {
                 loseTheDevice();
                 spy_.script.deviceStatus = ari::OpStatus::OK;
                 spy_.script.createStatus = ari::OpStatus::OK;
                 runAnEmptyFrame();
                 EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
             }},
        };
        for (const auto& road : roads) {
            for (const auto& recorder : recorders) {
                SCOPED_TRACE(std::string(road.name) + ", " + recorder.name);
                onAWorkerBeside(60, road.run, [&] { static_cast<void>(recorder.record()); });
                geometries()->waitForCreateManagedObjects();
                EXPECT_TRUE(recorder.record()) << "the worker's recording is made again once the objects are";
            }
        }
    }
    shutDown();
}

// What the render callback below reads on the submission thread.
std::atomic<const std::function<void()>*> g_submissionRead{nullptr};

ari::CommandRenderCallbackStateFlags readOnTheSubmissionThread(ari::device::Interface&,
                                                               const ari::CommandCallbackData&) {
    if (const std::function<void()>* read = g_submissionRead.load()) {
        (*read)();
    }
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// A hook of the walk that hands a read to a helper thread and waits for it, once armed.
class HandsAReadToAHelper final : public Tavi::DeviceCallback {
public:
    explicit HandsAReadToAHelper(std::function<void()> read, Joining&& joining = {})
        : DeviceCallback(std::move(joining), JoiningAs<HandsAReadToAHelper>()), read_(std::move(read)) {}
    void deleteResolutionDependentObjects() override {
        if (armed) {
            armed = false;
            std::thread helper(read_);
            helper.join();
            ++helped;
        }
    }
    bool armed = false;
    int helped = 0;

private:
    std::function<void()> read_;
};

// Reads that record nothing (a mesh's vertex count, a copy of a technique handle) on a thread that
// a reset's walk waits for while it holds the recording gate: a render callback on the submission
// thread the reset flushes, a helper the walk's hook joins, and a helper a worker joins inside an
// effect's read hold. Each read ends, so the reset goes on and the device stays usable.
TEST_P(FrameStateTest, ReadsOnAThreadAResetWaitsForGoOnBesideIt) {
    start();
    {
        const std::string source = "shaders/read.fx";
        renderer_->resourceDirectory()->writeFile(Tavi::EffectHelpers::fxoName(source),
                                                  meshfold::testing::selectionDrawEffect().bytes());
        const Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get(source);
        ASSERT_TRUE(effect);
        Tavi::EffectTechnique* const technique = effect->getTechniqueByName("Sampled", true);
        ASSERT_NE(technique, nullptr);
        MadeBefore made(rc(), loadGeometry("vehicles/a/read.geometry"));
        ASSERT_TRUE(made.info.has_value());
        const Tavi::Vertices& vertices = *made.info->vertices;
        const auto reset = [this] {
            EXPECT_TRUE(rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
        };
        const struct {
            const char* name;
            std::function<void()> read;
        } reads[] = {
            {"a mesh's vertex count", [&vertices] { static_cast<void>(vertices.getVertexCount()); }},
            {"a copy of a technique handle", [technique] { const Tavi::EffectTechnique copy(*technique); }},
        };
        const struct {
            const char* name;
            std::function<void(const std::function<void()>&)> readBesideAReset;
        } threads[] = {
            {"a render callback on the submission thread",
             [&](const std::function<void()>& read) {
                 g_submissionRead = &read;
                 const uint64_t value = 7;
                 rc().executeThirdPartyRenderCallback(Tavi::BlockUntilGPUThreadDone::NO, &readOnTheSubmissionThread,
                                                      &value, false, "read");
                 reset();
                 waitForTheSubmissionThread();
                 g_submissionRead = nullptr;
             }},
            {"a helper the walk's hook joins",
             [&](const std::function<void()>& read) {
                 HandsAReadToAHelper hook(read);
                 hook.armed = true;
                 reset();
                 EXPECT_EQ(hook.helped, 1);
             }},
            {"a helper a worker joins inside an effect's read hold",
             [&](const std::function<void()>& read) {
                 onAWorkerBeside(20, reset, [&] {
                     const Tavi::EffectHold reading = effect->readLock();
                     std::thread helper(read);
                     helper.join();
                 });
             }},
        };
        for (const auto& thread : threads) {
            for (const auto& read : reads) {
                SCOPED_TRACE(std::string(thread.name) + ", " + read.name);
                thread.readBesideAReset(read.read);
                geometries()->waitForCreateManagedObjects();
                EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
            }
        }
    }
    shutDown();
}

// Whether every uniform buffer a recorded draw binds is one the effect storage holds now.
bool bindsHeldUniformBuffers(Tavi::RenderContext& rc, const ari::CommandDrawPrimitive& draw) {
    const Xjfx::UniformBufferStorage& storage = rc.effectInterface()->getUniformBufferStorage();
    bool bound = false;
    for (const ari::UniformBufferDataPair& pair : draw.getPipelineStateBinding()->getUBufferDataPairs()) {
        if (pair.getUniformBuffer() == nullptr) {
            continue;
        }
        bound = true;
        if (!storage.holds(pair.getUniformBuffer())) {
            return false;
        }
    }
    return bound;
}

// A binding made before a release draws, after the creation walk, with the uniform buffers the
// walk made: none that the release freed reaches a recorded draw.
TEST_P(FrameStateTest, ABindingMadeBeforeAReleaseDrawsWithTheBuffersTheWalkMade) {
    start();
    {
        MadeBefore made(rc(), SmartPointer<Tavi::GeometryData>());
        const auto draw = [&made] {
            made.context->reset();
            made.context->setRenderTarget(&made.target, nullptr);
            made.vertices.set(*made.context, 0, 0, 16);
            return made.context->drawPrimitive(made.binding.get(), TRIANGLE_LIST, 0, 1, 0, 0);
        };
        const ari::CommandDrawPrimitive* before = draw();
        ASSERT_NE(before, nullptr);
        EXPECT_TRUE(bindsHeldUniformBuffers(rc(), *before));
        made.context->clearCommandList();
        renderer_->releaseDevice();
        rc().createAllDeviceObjects();
        const ari::CommandDrawPrimitive* after = draw();
        ASSERT_NE(after, nullptr);
        EXPECT_TRUE(bindsHeldUniformBuffers(rc(), *after));
        made.context->clearCommandList();
    }
    shutDown();
}

// In every state but a usable device no draw or dispatch is recorded, also with its pipeline
// state made (and kept) while the device was usable.
TEST_P(FrameStateTest, NoDrawOrDispatchIsRecordedOutsideAUsableDeviceWithItsPipelineMade) {
    for (const State state : kStates) {
        SCOPED_TRACE(nameOf(state));
        spy_.script.deviceStatus = ari::OpStatus::OK;
        spy_.script.createStatus = ari::OpStatus::OK;
        start();
        {
            MadeBefore made(rc(), SmartPointer<Tavi::GeometryData>());
            const auto record = [&made] {
                made.context->reset();
                made.context->setRenderTarget(&made.target, nullptr);
                made.vertices.set(*made.context, 0, 0, 16);
                made.indices.set(*made.context);
                const bool drawn =
                    made.context->drawPrimitive(made.binding.get(), TRIANGLE_LIST, 0, 1, 0, 0) != nullptr;
                const bool indexed = made.context->drawIndexedPrimitive(made.binding.get(), TRIANGLE_LIST, 0, 0, 4, 0,
                                                                        2, 0, 0) != nullptr;
                const bool dispatched = made.context->dispatch(made.computeBinding.get(), 1, 1, 1) != nullptr;
                made.context->clearCommandList();
                return std::vector<bool>{drawn, indexed, dispatched};
            };
            EXPECT_EQ(record(), (std::vector<bool>{true, true, true}));
            enter(state);
            EXPECT_EQ(record(), (std::vector<bool>{false, false, false}));
        }
        spy_.script.resetStatuses.clear();
        shutDown();
    }
}

// Looks at the device from inside the release's walk.
class ReleaseWatcher final : public Tavi::DeviceCallback {
public:
    explicit ReleaseWatcher(Tavi::RenderContext& rc, Joining&& joining = {})
        : DeviceCallback(std::move(joining), JoiningAs<ReleaseWatcher>()), rc_(rc) {}

    void deleteManagedObjects() override {
        watched = true;
        state = rc_.deviceState();
        created = rc_.createUniformBuffer(nullptr, 16, "watch").take() != nullptr;
    }

    Tavi::RenderContext& rc_;
    bool watched = false;
    Tavi::DeviceState state = Tavi::DeviceState::USABLE;
    bool created = true;
};

// From the start of a release its walks see the device's objects going: no creation reaches the
// device (and no draw is recorded) until the creation walk.
TEST_P(FrameStateTest, FromTheStartOfAReleaseNoCreationReachesTheDevice) {
    start();
    {
        ReleaseWatcher watcher(rc());
        renderer_->releaseDevice();
        ASSERT_TRUE(watcher.watched);
        EXPECT_EQ(watcher.state, Tavi::DeviceState::RELEASING);
        EXPECT_FALSE(watcher.created);
        EXPECT_TRUE(rc().isDeviceReleased());
        rc().createAllDeviceObjects();
        EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
    }
    shutDown();
}

// A geometry draw records only with the geometry's vertices and indices both bound since its last
// rebuild: either bound before a rebuild leaves the draw empty, as the other's new buffer does
// not match the old ranges.
TEST_P(FrameStateTest, AGeometryDrawRecordsOnlyWithBothBuffersBoundSinceTheLastRebuild) {
    start();
    {
        MadeBefore made(rc(), loadGeometry("vehicles/a/rebuilt.geometry"));
        ASSERT_TRUE(made.info.has_value());
        const Tavi::GeometryData::PrimitivesInfo& info = *made.info;
        const auto rebuild = [this] {
            geometries()->deleteManagedObjects();
            (void)geometries()->createManagedObjects();
            geometries()->waitForCreateManagedObjects();
        };
        const auto bindVertices = [&] { info.vertices->setVertices(*made.context, true); };
        const auto bindIndices = [&] { info.primitive->setPrimitives(*made.context); };
        const struct {
            const char* name;
            std::function<void()> first;
            std::function<void()> second;
            bool draws;
        } cases[] = {
            {"vertices before the rebuild, indices after", bindVertices, bindIndices, false},
            {"indices before the rebuild, vertices after", bindIndices, bindVertices, false},
            {"both after the rebuild", [] {},
             [&] {
                 bindVertices();
                 bindIndices();
             },
             true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            made.context->reset();
            made.context->setRenderTarget(&made.target, nullptr);
            c.first();
            rebuild();
            c.second();
            bindInstancingBuffer(rc(), *made.context);
            const uint64_t before = made.context->getListSize();
            info.primitive->drawInstancedPrimitive(*made.context, made.binding.get(), info.group, 1, 0);
            EXPECT_EQ(made.context->getListSize() > before, c.draws);
            made.context->clearCommandList();
        }
    }
    shutDown();
}

// Looks at the device from inside the creation walks.
class CreationWatcher final : public Tavi::DeviceCallback {
public:
    explicit CreationWatcher(Tavi::RenderContext& rc, Joining&& joining = {})
        : DeviceCallback(std::move(joining), JoiningAs<CreationWatcher>()), rc_(rc) {}

    void deleteResolutionDependentObjects() override { releasedIn.push_back(rc_.deviceState()); }
    Created createManagedObjects() override {
        seen.push_back(rc_.deviceState());
        return Created::SETTLED;
    }
    Created createUnmanagedObjects() override {
        seen.push_back(rc_.deviceState());
        return Created::SETTLED;
    }
    Created createResolutionDependentObjects(uint32_t, uint32_t) override {
        seen.push_back(rc_.deviceState());
        if (tryDraw) {
            drawnInside = tryDraw();
        }
        return Created::SETTLED;
    }

    Tavi::RenderContext& rc_;
    std::vector<Tavi::DeviceState> releasedIn;
    std::vector<Tavi::DeviceState> seen;
    std::function<bool()> tryDraw;
    std::optional<bool> drawnInside;
};

// The device reads usable only once the walk that makes its objects has finished: the creation
// walk after a release and a reset's re-creation both run in the creating state, which takes
// creations and records no draw, and end usable; a reset's release of the objects already reads
// creating, a release's reads releasing.
TEST_P(FrameStateTest, TheDeviceReadsUsableOnlyOnceItsCreationWalkHasFinished) {
    start();
    {
        MadeBefore made(rc(), SmartPointer<Tavi::GeometryData>());
        CreationWatcher watcher(rc());
        watcher.tryDraw = [&made] {
            made.context->reset();
            made.context->setRenderTarget(&made.target, nullptr);
            made.vertices.set(*made.context, 0, 0, 16);
            const bool recorded = made.context->drawPrimitive(made.binding.get(), TRIANGLE_LIST, 0, 1, 0, 0) != nullptr;
            made.context->clearCommandList();
            return recorded;
        };
        const struct {
            const char* name;
            std::function<void()> walk;
            Tavi::DeviceState releasedIn;
        } walks[] = {
            {"the creation walk after a release",
             [this] {
                 renderer_->releaseDevice();
                 rc().createAllDeviceObjects();
             },
             Tavi::DeviceState::RELEASING},
            {"a reset's re-creation",
             [this] { EXPECT_TRUE(rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0))); },
             Tavi::DeviceState::CREATING},
        };
        for (const auto& w : walks) {
            SCOPED_TRACE(w.name);
            watcher.releasedIn.clear();
            watcher.seen.clear();
            watcher.drawnInside.reset();
            w.walk();
            EXPECT_EQ(watcher.releasedIn, std::vector<Tavi::DeviceState>{w.releasedIn});
            ASSERT_FALSE(watcher.seen.empty());
            for (const Tavi::DeviceState state : watcher.seen) {
                EXPECT_EQ(state, Tavi::DeviceState::CREATING) << Tavi::deviceStateName(state);
            }
            ASSERT_TRUE(watcher.drawnInside.has_value());
            EXPECT_FALSE(*watcher.drawnInside);
            EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
            EXPECT_TRUE(watcher.tryDraw());
        }
    }
    shutDown();
}

// Records from inside a device walk, between the context's own hook and a later callback's: a
// recorder preempted there (on a worker) would record at that point. Registered after the context
// and before the targets, so the walk reaches it between the two.
class RecordsInTheWalk final : public Tavi::DeviceCallback {
public:
    explicit RecordsInTheWalk(std::function<void()> record, Joining&& joining = {})
        : DeviceCallback(std::move(joining), JoiningAs<RecordsInTheWalk>()), record_(std::move(record)) {}
    void deleteResolutionDependentObjects() override {
        if (armed) {
            armed = false;
            record_();
        }
    }
    bool armed = false;

private:
    std::function<void()> record_;
};

ari::CommandRenderCallbackStateFlags noCallback(ari::device::Interface&, const ari::CommandCallbackData&) {
    return ari::CommandRenderCallbackStateFlags::NONE;
}

TEST_P(FrameStateTest, ACommandRecordedInsideAResetWalkIsNotRecordedAndNoListNamingWhatItFreedIsSubmitted) {
    start();
    struct Row {
        const char* name;
        std::function<void(Tavi::RenderCommandContext&, Tavi::RenderTarget& colour, Tavi::RenderTarget& depth)> record;
    };
    const std::vector<Row> rows = {
        {"a clear of a target", [](auto& c, auto& colour, auto&) { c.clearRenderTarget(&colour, 0xFF00FF00u); }},
        {"a clear of a depth target", [](auto& c, auto&, auto& depth) { c.clearDepthStencil(&depth, 1.0f, 0, 3); }},
        {"a clear of a view",
         [](auto& c, auto& colour, auto&) { c.clearRenderTarget(colour.rtvToClear(0, 0, 0), 0xFF00FF00u); }},
        {"a ring update",
         [this](auto& c, auto&, auto&) {
             const auto update = rc().getDynamicVertexBuffer()->getUpdateContext(64);
             update.update(c, 64, [](ari::Buffer*, void* p) { std::memset(p, 0, 64); });
         }},
        {"a render callback", [](auto& c, auto&, auto&) { c.addRenderCallback(&noCallback, {}, 0, 0); }},
    };
    {
        MadeBefore made(rc(), SmartPointer<Tavi::GeometryData>());
        Tavi::RenderCommandContext& context = *made.context;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            Tavi::RenderTarget* colour = nullptr;
            Tavi::RenderTarget* depth = nullptr;
            uint64_t recorded = 0;
            RecordsInTheWalk watcher([&] {
                context.reset();
                row.record(context, *colour, *depth);
                recorded = context.getListSize();
            });
            // Half the back buffer: resolution dependent, so the reset frees their views.
            Tavi::RenderTargetParams params;
            params.m_origWidth = -1;
            params.m_origHeight = -1;
            params.m_format = ari::ResourceFormat::A8R8G8B8;
            Tavi::RenderTarget half{"walk/half"};
            half.createWithParams(params);
            params.m_format = ari::ResourceFormat::D24S8;
            Tavi::RenderTarget halfDepth{"walk/half-depth"};
            halfDepth.createWithParams(params);
            ASSERT_TRUE(half.isAllocated());
            ASSERT_TRUE(halfDepth.isAllocated());
            colour = &half;
            depth = &halfDepth;
            watcher.armed = true;
            EXPECT_TRUE(rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
            EXPECT_FALSE(watcher.armed);
            EXPECT_EQ(recorded, 0u);
            spy_.record.clearEvents();
            rc().onFrameStarted();
            rc().submitRenderCommandContext(context);
            rc().present();
            rc().onFrameCompleted();
            rc().nextFrame();
            waitForTheSubmissionThread();
            EXPECT_TRUE(spy_.record.eventsStartingWith(std::string("submit ") + context.getName()).empty());
            context.clearCommandList();
        }
    }
    shutDown();
}

// A vertex and an index buffer whose creation the device refuses (as the caller scripted it before
// making them), then filled through every update road once the device makes objects again.
struct RefusedBuffers {
    RefusedBuffers() {
        EXPECT_FALSE((vertices.create(nullptr, 64, ari::UsageFlags::CPU_WRITE, ari::Pool::DYNAMIC, "frame/refused") ==
                      Xjfx::DeviceAnswer::MAKES_OBJECTS));
        EXPECT_FALSE((indices.create(nullptr, 6, ari::IndexFormat::INDEX_16, ari::UsageFlags::CPU_WRITE,
                                     ari::Pool::DYNAMIC, "frame/refused") == Xjfx::DeviceAnswer::MAKES_OBJECTS));
    }
    void fill(Tavi::RenderCommandContext& context) {
        const Tavi::RenderCommandContext::UpdateBufferFunc fill = [](ari::Buffer*, void*) {};
        vertices.update(context, 0, 16, NO_OVERWRITE, fill);
        vertices.updateAsync(context, 0, 16, NO_OVERWRITE, context.allocateFromCommandList(16));
        indices.update(context, 0, 6, NO_OVERWRITE, fill);
        context.updateBuffer(indices.held(), 0, 0, NO_OVERWRITE, fill);
    }
    Tavi::VertexBuffer vertices;
    Tavi::IndexBuffer indices;
};

// Targets of the back buffer's half size (made again by every reset) and of a fixed size, colour
// and depth, made while the device runs.
struct SampledTargets {
    static Tavi::RenderTargetParams params(int32_t size, ari::ResourceFormat format, ari::BindType bind) {
        Tavi::RenderTargetParams made;
        made.m_origWidth = size; // -1: half the back buffer, dropped by every reset
        made.m_origHeight = size;
        made.m_format = format;
        made.m_bindType = bind;
        return made;
    }
    SampledTargets() {
        half.createWithParams(params(-1, ari::ResourceFormat::A8R8G8B8, colourBind));
        halfDepth.createWithParams(params(-1, ari::ResourceFormat::D24S8, depthBind));
        depth.createWithParams(params(64, ari::ResourceFormat::D24S8, depthBind));
    }
    static constexpr ari::BindType colourBind = ari::BindType::RENDER_TARGET | ari::BindType::SHADER_RESOURCE;
    static constexpr ari::BindType depthBind = ari::BindType::DEPTH_STENCIL | ari::BindType::SHADER_RESOURCE;
    Tavi::RenderTarget half{"frame/half"};
    Tavi::RenderTarget halfDepth{"frame/half-depth"};
    Tavi::RenderTarget depth{"frame/depth"};
};

// A view or buffer the device's state left missing (a reset failed or succeeded, the device lost)
// reaching the quad's texture draws and resolves, a clear of a withheld configuration, a saved
// configuration, a buffer update or an indexed draw: nothing is recorded and the process goes on.
TEST_P(FrameStateTest, AViewOrBufferTheDeviceLeftMissingIsASkippedCommand) {
    using Context = Tavi::RenderCommandContext;
    struct Row {
        const char* name;
        std::function<void(FrameStateTest&, MadeBefore&, SampledTargets&)> run;
    };
    const auto resetOnce = [](FrameStateTest& t) {
        EXPECT_TRUE(t.rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
    };
    const Row rows[] = {
        {"failed resets: the quad draws a half-size target",
         [](FrameStateTest& t, MadeBefore& m, SampledTargets& s) {
             t.enter(State::FAILED_RESETS);
             m.context->reset();
             m.context->setRenderTarget(&m.target, nullptr);
             t.rc().fsQuad()->drawTexture(*m.context, s.half.srvForDrawing(), true);
         }},
        {"lost: the quad draws a target made in the lost frame",
         [](FrameStateTest& t, MadeBefore& m, SampledTargets&) {
             t.enter(State::LOST);
             m.context->reset();
             Tavi::RenderTarget late{"frame/late"};
             late.createWithParams(
                 SampledTargets::params(64, ari::ResourceFormat::A8R8G8B8, SampledTargets::colourBind));
             m.context->setRenderTarget(&m.target, nullptr);
             t.rc().fsQuad()->drawTexture(*m.context, late.srvForDrawing(), true);
         }},
        {"failed resets: the quad's stenciled draw of half-size colour and depth",
         [](FrameStateTest& t, MadeBefore& m, SampledTargets& s) {
             t.enter(State::FAILED_RESETS);
             m.context->reset();
             m.context->setRenderTarget(&m.target, nullptr);
             t.rc().fsQuad()->drawStenciledTexture(*m.context, s.half.srvForDrawing(), s.halfDepth.srvForDrawing(),
                                                   true, true, {});
         }},
        {"failed resets: the quad's depth resolves of a half-size depth target",
         [](FrameStateTest& t, MadeBefore& m, SampledTargets& s) {
             t.enter(State::FAILED_RESETS);
             m.context->reset();
             m.context->setRenderTarget(&m.target, nullptr);
             t.rc().fsQuad()->resolveDepthByShader(*m.context, s.halfDepth.srvForDrawing());
             t.rc().fsQuad()->resolveDepthAndNormalByShader(*m.context, s.halfDepth.srvForDrawing(),
                                                            s.half.srvForDrawing(), &s.depth, &m.target);
         }},
        {"a reset withheld the bound target and depth: clearTargets of the configuration",
         [resetOnce](FrameStateTest& t, MadeBefore& m, SampledTargets& s) {
             m.context->setRenderTarget(&m.target, &s.depth);
             resetOnce(t);
             m.context->reset();
             m.context->clearTargets(m.context->getRenderTargetConfig(),
                                     Context::CLEAR_TARGET | Context::CLEAR_DEPTH | Context::CLEAR_STENCIL, 0xFF000000u,
                                     1.0f, 0);
         }},
        {"a configuration saved on the context's stack when a reset comes, put back after it",
         [resetOnce](FrameStateTest& t, MadeBefore& m, SampledTargets&) {
             m.context->setRenderTarget(&m.target, nullptr);
             m.context->renderTargetConfigStack().push(m.context.get());
             resetOnce(t);
             m.context->reset();
             m.context->renderTargetConfigStack().pop(m.context.get());
             EXPECT_TRUE(m.context->getRenderTargetConfig().frameBuffer().viewsWithheld());
             t.rc().fsQuad()->clearChannel(*m.context, std::array<float, 4>{0.5f, 0.5f, 0.5f, 1});
         }},
        {"lost: vertex and index buffers made in the lost frame are filled",
         [](FrameStateTest& t, MadeBefore& m, SampledTargets&) {
             t.enter(State::LOST);
             m.context->reset();
             Tavi::VertexBuffer vertices;
             EXPECT_FALSE((vertices.create(nullptr, 64, ari::UsageFlags::CPU_WRITE, ari::Pool::DYNAMIC, "frame/late") ==
                           Xjfx::DeviceAnswer::MAKES_OBJECTS));
             Tavi::IndexBuffer indices;
             EXPECT_FALSE((indices.create(nullptr, 6, ari::IndexFormat::INDEX_16, ari::UsageFlags::CPU_WRITE,
                                          ari::Pool::DYNAMIC, "frame/late") == Xjfx::DeviceAnswer::MAKES_OBJECTS));
             const Context::UpdateBufferFunc fill = [](ari::Buffer*, void*) {};
             vertices.update(*m.context, 0, 16, NO_OVERWRITE, fill);
             indices.update(*m.context, 0, 6, NO_OVERWRITE, fill);
         }},
        {"lost: an indexed draw with an index buffer made in the lost frame",
         [](FrameStateTest& t, MadeBefore& m, SampledTargets&) {
             t.enter(State::LOST);
             m.context->reset();
             Tavi::IndexBuffer indices;
             EXPECT_FALSE((indices.create(nullptr, 6, ari::IndexFormat::INDEX_16, ari::UsageFlags::NONE,
                                          ari::Pool::MANAGED, "frame/late") == Xjfx::DeviceAnswer::MAKES_OBJECTS));
             m.context->setRenderTarget(&m.target, nullptr);
             m.vertices.set(*m.context, 0, 0, 16);
             indices.set(*m.context);
             EXPECT_EQ(m.context->drawIndexedPrimitive(m.binding.get(), TRIANGLE_LIST, 0, 0, 4, 0, 2, 0, 0), nullptr);
         }},
        {"lost, then back: vertex and index buffers refused in the lost frame are filled",
         [](FrameStateTest& t, MadeBefore& m, SampledTargets&) {
             t.enter(State::LOST);
             RefusedBuffers refused;
             t.recover();
             m.context->reset();
             refused.fill(*m.context);
         }},
        {"lost, then back: an indexed draw with an index buffer refused in the lost frame",
         [](FrameStateTest& t, MadeBefore& m, SampledTargets&) {
             t.enter(State::LOST);
             Tavi::IndexBuffer indices;
             EXPECT_FALSE((indices.create(nullptr, 6, ari::IndexFormat::INDEX_16, ari::UsageFlags::NONE,
                                          ari::Pool::MANAGED, "frame/refused") == Xjfx::DeviceAnswer::MAKES_OBJECTS));
             t.recover();
             m.context->reset();
             m.context->setRenderTarget(&m.target, nullptr);
             m.vertices.set(*m.context, 0, 0, 16);
             m.indices.set(*m.context);
             ASSERT_NE(m.context->drawIndexedPrimitive(m.binding.get(), TRIANGLE_LIST, 0, 0, 4, 0, 2, 0, 0), nullptr)
                 << "the device records again";
             m.context->clearCommandList();
             indices.set(*m.context);
             EXPECT_EQ(m.context->drawIndexedPrimitive(m.binding.get(), TRIANGLE_LIST, 0, 0, 4, 0, 2, 0, 0), nullptr);
         }},
        {"usable: vertex and index buffers the device refused without a loss are filled and drawn",
         [](FrameStateTest& t, MadeBefore& m, SampledTargets&) {
             t.spy_.script.createStatus = ari::OpStatus::FAIL;
             RefusedBuffers refused;
             t.spy_.script.createStatus = ari::OpStatus::OK;
             ASSERT_EQ(t.rc().deviceState(), Tavi::DeviceState::USABLE);
             m.context->reset();
             refused.fill(*m.context);
             m.context->setRenderTarget(&m.target, nullptr);
             m.vertices.set(*m.context, 0, 0, 16);
             refused.indices.set(*m.context);
             EXPECT_EQ(m.context->drawIndexedPrimitive(m.binding.get(), TRIANGLE_LIST, 0, 0, 4, 0, 2, 0, 0), nullptr);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // What the row before scripted (a loss, failing resets) goes with its renderer.
        spy_.script.deviceStatus = ari::OpStatus::OK;
        spy_.script.createStatus = ari::OpStatus::OK;
        spy_.script.resetStatuses.clear();
        spy_.script.failingInitOutputs = 0;
        start();
        {
            MadeBefore made(rc(), loadGeometry("vehicles/a/skipped.geometry"));
            SampledTargets targets;
            ASSERT_TRUE(targets.half.isAllocated() && targets.halfDepth.isAllocated() && targets.depth.isAllocated());
            made.context->reset();
            row.run(*this, made, targets);
            EXPECT_EQ(made.context->getListSize(), 0u);
            made.context->clearCommandList();
        }
        shutDown();
    }
}

// A worker draws a half-size target with the quad, clears its bound target and depth, and saves,
// binds and puts back its configuration around a quad clear, beside device walks on the main
// thread: each answers, whatever point of the walk it meets.
TEST_P(FrameStateTest, QuadDrawsClearsAndSavedConfigurationsOnAThreadBesideWalksAnswer) {
    using Context = Tavi::RenderCommandContext;
    struct Row {
        const char* name;
        bool resets; // else releases and creation walks
        std::function<void(Tavi::RenderContext&, MadeBefore&, SampledTargets&)> step;
    };
    const Row rows[] = {
        {"the quad draws a half-size target", false,
         [](Tavi::RenderContext& context, MadeBefore& m, SampledTargets& s) {
             m.context->setRenderTarget(&m.target, nullptr);
             context.fsQuad()->drawTexture(*m.context, s.half.srvForDrawing(), true);
         }},
        {"clearTargets of the bound target and depth", true,
         [](Tavi::RenderContext&, MadeBefore& m, SampledTargets& s) {
             m.context->setRenderTarget(&m.target, &s.depth);
             m.context->clearTargets(m.context->getRenderTargetConfig(), Context::CLEAR_TARGET | Context::CLEAR_DEPTH,
                                     0xFF000000u, 1.0f, 0);
         }},
        {"push, bind, quad clear, pop", true,
         [](Tavi::RenderContext& context, MadeBefore& m, SampledTargets&) {
             m.context->renderTargetConfigStack().push(m.context.get());
             m.context->setRenderTarget(&m.target, nullptr);
             context.fsQuad()->clearChannel(*m.context, std::array<float, 4>{0.5f, 0.5f, 0.5f, 1});
             m.context->renderTargetConfigStack().pop(m.context.get());
         }},
    };
    constexpr int kWalks = 60;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start();
        {
            MadeBefore made(rc(), loadGeometry("vehicles/a/worker.geometry"));
            SampledTargets targets;
            std::atomic<long> steps{0};
            std::atomic<bool> stop{false};
            // Taken here: the worker reaches the render context the test keeps for it.
            Tavi::RenderContext& context = rc();
            std::thread worker([&] {
                while (!stop.load()) {
                    made.context->reset();
                    row.step(context, made, targets);
                    made.context->clearCommandList();
                    ++steps;
                }
            });
            // The walks run beside steps: the worker's first step comes before the first walk.
            while (steps.load() == 0)
                std::this_thread::yield();
            for (int walk = 0; walk < kWalks; ++walk) {
                if (row.resets) {
                    rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
                } else {
                    rc().releaseDevice();
                    rc().createAllDeviceObjects();
                }
            }
            stop.store(true);
            worker.join();
            EXPECT_GT(steps.load(), 0);
        }
        shutDown();
    }
}

// A buffer the usable device refuses without a loss (its memory exhausted) at any buffer creation
// of a walk (device creation, the creation walk after a release, the re-creation at the frame
// start, an effect's first load) ends no process: an effect binding left without its uniform
// buffer draws nothing, and the next use asks the device again, so that once the device makes it
// the managed effect's draws and the quad's clears record; the render context's own rings and
// instancing buffer are made again by the frame starts that follow. Every buffer creation of each
// walk (with or without data) is refused once (`cut` counts them; a cut past the walk's last ends
// the sweep).
TEST_P(FrameStateTest, ABufferTheUsableDeviceRefusesInAWalkIsAskedForAgainAndDrawsThen) {
    enum class Road { CREATE, RELEASE, RECREATE, FIRST_LOAD };
    const struct {
        const char* name;
        Road road;
    } roads[] = {
        {"device creation", Road::CREATE},
        {"the creation walk after a release", Road::RELEASE},
        {"the re-creation at the frame start", Road::RECREATE},
        {"an effect's first load", Road::FIRST_LOAD},
    };
    const std::string source = "shaders/refused.fx";
    for (const auto& road : roads) {
        for (int cut = 0;; ++cut) {
            SCOPED_TRACE(std::string(road.name) + ", buffer " + std::to_string(cut) + " refused");
            spy_.script.deviceStatus = ari::OpStatus::OK;
            spy_.script.createStatus = ari::OpStatus::OK;
            int buffers = 0;
            const auto refuseAtTheCut = [this, &buffers, cut](const std::string& what) {
                const bool refused = (what == "Buffer" || what == "Buffer with data") && buffers++ == cut;
                spy_.script.createStatus = refused ? ari::OpStatus::FAIL : ari::OpStatus::OK;
            };
            Tavi::ManagedEffectPtr effect;
            const auto loadTheEffect = [&] {
                renderer_->resourceDirectory()->writeFile(Tavi::EffectHelpers::fxoName(source),
                                                          meshfold::testing::selectionDrawEffect().bytes());
                effect = Singleton<Tavi::EffectManager>::borrow()->get(source);
            };
            if (road.road == Road::CREATE) {
                spy_.script.onCreate = refuseAtTheCut;
                start();
                spy_.script.onCreate = nullptr;
                spy_.script.createStatus = ari::OpStatus::OK;
                loadTheEffect();
            } else {
                start();
                if (road.road != Road::FIRST_LOAD) {
                    loadTheEffect();
                }
                if (road.road == Road::RECREATE) {
                    loseTheDevice();
                    spy_.script.deviceStatus = ari::OpStatus::OK;
                    spy_.script.createStatus = ari::OpStatus::OK;
                }
                spy_.script.onCreate = refuseAtTheCut;
                switch (road.road) {
                case Road::RELEASE:
                    renderer_->releaseDevice();
                    rc().createAllDeviceObjects();
                    break;
                case Road::RECREATE:
                    runAnEmptyFrame();
                    break;
                case Road::FIRST_LOAD:
                    loadTheEffect();
                    break;
                case Road::CREATE:
                    break;
                }
                spy_.script.onCreate = nullptr;
                spy_.script.createStatus = ari::OpStatus::OK;
            }
            const bool cutInside = buffers > cut;
            ASSERT_TRUE(effect);
            EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE) << "a refusal without a loss is no loss";
            {
                MadeBefore made(rc(), SmartPointer<Tavi::GeometryData>());
                Tavi::RenderCommandContext& context = *made.context;
                Tavi::EffectTechnique* const technique = effect->getTechniqueByName("Sampled", true);
                for (int frame = 0; frame < 2; ++frame) {
                    rc().onFrameStarted();
                    context.reset();
                    context.setRenderTarget(&made.target, nullptr);
                    context.setVertexDeclaration(nullptr);
                    made.vertices.set(context, 0, 0, 16);
                    Tavi::ManagedEffectContext* effectContext = context.getEffectContext(effect.get());
                    ASSERT_NE(effectContext, nullptr);
                    effectContext->currentTechnique(technique);
                    uint64_t before = context.getListSize();
                    context.drawPrimitive(effectContext, TRIANGLE_LIST, 0, 1, 0, 0);
                    EXPECT_GT(context.getListSize(), before) << "the effect's context draws";
                    before = context.getListSize();
                    rc().fsQuad()->clearChannel(context, std::array<float, 4>{0.5f, 0.5f, 0.5f, 1});
                    EXPECT_GT(context.getListSize(), before) << "the quad clears";
                    context.clearCommandList();
                    rc().present();
                    rc().onFrameCompleted();
                    rc().nextFrame();
                    waitForTheSubmissionThread();
                }
            }
            EXPECT_TRUE(rc().getDynamicVertexBuffer()->holdsBuffer()) << "made again by a frame start";
            EXPECT_TRUE(rc().getDynamicIndexBuffer()->holdsBuffer()) << "made again by a frame start";
            EXPECT_GT(rc().instancingBufferSize(), 0u) << "made again by a frame start";
            // A ring whose buffer the walk was refused is made again by the next walk, also by one
            // that releases nothing first.
            rc().createAllDeviceObjects();
            EXPECT_TRUE(rc().getDynamicVertexBuffer()->getUpdateContext(16).isValid());
            EXPECT_TRUE(rc().getDynamicIndexBuffer()->getUpdateContext(6).isValid());
            effect = nullptr;
            shutDown();
            if (!cutInside) {
                break;
            }
        }
    }
}

// Every creator above the render context's own, and the render context's creators that answered
// nothing, against each state the device can be in: each hands back how the device stood, and the
// holder holds its object exactly when the answer says it was made. A usable device that refuses
// without a loss answers REFUSED with an ERROR; a device that makes no objects (lost, its
// re-creation failed, released) answers MAKES_NONE and is left to the next walk; a device whose
// reset failed stays on its output and makes them; without a render context nothing is asked.
TEST_P(FrameStateTest, EveryCreatorAnswersWhyItMadeNothingInEveryState) {
    using Xjfx::DeviceAnswer;
    // What the creators are handed, made while the device runs.
    struct Textures {
        std::shared_ptr<ari::Texture> colour;
        std::shared_ptr<ari::Texture> depth;
        std::shared_ptr<ari::Texture> unordered;
    };
    struct Creator {
        const char* name;
        // The answer, and whether the holder holds its object afterwards.
        std::function<std::pair<DeviceAnswer, bool>(FrameStateTest&, const Textures&)> create;
        // Holders answer MAKES_OBJECTS for what they hold; the render context's own creators hand
        // back with a made object how the device stood (a device whose reset failed makes objects
        // in a state that makes none).
        enum Level { HOLDER, HOLDER_OF_VIEWS, RENDER_CONTEXT } level;
    };
    const Creator creators[] = {
        {"vertex buffer",
         [](FrameStateTest&, const Textures&) {
             Tavi::VertexBuffer buffer;
             const DeviceAnswer answer =
                 buffer.create(nullptr, 64, ari::UsageFlags::CPU_WRITE, ari::Pool::DYNAMIC, "creator/vertices");
             return std::pair{answer, buffer.getBuffer() != nullptr};
         },
         Creator::HOLDER},
        {"index buffer",
         [](FrameStateTest&, const Textures&) {
             Tavi::IndexBuffer buffer;
             const DeviceAnswer answer = buffer.create(nullptr, 6, ari::IndexFormat::INDEX_16, ari::UsageFlags::NONE,
                                                       ari::Pool::MANAGED, "creator/indices");
             return std::pair{answer, buffer.getBuffer() != nullptr};
         },
         Creator::HOLDER},
        {"vertex ring",
         [](FrameStateTest&, const Textures&) {
             Tavi::RingVertexBuffer ring;
             const DeviceAnswer answer = ring.create(64);
             return std::pair{answer, ring.buffer().getBuffer() != nullptr};
         },
         Creator::HOLDER},
        {"index ring",
         [](FrameStateTest&, const Textures&) {
             Tavi::RingIndexBuffer ring;
             const DeviceAnswer answer = ring.create(64);
             return std::pair{answer, ring.buffer().getBuffer() != nullptr};
         },
         Creator::HOLDER},
        {"shader-resource views of every level",
         [](FrameStateTest&, const Textures& textures) {
             Tavi::ResourceViewsArray<ari::ShaderResourceView> views;
             const DeviceAnswer answer =
                 Tavi::createResourceViewsArray(views, textures.colour.get(), ari::ResourceFormat::UNKNOWN);
             return std::pair{answer,
                              !views.empty() && std::ranges::all_of(views, [](const auto& v) { return v != nullptr; })};
         },
         Creator::HOLDER_OF_VIEWS},
        {"render-target views of every level",
         [](FrameStateTest&, const Textures& textures) {
             Tavi::ResourceViewsArray<ari::RenderTargetView> views;
             const DeviceAnswer answer =
                 Tavi::createResourceViewsArray(views, textures.colour.get(), ari::ResourceFormat::UNKNOWN);
             return std::pair{answer,
                              !views.empty() && std::ranges::all_of(views, [](const auto& v) { return v != nullptr; })};
         },
         Creator::HOLDER_OF_VIEWS},
        {"depth-stencil views of every level",
         [](FrameStateTest&, const Textures& textures) {
             Tavi::ResourceViewsArray<ari::DepthStencilView> views;
             const DeviceAnswer answer = Tavi::createResourceViewsArray(
                 views, textures.depth.get(), ari::ResourceFormat::UNKNOWN, ari::DSVReadOnlyFlags::READ_ONLY_DEPTH);
             return std::pair{answer,
                              !views.empty() && std::ranges::all_of(views, [](const auto& v) { return v != nullptr; })};
         },
         Creator::HOLDER_OF_VIEWS},
        {"unordered-access views of every level",
         [](FrameStateTest&, const Textures& textures) {
             Tavi::ResourceViewsArray<ari::UnorderedAccessView> views;
             const DeviceAnswer answer =
                 Tavi::createResourceViewsArray(views, textures.unordered.get(), ari::ResourceFormat::UNKNOWN);
             return std::pair{answer,
                              !views.empty() && std::ranges::all_of(views, [](const auto& v) { return v != nullptr; })};
         },
         Creator::HOLDER_OF_VIEWS},
        {"texture with its view, made in the state",
         [](FrameStateTest& test, const Textures&) {
             Tavi::TextureWithSRV holder;
             const DeviceAnswer answer = holder.setTexture(
                 test.rc().createTexture({}, 8, 8, 1, 1, ari::UsageFlags::NONE, ari::BindType::SHADER_RESOURCE,
                                         ari::ResourceFormat::A8R8G8B8, ari::Pool::GPU_READ_ONLY, "creator/held"),
                 ari::ResourceFormat::UNKNOWN);
             return std::pair{answer, holder.pSRV() != nullptr};
         },
         Creator::HOLDER_OF_VIEWS},
        {"shared texture's view",
         [](FrameStateTest&, const Textures& textures) {
             Tavi::SharedTextureWithSRV holder;
             const DeviceAnswer answer =
                 holder.setTexture({textures.colour, DeviceAnswer::MAKES_OBJECTS}, ari::ResourceFormat::UNKNOWN);
             return std::pair{answer, holder.pSRV() != nullptr};
         },
         Creator::HOLDER_OF_VIEWS},
        {"render-target views",
         [](FrameStateTest&, const Textures& textures) {
             Tavi::RenderTargetViews views;
             const DeviceAnswer answer =
                 views.create({textures.colour, DeviceAnswer::MAKES_OBJECTS}, false, ari::ResourceFormat::UNKNOWN);
             return std::pair{answer, !views.empty() && !views.rtvs().empty()};
         },
         Creator::HOLDER_OF_VIEWS},
        {"sampler state",
         [](FrameStateTest& test, const Textures&) {
             const auto made =
                 test.rc().createSampler(0, 0, 0, 0, ari::SamplerFilterType::POINT, ari::SamplerFilterType::POINT,
                                         ari::SamplerFilterType::NONE, 0.0f, 0, 1, 0, "creator/sampler");
             return std::pair{made.answer(), made.object() != nullptr};
         },
         Creator::RENDER_CONTEXT},
        {"compute pipeline state",
         [](FrameStateTest& test, const Textures&) {
             const auto made = test.rc().createComputePipelineState(nullptr, 0, 0, 0, 0, "creator/compute");
             return std::pair{made.answer(), made.object() != nullptr};
         },
         Creator::RENDER_CONTEXT},
        {"query",
         [](FrameStateTest& test, const Textures&) {
             const auto made = test.rc().createQuery(1, "creator/query");
             return std::pair{made.answer(), made.object() != nullptr};
         },
         Creator::RENDER_CONTEXT},
    };
    // The states, each with the answer its creations give.
    enum class Kind { NO_CONTEXT, USABLE_REFUSING, IN_STATE };
    struct Row {
        const char* name;
        Kind kind;
        State state;
        DeviceAnswer expected;
    };
    const Row rows[] = {
        {"usable, refusing without a loss", Kind::USABLE_REFUSING, State::LOST, DeviceAnswer::REFUSED},
        {nameOf(State::LOST), Kind::IN_STATE, State::LOST, DeviceAnswer::MAKES_NONE},
        {nameOf(State::FAILED_RECREATIONS), Kind::IN_STATE, State::FAILED_RECREATIONS, DeviceAnswer::MAKES_NONE},
        {nameOf(State::FAILED_RESETS), Kind::IN_STATE, State::FAILED_RESETS, DeviceAnswer::MAKES_OBJECTS},
        {nameOf(State::RELEASED), Kind::IN_STATE, State::RELEASED, DeviceAnswer::MAKES_NONE},
        {"no render context", Kind::NO_CONTEXT, State::LOST, DeviceAnswer::MAKES_NONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Textures textures;
        if (row.kind != Kind::NO_CONTEXT) {
            spy_.script.deviceStatus = ari::OpStatus::OK;
            spy_.script.createStatus = ari::OpStatus::OK;
            spy_.script.resetStatuses.clear();
            start();
            const auto texture = [this](ari::BindType bindType, ari::ResourceFormat format) {
                return Tavi::makeSharedResource(rc().createTexture({}, 16, 16, 2, 1, ari::UsageFlags::NONE, bindType,
                                                                   format, ari::Pool::GPU_READ_WRITE, "creator/texture")
                                                    .take());
            };
            textures.colour =
                texture(ari::BindType::SHADER_RESOURCE | ari::BindType::RENDER_TARGET, ari::ResourceFormat::A8R8G8B8);
            textures.depth = texture(ari::BindType::DEPTH_STENCIL, ari::ResourceFormat::D24S8);
            textures.unordered = texture(ari::BindType::SHADER_RESOURCE | ari::BindType::UNORDERED_ACCESS,
                                         ari::ResourceFormat::A8R8G8B8);
            ASSERT_TRUE(textures.colour && textures.depth && textures.unordered);
            switch (row.kind) {
            case Kind::NO_CONTEXT:
                break;
            case Kind::USABLE_REFUSING:
                spy_.script.createStatus = ari::OpStatus::FAIL;
                break;
            case Kind::IN_STATE:
                enter(row.state);
                break;
            }
        }
        for (const Creator& creator : creators) {
            if (row.kind == Kind::NO_CONTEXT && creator.level != Creator::HOLDER) {
                continue;
            }
            SCOPED_TRACE(creator.name);
            const meshfold::testing::LogCapture log;
            const auto [answer, held] = creator.create(*this, textures);
            EXPECT_EQ(held, row.expected == DeviceAnswer::MAKES_OBJECTS);
            if (!held || creator.level != Creator::RENDER_CONTEXT) {
                EXPECT_EQ(answer, row.expected) << "the answer says whether it was made, and why not";
            }
            EXPECT_EQ(log.contains("ERROR"), answer == DeviceAnswer::REFUSED) << "a refusal of the usable device only";
        }
        if (row.kind != Kind::NO_CONTEXT) {
            textures = {};
            spy_.script.deviceStatus = ari::OpStatus::OK;
            spy_.script.createStatus = ari::OpStatus::OK;
            spy_.script.resetStatuses.clear();
            shutDown();
        }
    }
}

// A reset whose device one of its attempts leaves lost, or without its output, asks no further
// attempt of that device: each attempt decides on its own reading, and a device that now needs
// re-creating is left, as after failed attempts, to the re-creation the next frame start runs,
// which brings it back usable.
TEST_P(FrameStateTest, AResetWhoseDeviceAnAttemptLeavesLostIsLeftToTheRecreation) {
    struct Case {
        const char* name;
        bool dropsOutput;
    };
    for (const Case& c : {Case{"lost after the first attempt", false}, Case{"left without its output", true}}) {
        SCOPED_TRACE(c.name);
        start();
        spy_.script.resetStatuses.assign(5, ari::OpStatus::FAIL);
        spy_.script.failedResetDropsOutput = c.dropsOutput;
        if (!c.dropsOutput) {
            spy_.script.onReset = [this] { spy_.script.deviceStatus = ari::OpStatus::FAIL; };
        }
        spy_.record.clearEvents();
        EXPECT_FALSE(rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
        EXPECT_EQ(spy_.record.eventsStartingWith("reset ").size(), 1u);
        EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::RECREATION_FAILED);
        EXPECT_TRUE(renderer_->windowController().isModeChangePending());

        spy_.script.onReset = nullptr;
        spy_.script.failedResetDropsOutput = false;
        spy_.script.resetStatuses.clear();
        spy_.script.deviceStatus = ari::OpStatus::OK;
        spy_.record.clearEvents();
        // The frame loop's check of the device schedules the re-creation, which the next frame
        // start runs.
        EXPECT_FALSE(rc().checkDevice());
        runAnEmptyFrame();
        EXPECT_EQ(spy_.record.eventsStartingWith("initAdapterOutput").size(), 1u);
        EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
        EXPECT_TRUE(rc().swapChain()->getBackBuffer().valid());
        shutDown();
    }
}

// Counts the runs of a render callback.
std::atomic<int> g_callbackRuns{0};
ari::CommandRenderCallbackStateFlags countRun(ari::device::Interface&, const ari::CommandCallbackData&) {
    ++g_callbackRuns;
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// The render context's entries that reach the device or its record, in each state an ordinary
// sequence leaves it in: no device created (start-up without device creation), usable, lost,
// re-creation failed five times, reset failed five times without a loss, released. Each answers
// by the state it reads, nothing ends the process, and an entry that needs a created device
// refuses without one, with an ERROR.
TEST_P(FrameStateTest, EveryDeviceEntryOfTheRenderContextAnswersInEveryState) {
    struct Held {
        Tavi::QueryGroupResultsHolder holder;
        Tavi::ResourcePtr<ari::Query> query;
    };
    // What an entry needs, and refuses with an ERROR without: nothing, a selected output's record
    // (which a refused creation leaves), or a created device.
    enum class Needs { NOTHING, AN_OUTPUT, A_DEVICE };
    struct Entry {
        const char* name;
        Needs needs;
        std::function<void(FrameStateTest&, Held&, Tavi::DeviceState)> call;
    };
    using Tavi::DeviceState;
    const std::vector<Entry> entries = {
        {"a render callback waited for", Needs::A_DEVICE,
         [](FrameStateTest& test, Held&, DeviceState state) {
             g_callbackRuns = 0;
             const uint64_t value = 7;
             test.rc().executeThirdPartyRenderCallback(Tavi::BlockUntilGPUThreadDone::YES, &countRun, &value, false,
                                                       "counted");
             EXPECT_EQ(g_callbackRuns.load(), Tavi::takesDraws(state) ? 1 : 0);
         }},
        {"a render callback at the next submission", Needs::A_DEVICE,
         [](FrameStateTest& test, Held&, DeviceState state) {
             g_callbackRuns = 0;
             const uint64_t value = 7;
             test.rc().executeThirdPartyRenderCallback(Tavi::BlockUntilGPUThreadDone::NO, &countRun, &value, false,
                                                       "counted");
             test.rc().submitInternalCommands("entry");
             test.rc().waitForGPUSubmissionThreadToCompleteJobs();
             EXPECT_EQ(g_callbackRuns.load(), Tavi::takesDraws(state) ? 1 : 0);
         }},
        {"a query group's read", Needs::A_DEVICE,
         [](FrameStateTest& test, Held& held, DeviceState state) {
             test.rc().getQueryGroupResults(held.holder, held.query.get());
             held.holder.waitForResults();
             if (!Tavi::takesDraws(state)) {
                 EXPECT_EQ(held.holder.getStatus(0), 1u) << "answered as lost";
             }
         }},
        {"a wait for a signalled semaphore, the list handed on first", Needs::NOTHING,
         [](FrameStateTest& test, Held&, DeviceState) {
             core::concurrency::Semaphore semaphore;
             ASSERT_TRUE(semaphore.post());
             test.rc().blockUntilSignalled(semaphore, true, "entry");
             EXPECT_FALSE(semaphore.wait(0));
         }},
        {"the unbinding", Needs::NOTHING,
         [](FrameStateTest& test, Held&, DeviceState state) {
             const int before = test.spy_.record.clearBindingsCalls.load();
             test.rc().clearBindings();
             test.rc().waitForGPUSubmissionThreadToCompleteJobs();
             EXPECT_EQ(test.spy_.record.clearBindingsCalls.load() - before, Tavi::takesDraws(state) ? 1 : 0);
         }},
        {"the back buffer's depth format", Needs::A_DEVICE,
         [](FrameStateTest& test, Held&, DeviceState state) {
             const ari::ResourceFormat format = test.rc().swapChain()->getAutoDepthStencilFormat();
             EXPECT_EQ(format == ari::ResourceFormat::UNKNOWN, state == DeviceState::NOT_CREATED);
         }},
        {"the created device's record", Needs::AN_OUTPUT,
         [](FrameStateTest& test, Held&, DeviceState) {
             Tavi::RenderContext& rc = test.rc();
             // Without an output selected, the default record; a refused creation selected one.
             const bool none = !rc.isDeviceSelected();
             const ari::device::DeviceCaps caps = none ? ari::device::DeviceCaps{} : rc.deviceInfo(0).caps_;
             EXPECT_EQ(rc.createdDeviceInfo().caps_, caps);
             EXPECT_EQ(rc.maxVertexIndex(), caps.maxVertexIndex_);
             EXPECT_EQ(rc.getShaderModelMajor(), caps.shaderModelMajor_);
             EXPECT_EQ(rc.getShaderModelMinor(), caps.shaderModelMinor_);
             EXPECT_EQ(rc.supportsBindDepthStencilOnly(), caps.supportsBindDepthStencilOnly_);
             EXPECT_EQ(rc.getSelectedAdapterOutput(), 0u);
             (void)rc.adapterFormat();
             bool stencil = true;
             const ari::ResourceFormat depth =
                 rc.getMatchingZBufferFormat(ari::ResourceFormat::A8R8G8B8, true, &stencil);
             if (none) {
                 EXPECT_EQ(depth, ari::ResourceFormat::D16);
                 EXPECT_FALSE(stencil);
             }
         }},
        {"the back buffer", Needs::A_DEVICE,
         [](FrameStateTest& test, Held&, DeviceState state) {
             const ari::SurfaceDesc desc = test.rc().getBackBufferDesc();
             const Tavi::RenderContext::Size size = test.rc().getMainSceneResolution();
             const Tavi::Creation<ari::Texture> texture = test.rc().createBackBufferTexture();
             if (!Tavi::takesDraws(state)) {
                 EXPECT_EQ(desc.width_, 0u);
                 EXPECT_EQ(size.width, 0u);
                 EXPECT_EQ(texture.object(), nullptr);
             }
             if (state == DeviceState::NOT_CREATED) {
                 EXPECT_EQ(texture.answer(), Xjfx::DeviceAnswer::MAKES_NONE);
             }
             EXPECT_TRUE(std::isfinite(test.rc().getBackBufferAspectRatio()));
         }},
        {"a target with no depth and a cube's faces bound on a command context", Needs::NOTHING,
         [](FrameStateTest& test, Held&, DeviceState) {
             Tavi::RenderTargetParams params;
             params.m_origWidth = 64;
             params.m_origHeight = 64;
             params.m_format = ari::ResourceFormat::A8R8G8B8;
             Tavi::RenderTarget target{"entry/target"};
             target.createWithParams(params);
             Tavi::CubeRenderTarget cube{"entry/cube"};
             (void)cube.create(16, ari::ResourceFormat::A8R8G8B8, 1);
             const Tavi::RenderCommandContextPtr context =
                 test.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
             context->reset();
             context->setRenderTarget(&target, nullptr);
             for (uint32_t face = 0; face < 6; ++face) {
                 context->setRenderTarget(&cube, face, {}, 0);
             }
             context->clearCommandList();
         }},
        {"the swap chain's parameters, modes and exclusive state", Needs::A_DEVICE,
         [](FrameStateTest& test, Held&, DeviceState state) {
             Tavi::SwapChain& chain = *test.rc().swapChain();
             chain.fillPresentationParameters(ZQ::Windowing::WindowMode::WINDOWED);
             chain.updateExclusiveFullscreenDisplayModes();
             const bool changed = chain.changeExclusiveFullscreenDeviceState(false);
             if (state == DeviceState::NOT_CREATED || Tavi::awaitsCreationWalk(state)) {
                 EXPECT_FALSE(changed);
             }
         }},
        {"the handles", Needs::NOTHING,
         [](FrameStateTest& test, Held&, DeviceState) {
             (void)test.rc().deviceHandle();
             (void)test.rc().windowHandle();
         }},
        {"a display-mode change", Needs::A_DEVICE,
         [](FrameStateTest& test, Held&, DeviceState state) {
             const ari::OpStatus status = test.rc().changeDisplayMode(test.rc().swapChain()->presentParameters());
             if (state == DeviceState::NOT_CREATED || Tavi::awaitsCreationWalk(state)) {
                 EXPECT_EQ(status, ari::OpStatus::FAIL);
             }
         }},
        {"a reset that skips a lost device", Needs::A_DEVICE,
         [](FrameStateTest& test, Held&, DeviceState state) {
             const ZQ::Windowing::DisplayMode mode = test.rc().swapChain()->getExclusiveFullscreenDisplayMode();
             const bool reset = test.rc().resetDevice(mode, ZQ::Windowing::WindowMode::WINDOWED, true);
             if (state == DeviceState::NOT_CREATED || Tavi::awaitsCreationWalk(state) || Tavi::resetRecreates(state)) {
                 EXPECT_FALSE(reset);
             }
         }},
    };
    enum class Start { WITHOUT_CREATION, CREATION_REFUSED, CREATED };
    struct Reached {
        const char* name;
        Start start;
        std::optional<State> state;
    };
    const Reached reached[] = {
        {"no device created", Start::WITHOUT_CREATION, std::nullopt},
        {"the device's creation refused", Start::CREATION_REFUSED, std::nullopt},
        {"usable", Start::CREATED, std::nullopt},
        {nameOf(State::LOST), Start::CREATED, State::LOST},
        {nameOf(State::FAILED_RECREATIONS), Start::CREATED, State::FAILED_RECREATIONS},
        {nameOf(State::FAILED_RESETS), Start::CREATED, State::FAILED_RESETS},
        {nameOf(State::RELEASED), Start::CREATED, State::RELEASED},
    };
    for (const Reached& reach : reached) {
        SCOPED_TRACE(reach.name);
        spy_.script.deviceStatus = ari::OpStatus::OK;
        spy_.script.createStatus = ari::OpStatus::OK;
        spy_.script.resetStatuses.clear();
        switch (reach.start) {
        case Start::CREATED:
            start();
            break;
        case Start::WITHOUT_CREATION:
        case Start::CREATION_REFUSED: {
            HeadlessRenderer::Options options;
            options.threadMode = GetParam();
            options.createDevice = reach.start == Start::CREATION_REFUSED;
            spy_.script.initOutputStatus =
                reach.start == Start::CREATION_REFUSED ? ari::OpStatus::FAIL : ari::OpStatus::OK;
            renderer_ = std::make_unique<HeadlessRenderer>(options);
            spy_.script.initOutputStatus = ari::OpStatus::OK;
            ASSERT_TRUE(renderer_->initialized());
            ASSERT_FALSE(renderer_->deviceCreated());
            ASSERT_EQ(rc().isDeviceSelected(), reach.start == Start::CREATION_REFUSED);
            Tavi::PrimitiveVertexFormat::init(true);
            break;
        }
        }
        {
            Held held{rc().createQueryGroupResultsHolder(1), rc().createQuery(1, "entry").take()};
            if (reach.state) {
                enter(*reach.state);
            }
            const DeviceState state = rc().deviceState();
            for (const Entry& entry : entries) {
                SCOPED_TRACE(entry.name);
                meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
                entry.call(*this, held, state);
                waitForTheSubmissionThread();
                if (state == DeviceState::NOT_CREATED) {
                    const bool refused =
                        entry.needs == Needs::A_DEVICE || (entry.needs == Needs::AN_OUTPUT && !rc().isDeviceSelected());
                    EXPECT_EQ(log.lines().empty(), !refused) << log.text();
                }
            }
        }
        if (reach.state == State::FAILED_RECREATIONS) {
            rc().present();
            rc().onFrameCompleted();
            rc().nextFrame();
        }
        shutDown();
    }
}

// Device creation asked again in each state an ordinary sequence leaves the device in: after a
// refused creation it creates the device; on a device that came to a loss, a failed
// re-creation, a failed reset or a release by itself it refuses with an ERROR and leaves the state
// as it was (the frame start's reset, or the creation walk, brings the device back).
TEST_P(FrameStateTest, DeviceCreationAskedAgainAnswersInEveryState) {
    struct Reached {
        const char* name;
        std::optional<State> state; // none: the first creation refused
    };
    const Reached reached[] = {
        {"the device's creation refused", std::nullopt},
        {nameOf(State::LOST), State::LOST},
        {nameOf(State::FAILED_RECREATIONS), State::FAILED_RECREATIONS},
        {nameOf(State::FAILED_RESETS), State::FAILED_RESETS},
        {nameOf(State::RELEASED), State::RELEASED},
    };
    for (const Reached& reach : reached) {
        SCOPED_TRACE(reach.name);
        spy_.script.deviceStatus = ari::OpStatus::OK;
        spy_.script.createStatus = ari::OpStatus::OK;
        spy_.script.resetStatuses.clear();
        spy_.script.initOutputStatus = reach.state ? ari::OpStatus::OK : ari::OpStatus::FAIL;
        HeadlessRenderer::Options options;
        options.threadMode = GetParam();
        renderer_ = std::make_unique<HeadlessRenderer>(options);
        spy_.script.initOutputStatus = ari::OpStatus::OK;
        ASSERT_TRUE(renderer_->initialized());
        ASSERT_EQ(renderer_->deviceCreated(), reach.state.has_value());
        Tavi::PrimitiveVertexFormat::init(true);
        if (reach.state) {
            enter(*reach.state);
        }
        const Tavi::DeviceState before = rc().deviceState();
        {
            meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
            const bool created =
                rc().createDevice(0, renderer_->window().getNativeHandle(), ZQ::Windowing::DisplayMode(),
                                  ZQ::Windowing::WindowMode::WINDOWED, false, false);
            EXPECT_EQ(created, !reach.state.has_value());
            if (created) {
                EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
            } else {
                EXPECT_EQ(rc().deviceState(), before);
                EXPECT_FALSE(log.lines().empty()) << "a refusal says why";
            }
        }
        if (reach.state == State::FAILED_RECREATIONS) {
            rc().present();
            rc().onFrameCompleted();
            rc().nextFrame();
        }
        if (!reach.state) {
            // Created now: released by the shut-down as a created device is.
            rc().releaseDevice();
        }
        shutDown();
    }
}

// A release of the unmanaged objects, asked alone or from a hook inside a walk (one that ends
// usable, or the re-creation of a lost device whose creations are refused, which has recorded into
// the internal list when the hook runs), is made good by the frame starts that follow: the rings,
// the instancing buffer and (when forced) a fixed target are there again, with the device usable.
TEST_P(FrameStateTest, UnmanagedObjectsReleasedOnAUsableDeviceAreMadeAgainByTheFrameStart) {
    enum class Road : uint8_t { ALONE, IN_THE_CREATION_WALK, IN_THE_RESET, IN_A_REFUSED_RECREATION };
    const struct {
        const char* name;
        Road road;
    } roads[] = {
        {"alone", Road::ALONE},
        {"from a hook in the creation walk", Road::IN_THE_CREATION_WALK},
        {"from a hook in a reset", Road::IN_THE_RESET},
        {"from a hook in a lost device's re-creation whose creations are refused", Road::IN_A_REFUSED_RECREATION},
    };
    std::function<void()> inTheHook;
    struct Hook final : Tavi::DeviceCallback {
        std::function<void()>* run;
        explicit Hook(std::function<void()>* toRun, Joining&& joining = {})
            : Tavi::DeviceCallback(std::move(joining), JoiningAs<Hook>()), run(toRun) {}
        Created createUnmanagedObjects() override {
            if (*run) {
                std::function<void()> once = std::move(*run);
                *run = nullptr;
                once();
            }
            return Created::SETTLED;
        }
    };
    for (const auto& road : roads) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (force ? ", forced" : ""));
            start();
            {
                Hook hook(&inTheHook);
                Tavi::RenderTarget fixed("frame/fixed");
                Tavi::RenderTargetParams params;
                params.m_origWidth = 64;
                params.m_origHeight = 64;
                params.m_mipLevels = 1;
                ASSERT_TRUE(fixed.createWithParams(params));
                const auto release = [&] { EXPECT_TRUE(rc().releaseUnmanaged(force)); };
                switch (road.road) {
                case Road::ALONE:
                    release();
                    break;
                case Road::IN_THE_CREATION_WALK:
                    inTheHook = release;
                    renderer_->releaseDevice();
                    rc().createAllDeviceObjects();
                    break;
                case Road::IN_THE_RESET:
                    inTheHook = release;
                    rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
                    waitForTheSubmissionThread();
                    break;
                case Road::IN_A_REFUSED_RECREATION:
                    inTheHook = release;
                    spy_.script.deviceStatus = ari::OpStatus::FAIL;
                    spy_.script.createStatus = ari::OpStatus::FAIL;
                    rc().swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
                    (void)rc().checkDevice();
                    runAnEmptyFrame();
                    spy_.script.deviceStatus = ari::OpStatus::OK;
                    spy_.script.createStatus = ari::OpStatus::OK;
                    // The loss the refusals kept asks the re-creation again.
                    (void)rc().checkDevice();
                    break;
                }
                EXPECT_EQ(inTheHook, nullptr) << "the hook ran";
                inTheHook = nullptr;
                for (int frame = 0; frame < 3; ++frame) {
                    runAnEmptyFrame();
                }
                EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
                EXPECT_TRUE(rc().getDynamicVertexBuffer()->holdsBuffer());
                EXPECT_TRUE(rc().getDynamicIndexBuffer()->holdsBuffer());
                EXPECT_GT(rc().instancingBufferSize(), 0u);
                EXPECT_TRUE(fixed.isAllocated());
            }
            shutDown();
        }
    }
}

// The walk entries run on the main thread only: asked on the GPU submission thread they are
// refused with an ERROR (false, nothing released or made), and the device stays usable with its
// objects.
TEST_P(FrameStateTest, UnmanagedWalksAskedOffTheMainThreadAreRefused) {
    start();
    {
        bool released = true;
        bool created = true;
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%v");
        Tavi::RenderContext& context = rc();
        const auto ask = [&] {
            released = context.releaseUnmanaged(true);
            created = context.createUnmanaged(true);
        };
        if (GetParam() == Tavi::GPUSubmissionThreadMode::ENABLED) {
            (void)rc().onGPUSubmissionThread(
                Tavi::BlockUntilGPUThreadDone::YES,
                [&](ari::device::Interface&) {
                    ask();
                    return ari::OpStatus::OK;
                },
                "unmanaged walks");
        } else {
            // Without a submission thread, a worker stands for a thread that is not the main one.
            std::thread worker(ask);
            worker.join();
        }
        EXPECT_FALSE(released);
        EXPECT_FALSE(created);
        // The background-updater thread counts as a main thread, but the context is not its own.
        released = true;
        created = true;
        std::thread updater([&] {
            core::threading::setBackgroundUpdaterThreadId(core::threading::getCurrentThreadId());
            ask();
            core::threading::clearBackgroundUpdaterThreadId();
        });
        updater.join();
        EXPECT_FALSE(released);
        EXPECT_FALSE(created);
        const std::string releaseLine = "Tavi::RenderContext::releaseUnmanaged: asked off the main thread; refused\n";
        const std::string createLine = "Tavi::RenderContext::createUnmanaged: asked off the main thread; refused\n";
        EXPECT_EQ(log.lines(), (std::vector<std::string>{releaseLine, createLine, releaseLine, createLine}));
        EXPECT_EQ(rc().deviceState(), Tavi::DeviceState::USABLE);
        EXPECT_TRUE(rc().getDynamicVertexBuffer()->holdsBuffer());
        EXPECT_GT(rc().instancingBufferSize(), 0u);
    }
    shutDown();
}

// A required lookup of a name the file has, of an effect first loaded while the device is
// released, answers null (the file is not compiled yet) instead of ending the process; the
// creation walk compiles it and the same lookup finds the name.
TEST_P(FrameStateTest, RequiredLookupsOfAnEffectFirstLoadedWhileReleasedAnswerUntilTheCreationWalk) {
    start();
    {
        const std::string source = "shaders/first-released.fx";
        renderer_->resourceDirectory()->writeFile(Tavi::EffectHelpers::fxoName(source),
                                                  meshfold::testing::selectionDrawEffect().bytes());
        renderer_->releaseDevice();
        Tavi::ManagedEffectPtr effect = Singleton<Tavi::EffectManager>::borrow()->get(source);
        ASSERT_TRUE(effect);
        ASSERT_FALSE(effect->hasCompiledEffect());
        EXPECT_EQ(effect->getTechniqueByName("Sampled", true), nullptr);
        EXPECT_EQ(effect->getParameterByName("tint", true), nullptr);
        EXPECT_EQ(effect->getParameterBySemantic("", true), nullptr);

        rc().createAllDeviceObjects();
        ASSERT_TRUE(effect->hasCompiledEffect());
        ASSERT_NE(effect->getTechniqueByName("Sampled", true), nullptr);
        EXPECT_TRUE(effect->getTechniqueByName("Sampled", true)->isValid());
        EXPECT_NE(effect->getParameterByName("tint", true), nullptr);
        EXPECT_NE(effect->getParameterBySemantic("", true), nullptr);
    }
    shutDown();
}

INSTANTIATE_TEST_SUITE_P(BothModes, FrameStateTest,
                         ::testing::Values(Tavi::GPUSubmissionThreadMode::ENABLED,
                                           Tavi::GPUSubmissionThreadMode::DISABLED),
                         meshfold::testing::submissionModeName);

} // namespace

} // namespace frame_state_tests
