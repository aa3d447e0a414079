#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "../../windowing/tests/fake_swap_chain.hpp"
#include "ari/frame_buffer.hpp"
#include "fake_render_context.hpp"
#include "platform/desktop.hpp"
#include "platform/win32.hpp"
#include "render_context_test_access.hpp"
#include "spy_device.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/effects/effect_helpers.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/geometry/geometry_manager.hpp"
#include "tavi/init.hpp"
#include "tavi/materials/material_manager.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi/textures/texture_manager.hpp"
#include "testing/effect_samples.hpp"
#include "testing/headless_renderer_test.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "windowing/monitor_tracker.hpp"
#include "windowing/win32_window.hpp"
#include "windowing/windowing.hpp"

namespace {

using meshfold::testing::HeadlessRenderer;
using meshfold::testing::LogCapture;
using Tavi::GPUSubmissionThreadMode;
using Tavi::RenderContextTestAccess;

// Before start-up no graphics API is chosen (the value 3 names none), nothing is initialised, and
// the submission object runs in the mode the render context was made with.
TEST(TaviRenderContext, BeforeStartUp) {
    for (const auto mode : {GPUSubmissionThreadMode::ENABLED, GPUSubmissionThreadMode::DISABLED}) {
        Tavi::RenderContext context(mode);
        EXPECT_EQ(context.getGraphicsAPI(), static_cast<ari::GraphicsAPI>(3));
        EXPECT_FALSE(context.isInitialized());
        EXPECT_FALSE(context.isContextInitialized());
        EXPECT_FALSE(context.isDeviceInitialized());
        EXPECT_EQ(context.gpuDeviceSubmission().getThreadMode(), mode);
        EXPECT_FLOAT_EQ(context.lodCamera().aspectRatio(), 1.3333334f);
    }
}

HeadlessRenderer::Options optionsFor(GPUSubmissionThreadMode mode,
                                     ari::GraphicsAPI api = ari::GraphicsAPI::NULL_RENDER_DEVICE,
                                     bool createDevice = true) {
    HeadlessRenderer::Options options;
    options.threadMode = mode;
    options.api = api;
    options.createDevice = createDevice;
    return options;
}

bool allManagersExist() {
    return Singleton<Tavi::EffectManager>::exists() && (Tavi::TextureManager::instance() != nullptr) &&
           Singleton<Tavi::MaterialManager>::exists() && Singleton<Tavi::GeometryManager>::exists();
}

bool anyManagerExists() {
    return Singleton<Tavi::EffectManager>::exists() || (Tavi::TextureManager::instance() != nullptr) ||
           Singleton<Tavi::MaterialManager>::exists() || Singleton<Tavi::GeometryManager>::exists();
}

class TaviStartUp : public ::testing::TestWithParam<GPUSubmissionThreadMode> {};

// Start-up on the null device names the device, fills the window controller's tracker with its one
// output, and device creation makes the back buffer's aspect ratios, the command list, the main
// render command context and the managers, then names the adapter.
TEST_P(TaviStartUp, OnTheNullDevice) {
    LogCapture log(ZQ::LogLevel::TRACE, "%l: %*%v");
    {
        HeadlessRenderer renderer(optionsFor(GetParam()));
        ASSERT_TRUE(renderer.initialized());
        ASSERT_TRUE(renderer.deviceCreated());
        EXPECT_TRUE(Tavi::isInitialized());
        Tavi::RenderContext& rc = Tavi::rcMainThread();
        EXPECT_EQ(&rc, &renderer.rc());
        EXPECT_EQ(rc.getGraphicsAPI(), ari::GraphicsAPI::NULL_RENDER_DEVICE);
        EXPECT_EQ(rc.gpuDeviceSubmission().getThreadMode(), GetParam());
        EXPECT_TRUE(rc.isInitialized());
        EXPECT_TRUE(rc.isDeviceInitialized());
        EXPECT_TRUE(rc.isContextInitialized());
        EXPECT_EQ(Tavi::getGPUSubmissionThreadMode(), GPUSubmissionThreadMode::DISABLED)
            << "the mode is read once, when the render context is made";

        const ZQ::Windowing::MonitorTracker& tracker = renderer.windowController().getMonitorTracker();
        ASSERT_EQ(tracker.getNumMonitors(), 1);
        EXPECT_EQ(tracker.getMonitorInfo(0).monitorArea_, ari::Rect(0, 0, 640, 480));

        EXPECT_EQ(rc.swapChain()->presentParameters().windowHandle_, renderer.window().getNativeHandle());
        EXPECT_TRUE(rc.swapChain()->presentParameters().windowed_);
        EXPECT_FLOAT_EQ(rc.fullscreenAspectRatio(), 1280.0f / 720.0f);
        EXPECT_FLOAT_EQ(rc.lodCamera().aspectRatio(), 1280.0f / 720.0f);
        EXPECT_EQ(rc.maxAnisotropy(), 16u);
        EXPECT_EQ(rc.depthResolveMode(), 3u);
        ASSERT_NE(rc.getMainRenderCommandContext(), nullptr);
        EXPECT_EQ(rc.getMainRenderCommandContext()->id(), 10u);
        EXPECT_EQ(&rc.getMainRenderCommandContext()->effectInterface(), rc.effectInterface());
        EXPECT_EQ(&rc.effectInterface()->renderContext(), &rc);
        EXPECT_NE(rc.fsQuad(), nullptr);
        EXPECT_NE(rc.renderTargetCache(), nullptr);
        EXPECT_NE(rc.effectVisualContext(), nullptr);
        EXPECT_TRUE(allManagersExist());
    }
    EXPECT_FALSE(Tavi::isInitialized());
    EXPECT_FALSE(anyManagerExists()) << "shut-down deletes the managers";
    const std::vector<std::string> lines = log.lines();
    const std::vector<std::string> expected = {
        "INFO: [Tavi] Using graphics API: Null render device\n",
        "INFO: [Tavi] RenderContext::createDevice - available video memory after create: 0MB\n",
        "NOTICE: [Tavi] Game is running on \n",
        "DEBUG: [Tavi] Tavi::TextureManager - Used texture memory 0\n",
    };
    std::vector<std::string> tavi;
    for (const std::string& line : lines) {
        if (line.find("[Tavi]") != std::string::npos) {
            tavi.push_back(line);
        }
    }
    EXPECT_EQ(tavi, expected);
}

// An API other than the null device is refused before anything is made; a device that cannot be
// made leaves only the fullscreen quad; no adapter output leaves everything of start-up made but
// the renderer not initialised. In each case `Tavi::fini` deletes the render context without
// shutting it down, and the render context deletes what it owns.
TEST_P(TaviStartUp, RefusedStartUps) {
    {
        LogCapture log(ZQ::LogLevel::WARNING, "%l: %v");
        HeadlessRenderer renderer(optionsFor(GetParam(), ari::GraphicsAPI::DIRECT3D9));
        EXPECT_FALSE(renderer.initialized());
        EXPECT_FALSE(Tavi::isInitialized());
        EXPECT_FALSE(renderer.rc().isInitialized());
        EXPECT_EQ(renderer.rc().getGraphicsAPI(), ari::GraphicsAPI::DIRECT3D9);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"ERROR: Tavi::RenderContext::init(): Unsupported Graphics API\n"});
        EXPECT_EQ(renderer.windowController().getMonitorTracker().getNumMonitors(), 0);
    }
    {
        LogCapture log(ZQ::LogLevel::WARNING, "%l: %v");
        HeadlessRenderer renderer(optionsFor(GetParam(), static_cast<ari::GraphicsAPI>(7)));
        EXPECT_FALSE(renderer.initialized());
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"ERROR: Tavi::RenderContext::init(): Unsupported Graphics API\n"});
    }
    {
        SpyDeviceFactory noDevice(true);
        LogCapture log(ZQ::LogLevel::WARNING, "%l: %v");
        HeadlessRenderer renderer(optionsFor(GetParam()));
        EXPECT_FALSE(renderer.initialized());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: Failed initializing a GPU device interface: " +
                                                        ari::errorAsString(ari::OpStatus::FAIL) + "\n"});
        EXPECT_NE(renderer.rc().fsQuad(), nullptr);
    }
    {
        SpyDeviceFactory spy;
        spy.script.adapterOutputCount = 0;
        LogCapture log(ZQ::LogLevel::WARNING, "%l: %v");
        HeadlessRenderer renderer(optionsFor(GetParam()));
        EXPECT_FALSE(renderer.initialized());
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "ERROR: Tavi::RenderContext::init(): No hardware rasterisation devices found.\n"});
        // The cache and the effect interface were made, but the context is not started: they are
        // not handed out.
        EXPECT_EQ(renderer.rc().effectInterface(), nullptr);
        EXPECT_EQ(renderer.rc().renderTargetCache(), nullptr);
        EXPECT_EQ(renderer.windowController().getMonitorTracker().getNumMonitors(), 0);
    }
}

// A start-up that stopped (the API refused, no device interface, no adapter output) leaves the
// render context not started, which is not a started one without a device: every entry and hook
// refuses with an ERROR and reaches neither the swap chain, the effect interface, the rings nor the
// submission's device, whichever of them the start-up made before it stopped.
TEST_P(TaviStartUp, AStoppedStartUpIsRefusedByEveryEntry) {
    struct Entry {
        const char* name;
        std::function<void(Tavi::RenderContext&)> call;
    };
    // The controller of the stopped start-up at hand, for the entries that take one.
    ZQ::Windowing::WindowController* controller = nullptr;
    const std::vector<Entry> entries = {
        {"onMultisamplingTypeChanged", [](Tavi::RenderContext& rc) { rc.onMultisamplingTypeChanged(2); }},
        {"getBackBufferAspectRatio",
         [](Tavi::RenderContext& rc) { EXPECT_FLOAT_EQ(rc.getBackBufferAspectRatio(), 1280.0f / 720.0f); }},
        {"windowHandle", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.windowHandle(), nullptr); }},
        {"onFrameStarted", [](Tavi::RenderContext& rc) { rc.onFrameStarted(); }},
        {"present", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.present(), ari::OpStatus::FAIL); }},
        {"onFrameCompleted", [](Tavi::RenderContext& rc) { rc.onFrameCompleted(); }},
        {"releaseDevice", [](Tavi::RenderContext& rc) { rc.releaseDevice(); }},
        {"createAllDeviceObjects", [](Tavi::RenderContext& rc) { EXPECT_FALSE(rc.createAllDeviceObjects()); }},
        {"createUnmanaged", [](Tavi::RenderContext& rc) { EXPECT_FALSE(rc.createUnmanaged(true)); }},
        {"releaseUnmanaged", [](Tavi::RenderContext& rc) { EXPECT_FALSE(rc.releaseUnmanaged(true)); }},
        {"createRenderCommandContext",
         [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.createRenderCommandContext(2, 16, 4096), nullptr); }},
        {"waitForGPUSubmissionThreadToCompleteJobs",
         [](Tavi::RenderContext& rc) { rc.waitForGPUSubmissionThreadToCompleteJobs(); }},
        {"deviceHandle", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.deviceHandle(), nullptr); }},
        {"getNativePointer", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.getNativePointer(nullptr), nullptr); }},
        {"isQueryTypeSupported", [](Tavi::RenderContext& rc) { EXPECT_FALSE(rc.isQueryTypeSupported(0)); }},
        {"needsStagingTexture",
         [](Tavi::RenderContext& rc) {
             EXPECT_FALSE(rc.needsStagingTexture(ari::Pool::GPU_READ_ONLY, ari::UsageFlags::CPU_READ));
         }},
        {"describeOutputs", [](Tavi::RenderContext& rc) { EXPECT_TRUE(rc.describeOutputs().empty()); }},
        {"getMonitorInfo",
         [](Tavi::RenderContext& rc) {
             ari::device::MonitorInfo info;
             EXPECT_FALSE(rc.getMonitorInfo(0, &info));
         }},
        {"getVideoMemoryInfo",
         [](Tavi::RenderContext& rc) {
             uint64_t memory = 7;
             EXPECT_FALSE(rc.getVideoMemoryInfo(0, &memory, nullptr, nullptr));
             EXPECT_EQ(memory, 7u);
         }},
        {"updateAdapters", [&controller](Tavi::RenderContext& rc) { rc.updateAdapters(*controller); }},
        {"adapterFormat", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.adapterFormat(), ari::ResourceFormat::UNKNOWN); }},
        {"renderTargetCache", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.renderTargetCache(), nullptr); }},
        {"createQuery",
         [](Tavi::RenderContext& rc) {
             const Tavi::Creation<ari::Query> query = rc.createQuery(0, "stopped");
             EXPECT_EQ(query.get(), nullptr);
             EXPECT_EQ(query.answer(), Xjfx::DeviceAnswer::MAKES_NONE);
         }},
        {"getAdapterOutputCount", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.getAdapterOutputCount(), 0u); }},
        {"deviceInfo", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.deviceInfo(3).adapterOutputIndex_, 0); }},
        {"supportsBackBufferFormat",
         [](Tavi::RenderContext& rc) {
             EXPECT_FALSE(
                 rc.supportsBackBufferFormat(ari::ResourceFormat::X8R8G8B8, ari::ResourceFormat::A8R8G8B8, true));
         }},
        {"requiresFullUnmanagedRecreation",
         [](Tavi::RenderContext& rc) { EXPECT_FALSE(rc.requiresFullUnmanagedRecreation()); }},
        {"setScaleformGPUSubmissionThreadIdleCallback",
         [](Tavi::RenderContext& rc) { rc.setScaleformGPUSubmissionThreadIdleCallback([] {}); }},
        {"clearScaleformGPUSubmissionThreadIdleCallback",
         [](Tavi::RenderContext& rc) { rc.clearScaleformGPUSubmissionThreadIdleCallback(); }},
        {"blockUntilSignalled",
         [](Tavi::RenderContext& rc) {
             // Nothing signals it: a wait would never end.
             core::concurrency::Semaphore never;
             rc.blockUntilSignalled(never, true, "stopped");
         }},
        {"instancingBufferSize", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.instancingBufferSize(), 0u); }},
        {"getDynamicVertexBuffer", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.getDynamicVertexBuffer(), nullptr); }},
        {"getDynamicIndexBuffer", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.getDynamicIndexBuffer(), nullptr); }},
        {"onGPUSubmissionThread",
         [](Tavi::RenderContext& rc) {
             bool ran = false;
             EXPECT_EQ(rc.onGPUSubmissionThread(
                           Tavi::BlockUntilGPUThreadDone::YES,
                           [&ran](ari::device::Interface&) {
                               ran = true;
                               return ari::OpStatus::OK;
                           },
                           "stopped"),
                       ari::OpStatus::FAIL);
             EXPECT_FALSE(ran);
         }},
        {"swapChain", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.swapChain(), nullptr); }},
        {"effectInterface", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.effectInterface(), nullptr); }},
        {"effectVisualContext", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.effectVisualContext(), nullptr); }},
        {"checkDevice", [](Tavi::RenderContext& rc) { EXPECT_FALSE(rc.checkDevice()); }},
        {"getBackBufferDesc", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.getBackBufferDesc().width_, 0u); }},
        {"getMainSceneResolution", [](Tavi::RenderContext& rc) { EXPECT_EQ(rc.getMainSceneResolution().width, 0u); }},
        {"onDisplayChange",
         [&controller](Tavi::RenderContext& rc) {
             rc.onDisplayChange(*controller, ZQ::Windowing::DisplayChangeEventArgs{});
         }},
    };
    struct StoppedStartUp {
        const char* name;
        ari::GraphicsAPI api;
        bool deviceInterfaceFails;
        int32_t adapterOutputCount;
    };
    for (const StoppedStartUp& stop :
         {StoppedStartUp{"API refused", ari::GraphicsAPI::DIRECT3D9, false, 1},
          StoppedStartUp{"no device interface", ari::GraphicsAPI::NULL_RENDER_DEVICE, true, 1},
          StoppedStartUp{"no adapter output", ari::GraphicsAPI::NULL_RENDER_DEVICE, false, 0}}) {
        SpyDeviceFactory spy(stop.deviceInterfaceFails);
        spy.script.adapterOutputCount = stop.adapterOutputCount;
        HeadlessRenderer renderer(optionsFor(GetParam(), stop.api));
        ASSERT_FALSE(renderer.initialized()) << stop.name;
        Tavi::RenderContext& rc = renderer.rc();
        controller = &renderer.windowController();
        EXPECT_EQ(rc.deviceState(), Tavi::DeviceState::NOT_STARTED) << stop.name;
        EXPECT_EQ(Tavi::presentationOf(Tavi::borrowRenderContext()), Tavi::Presentation::NO_SWAP_CHAIN) << stop.name;
        for (const Entry& entry : entries) {
            LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
            entry.call(rc);
            const std::vector<std::string> lines = log.lines();
            ASSERT_EQ(lines.size(), 1u) << stop.name << ", " << entry.name;
            EXPECT_NE(lines[0].find(entry.name), std::string::npos) << stop.name << ": " << lines[0];
            EXPECT_NE(lines[0].find("not started"), std::string::npos) << stop.name << ": " << lines[0];
        }
        EXPECT_EQ(rc.deviceState(), Tavi::DeviceState::NOT_STARTED) << stop.name;
    }
}

// A full cycle (start-up, device, three frames that each hand a resource to deferred deletion,
// release, shut-down) leaves every deletion queue empty; a second cycle in the same process starts
// again.
TEST_P(TaviStartUp, AFullCycleLeavesTheDeletionQueuesEmpty) {
    for (int cycle = 0; cycle < 2; ++cycle) {
        HeadlessRenderer renderer(optionsFor(GetParam()));
        ASSERT_TRUE(renderer.deviceCreated()) << cycle;
        Tavi::RenderContext& rc = renderer.rc();
        const ari::VertexElementList elements = {ari::VertexElement(0, 0, 2, 0, 0, 0), ari::VERTEXELEMENT_TERMINATOR};
        for (uint32_t frame = 1; frame <= 3; ++frame) {
            Tavi::VertexDeclarationPtr declaration =
                rc.createVertexDeclaration(
                      elements, {ari::StreamInfo(0, ari::VertexInputProgressionMode::VERTEX_DATA, 1)}, "frame")
                    .take();
            ASSERT_NE(declaration, nullptr);
            rc.onFrameStarted();
            ASSERT_EQ(rc.beginScene(), ari::OpStatus::OK);
            declaration.reset();
            ASSERT_EQ(rc.endScene(), ari::OpStatus::OK);
            ASSERT_EQ(rc.present(), ari::OpStatus::OK);
            rc.onFrameCompleted();
            rc.nextFrame();
        }
        EXPECT_EQ(rc.frameTimestamp(), 3u);
        rc.gpuDeviceSubmission().blockUntilNoJobs();
        EXPECT_FALSE(rc.hasPendingResourceDeletions()) << "each present's job released its frame's deletions";
        // Handed over between frames, a resource waits for the next present or the release.
        Tavi::VertexDeclarationPtr between =
            rc.createVertexDeclaration(elements, {ari::StreamInfo(0, ari::VertexInputProgressionMode::VERTEX_DATA, 1)},
                                       "between")
                .take();
        between.reset();
        EXPECT_EQ(RenderContextTestAccess::pendingDeletions(rc), 1u);
        renderer.releaseDevice();
        EXPECT_EQ(RenderContextTestAccess::pendingDeletions(rc), 0u);
        EXPECT_FALSE(rc.hasPendingResourceDeletions());
        EXPECT_TRUE(rc.isInitialized()) << "the device and the managers stay";
        EXPECT_TRUE(allManagersExist());

        // Handed over after the release, the last resources go with shut-down.
        Tavi::VertexDeclarationPtr late =
            rc.createVertexDeclaration(elements, {ari::StreamInfo(0, ari::VertexInputProgressionMode::VERTEX_DATA, 1)},
                                       "late")
                .take();
        late.reset();
        EXPECT_EQ(RenderContextTestAccess::pendingDeletions(rc), 1u);
        renderer.shutDown();
        EXPECT_FALSE(Tavi::isInitialized());
    }
}

// A device that cannot be bound to the output leaves the context initialised: selecting the output
// fails silently, initialising it fails with a WARNING, and a later attempt succeeds without
// replacing a manager that already exists.
TEST_P(TaviStartUp, FailedDeviceCreationsCanBeRepeated) {
    SpyDeviceFactory spy;
    spy.script.selectStatus = ari::OpStatus::FAIL;
    HeadlessRenderer renderer(optionsFor(GetParam(), ari::GraphicsAPI::NULL_RENDER_DEVICE, false));
    ASSERT_TRUE(renderer.initialized());
    // Only the submission object reports the failed device call.
    const std::string failedCall =
        "ERROR: Error invoking callback on GPU submission thread: " + ari::errorAsString(ari::OpStatus::FAIL) + "\n";
    {
        LogCapture log(ZQ::LogLevel::TRACE, "%l: %v");
        EXPECT_FALSE(renderer.createDevice());
        EXPECT_EQ(log.lines(), std::vector<std::string>{failedCall});
    }
    spy.script.selectStatus = ari::OpStatus::OK;
    spy.script.initOutputStatus = ari::OpStatus::FAIL;
    {
        LogCapture log(ZQ::LogLevel::WARNING, "%l: %v");
        EXPECT_FALSE(renderer.createDevice());
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   failedCall, "WARNING: Tavi::RenderContext::createDevice: Unable to create device"}));
    }
    // The machine's record of the output: hardware below shader model 5 is refused before the output
    // is selected, as an output that cannot be initialised is.
    ari::device::DeviceInfo belowShaderModel5;
    belowShaderModel5.caps_.shaderModelMajor_ = 4;
    spy.script.deviceInfo = belowShaderModel5;
    {
        LogCapture log(ZQ::LogLevel::TRACE, "%l: %v");
        EXPECT_FALSE(renderer.createDevice());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: Tavi::RenderContext::createDevice: the output's "
                                                        "hardware supports shader model 4, below 5; no device is "
                                                        "created\n"});
    }
    EXPECT_EQ(renderer.rc().deviceState(), Tavi::DeviceState::NOT_CREATED);
    spy.script.deviceInfo.reset();
    EXPECT_TRUE(renderer.rc().isInitialized());
    EXPECT_FALSE(renderer.rc().isDeviceInitialized());
    EXPECT_EQ(renderer.rc().maxAnisotropy(), 0u);
    EXPECT_FALSE(anyManagerExists());
    // Without a device there is nothing to release, and the creation walk makes nothing; a frame
    // answers without one.
    {
        LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        renderer.releaseDevice();
        renderer.rc().createAllDeviceObjects();
        renderer.rc().onFrameStarted();
        EXPECT_FALSE(ari::success(renderer.rc().present()));
        renderer.rc().onFrameCompleted();
        renderer.rc().nextFrame();
        renderer.rc().waitForGPUSubmissionThreadToCompleteJobs();
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      "ERROR: Tavi::RenderContext::createAllDeviceObjects: no device was created; nothing is made\n",
                      "ERROR: Tavi::RenderContext::present: no device was created; nothing is presented\n"}));
    }
    EXPECT_EQ(renderer.rc().deviceState(), Tavi::DeviceState::NOT_CREATED);

    spy.script.initOutputStatus = ari::OpStatus::OK;
    Tavi::EffectManager* effects = &Tavi::EffectManager::make();
    ASSERT_TRUE(renderer.createDevice());
    EXPECT_EQ(Singleton<Tavi::EffectManager>::borrow().get(), effects);
    EXPECT_TRUE(allManagersExist());
}

// A device never created stays so whatever it reports: a loss it reports (a device removed at
// start-up) takes none of a created device's roads. The release releases nothing, the frames'
// checks schedule no re-creation, a reset asked of the swap chain is refused, and the next device
// creation makes the device.
TEST_P(TaviStartUp, ADeviceNeverCreatedThatReportsALossIsMadeByTheNextCreation) {
    SpyDeviceFactory spy;
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    spy.script.initOutputStatus = ari::OpStatus::FAIL;
    HeadlessRenderer renderer(optionsFor(GetParam(), ari::GraphicsAPI::NULL_RENDER_DEVICE, false));
    ASSERT_TRUE(renderer.initialized());
    ASSERT_FALSE(renderer.createDevice());
    spy.script.initOutputStatus = ari::OpStatus::OK;
    Tavi::RenderContext& rc = renderer.rc();
    EXPECT_EQ(rc.deviceState(), Tavi::DeviceState::NOT_CREATED);
    renderer.releaseDevice();
    rc.createAllDeviceObjects();
    for (int frame = 0; frame < 2; ++frame) {
        rc.onFrameStarted();
        EXPECT_FALSE(ari::success(rc.present()));
        EXPECT_TRUE(rc.checkDevice());
        rc.onFrameCompleted();
        rc.nextFrame();
        rc.waitForGPUSubmissionThreadToCompleteJobs();
    }
    EXPECT_FALSE(rc.swapChain()->resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
    EXPECT_EQ(rc.deviceState(), Tavi::DeviceState::NOT_CREATED);

    ASSERT_TRUE(renderer.createDevice());
    EXPECT_EQ(rc.deviceState(), Tavi::DeviceState::USABLE);
    rc.onFrameStarted();
    EXPECT_EQ(rc.present(), ari::OpStatus::OK);
    rc.onFrameCompleted();
    rc.nextFrame();
}

// A renderer whose device could not be made takes the window's requests and keeps them: none runs
// without a device, and the device made later runs the last one at a frame start.
TEST_P(TaviStartUp, RequestsWaitForADeviceThatFailedToBeMade) {
    using ZQ::Windowing::ModeChangeFlags;
    using ZQ::Windowing::WindowController;
    using ZQ::Windowing::WindowMode;
    constexpr auto none = static_cast<ModeChangeFlags>(0);
    const std::vector<std::pair<const char*, std::function<bool(WindowController&)>>> requests = {
        {"borderless", [](WindowController& c) { return c.applyWindowMode(WindowMode::BORDERLESS, none); }},
        {"fullscreen in the present mode", [](WindowController& c) { return c.applyExclusiveFullscreenMode(none); }},
        {"reset", [](WindowController& c) { return c.resetDevice(none); }},
        {"reset scheduled", [](WindowController& c) { return c.resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME); }},
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        SpyDeviceFactory spy;
        spy.script.initOutputStatus = ari::OpStatus::FAIL;
        HeadlessRenderer renderer(optionsFor(GetParam(), ari::GraphicsAPI::NULL_RENDER_DEVICE, false));
        ASSERT_TRUE(renderer.initialized());
        ASSERT_FALSE(renderer.createDevice());
        WindowController& controller = renderer.windowController();
        EXPECT_TRUE(request(controller));
        EXPECT_TRUE(controller.isModeChangePending());
        Tavi::SwapChain& swapChain = *renderer.rc().swapChain();
        swapChain.notifyPresentCompleted();
        swapChain.notifyFrameStarting();
        EXPECT_TRUE(controller.isModeChangePending());
        spy.script.initOutputStatus = ari::OpStatus::OK;
        ASSERT_TRUE(renderer.createDevice());
        swapChain.notifyPresentCompleted();
        swapChain.notifyFrameStarting();
        EXPECT_FALSE(controller.isModeChangePending());
    }
}

// Device creation in exclusive fullscreen on a device that needs every unmanaged object re-created
// asks the window controller for a reset, which runs at once through the swap chain in the
// controller's current mode (windowed here: the controller never entered exclusive fullscreen).
// When every attempt of that reset fails without a loss, creation ends in the state the failed
// reset leaves (its objects released, the reset scheduled) with the rest of the device made, and
// the next frame start's reset brings the device up.
TEST_P(TaviStartUp, ExclusiveFullscreen) {
    const struct {
        const char* name;
        int failedResets;
        Tavi::DeviceState created;
    } cases[] = {
        {"the reset goes through", 0, Tavi::DeviceState::USABLE},
        {"every attempt of the reset fails", 5, Tavi::DeviceState::RESET_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpyDeviceFactory spy;
        spy.script.requiresFullRecreation = true;
        spy.script.resetStatuses.assign(static_cast<size_t>(c.failedResets), ari::OpStatus::FAIL);
        HeadlessRenderer::Options options = optionsFor(GetParam());
        options.windowMode = ZQ::Windowing::WindowMode::EXCLUSIVE_FULLSCREEN;
        LogCapture log(ZQ::LogLevel::INFO, "%v");
        HeadlessRenderer renderer(options);
        ASSERT_TRUE(renderer.deviceCreated());
        Tavi::RenderContext& rc = renderer.rc();
        EXPECT_TRUE(rc.swapChain()->presentParameters().windowed_);
        EXPECT_EQ(rc.deviceState(), c.created);
        EXPECT_NE(rc.getMainRenderCommandContext(), nullptr);
        EXPECT_TRUE(allManagersExist());
        const std::vector<std::string> lines = log.lines();
        EXPECT_NE(
            std::find(lines.begin(), lines.end(), "Tavi::RenderContext::resetDeviceInternal - trying to reset.\n"),
            lines.end());
        // The scheduled reset runs at a frame start once a present has settled the frame before.
        for (int frame = 0; frame < 3 && rc.deviceState() != Tavi::DeviceState::USABLE; ++frame) {
            rc.onFrameStarted();
            rc.present();
            rc.onFrameCompleted();
            rc.nextFrame();
        }
        EXPECT_EQ(rc.deviceState(), Tavi::DeviceState::USABLE);
        EXPECT_TRUE(rc.swapChain()->getBackBuffer().valid());
    }
}

// The renderer's subscription to the controller goes with the swap chain's coupling, however that
// ends: after shut-down (following an early notice of the swap chain or not) the controller takes
// another swap-chain interface, and a display change reaches no render context that is gone.
TEST_P(TaviStartUp, TheSubscriptionEndsWithTheCouplingInEitherOrder) {
    for (const bool earlyNotice : {true, false}) {
        SCOPED_TRACE(earlyNotice ? "early notice" : "plain shut-down");
        HeadlessRenderer started(optionsFor(GetParam(), ari::GraphicsAPI::NULL_RENDER_DEVICE, false));
        ZQ::Windowing::WindowController& controller = started.windowController();
        const std::size_t subscribed = controller.DisplayChange.size();
        if (earlyNotice) {
            started.rc().swapChain()->notifySwapChainObjectDestruction();
            EXPECT_EQ(controller.DisplayChange.size(), subscribed - 1);
        }
        started.shutDown();
        EXPECT_EQ(controller.DisplayChange.size(), subscribed - 1);
        windowing_test::FakeSwapChain next;
        controller.attachSwapChainInterface(next);
        next.GraphicsBackendChanged.raise(next, ZQ::Windowing::GraphicsBackendChangedEventArgs(next.backend));
        platform::desktop::changeDisplayModeForTesting(platform::desktop::primaryMonitor(), 1600, 900, 32);
        next.announceDestruction();
    }
}

// A renderer shut down starts again on the same window controller, however its coupling to the
// controller ended (its swap chain's early notice, a plain shut-down, or one that skips the device's
// release): the new swap chain couples, the tracker holds the new device's outputs once, the device
// is made, and display changes reach the new render context.
TEST_P(TaviStartUp, StartsAgainOnTheSameController) {
    enum class End { EARLY_NOTICE, SHUT_DOWN, WITHOUT_RELEASE };
    HeadlessRenderer renderer(optionsFor(GetParam()));
    ASSERT_TRUE(renderer.deviceCreated());
    ZQ::Windowing::WindowController& controller = renderer.windowController();
    ZQ::Windowing::MonitorTracker& tracker = controller.getMonitorTracker();
    const int32_t outputs = tracker.getNumMonitors();
    const ari::device::MonitorInfo first = tracker.getMonitorInfo(0);
    const std::size_t subscribed = controller.DisplayChange.size();
    for (const End end : {End::EARLY_NOTICE, End::SHUT_DOWN, End::WITHOUT_RELEASE}) {
        SCOPED_TRACE(static_cast<int>(end));
        switch (end) {
        case End::EARLY_NOTICE:
            renderer.rc().swapChain()->notifySwapChainObjectDestruction();
            renderer.shutDown();
            break;
        case End::SHUT_DOWN:
            renderer.shutDown();
            break;
        case End::WITHOUT_RELEASE:
            renderer.shutDownWithoutRelease();
            break;
        }
        ASSERT_TRUE(renderer.startUpAgain());
        ASSERT_TRUE(renderer.deviceCreated());
        EXPECT_TRUE(renderer.rc().isDeviceInitialized());
        ASSERT_TRUE(controller.hasSwapChainInterface());
        EXPECT_EQ(&controller.swapChainInterface(), renderer.rc().swapChain());
        EXPECT_EQ(tracker.getNumMonitors(), outputs);
        EXPECT_EQ(static_cast<uint32_t>(outputs), renderer.rc().getAdapterOutputCount());
        EXPECT_EQ(tracker.getMonitorInfo(0), first);
        EXPECT_EQ(controller.DisplayChange.size(), subscribed);
        tracker.resetMonitor(0);
        renderer.window().DisplayChange.raise(renderer.window(), ZQ::Windowing::DisplayChangeEventArgs{});
        EXPECT_EQ(tracker.getMonitorInfo(0), first);
    }
}

// A device that lists no adapter output fails the renderer's start-up, a first one or one again on
// the same window controller. The window lives on with the monitor records it had (none after a
// first start-up, the last renderer's after a start-up again): every query of its controller and
// every system message is answered and every request refused, before and after the failed
// renderer's shut-down, and a renderer on a device with an output starts on it next.
TEST_P(TaviStartUp, ADeviceWithoutOutputsLeavesTheWindowItsRecords) {
    namespace desktop = platform::desktop;
    using ZQ::Windowing::WindowMode;
    const auto ordinaryCalls = [](HeadlessRenderer& renderer, int32_t records) {
        ZQ::Windowing::WindowController& controller = renderer.windowController();
        const auto hwnd = reinterpret_cast<desktop::WindowHandle>(renderer.window().getNativeHandle());
        for (const WindowMode mode : {WindowMode::WINDOWED, WindowMode::BORDERLESS, WindowMode::EXCLUSIVE_FULLSCREEN}) {
            EXPECT_EQ(controller.getMonitorIndex(mode).has_value(), records > 0);
            controller.calculateNextClientArea(mode);
        }
        controller.getCurrentClientArea();
        controller.updateMonitorIndex();
        controller.initialize(controller.getWindowedState().getParams(), controller.getFullscreenState().getParams(),
                              controller.getBorderlessState().getParams());
        desktop::changeDisplayModeForTesting(desktop::primaryMonitor(), 1600, 900, 32);
        desktop::changeMonitorDpiForTesting(desktop::primaryMonitor(), 144);
        desktop::setWorkAreaForTesting(desktop::primaryMonitor(), desktop::Rect{0, 0, 1600, 860});
        desktop::userBeginSizeMove(hwnd);
        desktop::userSizeMove(hwnd, desktop::Rect{200, 150, 1016, 789});
        renderer.window().checkSizeMove();
        desktop::userEndSizeMove(hwnd);
        renderer.window().checkSizeMove();
        desktop::userMinimize(hwnd);
        desktop::userRestore(hwnd);
        renderer.window().checkSizeMove();
        controller.calculateNextClientArea(WindowMode::WINDOWED);
        EXPECT_EQ(controller.getMonitorTracker().getNumMonitors(), records);
        // The failed renderer's swap chain has let go of the controller: no request reaches it.
        EXPECT_FALSE(controller.hasSwapChainInterface());
        constexpr auto none = static_cast<ZQ::Windowing::ModeChangeFlags>(0);
        constexpr auto later = ZQ::Windowing::ModeChangeFlags::FORCE_DELAY_NEXT_FRAME;
        const WindowMode mode = controller.getCurrentWindowMode();
        EXPECT_FALSE(controller.applyWindowMode(WindowMode::BORDERLESS, none));
        EXPECT_FALSE(controller.applyWindowMode(WindowMode::WINDOWED, later));
        EXPECT_FALSE(controller.applyExclusiveFullscreenMode(none));
        EXPECT_FALSE(controller.applyExclusiveFullscreenMode(ZQ::Windowing::DisplayMode(), none));
        EXPECT_FALSE(controller.resetDevice(none));
        EXPECT_FALSE(controller.resetDevice(later));
        EXPECT_EQ(controller.getCurrentWindowMode(), mode);
        EXPECT_FALSE(controller.isModeChangePending());
    };
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "started again" : "a first start-up");
        std::optional<SpyDeviceFactory> noOutputs;
        if (!again) {
            noOutputs.emplace();
            noOutputs->script.adapterOutputCount = 0;
        }
        HeadlessRenderer renderer(optionsFor(GetParam()));
        if (again) {
            ASSERT_TRUE(renderer.deviceCreated());
            noOutputs.emplace();
            noOutputs->script.adapterOutputCount = 0;
            EXPECT_FALSE(renderer.startUpAgain());
        }
        const int32_t records = again ? 1 : 0;
        EXPECT_FALSE(renderer.initialized());
        ordinaryCalls(renderer, records);
        renderer.shutDown();
        ordinaryCalls(renderer, records);
        noOutputs.reset();
        ASSERT_TRUE(renderer.startUpAgain());
        EXPECT_TRUE(renderer.deviceCreated());
        EXPECT_EQ(renderer.windowController().getMonitorTracker().getNumMonitors(), 1);
    }
}

// The device's outputs are outside data that may change while the renderer runs (a monitor
// plugged in or pulled out) and may list an output the device cannot describe. The tracker's
// records follow the device's list at start-up and at each display change: an output that cannot
// be described is tracked as no monitor (with an ERROR), and a device left with no output leaves
// every record standing for none. The window's queries and requests are answered throughout.
TEST_P(TaviStartUp, TheRecordsFollowTheDevicesOutputs) {
    using ZQ::Windowing::WindowMode;
    ari::device::MonitorInfo first;
    first.monitorArea_ = first.workArea_ = ari::Rect(0, 0, 640, 480);
    ari::device::MonitorInfo second;
    second.monitorArea_ = second.workArea_ = ari::Rect(640, 0, 1280, 480);
    const ari::device::MonitorInfo none;
    struct Outputs {
        int32_t count;
        std::size_t described;
        std::vector<ari::device::MonitorInfo> records;
    };
    struct Case {
        const char* name;
        Outputs atStart;
        Outputs afterChange;
    };
    const Case cases[] = {
        {"a monitor plugged in", {1, 2, {first}}, {2, 2, {first, second}}},
        {"a monitor pulled out", {2, 2, {first, second}}, {1, 2, {first}}},
        {"the last monitor pulled out", {1, 2, {first}}, {0, 2, {none}}},
        {"an output no longer described", {2, 2, {first, second}}, {2, 1, {first, none}}},
        {"an output never described", {2, 1, {first, none}}, {2, 2, {first, second}}},
        {"more outputs than any earlier display had", {1, 2, {first}}, {6, 2, {first, second, none, none, none, none}}},
    };
    // The renderer's controller may also be one the caller took from the main slot: its records
    // follow the device the same way, without the main controller's monitor watchers.
    for (const bool takenFromTheMainSlot : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(takenFromTheMainSlot ? "a controller taken from the main slot" : "the main controller");
            SpyDeviceFactory spy;
            spy.script.monitors = std::vector<ari::device::MonitorInfo>{first, second};
            const auto describe = [&spy](const Outputs& outputs) {
                spy.script.adapterOutputCount = outputs.count;
                spy.script.monitors->resize(outputs.described);
            };
            describe(c.atStart);
            std::optional<LogCapture> log(std::in_place, ZQ::LogLevel::ERROR, "%l: %v");
            HeadlessRenderer renderer(optionsFor(GetParam()));
            ASSERT_TRUE(renderer.deviceCreated());
            EXPECT_EQ(log->lines().size(),
                      static_cast<std::size_t>(std::count(c.atStart.records.begin(), c.atStart.records.end(), none)));
            log.reset();
            ZQ::Windowing::WindowController& controller = renderer.windowController();
            std::unique_ptr<ZQ::Windowing::WindowController> taken;
            if (takenFromTheMainSlot) {
                taken = ZQ::Windowing::releaseMainWindowController();
                ASSERT_EQ(taken.get(), &controller);
            }
            const auto records = [&controller] {
                std::vector<ari::device::MonitorInfo> held;
                for (int32_t i = 0; i < controller.getMonitorTracker().getNumMonitors(); ++i)
                    held.push_back(controller.getMonitorTracker().getMonitorInfo(i));
                return held;
            };
            EXPECT_EQ(records(), c.atStart.records);
            spy.script.monitors = std::vector<ari::device::MonitorInfo>{first, second};
            describe(c.afterChange);
            renderer.window().DisplayChange.raise(renderer.window(), ZQ::Windowing::DisplayChangeEventArgs{});
            EXPECT_EQ(records(), c.afterChange.records);
            for (const WindowMode mode :
                 {WindowMode::WINDOWED, WindowMode::BORDERLESS, WindowMode::EXCLUSIVE_FULLSCREEN})
                controller.calculateNextClientArea(mode);
            controller.getCurrentClientArea();
            EXPECT_TRUE(
                controller.applyWindowMode(WindowMode::BORDERLESS, static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
            renderer.shutDown();
            if (taken) {
                taken.reset();
                EXPECT_EQ(ZQ::Windowing::initMainWindowController(ZQ::mainWindow()), StepAnswer::DONE);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(BothModes, TaviStartUp,
                         ::testing::Values(GPUSubmissionThreadMode::ENABLED, GPUSubmissionThreadMode::DISABLED),
                         meshfold::testing::submissionModeName);

// The window system's watchers belong to the main window's controller. A process whose first
// renderer starts on another controller (one taken from the main slot, or made beside it) starts
// and ends it; each way runs in a fresh process, where no earlier start-up set the watchers up.
TEST(TaviFirstStartUpDeathTest, OnAControllerNotTheMainOneStartsAndEnds) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool takenFromTheMainSlot : {true, false}) {
        SCOPED_TRACE(takenFromTheMainSlot ? "taken from the main slot" : "made beside the main one");
        EXPECT_EXIT(
            {
                SpyDeviceFactory spy;
                platform::desktop::resetForTesting();
                EXPECT_EQ(ZQ::Windowing::initMainWindow(ZQ::Windowing::WindowingPlatform::WINDOWS_DESKTOP),
                          StepAnswer::DONE);
                auto& window = dynamic_cast<ZQ::Windowing::Win32Window&>(ZQ::mainWindow());
                platform::win32::WNDCLASSEXW windowClass{};
                windowClass.lpfnWndProc = &platform::win32::DefWindowProcW;
                windowClass.lpszClassName = u"first start-up";
                platform::win32::RegisterClassExW(&windowClass);
                window.createWindow(0, u"first start-up", u"first start-up", platform::win32::SW_SHOWNORMAL,
                                    ari::Rect(100, 100, 900, 700), ZQ::Windowing::WindowFlags::HIDDEN);
                EXPECT_EQ(ZQ::Windowing::initMainWindowController(window), StepAnswer::DONE);
                std::unique_ptr<ZQ::Windowing::WindowController> controller =
                    takenFromTheMainSlot ? ZQ::Windowing::releaseMainWindowController()
                                         : ZQ::Windowing::createWindowController(window);
                const bool started =
                    Tavi::init(ari::GraphicsAPI::NULL_RENDER_DEVICE, *controller, nullptr) == StepAnswer::DONE &&
                    Tavi::isInitialized();
                EXPECT_EQ(Tavi::fini(), StepAnswer::DONE);
                std::exit(started ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// The aspect ratio used outside windowed modes is taken from the back buffer once: a value set
// before device creation stays.
TEST(TaviStartUpAspectRatio, ComesFromTheBackBuffer) {
    ari::device::DeviceInfo info;
    ari::device::DisplayMode mode;
    mode.width_ = 1600;
    mode.height_ = 1200;
    mode.format_ = ari::ResourceFormat::A8R8G8B8;
    info.currentDisplayMode_ = mode;
    info.displayModes_.push_back(mode);
    info.identifier_.description_ = "Spy adapter";
    SpyDeviceFactory spy;
    spy.script.deviceInfo = info;
    LogCapture log(ZQ::LogLevel::NOTICE, "%l: %v");
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    EXPECT_FLOAT_EQ(renderer.rc().fullscreenAspectRatio(), 1600.0f / 1200.0f) << "the swap chain's back buffer";
    EXPECT_FLOAT_EQ(renderer.rc().lodCamera().aspectRatio(), 1600.0f / 1200.0f) << "the device's back buffer";
    std::vector<std::string> notices;
    for (const std::string& line : log.lines()) {
        if (line.starts_with("NOTICE"))
            notices.push_back(line);
    }
    EXPECT_EQ(notices, std::vector<std::string>{"NOTICE: Game is running on Spy adapter\n"});
}

// A display change describes the device's outputs to the tracker again; shut-down stops listening.
class TaviStartUpAdapters : public meshfold::testing::HeadlessRendererTest {};

TEST_P(TaviStartUpAdapters, DisplayChangesUpdateTheMonitors) {
    ZQ::Windowing::MonitorTracker& tracker = renderer().windowController().getMonitorTracker();
    tracker.resetMonitor(0);
    EXPECT_EQ(tracker.getMonitorInfo(0).monitorArea_, ari::Rect());
    renderer().window().DisplayChange.raise(renderer().window(), ZQ::Windowing::DisplayChangeEventArgs{});
    EXPECT_EQ(tracker.getMonitorInfo(0).monitorArea_, ari::Rect(0, 0, 640, 480));
    EXPECT_EQ(rc().gpuDeviceSubmission().getThreadMode(), threadMode());
    // The render context hears of display changes through the controller, not the window.
    const std::size_t listeners = renderer().windowController().DisplayChange.size();
    EXPECT_GE(listeners, 1u);
    renderer().shutDown();
    EXPECT_EQ(renderer().windowController().DisplayChange.size(), listeners - 1);
}

MESHFOLD_HEADLESS_RENDERER_SUITE(TaviStartUpAdapters);

// A start over a standing render context, an end of none and an end asked inside a borrow of a
// manager the end takes down (which it would wait for for ever) are refused with an ERROR, and
// nothing changes: the standing context goes on and ends later.
TEST(TaviStartUp, StartsAndEndsThatCannotBeTakenAreRefused) {
    {
        LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        EXPECT_EQ(Tavi::fini(), StepAnswer::REFUSED);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"ERROR: Tavi::fini: refused with no render context; nothing changed\n"});
    }
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated()) << "the managers are made with the device";
    Tavi::RenderContext* const standing = &renderer.rc();
    const std::string inABorrow = "ERROR: Tavi::fini: refused on a thread that holds a borrow of the render "
                                  "context or of a manager it ends; nothing changed\n";
    const struct {
        const char* name;
        std::function<StepAnswer()> ask;
        std::string said;
    } cases[] = {
        {"a second start",
         [&renderer] { return Tavi::init(ari::GraphicsAPI::NULL_RENDER_DEVICE, renderer.windowController(), nullptr); },
         "ERROR: Tavi::init: refused while a render context stands; nothing changed\n"},
        {"an end inside a borrow of the effect manager",
         [] {
             const auto held = Singleton<Tavi::EffectManager>::borrow();
             EXPECT_TRUE(held);
             return Tavi::fini();
         },
         inABorrow},
        {"an end inside a borrow of the material manager",
         [] {
             const auto held = Singleton<Tavi::MaterialManager>::borrow();
             EXPECT_TRUE(held);
             return Tavi::fini();
         },
         inABorrow},
        {"an end inside a borrow of the geometry manager",
         [] {
             const auto held = Singleton<Tavi::GeometryManager>::borrow();
             EXPECT_TRUE(held);
             return Tavi::fini();
         },
         inABorrow},
        {"an end inside a borrow of the texture manager",
         [] {
             const auto held = Tavi::TextureManager::instance();
             EXPECT_TRUE(held);
             return Tavi::fini();
         },
         inABorrow},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.name);
        LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        EXPECT_EQ(step.ask(), StepAnswer::REFUSED);
        EXPECT_EQ(log.lines(), std::vector<std::string>{step.said});
        EXPECT_TRUE(Tavi::isInitialized());
        EXPECT_EQ(&renderer.rc(), standing);
        EXPECT_TRUE(Singleton<Tavi::EffectManager>::exists());
        EXPECT_TRUE(Tavi::TextureManager::instance());
    }
}

// Device creation checks that it runs on the main thread, which a forked child is not.
class TaviStartUpDeathTest : public ::testing::Test {
protected:
    TaviStartUpDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TaviStartUpDeathTest, Misuse) {
    EXPECT_FATAL_ASSERTION(Tavi::rc(), "rc() on the thread that installed the render context");
    EXPECT_FATAL_ASSERTION(
        {
            HeadlessRenderer renderer;
            std::thread([] { Tavi::rcMainThread(); }).join();
        },
        "checkMainThreadAccess()");
    {
        // A device asked of a render context whose start-up stopped is refused, not fatal.
        HeadlessRenderer renderer(optionsFor(GPUSubmissionThreadMode::DISABLED, ari::GraphicsAPI::DIRECT3D9));
        LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        EXPECT_FALSE(renderer.rc().createDevice(0, nullptr, ZQ::Windowing::DisplayMode(),
                                                ZQ::Windowing::WindowMode::WINDOWED, false, false));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: Tavi::RenderContext::createDevice: the render context "
                                                        "is not started; no device is created\n"});
    }
    EXPECT_FATAL_ASSERTION(
        {
            HeadlessRenderer renderer;
            delete &Tavi::rc();
        },
        "!isDeviceInitialized()");
}

TEST_F(TaviStartUpDeathTest, DevelopmentAssertionsAndCriticalMessages) {
    // A second device creation is refused with an ERROR, not ended (FrameStateTest covers it).
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            HeadlessRenderer renderer;
            renderer.rc().init(ari::GraphicsAPI::NULL_RENDER_DEVICE, renderer.windowController(), nullptr);
        },
        ::testing::ExitedWithCode(255),
        meshfold::testing::literalPattern(
            "RQ_ASSERT_DEV FAILED: !isInitialized() && \"RenderContext already initialized\""));
    // Direct3D 11 passes the render context's check; the device layer refuses it.
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            HeadlessRenderer renderer(optionsFor(GPUSubmissionThreadMode::DISABLED, ari::GraphicsAPI::DIRECT3D11));
        },
        ::testing::ExitedWithCode(255), meshfold::testing::literalPattern("Unsupported Graphics API: Direct3D11"));
}

// A frame buffer with nothing bound is valid only when its binder found the device without views
// to give: the render API reads that excuse from the frame buffer itself, set from the state the
// binding read, and never asks the render context again, with or without one.
TEST(TaviRenderContextDeathTest, FrameBufferCarriesItsExcuse) {
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    Tavi::RenderContext& context = renderer.rc();
    EXPECT_TRUE(context.queryDeviceStatus());
    ari::FrameBuffer withheld;
    withheld.setViewsWithheld(true);
    withheld.assertValid(false);
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    EXPECT_FALSE(context.queryDeviceStatus());
    EXPECT_FATAL_ASSERTION(ari::FrameBuffer().assertValid(false),
                           "viewsWithheld_ && \"Must have either at least 1 valid render target or depth-stencil when "
                           "the device gave its views.\\n\"");
    spy.script.deviceStatus = ari::OpStatus::OK;
}

TEST(TaviRenderContextDeathTest, FrameBufferWithoutARenderContext) {
    { FakeRenderContext noneLeft; }
    ari::FrameBuffer withheld;
    withheld.setViewsWithheld(true);
    withheld.assertValid(false);
    EXPECT_FATAL_ASSERTION(ari::FrameBuffer().assertValid(false),
                           "viewsWithheld_ && \"Must have either at least 1 valid render target");
}

// Another thread borrows the render context only once it is whole: while the main thread restarts
// the renderer, workers borrow it and never find one that start-up is still building.
// A managed effect held across the renderer's restart lets go of the earlier context's objects at
// that context's end and is not made again on the next one; dropped afterwards it reaches neither.
TEST(RenderContextStart, AnEffectHeldAcrossARestartNamesNothingOfTheEarlierContext) {
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    const std::string source = "shaders/held.fx";
    renderer.resourceDirectory()->writeFile(Tavi::EffectHelpers::fxoName(source),
                                            meshfold::testing::selectionDrawEffect().bytes());
    const ResourceID id = resmgr::getResourceId(source.c_str(), source.size());
    const struct {
        const char* name;
        std::function<Tavi::ManagedEffectPtr()> make;
    } cases[] = {
        {"shared by the manager", [&source] { return Singleton<Tavi::EffectManager>::borrow()->get(source); }},
        {"the caller's own",
         [id] {
             Tavi::ManagedEffectPtr own = Tavi::ManagedEffect::makeUnshared(id);
             return own->load() ? own : nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tavi::ManagedEffectPtr effect = c.make();
        ASSERT_TRUE(effect);
        ASSERT_TRUE(effect->hasCompiledEffect());
        ASSERT_TRUE(renderer.startUpAgain());
        EXPECT_FALSE(effect->hasCompiledEffect());
        EXPECT_FALSE(effect->reload());
        EXPECT_NE(c.make().get(), effect.get());
        effect = nullptr;
    }
    // Made while no manager exists, an effect of the caller's own compiles nothing.
    Tavi::EffectManager::destroy();
    const Tavi::ManagedEffectPtr alone = Tavi::ManagedEffect::makeUnshared(id);
    EXPECT_FALSE(alone->load());
    EXPECT_FALSE(alone->hasCompiledEffect());
    Tavi::EffectManager::make();
}

TEST(RenderContextStartThreads, WorkersBorrowOnlyAWholeRenderContextWhileTheRendererRestarts) {
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    std::atomic<bool> stop{false};
    std::atomic<int> halfMade{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            while (!stop.load()) {
                const Tavi::RenderContextUse context = Tavi::borrowRenderContext();
                if (context && !context->isInitialized())
                    ++halfMade;
                std::this_thread::yield();
            }
        });
    for (int round = 0; round < 8; ++round)
        ASSERT_TRUE(renderer.startUpAgain());
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(halfMade.load(), 0);
}

// A render context whose every resource handed to deletion asks the entries, once its shut-down has
// begun, what a caller on its thread would find: the shut-down's own steps hand them on from the
// swap chain's end to the last ring.
class EndAskingRenderContext final : public Tavi::RenderContext {
public:
    EndAskingRenderContext() : RenderContext(ari::GraphicsAPI::NULL_RENDER_DEVICE) {}
    void deleteResource(ari::Resource* resource) override {
        if (ending) {
            ++asked;
            askEntries();
        }
        RenderContext::deleteResource(resource);
    }
    bool ending = false;
    int asked = 0;
    // The entries that answered as a started context would.
    std::vector<std::string> started;

private:
    void askEntries() {
        const auto expect = [this](bool refused, const char* entry) {
            if (!refused && std::find(started.begin(), started.end(), entry) == started.end())
                started.emplace_back(entry);
        };
        expect(!isInitialized(), "isInitialized");
        expect(windowHandle() == nullptr, "windowHandle");
        expect(getBackBufferAspectRatio() == 1280.0f / 720.0f, "getBackBufferAspectRatio");
        onFrameCompleted();
        expect(Tavi::presentationOf(Tavi::borrowRenderContext()) == Tavi::Presentation::NO_SWAP_CHAIN,
               "presentationOf");
        expect(Tavi::borrowedBackBuffer().answer<bool>([](const Tavi::BackBufferReading::Missing&) { return true; },
                                                       [](const Tavi::BackBufferReading::Held&) { return false; }),
               "borrowedBackBuffer");
    }
};

// From the shut-down's first step the context is ending: the entries its own steps reach (a
// resource's release, a callback) refuse as for a context not started, and none reaches the swap
// chain, the effect interface or the rings the shut-down deletes; with the device released first
// or not.
TEST(RenderContextShutDown, EntriesReachedFromInsideItFindTheContextEnding) {
    HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    renderer.shutDown();
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released first" : "shut down without release");
        EndAskingRenderContext context;
        std::optional<Tavi::InstalledRenderContext> installed(std::in_place, context);
        ASSERT_TRUE(context.init(ari::GraphicsAPI::NULL_RENDER_DEVICE, renderer.windowController(), nullptr));
        installed->publish();
        ASSERT_TRUE(context.createDevice(0, renderer.window().getNativeHandle(), ZQ::Windowing::DisplayMode(),
                                         ZQ::Windowing::WindowMode::WINDOWED, false, false));
        if (released)
            context.releaseDevice();
        installed->endBorrows();
        {
            LogCapture quiet(ZQ::LogLevel::ERROR, "%v");
            context.ending = true;
            EXPECT_EQ(context.fini(), StepAnswer::DONE);
        }
        EXPECT_GT(context.asked, 0) << "the shut-down hands resources to deletion";
        EXPECT_EQ(context.started, std::vector<std::string>{});
        EXPECT_FALSE(context.isInitialized());
        installed.reset();
    }
}

} // namespace
