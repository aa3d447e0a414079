#include "tavi/render_context.hpp"

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "ari/frame_buffer.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "resmgr/datasection.hpp"
#include "tavi/buffers/ring_buffer.hpp"
#include "tavi/buffers/vertex_buffer.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/device/recording_gate.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/geometry/geometry_manager.hpp"
#include "tavi/materials/material_manager.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_targets/render_target_cache.hpp"
#include "tavi/system_specs.hpp"
#include "tavi/xj_fullscreen_quad.hpp"
#include "tavi/textures/texture_manager.hpp"
#include "tavi/vertex_format.hpp"
#include "tavi_log.hpp"
#include "texture_conversion/zq_resil.hpp"
#include "windowing/monitor_tracker.hpp"
#include "windowing/window.hpp"
#include "windowing/window_controller.hpp"
#include "windowing/windowing.hpp"
#include "windowing/windowing_watchers.hpp"
#include "render_context/installation.hpp"

namespace Tavi {

std::uint64_t RenderContext::nextNumber() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {
// A graphics API value that names no backend: the render context has not chosen one yet.
constexpr auto NO_GRAPHICS_API = static_cast<ari::GraphicsAPI>(3);

// The level-of-detail camera a render context starts with: 0.25 to 500, 60 degrees, 4:3.
constexpr float LOD_CAMERA_NEAR_PLANE = 0.25f;
constexpr float LOD_CAMERA_FAR_PLANE = 500.0f;
constexpr float LOD_CAMERA_FOV = 1.0471976f;
constexpr float LOD_CAMERA_ASPECT_RATIO = 1.3333334f;

// The render context's own command list and its render command context: 64 command pointers and
// a 2 MiB command buffer; the context's index.
constexpr uint64_t INTERNAL_COMMAND_CAPACITY = 64;
constexpr uint64_t INTERNAL_COMMAND_BUFFER_SIZE = 0x200000;
constexpr uint32_t MAIN_RENDER_COMMAND_CONTEXT_INDEX = 10;

// The multisampled depth resolve a created device uses.
constexpr uint32_t DEPTH_RESOLVE_MODE = 3;
constexpr uint32_t MIN_SHADER_MODEL_MAJOR = 5;

// Monitor watchers registered in this process; they read through the main window controller, so
// those of an earlier start-up serve a later one.
int32_t s_monitorWatchers = 0;

// Deletes the object a member owns after clearing the member.
template <typename T>
void deleteOwned(std::unique_ptr<T>& member) {
    std::unique_ptr<T> object = std::move(member);
    object.reset();
}

// The window system's watchers are registered for the main window's controller only.
bool isMainController(const ZQ::Windowing::WindowController& windowController) {
    const ZQ::Windowing::MainControllerBorrow main = ZQ::Windowing::borrowMainWindowController();
    return main.get() == &windowController;
}
} // namespace

RenderContext::RenderContext(GPUSubmissionThreadMode threadMode) : RenderContext(NO_GRAPHICS_API, threadMode) {}

RenderContext::RenderContext(ari::GraphicsAPI graphicsAPI) : RenderContext(graphicsAPI, getGPUSubmissionThreadMode()) {}

RenderContext::RenderContext(ari::GraphicsAPI graphicsAPI, GPUSubmissionThreadMode threadMode)
    : graphicsAPI_(graphicsAPI), gpuDeviceSubmission_(std::make_unique<GPUDeviceSubmission>(threadMode)),
      lodCamera_(LOD_CAMERA_NEAR_PLANE, LOD_CAMERA_FAR_PLANE, LOD_CAMERA_FOV, LOD_CAMERA_ASPECT_RATIO) {}

RenderContext::~RenderContext() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(!takesDraws(deviceState()), "!isDeviceInitialized()");
    if (isInitialized()) {
        (void)fini();
    }
    // A start-up that found no adapter output made the image-library wrapper without being
    // initialised, so no shut-down deletes it.
    delete resILInterface_;
    resILInterface_ = nullptr;
    // Whatever still waits for deletion is released while the device exists.
    bool queryGroupResultsPending = false;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(queryResultHoldersLock_);
        queryGroupResultsPending =
            !queryResultHoldersDeleteQueue_.empty() || !queryResultHoldersDeleteQueueCommitted_.empty();
    }
    if (hasPendingResourceDeletions() || queryGroupResultsPending) {
        flushDeletions(OpenLists::DROPPED);
    }
}

bool RenderContext::init(ari::GraphicsAPI api, ZQ::Windowing::WindowController& windowController,
                         SmartPointer<DataSection> options) {
    ZQ_GUARD;
    RQ_ASSERT_DEV(!isInitialized() && "RenderContext already initialized");
    graphicsAPI_ = api;
    // A value that names no API has no name to log; it is refused below.
    const bool namedAPI = api == ari::GraphicsAPI::DIRECT3D9 || api == ari::GraphicsAPI::DIRECT3D11 ||
                          api == ari::GraphicsAPI::NULL_RENDER_DEVICE;
    if (namedAPI) {
        TAVI_LOG(INFO, "Using graphics API: %s\n", ari::graphicsAPIName(api));
    }

    fsQuad_ = std::make_unique<FullscreenQuad>();

    ari::device::RuntimeOptions runtimeOptions;
    runtimeOptions.graphicsAPI_ = api;
    switch (api) {
    case ari::GraphicsAPI::DIRECT3D11:
        runtimeOptions.d3d11FeatureLevel_ = ari::device::RuntimeOptions::D3D11FeatureLevel::ANY;
        if (options) {
            runtimeOptions.allowFlipSwapEffect_ = options->readBool("allowFlipSwapEffect", false);
            runtimeOptions.debugRuntime_ = options->readBool("debugRuntime", false);
        }
        break;
    case ari::GraphicsAPI::NULL_RENDER_DEVICE:
        break;
    default:
        TAVI_LOG(ERROR, "Tavi::RenderContext::init(): Unsupported Graphics API\n");
        return false;
    }
    options = nullptr;

    const ari::OpStatus status = gpuDeviceSubmission_->init(runtimeOptions);
    if (!ari::success(status)) {
        TAVI_LOG(ERROR, "Failed initializing a GPU device interface: %s\n", ari::errorAsString(status).c_str());
        return false;
    }
    mainThreadId_ = core::threading::getCurrentThreadId();

    RQ_ASSERT(!swapChain_);
    swapChain_ = std::make_unique<SwapChain>(windowController);
    swapChain_->notifyGraphicsBackendChanged(swapChain_->getGraphicsBackend());

    // Start-up may run again after a shut-down in the same process; the window system's watchers
    // are registered once and stay. They belong to the main window's controller: a renderer on
    // another controller starts without them, and a later start-up on the main one sets them up.
    if (isMainController(windowController) && !ZQ::WindowingWatchers::windowingWatchersAreSetUp()) {
        ZQ::WindowingWatchers::setupWindowingWatchers(windowController);
    }
    addWatchers();

    const bool started = initAdapters(windowController);
    if (!started) {
        TAVI_LOG(ERROR, "Tavi::RenderContext::init(): No hardware rasterisation devices found.\n");
        // A renderer that did not start is never shut down, and its swap chain has nothing to
        // change or reset: it lets go of the controller now, so the window's requests are refused
        // until a renderer that starts couples.
        swapChain_->notifySwapChainObjectDestruction();
    }

    renderTargetCache_ = std::make_unique<RenderTargetCache>();
    effectInterface_ = std::make_unique<EffectInterface>(*this);
    effectVisualContext_ = std::make_unique<EffectVisualContext>(&effectInterface_->getSharedConstantStorage());
    delete resILInterface_;
    resILInterface_ = new ZQ::ResILInterface();
    dynamicVertexBuffer_ = std::make_unique<RingVertexBuffer>();
    dynamicIndexBuffer_ = std::make_unique<RingIndexBuffer>();
    instancingBuffer_ = std::make_unique<HeldAgainstWalks<VertexBuffer>>();
    if (started) {
        // Everything the entries reach is made: the context is started, without a device yet.
        deviceState_.store(DeviceState::NOT_CREATED);
    }
    return started;
}

bool RenderContext::createDevice(int adapterOutputIndex, void* /*windowHandle*/,
                                 const ZQ::Windowing::DisplayMode& displayMode, ZQ::Windowing::WindowMode windowMode,
                                 bool stencilRequested, bool hideCursor) {
    ZQ_GUARD;
    // A device bound to its output is not created twice: a released one's objects are made again
    // by createAllDeviceObjects, the others come back through the frame start's reset.
    return whenStarted("createDevice", "no device is created", false, [&](const Started& started) {
        switch (const StartedState state = started.state()) {
        case StartedState::NOT_CREATED:
            break;
        case StartedState::RELEASING:
        case StartedState::RELEASED:
            TAVI_LOG(ERROR, "Tavi::RenderContext::createDevice: the device is released; createAllDeviceObjects makes "
                            "its objects again\n");
            return false;
        case StartedState::LOST:
        case StartedState::RECREATION_FAILED:
        case StartedState::RESET_FAILED:
            // The device came to this on its own (a loss, a failed reset): it is still bound to its
            // output, and the reset the frame start runs brings it back. Refused.
            TAVI_LOG(ERROR,
                     "Tavi::RenderContext::createDevice: the device exists (%s); the frame start's reset brings it "
                     "back\n",
                     deviceStateName(state));
            return false;
        case StartedState::CREATING:
        case StartedState::USABLE:
            // A second creation of a created device (also one asked from inside its creation walk) is
            // refused: the device stays as it is.
            TAVI_LOG(ERROR, "Tavi::RenderContext::createDevice: a device exists already (%s)\n",
                     deviceStateName(state));
            return false;
        }
        // The output is the application's choice (its configuration, or an index read before a
        // display change took the output away): one the device does not list is refused.
        if (const uint32_t outputs = getAdapterOutputCount();
            adapterOutputIndex < 0 || static_cast<uint32_t>(adapterOutputIndex) >= outputs) {
            TAVI_LOG(ERROR, "Tavi::RenderContext::createDevice: the device lists no output %d (it lists %u)\n",
                     adapterOutputIndex, outputs);
            return false;
        }
        // The creation ends in the creation walk, which holds every recording: not from inside a hold
        // of one on this thread.
        if (!DeviceCallback::walkGateOpenHere("RenderContext::createDevice")) {
            return false;
        }
        // The device presents into the swap chain's window: without its native window none is made.
        ZQ::Windowing::WindowController* const coupled =
            started.swapChain().coupledController(ZQ::Windowing::OnMainThread::here());
        if (coupled == nullptr) {
            TAVI_LOG(ERROR, "Tavi::RenderContext::createDevice: no window controller; no device is created\n");
            return false;
        }
        if (coupled->liveWindow() == nullptr) {
            TAVI_LOG(ERROR, "Tavi::RenderContext::createDevice: the window is gone; no device is created\n");
            return false;
        }

        const auto outputIndex = static_cast<uint32_t>(adapterOutputIndex);
        // The machine's record of the output: one whose hardware runs no shader of the model the
        // effects are compiled for is refused as an output that cannot be initialised is.
        const uint32_t shaderModel = deviceInfo(outputIndex).caps_.shaderModelMajor_;
        if (shaderModel < MIN_SHADER_MODEL_MAJOR) {
            TAVI_LOG(ERROR,
                     "Tavi::RenderContext::createDevice: the output's hardware supports shader model %u, below "
                     "%u; no device is created\n",
                     shaderModel, MIN_SHADER_MODEL_MAJOR);
            return false;
        }
        ari::OpStatus status = onGPUSubmissionThread(
            BlockUntilGPUThreadDone::YES,
            [outputIndex](ari::device::Interface& device) { return device.selectAdapterOutput(outputIndex); },
            "createDevice");
        if (!ari::success(status)) {
            return false;
        }

        started.swapChain().exclusiveFullscreenDisplayMode_ = displayMode;
        started.swapChain().stencilRequested_ = stencilRequested;
        started.swapChain().fillPresentationParameters(windowMode);
        started.swapChain().updateExclusiveFullscreenDisplayModes();
        // The swap chain's window as its controller last published it (none while it is gone), read at
        // each pump on the thread that pumps: a window made again is the one pumped. Shut-down takes the
        // source back before the swap chain goes.
        started.submission().setWindowSource([chain = &started.swapChain()] {
            return reinterpret_cast<platform::desktop::WindowHandle>(chain->getWindowHandle());
        });

        const ari::device::PresentParameters presentParameters = started.swapChain().presentParameters();
        status = onGPUSubmissionThread(
            BlockUntilGPUThreadDone::YES,
            [&presentParameters](ari::device::Interface& device) {
                return device.initAdapterOutput(presentParameters);
            },
            "createDevice");
        if (!ari::success(status)) {
            TAVI_LOG(WARNING, "Tavi::RenderContext::createDevice: Unable to create device");
            maxAnisotropy_ = 0;
            sceneCount_.store(0);
            return false;
        }

        // Usable once the creation walk below has made the device's objects.
        lossesAnswered();
        deviceState_.store(DeviceState::CREATING);
        // The controller checked above: nothing in between ends it (all of it runs on this thread).
        ZQ::Windowing::WindowController& windowController = *coupled;
        started.swapChain().grabBackBufferResources(started.readAgain().state());
        started.swapChain().setupSwapChainWatchers();
        if (windowController.liveWindow() != nullptr) {
            started.swapChain().systemBitDepth_ = windowController.getWindowContextBitsPerPixel();
        }
        // The controller resets only through an attached swap-chain interface.
        if (windowMode == ZQ::Windowing::WindowMode::EXCLUSIVE_FULLSCREEN && requiresFullUnmanagedRecreation() &&
            windowController.hasSwapChainInterface()) {
            windowController.resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0));
        }
        // One reading decides the rest of the walk. A reset above whose attempts all failed left the
        // state a release leaves (reset failed, or re-creation failed without its output) with the
        // reset scheduled: the walk goes on with what needs no back buffer, and the frame start's
        // reset makes the rest. A device lost meanwhile is re-created there as well.
        const StartedState walk = started.readAgain().state();
        switch (walk) {
        case StartedState::CREATING:
        case StartedState::LOST:
            break;
        case StartedState::RESET_FAILED:
        case StartedState::RECREATION_FAILED:
            TAVI_LOG(WARNING,
                     "Tavi::RenderContext::createDevice: the device's reset failed during its creation (%s); "
                     "the reset stays scheduled and makes the back buffer's objects\n",
                     deviceStateName(walk));
            break;
        case StartedState::NOT_CREATED:
        case StartedState::USABLE:
        case StartedState::RELEASING:
        case StartedState::RELEASED:
            // Only this walk moves the state from creating to usable, and nothing releases or shuts the
            // device down inside it.
            RQ_ASSERT_TEXT(false, "device creation's walk leaves the device creating, lost or failed");
            break;
        }

        const ari::device::DeviceInfo& createdInfo = deviceInfo(getSelectedAdapterOutput());
        maxAnisotropy_ = createdInfo.caps_.maxAnisotropy_;
        sceneCount_.store(0);

        logAvailableVideoMemory();
        started.swapChain().updateDeviceInfo();

        {
            std::unique_lock lock(internalCommandListLock_);
            internalCommandList_ =
                std::make_unique<ari::CommandList>(INTERNAL_COMMAND_CAPACITY, INTERNAL_COMMAND_BUFFER_SIZE);
        }
        RenderCommandContextPtr context = createRenderCommandContext(
            MAIN_RENDER_COMMAND_CONTEXT_INDEX, INTERNAL_COMMAND_CAPACITY, INTERNAL_COMMAND_BUFFER_SIZE);
        mainRenderCommandContext_ = std::move(context);

        // Without a back buffer (a failed reset released it, the device refused it) the ratio waits
        // for the reset that makes it.
        if (fullscreenAspectRatio_ == 0.0f) {
            started.swapChain().backBufferIn(walk).answer<void>(
                [](const BackBufferReading::Missing&) {},
                [this](const BackBufferReading::Held& held) {
                    fullscreenAspectRatio_ = static_cast<float>(held.size.width) / static_cast<float>(held.size.height);
                });
        }
        // A device that refused to describe its back buffer leaves the ratio to the re-creation.
        const ari::SurfaceDesc desc = backBufferDescIn(walk);
        if (desc.width_ != 0 && desc.height_ != 0) {
            lodCamera_.setAspectRatio(static_cast<float>(desc.width_) / static_cast<float>(desc.height_));
        }
        showCursor(!hideCursor);

        if (!Singleton<EffectManager>::exists()) {
            EffectManager::make();
        }
        if (!TextureManager::instance()) {
            TextureManager::init();
        }
        if (!Singleton<MaterialManager>::exists()) {
            MaterialManager::make();
        }
        if (!Singleton<GeometryManager>::exists()) {
            GeometryManager::make();
        }
        // The walk ends the creating state stored above.
        static_cast<void>(runCreationWalk(CreatingBegunBy::DEVICE_CREATION));
        queryWaitsAbandoned_.store(false);

        depthResolveMode_ = DEPTH_RESOLVE_MODE;
        setupGraphicsSettingHooks();

        TAVI_LOG(NOTICE, "Game is running on %s\n",
                 deviceInfo(getSelectedAdapterOutput()).identifier_.description_.c_str());
        return true;
    });
}

bool RenderContext::createAllDeviceObjects() { return runCreationWalk(CreatingBegunBy::ANOTHER_WALK); }

bool RenderContext::runCreationWalk(CreatingBegunBy creating) {
    ZQ_GUARD;
    // A walk holds every recording: not from inside a hold of one on this thread (it would wait for
    // itself). The gate is held across the whole walk.
    return whenStarted("createAllDeviceObjects", "nothing is made", false, [this, creating](const Started& started) {
        bool made = false;
        const bool admitted = DeviceCallback::throughWalkGate(
            "RenderContext::createAllDeviceObjects",
            [this, &made, &started, creating](const DeviceCallback::WalkGatePassed& passed) {
                made = createAllDeviceObjectsBehindGate(passed, started, creating);
            });
        return admitted && made;
    });
}

bool RenderContext::createAllDeviceObjectsBehindGate(const DeviceCallback::WalkGatePassed& /*passed*/,
                                                     const Started& started, CreatingBegunBy creating) {
    // The walk's creations are the first the context takes after a release; the back buffer's
    // resources, which the release dropped, come first, as device creation makes them. Until the
    // walk has made every object the device is CREATING: creations reach it, draws are not
    // recorded. A device left without its output or lost (its re-creation pending) stays so: the
    // walk makes what it can and the reset that re-creates it makes the rest.
    DeviceState stored = deviceState_.load();
    bool walking = false;
    switch (stored) {
    case DeviceState::NOT_STARTED:
        // Only shut-down ends a started context, not inside its walk.
        RQ_ASSERT_TEXT(false, "a started render context is not shut down inside its creation walk");
        return false;
    case DeviceState::NOT_CREATED:
        // No device on an output: there are no device objects to make, nor a back buffer or a
        // resolution to make them for. Device creation runs this walk itself.
        TAVI_LOG(ERROR, "Tavi::RenderContext::createAllDeviceObjects: no device was created; nothing is made\n");
        return false;
    case DeviceState::RELEASED:
    case DeviceState::USABLE:
        walking = deviceState_.compare_exchange_strong(stored, DeviceState::CREATING);
        break;
    case DeviceState::CREATING:
        // Ended here only when device creation stored it for this walk; one stored by a reset or
        // an outer walk on this thread (this walk asked from one of its hooks) is theirs to end,
        // after the rest of their releases and creations.
        switch (creating) {
        case CreatingBegunBy::DEVICE_CREATION:
            walking = deviceState_.compare_exchange_strong(stored, DeviceState::CREATING);
            break;
        case CreatingBegunBy::ANOTHER_WALK:
            break;
        }
        break;
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
    case DeviceState::RELEASING:
        break;
    }
    // One reading of the device (its loss or its output gone are the device's to report) decides
    // every step below.
    const StartedState walk = started.readAgain().state();
    if (walking && stored == DeviceState::RELEASED) {
        switch (walk) {
        case StartedState::CREATING:
            started.swapChain().grabBackBufferResources(walk);
            started.swapChain().updateDeviceInfo();
            break;
        case StartedState::LOST:
        case StartedState::RECREATION_FAILED:
            // The reset that re-creates the device makes the back buffer with the rest.
            break;
        case StartedState::NOT_CREATED:
        case StartedState::USABLE:
        case StartedState::RESET_FAILED:
        case StartedState::RELEASING:
        case StartedState::RELEASED:
            RQ_ASSERT_TEXT(false, "a released device comes back creating or lost");
            break;
        }
    }
    DeviceCallback::createAllManaged();
    createUnmanaged(true);
    const Size size = mainSceneResolutionIn(walk);
    DeviceCallback::createAllResolutionDependentObjects(size.width, size.height);
    if (walking) {
        // Each end takes its own road inside (the owed reset asked, the usable state stored): the
        // walk has run whichever it was.
        switch (endCreationWalk()) {
        case WalkEnd::PRESENTS_INTO_ITS_WINDOW:
        case WalkEnd::WINDOW_LOST:
        case WalkEnd::MOVED_ON_INSIDE:
            break;
        }
    }
    return true;
}

RenderContext::WalkEnd RenderContext::endCreationWalk() {
    // The window is read here, after the hooks and the reset before them, which may have destroyed
    // it or made it again: the swap chain's window now (none while it is gone) against the one the
    // presentation parameters were filled with.
    void* const window = swapChain_->getWindowHandle();
    const bool intoItsWindow = window != nullptr && window == swapChain_->presentParameters().windowHandle_;
    // One exchange from creating both reads the state the walk left and ends it: a step inside the
    // walk that moved the device on (a reset of a hook whose attempts failed) left it with its own
    // road back, which this end neither reports nor asks again.
    DeviceState found = DeviceState::CREATING;
    const WalkEnd end =
        !deviceState_.compare_exchange_strong(found, intoItsWindow ? DeviceState::USABLE : DeviceState::RESET_FAILED)
            ? WalkEnd::MOVED_ON_INSIDE
        : intoItsWindow ? WalkEnd::PRESENTS_INTO_ITS_WINDOW
                        : WalkEnd::WINDOW_LOST;
    switch (end) {
    case WalkEnd::PRESENTS_INTO_ITS_WINDOW:
    case WalkEnd::MOVED_ON_INSIDE:
        break;
    case WalkEnd::WINDOW_LOST:
        TAVI_LOG(ERROR, "Tavi::RenderContext: the window went while the device's objects were made; the reset that "
                        "binds the device to a window stays owed\n");
        // Settled as a frame's present settles it (the reset's own events unsettled it): the next
        // frame start with a window, this walk's new one too, runs the owed reset.
        swapChain_->notifyPresentCompleted();
        if (ZQ::Windowing::WindowController* const controller =
                swapChain_->coupledController(ZQ::Windowing::OnMainThread::here())) {
            (void)controller->resetDevice(ZQ::Windowing::ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
        }
        break;
    }
    return end;
}

void RenderContext::releaseDevice() {
    ZQ_GUARD;
    // A device that never came up on its output (its creation failed) has nothing to release, and
    // may be created again.
    whenStarted("releaseDevice", "nothing is released", [&](const Started& started) {
        const bool bound = boundToOutput(deviceStateOf(started.state()));
        // The walks hold every recording: not from inside a hold of one on this thread (they would
        // wait for itself).
        if (!DeviceCallback::walkGateOpenHere("RenderContext::releaseDevice")) {
            return;
        }
        // From here the device takes no draw and no creation, and first loads join released, while the
        // walks below release what those would have used; the flushes still reach the device.
        if (bound) {
            deviceState_.store(DeviceState::RELEASING);
        }
        // Texture loads on the file-I/O workers make textures through this context: none may make a
        // device object after the release, as none may after shut-down.
        if (const auto textures = TextureManager::instance())
            textures->finishLoads();
        showCursor(true);
        // What was recorded since the last present (a query group's read, a render callback) runs
        // first, as a reset does: it may refer to objects released below, and the internal objects
        // are released only with an empty internal list (a device without its output drops it).
        if (started.submission().hasDevice()) {
            submitInternalCommands("flush for release");
            started.submission().blockUntilNoJobs();
        }
        // From the first walk to the end of the release no recorder holds a recording (the loads and
        // the submission waited for above may record, so the gate is taken only now).
        (void)DeviceCallback::throughWalkGate("RenderContext::releaseDevice",
                                              [&](const DeviceCallback::WalkGatePassed&) {
                                                  DeviceCallback::deleteAllResolutionDependentObjects();
                                                  releaseUnmanaged(true);
                                                  DeviceCallback::deleteAllManaged();
                                                  started.swapChain().releaseBackBufferResources();
                                                  if (started.submission().hasDevice()) {
                                                      clearBindingsIn(started.readAgain());
                                                      submitInternalCommands("releaseDeviceFlush");
                                                      started.submission().blockUntilNoJobs();
                                                  }
                                                  {
                                                      std::unique_lock lock(internalCommandListLock_);
                                                      if (internalCommandList_) {
                                                          discardInternalCommands();
                                                      }
                                                  }
                                                  if (mainRenderCommandContext_) {
                                                      mainRenderCommandContext_->clearCommandList();
                                                  }
                                                  flushDeletions(OpenLists::DROPPED);
                                                  // From here until the creation walk nothing records for, creates on
                                                  // or resets the device.
                                                  if (bound) {
                                                      deviceState_.store(DeviceState::RELEASED);
                                                  }
                                              });
    });
}

bool RenderContext::endWaitsForThisThread() const {
    return EffectManager::borrowedByThisThread() || MaterialManager::borrowedByThisThread() ||
           GeometryManager::borrowedByThisThread() || TextureManager::borrowedByThisThread() ||
           (renderTargetCache_ != nullptr && renderTargetCache_->borrowedByThisThread());
}

StepAnswer RenderContext::fini() {
    // Withdrawn by the caller (a context installed without `Tavi::init` is withdrawn by its owner);
    // the steps run whether the start-up finished or not.
    return end("RenderContext::fini", [] { return true; });
}

const char* RenderContext::endRefusedHere() const {
    if (!installedOnThisThread(*this)) {
        return "off the thread that installed the render context";
    }
    switch (InsideRenderContext::here()) {
    case InsideRenderContext::Here::IN_A_WALK:
        return "inside a device walk (or a change that holds every recording) on this thread";
    case InsideRenderContext::Here::IN_A_RECORDING_HOLD:
        return "inside a hold of a recording on this thread";
    case InsideRenderContext::Here::IN_AN_ENTRY:
        return "inside an entry of the render context on this thread";
    case InsideRenderContext::Here::OUTSIDE:
        break;
    }
    // Between beginScene and endScene the scene draws with what the end deletes.
    if (isInsideScene()) {
        return "inside a scene (between beginScene and endScene)";
    }
    if (renderContextBorrowedHere() || endWaitsForThisThread()) {
        return "on a thread that holds a borrow of the render context or of a manager it ends";
    }
    return nullptr;
}

StepAnswer RenderContext::end(const char* asker, absl::FunctionRef<bool()> withdraw) {
    ZQ_GUARD;
    // Decided once, before anything is withdrawn or taken down.
    if (const char* const why = endRefusedHere()) {
        TAVI_LOG(ERROR, "Tavi::%s: refused %s; nothing changed\n", asker, why);
        return StepAnswer::REFUSED;
    }
    // The steps below call out (texture loads finish, managers and objects go): an end asked from
    // them is refused as from any entry.
    const InsideRenderContext inside;
    if (!withdraw()) {
        return StepAnswer::DONE;
    }
    // Texture loads on the file-I/O workers make textures through this context: they end before
    // anything here goes.
    if (const auto textures = TextureManager::instance())
        textures->finishLoads();
    // From here the context is not started for every entry, before anything below goes: one
    // reached from inside these steps (a release, a callback, a resource handed to deletion)
    // refuses, and none reaches the swap chain, the effect interface or the rings deleted below.
    // The steps' own work on the device takes the state the shut-down began in.
    const DeviceState ending = deviceState();
    deviceState_.store(DeviceState::NOT_STARTED);

    if (swapChain_) {
        // The notice ends the coupling, and with it the swap chain's subscription to the
        // controller's display changes (already gone if the coupling ended earlier).
        gpuDeviceSubmission_->setWindowSource(nullptr);
        swapChain_->notifySwapChainObjectDestruction();
    }
    deleteOwned(swapChain_);
    deleteOwned(fsQuad_);
    deleteOwned(renderTargetCache_);
    deleteOwned(effectInterface_);
    deleteOwned(effectVisualContext_);

    // Each waits for the objects that borrow it from other threads (an effect, a material or a
    // geometry dropped on a worker) before it goes; one dropped afterwards finds none.
    EffectManager::destroy();
    MaterialManager::destroy();
    GeometryManager::destroy();
    if (TextureManager::instance()) {
        TextureManager::fini();
    }
    finiVertexDeclarations();
    DeviceCallback::fini();

    delete resILInterface_;
    resILInterface_ = nullptr;
    deleteOwned(dynamicVertexBuffer_);
    deleteOwned(dynamicIndexBuffer_);
    deleteOwned(instancingBuffer_);

    if (gpuDeviceSubmission_ && gpuDeviceSubmission_->hasDevice()) {
        // Shut down without releaseDevice: what the internal list holds runs now in the state the
        // shut-down began in (a device without its output drops it), and the frame-done queries go
        // to the deletion queues emptied below, not to the destructor.
        {
            std::unique_lock lock(internalCommandListLock_);
            if (internalCommandList_) {
                submitInternalListIn(ending, "flush for shut-down");
            }
        }
        for (ResourcePtr<ari::Query>& query : frameDoneQueries_) {
            query.reset();
        }
        gpuDeviceSubmission_->blockUntilNoJobs();
    }
    {
        std::unique_lock lock(internalCommandListLock_);
        if (internalCommandList_) {
            discardInternalCommands();
        }
        deleteOwned(internalCommandList_);
    }
    mainRenderCommandContext_.reset();

    endDeferredDeletions();
    return StepAnswer::DONE;
}

bool RenderContext::lostBy(ari::device::FreeThreadInterface& device) const {
    // A loss is the device's to report, at a present, a reset, a mode change or at any moment; one
    // that left a creation refused stays until the re-creation.
    return static_cast<int32_t>(deviceStatus_.load()) < 0 || lossKeptForRecreation_.load() ||
           !ari::success(gpuDeviceSubmission_->reportedLoss()) || !ari::success(device.getDeviceStatus());
}

void RenderContext::lossesAnswered() {
    lossKeptForRecreation_.store(false);
    gpuDeviceSubmission_->forgetReportedLoss();
}

RenderContext::Started::Started(const RenderContext& context, StartedState state)
    : context_(&context), state_(state), swapChain_(context.swapChain_.get()),
      submission_(context.gpuDeviceSubmission_.get()), effectInterface_(context.effectInterface_.get()) {}

ari::device::FreeThreadInterface& RenderContext::Started::device() const {
    return submission_->getFreeThreadInterface();
}

RenderContext::Started RenderContext::Started::readAgain() const {
    const std::optional<StartedState> now = startedStateOf(context_->deviceState());
    RQ_ASSERT_TEXT(now.has_value(), "a started render context is not shut down inside an entry");
    return Started(*context_, now.value_or(StartedState::NOT_CREATED));
}

std::optional<StartedState> RenderContext::startedStateOf(DeviceState state) {
    switch (state) {
    case DeviceState::NOT_STARTED:
        // Before start-up, after a start-up that stopped before it had made everything an entry
        // reaches, or after shut-down.
        return std::nullopt;
    case DeviceState::NOT_CREATED:
        return StartedState::NOT_CREATED;
    case DeviceState::CREATING:
        return StartedState::CREATING;
    case DeviceState::USABLE:
        return StartedState::USABLE;
    case DeviceState::LOST:
        return StartedState::LOST;
    case DeviceState::RECREATION_FAILED:
        return StartedState::RECREATION_FAILED;
    case DeviceState::RESET_FAILED:
        return StartedState::RESET_FAILED;
    case DeviceState::RELEASING:
        return StartedState::RELEASING;
    case DeviceState::RELEASED:
        return StartedState::RELEASED;
    }
    return std::nullopt;
}

std::optional<RenderContext::Started> RenderContext::readStarted(const char* entry, const char* refusal) const {
    if (const std::optional<StartedState> state = startedStateOf(deviceState())) {
        return Started(*this, *state);
    }
    TAVI_LOG(ERROR, "Tavi::RenderContext::%s: the render context is not started; %s\n", entry, refusal);
    return std::nullopt;
}

DeviceState RenderContext::deviceState() const {
    const DeviceState stored = deviceState_.load();
    switch (stored) {
    case DeviceState::CREATING:
    case DeviceState::USABLE: {
        ari::device::FreeThreadInterface& device = gpuDeviceSubmission_->getFreeThreadInterface();
        if (!device.isAdapterOutputInitialized()) {
            return DeviceState::RECREATION_FAILED;
        }
        return lostBy(device) ? DeviceState::LOST : stored;
    }
    case DeviceState::NOT_STARTED:
        return stored;
    case DeviceState::NOT_CREATED:
        // No device was ever initialised on an output, whatever the device reports: a loss it
        // reports now is for device creation to meet (it initialises the output or fails again).
        // No road of a created device (a re-creation, a release, a reset) applies to it.
        return stored;
    case DeviceState::RESET_FAILED: {
        // Still on its output with its objects released: a loss after the failed reset is the
        // device's to report as well, and turns the next reset into a re-creation.
        ari::device::FreeThreadInterface& device = gpuDeviceSubmission_->getFreeThreadInterface();
        if (!device.isAdapterOutputInitialized()) {
            return DeviceState::RECREATION_FAILED;
        }
        return lostBy(device) ? DeviceState::LOST : stored;
    }
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RELEASING:
    case DeviceState::RELEASED:
        return stored;
    }
    return stored;
}

bool RenderContext::isInitialized() const {
    switch (deviceState_.load()) {
    case DeviceState::NOT_STARTED:
        return false;
    case DeviceState::NOT_CREATED:
    case DeviceState::CREATING:
    case DeviceState::USABLE:
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RESET_FAILED:
    case DeviceState::RELEASING:
    case DeviceState::RELEASED:
        return true;
    }
    return false;
}

bool RenderContext::isDeviceSelected() const {
    return isInitialized() && gpuDeviceSubmission_->hasDevice() &&
           gpuDeviceSubmission_->getFreeThreadInterface().isAdapterOutputSelected();
}

ari::OpStatus RenderContext::getDeviceStatus() const {
    // Before the device exists there is nothing to lose.
    if (!gpuDeviceSubmission_->hasDevice()) {
        return ari::OpStatus::OK;
    }
    return gpuDeviceSubmission_->getFreeThreadInterface().getDeviceStatus();
}

const ari::device::DeviceInfo& RenderContext::createdDeviceInfo() const {
    if (!isDeviceSelected()) {
        // No output selected (no device created): the default record.
        static const ari::device::DeviceInfo& none = *new ari::device::DeviceInfo{};
        TAVI_LOG(ERROR, "Tavi::RenderContext::createdDeviceInfo: no device was created; the record is empty\n");
        return none;
    }
    return gpuDeviceSubmission_->getFreeThreadInterface().getDeviceInfo(
        static_cast<uint32_t>(gpuDeviceSubmission_->getFreeThreadInterface().getSelectedAdapterOutput()));
}

const ari::device::DeviceInfo& RenderContext::deviceInfo(uint32_t adapterOutputIndex) const {
    static const ari::device::DeviceInfo& none = *new ari::device::DeviceInfo{};
    return whenStarted("deviceInfo", "the record is empty", std::cref(none),
                       [adapterOutputIndex](const Started& started) {
                           return std::cref(started.device().getDeviceInfo(adapterOutputIndex));
                       })
        .get();
}

uint32_t RenderContext::getAdapterOutputCount() const {
    return whenStarted("getAdapterOutputCount", "0 is answered", 0u, [](const Started& started) {
        return static_cast<uint32_t>(started.device().getAdapterOutputCount());
    });
}

uint32_t RenderContext::getSelectedAdapterOutput() const {
    if (!isDeviceSelected()) {
        TAVI_LOG(ERROR, "Tavi::RenderContext::getSelectedAdapterOutput: no device was created; 0 is answered\n");
        return 0;
    }
    return static_cast<uint32_t>(gpuDeviceSubmission_->getFreeThreadInterface().getSelectedAdapterOutput());
}

std::vector<ari::device::MonitorInfo> RenderContext::describeOutputs() {
    return whenStarted("describeOutputs", "no output is described", std::vector<ari::device::MonitorInfo>{},
                       [](const Started& started) { return outputsOf(started.device()); });
}

std::vector<ari::device::MonitorInfo> RenderContext::outputsOf(ari::device::FreeThreadInterface& device) {
    std::vector<ari::device::MonitorInfo> outputs;
    for (int32_t i = 0; i < device.getAdapterOutputCount(); ++i) {
        ari::device::MonitorInfo info;
        if (!device.getAdapterOutputMonitorInfo(static_cast<uint32_t>(i), &info)) {
            // The record of no monitor keeps the indices of the outputs after it.
            TAVI_LOG(ERROR,
                     "Tavi::RenderContext: the device cannot describe the monitor of adapter output %d; it is "
                     "tracked as no monitor\n",
                     i);
            info = ari::device::MonitorInfo{};
        }
        outputs.push_back(std::move(info));
    }
    return outputs;
}

void RenderContext::watchMonitors(ZQ::Windowing::WindowController& windowController) {
    // The monitor watchers belong to the main window's controller. A renderer on another controller
    // (one the caller took from the main slot, or made beside it) keeps its records without them.
    if (!isMainController(windowController) || !ZQ::WindowingWatchers::windowingWatchersAreSetUp()) {
        return;
    }
    for (int32_t i = s_monitorWatchers; i < windowController.getMonitorTracker().getNumMonitors(); ++i) {
        ZQ::WindowingWatchers::addMonitorWatcher(windowController, i);
        s_monitorWatchers = i + 1;
    }
}

bool RenderContext::initAdapters(ZQ::Windowing::WindowController& windowController) {
    ZQ_GUARD;
    // The controller's tracker takes the complete list in one step; a device that lists no output
    // replaces nothing, so the window keeps the records it was placed by (a renderer's or none).
    // The start-up has not finished here: it asks its own device.
    if (!windowController.getMonitorTracker().replaceMonitors(
            outputsOf(gpuDeviceSubmission_->getFreeThreadInterface()))) {
        return false;
    }
    watchMonitors(windowController);
    // The controller passes on its window's display changes whichever window object it controls,
    // and needs no window for the subscription. The swap chain holds it as part of its coupling to
    // the controller, so it ends whichever way the coupling ends.
    swapChain_->followDisplayChanges();
    return true;
}

void RenderContext::updateAdapters(ZQ::Windowing::WindowController& windowController) {
    ZQ_GUARD;
    whenStarted("updateAdapters", "no monitor record is updated", [this, &windowController](const Started& started) {
        // The device's outputs may have changed since start-up (a monitor plugged in or pulled
        // out): the records become its list as it is now. A device left with no output has no
        // monitor for any record, which each record then says.
        ZQ::Windowing::MonitorTracker& monitorTracker = windowController.getMonitorTracker();
        if (!monitorTracker.replaceMonitors(outputsOf(started.device()))) {
            TAVI_LOG(WARNING, "Tavi::RenderContext: the device lists no adapter output; no monitor is tracked\n");
            for (int32_t i = 0; i < monitorTracker.getNumMonitors(); ++i) {
                monitorTracker.resetMonitor(i);
            }
        }
        watchMonitors(windowController);
    });
}

void RenderContext::onDisplayChange(ZQ::Windowing::WindowController&, const ZQ::Windowing::DisplayChangeEventArgs&) {
    // Raised by the coupled controller, so there is one; a swap chain left without one has none to update.
    whenStarted("onDisplayChange", "the outputs are not read again", [this](const Started& started) {
        if (ZQ::Windowing::WindowController* controller =
                started.swapChain().coupledController(ZQ::Windowing::OnMainThread::here()))
            updateAdapters(*controller);
    });
}

ari::SurfaceDesc RenderContext::getBackBufferDesc() {
    ZQ_GUARD;
    return whenStarted(
        "getBackBufferDesc", "there is no back buffer", ari::SurfaceDesc{}, [this](const Started& started) {
            if (!deviceCreated(started.state())) {
                TAVI_LOG(ERROR,
                         "Tavi::RenderContext::getBackBufferDesc: no device was created; there is no back buffer\n");
            }
            return backBufferDescIn(started.state());
        });
}

ari::SurfaceDesc RenderContext::backBufferDescIn(StartedState state) {
    ari::SurfaceDesc desc;
    if (!takesDraws(deviceStateOf(state))) {
        return desc;
    }
    const ari::OpStatus status = onGPUSubmissionThread(
        BlockUntilGPUThreadDone::YES,
        [&desc](ari::device::Interface& device) { return device.getBackBufferDesc(&desc); }, "getBackBufferDesc");
    // A refusal is judged as the back buffer's texture's: on the state the question was asked in
    // and the device's own report (a loss kept for the re-creation, or an error without one). The
    // callers read the empty description as "no back buffer to describe".
    if (!ari::success(status)) {
        (void)refusalOf(gpuDeviceSubmission_->getFreeThreadInterface(), deviceStateOf(state),
                        "the back buffer's description");
        return ari::SurfaceDesc{};
    }
    return desc;
}

RenderContext::Size RenderContext::getMainSceneResolution() const {
    return whenStarted("getMainSceneResolution", "the size is 0 x 0", Size{}, [this](const Started& started) {
        if (!deviceCreated(started.state())) {
            TAVI_LOG(ERROR, "Tavi::RenderContext::getMainSceneResolution: no device was created; the size is 0 x 0\n");
        }
        return mainSceneResolutionIn(started.state());
    });
}

RenderContext::Size RenderContext::mainSceneResolutionIn(StartedState state) const {
    if (!takesDraws(deviceStateOf(state))) {
        return Size{};
    }
    // No scene without a back buffer: the resolution walk leaves the targets sized by it unsized
    // (made by no one) until a walk that makes one sizes them.
    return swapChain_->backBufferIn(state).answer<Size>([](const BackBufferReading::Missing&) { return Size{}; },
                                                        [](const BackBufferReading::Held& held) {
                                                            return Size{held.size.width, held.size.height};
                                                        });
}

void RenderContext::showCursor(bool visible) {
    cursorVisible_ = visible;
    cursorVisibilityPending_ = true;
}

SwapChain* RenderContext::swapChain() const {
    return whenStarted("swapChain", "there is no swap chain", static_cast<SwapChain*>(nullptr),
                       [](const Started& started) { return &started.swapChain(); });
}

EffectInterface* RenderContext::effectInterface() const {
    return whenStarted("effectInterface", "there is no effect interface", static_cast<EffectInterface*>(nullptr),
                       [](const Started& started) { return &started.effectInterface(); });
}

EffectVisualContext* RenderContext::effectVisualContext() const {
    // Made and deleted with the effect interface.
    return whenStarted("effectVisualContext", "there is no visual context", static_cast<EffectVisualContext*>(nullptr),
                       [this](const Started&) { return effectVisualContext_.get(); });
}

FullscreenQuad* RenderContext::fsQuad() {
    RQ_ASSERT(fsQuad_.get());
    return fsQuad_.get();
}

RenderTargetCache* RenderContext::renderTargetCache() {
    return whenStarted("renderTargetCache", "there is no cache", static_cast<RenderTargetCache*>(nullptr),
                       [this](const Started&) { return renderTargetCache_.get(); });
}

ari::OpStatus RenderContext::createDeviceVertexDeclaration(ari::VertexDeclaration& declaration, const char*) {
    return gpuDeviceSubmission_->getFreeThreadInterface().createVertexDeclaration(&declaration);
}

ari::OpStatus RenderContext::onGPUSubmissionThread(BlockUntilGPUThreadDone waitType,
                                                   std::function<ari::OpStatus(ari::device::Interface&)> callback,
                                                   const char* workLabel) {
    return whenStarted("onGPUSubmissionThread", "nothing is run", ari::OpStatus::FAIL, [&](const Started& started) {
        return runOnSubmissionThread(started.submission(), waitType, std::move(callback), workLabel);
    });
}

ari::OpStatus RenderContext::runOnSubmissionThread(GPUDeviceSubmission& submission, BlockUntilGPUThreadDone waitType,
                                                   std::function<ari::OpStatus(ari::device::Interface&)> callback,
                                                   const char* workLabel) {
    ZQ_GUARD;
    RQ_ASSERT(workLabel);
    const bool onSubmissionThread = core::threading::getCurrentThreadId() == submission.getGPUSubmissionThreadId();
    if (!onSubmissionThread && waitType == BlockUntilGPUThreadDone::NO) {
        submission.addInvokeCallbackJob(std::move(callback), workLabel);
        return ari::OpStatus::OK;
    }
    // Written on the submission thread; read here once the queue is empty, which orders the two.
    ari::OpStatus result = ari::OpStatus::FAIL;
    submission.addInvokeCallbackJob(
        [&result, &callback](ari::device::Interface& device) {
            result = callback(device);
            return result;
        },
        workLabel);
    if (!onSubmissionThread) {
        submission.blockUntilNoJobs();
    }
    return result;
}

bool RenderContext::requiresFullUnmanagedRecreation() {
    return whenStarted("requiresFullUnmanagedRecreation", "false is answered", false,
                       [](const Started& started) { return started.device().requiresUnmanagedRecreation(); });
}

bool RenderContext::createUnmanaged(bool force) {
    ZQ_GUARD;
    return whenStarted("createUnmanaged", "nothing is made", false, [this, force](const Started& /*started*/) {
        return DeviceCallback::throughWalkGate("RenderContext::createUnmanaged",
                                               [this, force](const DeviceCallback::WalkGatePassed&) {
                                                   onGPUSubmissionThread(
                                                       BlockUntilGPUThreadDone::YES,
                                                       [force](ari::device::Interface& device) {
                                                           device.createUnmanaged(force);
                                                           return ari::OpStatus::OK;
                                                       },
                                                       "createUnmanaged");
                                                   DeviceCallback::createAllUnmanaged();
                                               });
    });
}

bool RenderContext::releaseUnmanaged(bool force) {
    ZQ_GUARD;
    return whenStarted("releaseUnmanaged", "nothing is released", false, [this, force](const Started& /*started*/) {
        return DeviceCallback::throughWalkGate("RenderContext::releaseUnmanaged",
                                               [this, force](const DeviceCallback::WalkGatePassed&) {
                                                   DeviceCallback::deleteAllUnmanaged(force);
                                                   onGPUSubmissionThread(
                                                       BlockUntilGPUThreadDone::YES,
                                                       [force](ari::device::Interface& device) {
                                                           device.releaseUnmanaged(force);
                                                           return ari::OpStatus::OK;
                                                       },
                                                       "releaseUnmanaged");
                                               });
    });
}

void RenderContext::logAvailableVideoMemory() {
    ZQ_GUARD;
    SystemSpecs::getGPUVendor(true);
    const SystemSpecs::GPUMemory memory = SystemSpecs::getGPUMemory(true);
    TAVI_LOG(INFO, "RenderContext::createDevice - available video memory after create: %zuMB\n",
             static_cast<size_t>(memory.availableVideoMemory));
}

} // namespace Tavi
