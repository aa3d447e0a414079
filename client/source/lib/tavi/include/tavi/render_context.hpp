// Tavi::RenderContext: the renderer's one render context and its life cycle. `Tavi::init` (in
// "tavi/init.hpp") makes it and runs its start-up (device interface, swap chain, watchers, adapter
// monitors, render-target cache, effect interface, global buffers); `createDevice` binds the device
// to an adapter output and makes everything that needs the device (back buffer, command list, main
// render command context, the managers, the device callbacks' objects); `releaseDevice`, `fini` and
// the destructor take it down again. It owns the GPU submission object, through which alone the
// device's single-thread face is reached, creates the renderer's resources and takes them back for
// deferred deletion through `RenderContextDeleter`. Reached on the thread that installed it through
// `Tavi::rc()`; deleters, destructors and worker loads, which may run beside or after its end,
// borrow it through `Tavi::borrowRenderContext()`, which other threads find empty from the start
// of its end.
#pragma once

#include <array>
#include <deque>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <absl/functional/function_ref.h>

#include "ari/buffer.hpp"
#include "ari/command_list.hpp"
#include "ari/command_render_callback.hpp"
#include "ari/compute_pipeline_state.hpp"
#include "ari/device/device_info.hpp"
#include "ari/error_types.hpp"
#include "ari/graphics_pipeline_state.hpp"
#include "ari/query.hpp"
#include "ari/render_state.hpp"
#include "ari/resource_format.hpp"
#include "ari/resource_view.hpp"
#include "ari/sampler_state.hpp"
#include "ari/shader.hpp"
#include "ari/texture.hpp"
#include "ari/texture_sub_resource.hpp"
#include "ari/types.hpp"
#include "ari/vertex_declaration.hpp"
#include "cstdrq/borrowed_instance.hpp"
#include "cstdrq/buffer_ptr.hpp"
#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/step_answer.hpp"
#include "preferences/graphics/factory_texture.hpp"
#include "resmgr/datasection.hpp"
#include "tavi/camera.hpp"
#include "tavi/device/deletion_fence.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/device/device_state.hpp"
#include "tavi/device/held_against_walks.hpp"
#include "tavi/device/inside_render_context.hpp"
#include "tavi/effects/effect_interface.hpp"
#include "tavi/effects/effect_visual_context.hpp"
#include "tavi/queries/query_group_results.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi/textures/held_surface.hpp"
#include "windowing/borderless_state.hpp"
#include "windowing/monitor_info.hpp"
#include "windowing/window_events.hpp"
#include "windowing/windowing_types.hpp"
#include "xjfx/render_context_interface.hpp"

namespace ari {
class FrameBuffer;
namespace device {
class FreeThreadInterface;
class Interface;
} // namespace device
} // namespace ari

namespace ZQ {
class ResILImage;
class ResILInterface;
} // namespace ZQ

namespace ZQ::Windowing {
class Window;
class WindowController;
} // namespace ZQ::Windowing

namespace Tavi {

class FullscreenQuad;
class GPUDeviceSubmission;
class RenderTargetCache;
class RingIndexBuffer;
class RingVertexBuffer;
class VertexBuffer;
enum class BlockUntilGPUThreadDone : uint32_t;
enum class GPUSubmissionThreadMode : uint32_t;

// Gives an owned object back to the process's render context, which it borrows: a render resource
// goes to its deferred deletion, a render command context is destroyed at once. A handle whose
// object is replaced or reset therefore destroys nothing on the spot. A handle that outlives the
// render context (dropped on any thread while it ends, or after) finds none and destroys its object
// itself: the device that made it has gone, and nothing is handed to it.
struct RenderContextDeleter {
    void operator()(ari::Resource* resource) const;
    void operator()(RenderCommandContext* context) const;
};

// The owning handle of everything the render context creates.
template <class T>
using ResourcePtr = std::unique_ptr<T, RenderContextDeleter>;
using VertexDeclarationPtr = ResourcePtr<ari::VertexDeclaration>;

// The answer a creation carries: how the device stood, except that a creation that made nothing
// on a device that makes objects was refused (for its own data or by the device, an error
// logged), so an empty object never carries MAKES_OBJECTS.
constexpr Xjfx::DeviceAnswer answerOfCreation(bool made, Xjfx::DeviceAnswer stood) noexcept {
    switch (stood) {
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        return made ? stood : Xjfx::DeviceAnswer::REFUSED;
    case Xjfx::DeviceAnswer::MAKES_NONE:
    case Xjfx::DeviceAnswer::REFUSED:
        return stood;
    }
    return Xjfx::DeviceAnswer::REFUSED;
}

// What a creator hands back: the object (empty when none was made) and how the device stood when
// it answered, as one value. The answer travels with the object, so whoever takes the object has
// it in hand: MAKES_OBJECTS (the object is there), MAKES_NONE (lost, released, not back yet: a
// later walk or use asks again) or REFUSED (refused without a loss, an error logged).
// The pair is written only by the constructor and by `take`, which both keep the rule that an
// empty creation never answers MAKES_OBJECTS.
template <class T>
class [[nodiscard]] Creation {
public:
    Creation() = default;
    Creation(ResourcePtr<T> made, Xjfx::DeviceAnswer stood)
        : object_(std::move(made)), answer_(answerOfCreation(object_ != nullptr, stood)) {}

    const ResourcePtr<T>& object() const { return object_; }
    T* get() const { return object_.get(); }
    Xjfx::DeviceAnswer answer() const { return answer_; }

    // Hands the object over. The creation is empty afterwards and answers as an empty one does (a
    // creation that made its object then answers REFUSED): read `answer` first.
    ResourcePtr<T> take() {
        answer_ = answerOfCreation(false, answer_);
        return std::move(object_);
    }

private:
    ResourcePtr<T> object_;
    Xjfx::DeviceAnswer answer_ = Xjfx::DeviceAnswer::MAKES_NONE;
};
using RenderCommandContextPtr = std::unique_ptr<RenderCommandContext, RenderContextDeleter>;

// The initial data of a texture: one locked box per set and level, set-major (box index = set x
// level count + level), as `TextureInitialData::getLevels` lays them out; empty for none.
using TextureInitialDataView = ZQ::BufferPtr<const ari::LockedTextureBox>;

class RenderContext : public Xjfx::RenderContextInterface {
public:
    // The main scene's size in pixels.
    struct Size {
        uint32_t width = 0;
        uint32_t height = 0;
    };

    // A render context before start-up: no graphics API chosen yet (the value 3 names none), the
    // submission object made with `threadMode` and without a device, the level-of-detail camera at
    // 0.25 to 500 with a 60 degree field of view and aspect 4:3.
    explicit RenderContext(GPUSubmissionThreadMode threadMode);
    // Shuts down what is still up and releases what waits for deletion; the device must have been
    // released first.
    virtual ~RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    // Start-up for a graphics API (only the null device runs) and the main window controller; the
    // options section may be null. True when an adapter output was found; what was made stays
    // also when it fails.
    bool init(ari::GraphicsAPI api, ZQ::Windowing::WindowController& windowController,
              SmartPointer<DataSection> options);
    // Binds the device to an adapter output and makes everything that needs the device. The window
    // handle is not consulted: the device window is the swap chain's. False, with the context still
    // initialised, when the output cannot be selected or the device not initialised on it.
    bool createDevice(int adapterOutputIndex, void* windowHandle, const ZQ::Windowing::DisplayMode& displayMode,
                      ZQ::Windowing::WindowMode windowMode, bool stencilRequested, bool hideCursor);
    // The device callbacks' objects and the render context's own, made again for the main scene;
    // after a release, the back buffer's resources too. This ends the released state: the walk's
    // creations are the first the context takes again, in the creating state, and the device reads
    // usable only once the walk has finished. False when it made nothing: no device was created, or
    // (with an ERROR) it was asked inside a hold of a recording on this thread.
    bool createAllDeviceObjects();
    // Finishes the texture loads in flight (as shut-down does), then drops the device callbacks'
    // objects and the back buffer's resources and flushes every queue; the device and the managers
    // stay. The device is then released until `createAllDeviceObjects`: see `isDeviceReleased`.
    // Refused (an ERROR, nothing released) inside a hold of a recording on this thread.
    void releaseDevice();
    // Shut-down: deletes what start-up and device creation made, finishes the vertex declarations
    // and the device callbacks, and empties the deletion queues; a context whose start-up stopped
    // has nothing to take down. One decision, read before anything changes, refuses it (REFUSED,
    // an ERROR, nothing changed) off the thread that installed the context (which alone ends it),
    // and while the calling thread is inside the context: in an entry's body or step, a walk, a
    // hold of a recording, a scene, the shut-down's own steps, or a borrow of the context or of a
    // manager its end would wait for. So a hook, callback or event handler that our code called out
    // to from any of those and asks for the end is refused; the caller asks again from outside.
    StepAnswer fini();
    // Whether the calling thread holds a borrow of a manager or cache `fini` ends, which that end
    // would wait for for ever.
    bool endWaitsForThisThread() const;

    ari::GraphicsAPI getGraphicsAPI() const { return graphicsAPI_; }

    // The configured texture filtering (mip filter, min-mag filter, maximum anisotropy), as the
    // effects' shared constants carry it.
    // Any thread: each reads the record whole, as the setting's hook or device creation last wrote it.
    uint32_t configurableMipFilter() const { return static_cast<uint32_t>(textureFilteringParams_.read().mip); }
    uint32_t configurableMinMagFilter() const { return static_cast<uint32_t>(textureFilteringParams_.read().minMag); }
    uint32_t configurableMaxAnisotropy() const {
        return static_cast<uint32_t>(textureFilteringParams_.read().maxAnisotropy);
    }
    // The filtering record: zero until device creation takes the active "TEXTURE_FILTERING" option's.
    preferences::factory::texture::FilteringParams getTextureFilteringParams() const {
        return textureFilteringParams_.read();
    }
    void setFilteringParams(const preferences::factory::texture::FilteringParams& params);

    // Multisampling of the main scene; the type (0 = none) follows "MSAA_MODE". Once the device
    // exists a type it does not support is refused with an ERROR and the type stays.
    void setMultisamplingType(uint32_t type);
    uint32_t multisamplingType() const { return multisamplingType_; }
    bool isMultisampling() const { return multisamplingType_ != 0; }
    void setMultisamplingQuality(uint32_t quality) { multisamplingQuality_ = quality; }
    uint32_t multisamplingQuality() const { return multisamplingQuality_; }
    float userGammaCorrection() const { return userGammaCorrection_; }
    // The callbacks of "MSAA_MODE" (the option's type, then a device reset through the window
    // controller when a device that takes draws took the type) and of "TEXTURE_FILTERING" (the
    // option's record). An index that names no option of the setting is ignored.
    void onMultisamplingTypeChanged(int optionIndex);
    void onTextureFilteringChanged(int optionIndex);

    // Whether start-up made everything the entries reach and shut-down has not begun: the device's
    // state is other than NOT_STARTED.
    bool isInitialized() const;
    // Whether the device objects of the render context itself (its command list) exist.
    bool isContextInitialized() const { return internalCommandList_ != nullptr; }

    // The device's state, read once: every decision about the device takes this one snapshot and
    // passes it down (see `DeviceState`). Any thread.
    DeviceState deviceState() const;
    // Readings of one snapshot each, for callers that decide one thing: whether frames' draws reach
    // the device (`takesDraws`), whether an output is selected, whether the objects await the
    // creation walk (`awaitsCreationWalk`; see `releaseDevice`: the device stays on its output, but
    // draws, dispatches, render callbacks and the internal list record nothing and reach no device,
    // every creation answers empty (or FAIL), present presents nothing (FAIL), and resets and mode
    // changes are refused; the window controller keeps them for after the creation walk).
    bool isDeviceInitialized() const { return takesDraws(deviceState()); }
    bool isDeviceSelected() const;
    bool isDeviceReleased() const { return awaitsCreationWalk(deviceState()); }
    // The information record of the device's selected output, and of any output.
    const ari::device::DeviceInfo& createdDeviceInfo() const;
    const ari::device::DeviceInfo& deviceInfo(uint32_t adapterOutputIndex) const;
    // The device's own status (OK before a device exists); negative when it is lost.
    ari::OpStatus getDeviceStatus() const;
    // Whether the device makes objects (`makesObjects`): what finds an object empty or a creation
    // refused takes that as a failure only while this holds.
    bool queryDeviceStatus() { return makesObjects(deviceState()); }
    // Records, without waiting, a render callback that unbinds everything bound to the device; it
    // runs when the internal list is next submitted. Nothing is recorded while no device is
    // initialised on an output or before the internal list exists (nothing can be bound then).
    void clearBindings() {
        whenStarted("clearBindings", "nothing is unbound",
                    [this](const Started& started) { clearBindingsIn(started); });
    }
    // How long one wait for GPU query results (a query group's read, the frame-done throttle) lasts
    // on a usable device before it gives up with an ERROR: one deadline for every query of the call.
    std::chrono::milliseconds queryWaitBound() const {
        return std::chrono::milliseconds(queryWaitBoundMs_.load(std::memory_order_relaxed));
    }
    // Whether a wait for query results gave up since the device was last created, reset or
    // re-created: until then no wait on its queries waits again (each query is polled once), so a
    // device whose queries never complete costs no further bound per read or per frame.
    bool queryWaitsAbandoned() const { return queryWaitsAbandoned_.load(); }
    void abandonQueryWaits() { queryWaitsAbandoned_.store(true); }
    // Whether the device is lost, its re-creation pending (`resetRecreates`).
    bool isDeviceLost() const { return resetRecreates(deviceState()); }
    // Whether a device is bound to its output (`boundToOutput`): the frame cycle goes on, answering
    // without the device, until a reset or the creation walk brings its objects back.
    bool isDeviceInitializedOrAwaitingRecreation() const { return boundToOutput(deviceState()); }
    // False, with a reset scheduled for the next frame start, when the device is lost; false, with
    // an ERROR, on a context that is not started.
    bool checkDevice();
    // Keeps a loss that left a creation refused, so that the device reads lost until a re-creation
    // has made what was refused, though it reports no loss any more. The creators keep it for a
    // refusal in a loss; a walk keeps it for an object the device cannot go on without (the back
    // buffer) that the usable device refused.
    void keepLossForRecreation();
    // Changes the display mode on the GPU submission thread and stores the device state. A device
    // whose re-creation failed changes nothing: its (lost) status comes back; a released one
    // changes nothing either (FAIL), nor does a context with no device created (FAIL, an ERROR).
    ari::OpStatus changeDisplayMode(const ari::device::PresentParameters& presentParameters) {
        return whenStarted("changeDisplayMode", "nothing is changed", ari::OpStatus::FAIL,
                           [&](const Started& started) { return changeDisplayModeIn(started, presentParameters); });
    }
    // Resets (or, when the device was lost, re-creates) the device for a window mode and an
    // exclusive-fullscreen display mode, with up to five attempts, the last one windowed when
    // exclusive fullscreen keeps failing; releases and re-creates what depends on the device.
    // Whether the device is usable again; false at once inside a frame, and (with an ERROR) when
    // no device was created. An attempt that finds the device lost, or left without its output,
    // by a reset that does not re-create ends the attempts: the device is left, as after five
    // failed attempts, to the re-creation the next frame start runs. A window destroyed during the
    // attempts ends them too, with nothing more asked of the device: what the reset released stays
    // released, as after five failed attempts, and the device never reads usable without a window.
    bool resetDevice(const ZQ::Windowing::DisplayMode& exclusiveFullscreenDisplayMode,
                     ZQ::Windowing::WindowMode windowMode, bool skipWhenLost);

    // Capabilities of the created device, read from its record (also while its re-creation is
    // pending); with no output selected (no device created) the default record, with an ERROR.
    // The back-buffer format and query type questions ask the started context's device: false,
    // with an ERROR, on a context that is not started.
    uint32_t maxVertexIndex() const;
    uint32_t getShaderModelMajor() const;
    uint32_t getShaderModelMinor() const;
    bool supportsBindDepthStencilOnly() const;
    bool supportsTextureFormat(ari::ResourceFormat format, ari::BindType bindTypes) const;
    bool supportsBackBufferFormat(ari::ResourceFormat displayFormat, ari::ResourceFormat backBufferFormat,
                                  bool windowed) const;
    bool supportsMultisamplingType(ari::ResourceFormat format, uint32_t multiSampleType,
                                   bool exclusiveFullscreen) const;
    bool isQueryTypeSupported(uint32_t queryType) const;
    // The display format: the exclusive-fullscreen mode's, else the desktop's.
    ari::ResourceFormat adapterFormat() const;
    // A depth-stencil format for a render-target format, by a fixed preference order; D16 when
    // none matches, and (with an ERROR) with no output selected. With a stencil request, whether
    // the answer has a stencil part goes to `stencilFound`.
    ari::ResourceFormat getMatchingZBufferFormat(ari::ResourceFormat renderTargetFormat, bool stencilWanted,
                                                 bool* stencilFound) const;

    // Adapter outputs and the back buffer. On a context that is not started (its start-up stopped,
    // for want of an adapter output too) each answers with an ERROR and without the device: no
    // outputs, the default record, no monitor records, nothing updated, false.
    uint32_t getAdapterOutputCount() const;
    uint32_t getSelectedAdapterOutput() const;
    // The device's adapter outputs as monitor records, by index; an output the device cannot
    // describe is the record of no monitor.
    std::vector<ari::device::MonitorInfo> describeOutputs();
    // Adds the debugging watchers of tracked monitors that have none yet.
    void watchMonitors(ZQ::Windowing::WindowController& windowController);
    // The start-up's own reading of the outputs into the controller's records: false when the
    // device lists none.
    bool initAdapters(ZQ::Windowing::WindowController& windowController);
    void updateAdapters(ZQ::Windowing::WindowController& windowController);
    // The window controller's display change: the adapter outputs are read again.
    void onDisplayChange(ZQ::Windowing::WindowController& sender, const ZQ::Windowing::DisplayChangeEventArgs& args);
    // The monitor and the memory sizes of an output, as the device describes them.
    bool getMonitorInfo(uint32_t adapterOutputIndex, ari::device::MonitorInfo* monitorInfo) const;
    bool getVideoMemoryInfo(uint32_t adapterOutputIndex, uint64_t* dedicatedVideoMemory,
                            uint64_t* dedicatedSystemMemory, uint64_t* sharedSystemMemory) const;
    // The back buffer, the main scene's size and a texture over the back buffer. A device whose
    // re-creation failed has no back buffer: an empty description, a size of 0 x 0 and an empty
    // handle; so has a context with no device created (with an ERROR). How the device stood when it answered comes with
    // the texture (REFUSED when a usable device gave none, with an error logged).
    ari::SurfaceDesc getBackBufferDesc();
    Creation<ari::Texture> createBackBufferTexture();
    // The back buffer's shape in the windowed behaviours, else the stored fullscreen ratio.
    float getBackBufferAspectRatio();
    bool isAutoAspectRatio(ZQ::Windowing::WindowMode windowMode,
                           ZQ::Windowing::BorderlessBehaviour borderlessBehaviour) const;
    Size getMainSceneResolution() const;
    void* windowHandle() const;
    // The device's native handle; null, with an ERROR, on a context that is not started.
    void* deviceHandle();
    // Cursor requests, applied by the next present.
    void showCursor(bool visible);
    void setCursorPosition(uint32_t x, uint32_t y);
    // Whether the caller's stamp is this frame's; the stamp becomes this frame's either way.
    bool frameTimestampUpToDate(uint32_t& stamp) const;
    // Wraps a texture the device makes from two backend values; empty when it makes none. How the
    // device stood comes with it.
    Creation<ari::Texture> createTextureFromDevice(uint64_t first, uint64_t second);

    float fullscreenAspectRatio() const { return fullscreenAspectRatio_; }
    const Camera& lodCamera() const { return lodCamera_; }
    // Main thread only.
    void lodCamera(const Camera& camera);
    uint32_t maxAnisotropy() const { return maxAnisotropy_; }
    uint32_t depthResolveMode() const { return depthResolveMode_; }
    bool isInsideScene() const { return sceneCount_.load() > 0; }
    uint32_t frameTimestamp() const { return frameCounter_.load(); }

    // The objects the render context owns. Each is null, with an ERROR, on a context that is not
    // started (its start-up stopped, or it was shut down), whichever of them the start-up made.
    SwapChain* swapChain() const;
    bool hasSwapChain() const { return swapChain_ != nullptr; }
    FullscreenQuad* fsQuad();
    RenderTargetCache* renderTargetCache();
    EffectInterface* effectInterface() const;
    EffectVisualContext* effectVisualContext() const;

    // The frame cycle. Scenes nest; the frame brackets raise the swap chain's events; a present,
    // a new frame and a frame's completion happen outside any scene.
    ari::OpStatus beginScene();
    // D3DERR_INVALIDCALL, with the count back at 0, without a matching beginScene.
    ari::OpStatus endScene();
    void beginWorldDraw();
    void endWorldDraw();
    void onFrameStarted();
    void onFrameCompleted();
    bool isInsideFrame() const { return isInsideFrame_; }
    // Advances the frame number; this frame's level-of-detail camera becomes the previous one.
    void nextFrame();
    // Queues the frame's present job (which processes the deletions committed now, applies the
    // pending cursor requests, presents and stores the device's state) after waiting for the
    // previous present's job, then throttles the device to two frames through the frame-done
    // queries. OK once queued; D3DERR_INVALIDCALL, doing nothing, after unbalanced scenes.
    ari::OpStatus present();

    // The render context's own command list: every use holds `internalCommandListLock_`. Present
    // submits what a frame recorded into it before it queues its present job, so an object that
    // a recorded command refers to may be handed to deferred deletion in the same frame; the
    // commands that present itself records after the job (the frame-done query and the buffering
    // limit) refer only to the render context's own queries.
    // The one road of the internal list to the device: submits the list with an empty label (the
    // description only documents the caller) while the device is initialised on its output; a
    // device without its output (a re-creation failed) runs nothing, so the list is dropped as a
    // release drops it, its query reads answered as a lost device answers them. It comes back
    // empty either way. With no list (no device created, or before device creation made it)
    // nothing is submitted, with an ERROR.
    void gpuCommandsSubmit(const char* workDescription);
    // The same taking the list's lock, once the list exists (nothing before device creation).
    void submitInternalCommands(const char* workDescription);
    // Hands a recorded list to the GPU submission thread; a device that takes no list (released,
    // or without its output) drops it instead.
    void submitCommandList(const char* label, ari::CommandList* commandList);
    // Submits what a render command context recorded under its table name, with this frame's number
    // (dropped as above, and with an ERROR on a context that is not started).
    void submitRenderCommandContext(RenderCommandContext& context);
    // Submits the internal list and waits until every queued job has run (the internal form with
    // the lock already held).
    void waitForGPUSubmissionThreadToCompleteJobs();
    void waitForGPUSubmissionThreadToCompleteJobsInternal();
    // Waits for a count of the semaphore, after submitting the internal list when asked and it
    // holds commands (none exists before device creation: nothing is submitted then). A context
    // not started waits for nothing (an ERROR): nothing it runs signals.
    void blockUntilSignalled(core::concurrency::Semaphore& semaphore, bool submitInternalListFirst, const char* label);
    // Records a render callback with a copy of the data into the internal list; with YES submits
    // the list and returns once the callback and every earlier job have run, with NO the callback
    // runs at the list's next submission. A device without its output records nothing (the
    // callback never runs), as `clearBindings` does; with no device created, nothing is recorded
    // or waited for, with an ERROR.
    void executeThirdPartyRenderCallback(BlockUntilGPUThreadDone waitType, ari::CommandRenderCallbackFunction callback,
                                         const void* data, size_t dataSize, bool rawDeviceAccess, const char* label);
    // At most one idle callback of the submission thread is installed through the render context;
    // none on a context not started (an ERROR).
    void setScaleformGPUSubmissionThreadIdleCallback(std::function<void()> callback);
    void clearScaleformGPUSubmissionThreadIdleCallback();
    // Whether CPU access to a texture of this pool and usage needs a staging copy (false, with an
    // ERROR, on a context that is not started).
    bool needsStagingTexture(ari::Pool pool, ari::UsageFlags usage);

    // Read-back, texture updates and native handles, run by the device's single-thread face on
    // the GPU submission thread. The read-backs wait only when given a callback, which the
    // submission thread calls with the bytes or the locked texels; OK once queued (and run): the
    // device's own status is logged by the job. Each takes its buffers and textures with shared
    // owners: a read-back without a callback leaves its job queued, and the job keeps them until
    // it has run, whatever the caller or a device walk drops meanwhile. Any thread, within the rules of the
    // submission's job queue. While the device is released nothing is queued: the read-backs
    // answer FAIL and an update writes nothing.
    using BufferReadbackFunc = std::function<void(ari::Buffer* buffer, const void* bytes)>;
    using TextureReadbackFunc =
        std::function<void(const ari::TextureSubResource& subResource, const ari::LockedTextureBox& lockedBox)>;
    using TextureUpdateFunc =
        std::function<void(const ari::TextureSubResource& subResource, ari::LockedTextureBox& lockedBox)>;
    // The buffer through the staging buffer, or directly when it has CPU_READ usage (fatal
    // otherwise).
    ari::OpStatus readbackBuffer(const std::shared_ptr<ari::Buffer>& buffer,
                                 const std::shared_ptr<ari::Buffer>& stagingBuffer, const BufferReadbackFunc& callback);
    // The texture surfaces are judged on the call's one reading of the device's state
    // (`HeldSurface::takenIn`): a surface its target withholds (waiting for a walk, refused by the
    // device, or none in the state) makes the read-back answer FAIL and the update write nothing,
    // with no job queued.
    // A texture level into the staging level (which may be empty when the source's pool and usage
    // need no staging copy; fatal otherwise).
    ari::OpStatus readbackTexture(const HeldSurface& sourceSurface, const HeldSurface& stagingSurface,
                                  const TextureReadbackFunc& callback);
    // Lets the callback write the region (the whole level when null) of the staging level, or of
    // the destination when there is no staging level, then copies the staging region into the
    // destination at the region's corner; a failed update skips the copy. Always waits.
    void updateTexture(const HeldSurface& destSurface, const HeldSurface& stagingSurface, const ari::Box* region,
                       const TextureUpdateFunc& updateFunc);
    // The device's native object of a resource, or null; from a main thread or the submission
    // thread.
    void* getNativePointer(const std::shared_ptr<ari::Resource>& resource);
    // An image of the library holding a copy of an A8R8G8B8 or X8R8G8B8 surface (of level 0, set 0
    // of a texture), read through a staging texture when the surface's pool and usage need one;
    // empty, after an ERROR for another format, when it cannot be made or the surface is withheld.
    // Main thread, outside any scene.
    std::unique_ptr<ZQ::ResILImage> createResILImage(const HeldSurface& surface);
    std::unique_ptr<ZQ::ResILImage> createResILImage(const std::shared_ptr<ari::Texture>& texture);

    // The status a call made at the wrong point of the frame cycle returns (D3DERR_INVALIDCALL).
    static constexpr ari::OpStatus D3DERR_INVALIDCALL = static_cast<ari::OpStatus>(static_cast<int32_t>(0x8876086Cu));

    // Resource creation. Every creator runs on any thread: it builds the render API object, checks
    // the context's state, and has the device create its object through the device's free-thread
    // face; nothing is queued or waited for. "Empty" below means that the built object went to
    // the deleter and the handle is empty. Every creator that hands back a `Creation` hands back
    // with the object how the device stood when it answered. The creators marked "fatal while usable" stop the
    // process when the device refuses although it is usable (its status is not negative); with a
    // lost device they answer an empty handle and the caller re-creates later. The texture
    // creators take a null label as "". Level counts of 0 take the full chain.

    // From a terminated element list, in any state of the device; empty when the device refuses.
    // The answer: MAKES_NONE when the device reports a loss (asked again later), REFUSED when it
    // reports none (an error logged); MAKES_OBJECTS when made.
    Creation<ari::VertexDeclaration> createVertexDeclaration(ari::VertexElementList vertexElements,
                                                             ari::StreamInfoList streamInfos, const char* name);
    // `initialData` is null or holds `sizeInBytes` bytes. The bind type, pool and usage must be
    // compatible (fatal otherwise); fatal while usable.
    Creation<ari::Buffer> createBuffer(const void* initialData, uint32_t sizeInBytes, ari::UsageFlags usage,
                                       ari::BindType bindType, ari::Pool pool, ari::BufferSpecialFlags specialFlags,
                                       uint32_t structuredViewStride, uint32_t indexElementSize, const char* label);
    // A DYNAMIC, CPU-writable uniform buffer; empty when the device refuses.
    Creation<ari::Buffer> createUniformBuffer(const void* initialData, uint32_t sizeInBytes, const char* label);
    // The effect runtime's forms of the sampler, shader and uniform-buffer creators: the same
    // objects, held by the effect runtime's handles, which hand them back to this render context's
    // deferred deletion too.
    ari::OpStatus createSampler(uint8_t addressU, uint8_t addressV, uint8_t addressW, uint32_t borderColor,
                                ari::SamplerFilterType magFilter, ari::SamplerFilterType minFilter,
                                ari::SamplerFilterType mipFilter, float mipLODBias, uint32_t maxMipLevel,
                                uint32_t maxAnisotropy, uint8_t comparisonFunc, const char* label,
                                Xjfx::SamplerStatePtr& sampler, Xjfx::DeviceAnswer& answer) override;
    ari::OpStatus createShader(const void* byteCode, std::size_t byteCount, const char* label, Xjfx::ShaderPtr& shader,
                               Xjfx::DeviceAnswer& answer) override;
    Xjfx::DeviceAnswer createUniformBuffer(const void* initialData, uint32_t sizeInBytes, const char* label,
                                           Xjfx::BufferPtr& buffer) override;
    ari::OpStatus createGraphicsPipelineState(const ari::GraphicsPipelineState::StageInfos& stageInfos,
                                              const ari::VertexDeclaration* vertexDeclaration,
                                              ari::PrimitiveType primitiveType, const ari::RenderState& renderState,
                                              const ari::FrameBuffer& frameBuffer, const char* label,
                                              Xjfx::GraphicsPipelineStatePtr& pipelineState,
                                              Xjfx::DeviceAnswer& answer) override;
    ari::OpStatus createComputePipelineState(const ari::Shader* computeShader, uint32_t numSamplers, uint32_t numSRVs,
                                             uint32_t numUAVs, uint32_t numUBuffers, const char* label,
                                             Xjfx::ComputePipelineStatePtr& pipelineState,
                                             Xjfx::DeviceAnswer& answer) override;
    // Whether the graphics API is the null render device.
    bool isNullRenderDevice() const override { return graphicsAPI_ == ari::GraphicsAPI::NULL_RENDER_DEVICE; }
    // A 2-D texture (array); its base level must pass the compatibility check. The texture creators'
    // refusals are judged by how the device stood when it answered, not by the state read again
    // (REFUSED when a usable device refused it, with an error logged).
    Creation<ari::Texture> createTexture(const TextureInitialDataView& initialData, uint32_t width, uint32_t height,
                                         uint32_t numLevels, uint32_t arraySize, ari::UsageFlags usage,
                                         ari::BindType bindType, ari::ResourceFormat format, ari::Pool pool,
                                         const char* label);
    // A one-level texture filled from the image's pixels, answered as the other texture creators
    // answer; an image whose pixels are not texels of `format` makes none (an ERROR), the answer
    // then how the device stands.
    Creation<ari::Texture> createTexture(ZQ::ResILImage* image, ari::UsageFlags usage, ari::BindType bindType,
                                         ari::ResourceFormat format, ari::Pool pool);
    // Square faces of `edgeLength`.
    Creation<ari::Texture> createCubeTexture(const TextureInitialDataView& initialData, uint32_t edgeLength,
                                             uint32_t numLevels, uint32_t arraySize, ari::UsageFlags usage,
                                             ari::BindType bindType, ari::ResourceFormat format, ari::Pool pool,
                                             const char* label);
    // The depth does not lengthen a full chain.
    Creation<ari::Texture> createVolumeTexture(const TextureInitialDataView& initialData, uint32_t width,
                                               uint32_t height, uint32_t depth, uint32_t numLevels, uint32_t arraySize,
                                               ari::UsageFlags usage, ari::BindType bindType,
                                               ari::ResourceFormat format, ari::Pool pool, const char* label);
    // A one-level GPU_READ_WRITE render target or depth-stencil (the bind type decides; it must
    // hold exactly one of the two); `flag` goes to the device's depth-stencil creation. Empty
    // when the device refuses.
    Creation<ari::Texture> createMultiSampledTexture(uint32_t width, uint32_t height, uint32_t arraySize,
                                                     ari::BindType bindType, ari::ResourceFormat format,
                                                     ari::MultisampleType multiSampleType, uint32_t multiSampleQuality,
                                                     uint8_t flag, const char* label);
    // The shader and graphics-pipeline-state creators that take the handle: what it held goes to
    // the deleter first, then the new object is stored and the device creates its object; the
    // device's status comes back, and in `answer` how the device stood when it answered. On a
    // refusal the handle is emptied, except that a graphics pipeline state made while the device
    // is lost stays in it.
    ari::OpStatus createShader(ResourcePtr<ari::Shader>& shader, const void* byteCode, uint64_t byteCodeSize,
                               const char* label, Xjfx::DeviceAnswer& answer);
    ari::OpStatus createGraphicsPipelineState(ResourcePtr<ari::GraphicsPipelineState>& pipelineState,
                                              const ari::GraphicsPipelineState::StageInfos& stageInfos,
                                              const ari::VertexDeclaration* vertexDeclaration,
                                              ari::PrimitiveType primitiveType, const ari::RenderState& renderState,
                                              const ari::FrameBuffer& frameBuffer, const char* label,
                                              Xjfx::DeviceAnswer& answer);
    // A sampler state and a compute pipeline state, answered as the texture creators answer.
    Creation<ari::SamplerState> createSampler(uint8_t addressU, uint8_t addressV, uint8_t addressW,
                                              uint32_t borderColor, ari::SamplerFilterType magFilter,
                                              ari::SamplerFilterType minFilter, ari::SamplerFilterType mipFilter,
                                              float mipMapLODBias, uint32_t maxMipLevel, uint32_t maxAnisotropy,
                                              uint8_t comparisonFunc, const char* label);
    Creation<ari::ComputePipelineState> createComputePipelineState(const ari::Shader* computeShader,
                                                                   uint32_t numSamplers, uint32_t numSRVs,
                                                                   uint32_t numUAVs, uint32_t numUBuffers,
                                                                   const char* label);
    // The device must support the query type (fatal otherwise); answered as the texture creators
    // answer. On a context that is not started: empty (MAKES_NONE), with an ERROR.
    Creation<ari::Query> createQuery(uint32_t type, const char* label);

    // Views; empty when the device refuses. The short forms view level 0 (the shader-resource
    // form every level and set) and give an empty handle for a null texture without asking the
    // device (answered MAKES_NONE); a format of UNKNOWN takes the texture's base format. How the
    // device stood when it answered comes with the view, as for the texture creators.
    Creation<ari::ShaderResourceView> createShaderResourceView(ari::Buffer* buffer, ari::ResourceFormat format,
                                                               uint32_t firstElement, uint32_t numElements,
                                                               uint8_t flag, const char* label);
    Creation<ari::ShaderResourceView> createShaderResourceView(ari::Texture* texture, ari::ResourceFormat format,
                                                               uint32_t mostDetailedLevel, uint32_t numLevels,
                                                               uint32_t firstArrayElement, uint32_t numArrayElements,
                                                               const char* label);
    Creation<ari::ShaderResourceView> createShaderResourceView(ari::Texture* texture, ari::ResourceFormat format = {});
    Creation<ari::RenderTargetView> createRenderTargetView(ari::Texture* texture, ari::ResourceFormat format,
                                                           uint32_t level, uint32_t firstElement, uint32_t numElements,
                                                           const char* label);
    Creation<ari::RenderTargetView> createRenderTargetView(ari::Texture* texture, ari::ResourceFormat format = {});
    Creation<ari::DepthStencilView> createDepthStencilView(ari::Texture* texture, ari::ResourceFormat format,
                                                           uint32_t level, uint32_t firstElement, uint32_t numElements,
                                                           ari::DSVReadOnlyFlags readOnlyFlags, const char* label);
    Creation<ari::DepthStencilView> createDepthStencilView(ari::Texture* texture, ari::DSVReadOnlyFlags readOnlyFlags);
    Creation<ari::UnorderedAccessView> createUnorderedAccessView(ari::Buffer* buffer, ari::ResourceFormat format,
                                                                 uint32_t firstElement, uint32_t numElements,
                                                                 uint8_t flag, const char* label);
    Creation<ari::UnorderedAccessView> createUnorderedAccessView(ari::Texture* texture, ari::ResourceFormat format,
                                                                 uint32_t level, uint32_t firstElement,
                                                                 uint32_t numElements, const char* label);

    // Whether a resource of this type may have these bind types in this pool; every refusal is
    // logged (ERROR, "Tavi"). The usage is not examined here.
    static bool bindPoolAndUsageAreCompatible(ari::ResourceType resourceType, ari::BindType bindType, ari::Pool pool,
                                              ari::UsageFlags usage);
    static bool bindPoolAndUsageAreCompatible(const ari::SurfaceDesc& desc);

    // The accounting hooks around every creation and release: they only check that the context is
    // started (fatal otherwise).
    // Records a resource this context's device makes, the context's number with it (its maker).
    void addResourceAllocation(ari::Resource& resource, uint32_t pool);
    void subtractResourceAllocation(const ari::Resource& resource);

    // Takes an owned resource for deferred deletion: it waits in the current deletion queue until
    // the next present (or flush) commits it; its device object is then released on the GPU
    // submission thread. Any thread; a null pointer does nothing. Must not be called by a thread
    // that holds the queue's lock (from a deleter run under it).
    void deleteResource(ari::Resource* resource) override;
    // Releases the device objects of the resources by type, in list order; on the GPU submission
    // thread only. An unknown type is fatal.
    void deleteAPIResources(ari::device::Interface& device, const std::vector<ari::Resource*>& resources);
    // Whether the current or the committed deletion queue holds a resource.
    bool hasPendingResourceDeletions();

    // The render command contexts, one per index (0 to 11) in a process-wide table: creating one
    // whose slot is taken, or an index past the table, is fatal; deleting one clears its slot
    // (fatal when the slot holds another context) and destroys it at once.
    RenderCommandContextPtr createRenderCommandContext(uint32_t index, uint64_t initialCommandCapacity,
                                                       uint64_t initialListMemorySize);
    void deleteRenderCommandContext(RenderCommandContext* renderCmdCtx);
    RenderCommandContext* getMainRenderCommandContext() const { return mainRenderCommandContext_.get(); }

    // Deferred deletions (the frame cycle drives these). The moves hand the current queue to the
    // committed one, which must have been processed (fatal otherwise); resources move on a main
    // thread only. A batch moves on only once every command list that was open when it was
    // committed has been handed to the submission or dropped (the deletion fence): until then it
    // waits, and a later move hands it on. Processing releases the committed resources' device
    // objects on the GPU submission thread (inline when already on it), then destroys them on the
    // calling thread; query-group result storages are simply destroyed.
    void moveCurrentDeletionsToCommittedQueue();
    // The fence every command list holds while it is open, so that nothing it names is released
    // before the list has been handed on or dropped.
    const std::shared_ptr<DeletionFence>& deletionFence() const { return deletionFence_; }
    void moveCurrentQueryGroupResultDeletionsToCommittedQueue();
    void processCommittedDeletions();
    void processCommittedQueryGroupResultDeletions();
    // What is queued so far, synchronously and in order, behind every list that may name it: the
    // internal list is handed on first (submitted, or dropped with its reads answered as lost by
    // a device without its output), a batch committed earlier is processed, then the current
    // queue is committed through the deletion fence and what no open list may name is released;
    // a batch an open command list may name waits for a later present or flush. Query-group
    // result storages whose read has run go too. Main thread.
    void flushDeferredDeletions();
    // Shut-down's last flush: releases everything queued and ends the queue (see deletionsEnded_).
    void endDeferredDeletions();

    // The device owner and its submission thread; lives as long as the render context.
    GPUDeviceSubmission& gpuDeviceSubmission() { return *gpuDeviceSubmission_; }

    // Runs a callback with the device on the GPU submission thread. With NO from another thread it
    // is queued and OK comes back at once (a failure is only logged); with YES, or from the
    // submission thread itself, the callback's own status comes back, after every job queued
    // before it has run. YES is for a main thread or the submission thread. On a context not
    // started nothing runs: FAIL, with an ERROR.
    ari::OpStatus onGPUSubmissionThread(BlockUntilGPUThreadDone waitType,
                                        std::function<ari::OpStatus(ari::device::Interface&)> callback,
                                        const char* workLabel);

    // Whether a reset must release and re-create every unmanaged object (asked of the device).
    bool requiresFullUnmanagedRecreation();

    // The device's unmanaged resources and the unmanaged objects: created in that order, released
    // in the reverse one. Main thread only, behind the walk gate: refused (false, an ERROR, nothing
    // asked of the device) off the main thread (the GPU submission thread included) and inside a
    // hold of a recording on this thread. A release on a device that stays usable leaves what went
    // to be made again at the next frame start.
    bool createUnmanaged(bool force);
    bool releaseUnmanaged(bool force);

    // The render context's own device objects, made and dropped around the device callbacks'
    // walks at device creation, reset and release.
    // The managed ones: the uniform buffers of the effect runtime's uniform buffer storage.
    virtual void createInternalManaged();
    virtual void releaseInternalManaged();
    // The unmanaged ones: the global dynamic vertex ring (128 KiB a frame) and index ring (1,024
    // indices a frame), the global instancing buffer (two identity matrices) and the three
    // frame-done queries, each ended once. Creating again makes only what is missing, and answers
    // whether any is still missing (to be asked again, as a device callback's answer); the
    // internal command list must be empty for the release (fatal otherwise).
    virtual DeviceCallback::Created createInternalUnmanaged();
    virtual void releaseInternalUnmanaged();
    // The global rings; null, with an ERROR, on a context that is not started.
    RingVertexBuffer* getDynamicVertexBuffer();
    RingIndexBuffer* getDynamicIndexBuffer();
    // Binds the global instancing buffer to vertex stream `streamIndex` of the context from
    // `offsetBytes` with `strideBytes` (not 0), under the buffer's lock: the walks drop and make it
    // again while contexts record. Without the buffer (the device made none) the stream is unbound;
    // on a context that is not started nothing is bound, with an ERROR.
    void bindInstancingBuffer(RenderCommandContext& context, uint32_t streamIndex, uint32_t offsetBytes,
                              uint32_t strideBytes);
    // The global instancing buffer's size in bytes; 0 while the device has none, and (with an
    // ERROR) on a context that is not started.
    uint32_t instancingBufferSize() const;

    // Query groups. A holder owns a storage kept here under its id (ids count from 1) with room for
    // `maxResultsToStore` results (at least 1); releasing the holder moves the storage to the
    // query-group deletion queue. A read of up to that many queries is recorded into the internal
    // command list and runs, on the GPU submission thread, when the list is next submitted; no read
    // of the holder may be pending. A device without its output (a re-creation failed) answers a
    // read at once as a lost device does: status 1 and value 0 for every query; so does a context
    // with no device created (with an ERROR). Any thread.
    QueryGroupResultsHolder createQueryGroupResultsHolder(uint64_t maxResultsToStore);
    // Hands the holder's storage to the query-group deletion queue (at once when the queue has
    // ended with shut-down); nothing when the storage is not this context's.
    void releaseQueryGroupResultsHolder(QueryGroupResultsHolder& holder);
    void getQueryGroupResults(QueryGroupResultsHolder& outputHolder, ZQ::BufferPtr<ari::Query* const> queries);
    void getQueryGroupResults(QueryGroupResultsHolder& outputHolder, ari::Query* query);
    // The render callback with one 8-byte value as its data (a null pointer is fatal).
    template <class T>
    requires(sizeof(T) == 8 && std::is_trivially_copyable_v<T>) void executeThirdPartyRenderCallback(
        BlockUntilGPUThreadDone waitType, ari::CommandRenderCallbackFunction callback, const T* value,
        bool rawDeviceAccess, const char* label) {
        const ZQ::BufferPtr<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(value), sizeof(T));
        executeThirdPartyRenderCallback(waitType, callback, bytes.data(), bytes.size(), rawDeviceAccess, label);
    }

protected:
    friend struct RenderContextTestAccess; // test support: starts a context without the renderer
    // A render context with the API already chosen and the process-wide GPU submission thread mode,
    // for test contexts that skip start-up.
    explicit RenderContext(ari::GraphicsAPI graphicsAPI);

    // The device's creation of the native declaration object; the name labels it for debugging.
    virtual ari::OpStatus createDeviceVertexDeclaration(ari::VertexDeclaration& declaration, const char* name);

private:
    RenderContext(ari::GraphicsAPI graphicsAPI, GPUSubmissionThreadMode threadMode);

    // A started render context as one reading of its device state found it: made only by the one
    // decision that refuses a context whose start-up stopped (`whenStarted`), so what an entry
    // reaches through it (the swap chain, the submission's device, the effect interface) was made
    // by a start-up that finished. `state()` is that reading, of a type without NOT_STARTED; the
    // entry's own decisions switch on it.
    class Started {
    public:
        StartedState state() const { return state_; }
        // A new reading of the same started context, for a decision taken after a step that may
        // have moved the state on (a reset, a loss). Only shut-down ends a started context, and it
        // does not run inside an entry.
        Started readAgain() const;
        SwapChain& swapChain() const { return *swapChain_; }
        GPUDeviceSubmission& submission() const { return *submission_; }
        // The submission's device, made by the start-up.
        ari::device::FreeThreadInterface& device() const;
        EffectInterface& effectInterface() const { return *effectInterface_; }

    private:
        friend class RenderContext;
        Started(const RenderContext& context, StartedState state);
        const RenderContext* context_;
        StartedState state_;
        SwapChain* swapChain_;
        GPUDeviceSubmission* submission_;
        EffectInterface* effectInterface_;
    };
    // The one decision of every entry on a context that may not be started: reads the state once;
    // not started, it logs "Tavi::RenderContext::<entry>: the render context is not started;
    // <refusal>" and answers `without` (nothing for the void form); started, it answers
    // `body(started)`.
    // The body runs inside the context (`InsideRenderContext`): a shut-down asked from it is refused.
    template <typename Result, typename Body>
    Result whenStarted(const char* entry, const char* refusal, Result without, Body&& body) const {
        if (const std::optional<Started> started = readStarted(entry, refusal)) {
            const InsideRenderContext inside;
            return std::forward<Body>(body)(*started);
        }
        return without;
    }
    template <typename Body>
    void whenStarted(const char* entry, const char* refusal, Body&& body) const {
        if (const std::optional<Started> started = readStarted(entry, refusal)) {
            const InsideRenderContext inside;
            std::forward<Body>(body)(*started);
        }
    }
    // The shut-down, for `fini` and for `Tavi::fini`: the one decision (`endRefusedHere`, logged as
    // "Tavi::<asker>: refused ...") and, when it admits the end, `withdraw` (which withdraws the
    // context from other threads, for `Tavi::fini`, and answers whether the steps run: not for a
    // context whose start-up stopped) and the steps, run inside the context.
    friend StepAnswer fini();
    StepAnswer end(const char* asker, absl::FunctionRef<bool()> withdraw);
    // Why the calling thread may not end the context now, or null when it may.
    const char* endRefusedHere() const;
    // The switch on the state that answers NOT_STARTED, for `whenStarted` only.
    std::optional<Started> readStarted(const char* entry, const char* refusal) const;
    // The one switch that makes a started state: none for NOT_STARTED.
    static std::optional<StartedState> startedStateOf(DeviceState state);

public:
    // The swap chain as one reading of a started context's state finds it, for the swap chain's
    // own reads that answer on any thread without a log (the watchers, the back buffer and the
    // presentation read through a borrow): `without` on a context not started, else
    // `read(state, swapChain)`.
    template <typename Value, typename Read>
    Value readStartedSwapChain(Value without, Read&& read) const {
        if (const std::optional<StartedState> state = startedStateOf(deviceState())) {
            return std::forward<Read>(read)(*state, *swapChain_);
        }
        return without;
    }

private:
    // The submission's side of `onGPUSubmissionThread`, for a started entry and for shut-down's own
    // deletions, which run after the context stopped being started for every entry.
    static ari::OpStatus runOnSubmissionThread(GPUDeviceSubmission& submission, BlockUntilGPUThreadDone waitType,
                                               std::function<ari::OpStatus(ari::device::Interface&)> callback,
                                               const char* workLabel);

    // The device's adapter outputs as monitor records (see `describeOutputs`).
    static std::vector<ari::device::MonitorInfo> outputsOf(ari::device::FreeThreadInterface& device);

    // The multisampling type judged in one reading of the device's state: kept as it is while no
    // device takes draws; checked against the device otherwise (refused with an ERROR). Whether
    // the type was taken by a device that is to be reset for it.
    bool setMultisamplingTypeIn(uint32_t type, DeviceState state);
    static bool resetsForAMultisamplingType(DeviceState state);

    // What a creation works with: the device, null while the state hands it no creation (released:
    // its objects are made again only by the creation walk; every creation then answers empty or
    // FAIL without reaching the device), and the snapshot the creation was decided in. The creation
    // runs inside the context for as long as it is kept.
    struct Creating {
        ari::device::FreeThreadInterface* device;
        DeviceState state;
        InsideRenderContext inside{};
    };
    // The one way by which a creation reaches the device. A creation refused because the device
    // reads lost keeps the loss (`lossKeptForRecreation_`).
    Creating creatingDevice();
    // How the device stood for a creation decided in `handedIn`: it makes objects (an empty result
    // is then a fault of ours) or not.
    static Xjfx::DeviceAnswer answerOf(DeviceState handedIn);
    // The answer of a creation of `what` decided in `handedIn` that the device refused: MAKES_NONE
    // when the device made no objects then or reports the loss that made it refuse (the loss is
    // kept), else REFUSED with an error logged. Judged on the snapshot and the device's own report,
    // never on the state read again.
    Xjfx::DeviceAnswer refusalOf(ari::device::FreeThreadInterface& device, DeviceState handedIn, const char* what);
    // The answer of a refusal the device gave while it made objects: MAKES_NONE, the loss kept,
    // when `deviceStatus` (its own report) is a loss, else REFUSED with an error logged.
    Xjfx::DeviceAnswer refusalReported(ari::OpStatus deviceStatus, const char* what);
    // Every view creator: the view made on the device `creatingDevice` gives, its refusal judged by
    // `refusalOf`, and how the device stood to `answer` when given.
    template <class View, class... Args>
    Creation<View> createView(Args&&... args);
    // Whether the device on its output is lost: by the status a present, reset or mode change
    // stored, by a loss kept for the re-creation, by a loss a list's error callback recorded, or by
    // its own report now.
    bool lostBy(ari::device::FreeThreadInterface& device) const;
    // At the start of a re-creation (device creation, or a reset of a lost device): the kept loss
    // and the loss the lists reported have had their answer.
    void lossesAnswered();
    // The back buffer's description and the main scene's size as a walk reads them, in the state it
    // decided on (empty unless the device takes draws).
    ari::SurfaceDesc backBufferDescIn(StartedState state);
    Size mainSceneResolutionIn(StartedState state) const;
    // What a flush does with the batches that wait for open command lists: they wait on, or (the
    // device's release and the context's end, which drop every list they outlive: nothing
    // recorded before them runs on the device afterwards) they go with the rest.
    enum class OpenLists : uint8_t { WAITED_FOR, DROPPED };
    // The one road of a flush (see flushDeferredDeletions).
    void flushDeletions(OpenLists openLists);
    // Drops what the internal list holds (with its lock held); the query reads in it are answered
    // as a lost device answers them, so that no holder waits for a read that will never run.
    void discardInternalCommands();
    // The lost-device answer of every query read recorded in the list.
    void answerQueryReadsAsLost(const ari::CommandList& list);
    // Records a render callback with a copy of the data into the internal list (with its lock
    // held) while the device takes draws in `state`; false, recording nothing, otherwise.
    bool recordRenderCallback(StartedState state, ari::CommandRenderCallbackFunction callback, const void* data,
                              size_t dataSize, bool rawDeviceAccess);
    // The steps of the public forms, decided on the caller's one reading of the state: a render
    // callback recorded (and, with YES, waited for), the internal list handed on (with its lock
    // held) and the submission thread's jobs waited for.
    void executeRenderCallbackIn(const Started& started, BlockUntilGPUThreadDone waitType,
                                 ari::CommandRenderCallbackFunction callback, const void* data, size_t dataSize,
                                 bool rawDeviceAccess);
    void submitInternalListIn(DeviceState state, const char* workDescription);
    void waitForJobsIn(const Started& started);
    void clearBindingsIn(const Started& started);
    ari::OpStatus changeDisplayModeIn(const Started& started, const ari::device::PresentParameters& presentParameters);
    // How one attempt of a reset ended: the device reset (or re-created); the attempt failed and
    // another may follow; the device needs re-creating (lost, or left without its output) while
    // the reset does not re-create; or the window went during the reset, so that there is nothing
    // to present into. The last two ask nothing of the device and end the attempts.
    enum class AttemptEnd : uint8_t { DONE, FAILED, NEEDS_RECREATION, WINDOW_GONE };
    struct ResetAttempt {
        AttemptEnd end;
        ari::OpStatus status;
    };
    // Who began the creating state a creation walk may find stored: device creation, which stores
    // it and runs the walk to end it, or nobody the walk knows of (a reset or an outer walk on this
    // thread stored it, and the one that did ends it).
    enum class CreatingBegunBy : uint8_t { DEVICE_CREATION, ANOTHER_WALK };
    // The creation walk, through the walk gate.
    bool runCreationWalk(CreatingBegunBy creating);
    // The creation walk's steps, behind the walk gate; false when no device was created.
    bool createAllDeviceObjectsBehindGate(const DeviceCallback::WalkGatePassed& passed, const Started& started,
                                          CreatingBegunBy creating);
    // How a walk that made the device's objects ends (read once, after the walk): with the window
    // the device presents into still the swap chain's, or without it (gone, or made again during
    // the walk or its reset, so that the device would present into a destroyed window), or moved on
    // by a step inside the walk (a hook's reset whose attempts failed), which left the state.
    enum class WalkEnd : uint8_t { PRESENTS_INTO_ITS_WINDOW, WINDOW_LOST, MOVED_ON_INSIDE };
    // Ends such a walk: a device still creating becomes usable with its window; without it the reset
    // that binds the device to the window stays owed (RESET_FAILED), asked of the controller now
    // and at every frame start, and runs once a window is there. A device no longer creating stays
    // as the step that moved it left it. A loss the device reports stays the device's to report.
    // The creation walk has nothing more to do on any end; the reset reports itself done only on
    // the first.
    [[nodiscard]] WalkEnd endCreationWalk();
    // One attempt, decided on one reading of the state that every step of it takes: the
    // unbinding, the display-mode change (unless re-creating) and the reset or re-creation.
    ResetAttempt resetDeviceInternal(const Started& started, const ari::device::PresentParameters& presentParameters,
                                     ZQ::Windowing::WindowMode windowMode, bool recreate);
    // The device record of the created device says that GPU textures with initial data must be
    // filled through a temporary staging resource, which this renderer no longer supports.
    bool texturesNeedTwoStepInitialData(ari::device::FreeThreadInterface& device);
    // Whether a creation refuses devices that fill GPU textures with contents in two steps.
    enum class TwoStepInitialData : uint8_t { REFUSED, NOT_ASKED };
    // Has the device create the texture's object, handed the boxes only as contents checked against
    // the texture's levels: boxes that do not fit it are refused with an ERROR, and the handle is
    // emptied. A refusal empties the handle too; how the device stood comes back (REFUSED, with an
    // error naming `what`, from a usable device that reports no loss).
    Xjfx::DeviceAnswer createDeviceTexture(ari::device::FreeThreadInterface& device, DeviceState handedIn,
                                           ResourcePtr<ari::Texture>& texture,
                                           const TextureInitialDataView& initialData, TwoStepInitialData twoStepRule,
                                           const char* what);
    // The one level of a multisampled texture, checked for compatibility.
    ari::Texture* constructTexture(uint32_t width, uint32_t height, uint32_t arraySize, ari::BindType bindType,
                                   ari::ResourceFormat format, ari::MultisampleType multiSampleType,
                                   uint32_t multiSampleQuality, const char* label);
    // The render context's own watchers under "Render" (once per process: they read the render
    // context of the moment), and its hooks on the graphics settings.
    void addWatchers();
    void setupGraphicsSettingHooks();
    // Asks the system specifications again for the graphics adapter and its memory, now that the
    // device exists, and logs the video memory available.
    void logAvailableVideoMemory();

    // The members in their order; those marked unused here serve the frame cycle, resets, the
    // window queries and the setting hooks that build on this class.
    ari::GraphicsAPI graphicsAPI_;
    std::unique_ptr<GPUDeviceSubmission> gpuDeviceSubmission_;
    std::shared_mutex internalCommandListLock_;
    std::unique_ptr<ari::CommandList> internalCommandList_;
    std::unique_ptr<RenderCommandContext, RenderContextDeleter> mainRenderCommandContext_;
    std::unique_ptr<FullscreenQuad> fsQuad_;
    std::unique_ptr<SwapChain> swapChain_;
    // Atomics, as every scalar the render watchers read through a borrow on any thread (the user
    // gamma, the fullscreen ratio, the multisampling type and quality) while the main thread's
    // device creation, resets and setting changes write them.
    std::atomic<float> fullscreenAspectRatio_{0.0f};
    Camera lodCamera_;
    std::atomic<uint32_t> frameCounter_{0};
    // The filtering record, published as one value: the setting's hook writes it on whichever
    // thread made the choice, while recording threads read it through the effects' shared
    // constants, so every reading and writing takes it whole under its lock.
    class FilteringRecord {
    public:
        preferences::factory::texture::FilteringParams read() const {
            const std::lock_guard<std::mutex> held(lock_);
            return params_;
        }
        void write(const preferences::factory::texture::FilteringParams& params) {
            const std::lock_guard<std::mutex> held(lock_);
            params_ = params;
        }

    private:
        mutable std::mutex lock_;
        preferences::factory::texture::FilteringParams params_{.maxAnisotropy = 0};
    };
    FilteringRecord textureFilteringParams_;
    std::atomic<uint32_t> multisamplingType_{0};
    std::atomic<uint32_t> multisamplingQuality_{0};
    uint32_t depthResolveMode_ = 0;
    uint32_t maxAnisotropy_ = 0;
    std::atomic<float> userGammaCorrection_{1.0f};
    std::atomic<int32_t> sceneCount_{0};
    std::unique_ptr<RenderTargetCache> renderTargetCache_;
    std::unique_ptr<EffectVisualContext> effectVisualContext_;
    std::unique_ptr<EffectInterface> effectInterface_;
    ZQ::ResILInterface* resILInterface_ = nullptr; // deleted by shut-down only
    std::unique_ptr<RingVertexBuffer> dynamicVertexBuffer_;
    std::unique_ptr<RingIndexBuffer> dynamicIndexBuffer_;
    std::unique_ptr<HeldAgainstWalks<VertexBuffer>> instancingBuffer_;
    std::array<std::unique_ptr<ari::Query, RenderContextDeleter>, 3> frameDoneQueries_;
    uint32_t mainThreadId_ = 0;
    bool isInsideFrame_ = false;
    bool isInsideWorldDraw_ = false;
    uint32_t cursorX_ = 0;
    uint32_t cursorY_ = 0;
    bool cursorPositionPending_ = false;
    bool cursorVisible_ = false;
    bool cursorVisibilityPending_ = false;
    std::atomic<ari::OpStatus> deviceStatus_{ari::OpStatus::OK};
    // Set when a creation was refused because the device was lost (a loss the device may report
    // only for a moment, as inside a creation walk); the device reads lost until a re-creation has
    // begun, and a present's status does not clear it. `deviceState()` reads it.
    std::atomic<bool> lossKeptForRecreation_{false};
    // What the context's own roads left the device in: NOT_CREATED until device creation,
    // CREATING while device creation, the creation walk or a reset's re-creation makes the
    // objects, USABLE once that walk has finished (a loss is read from the device's status),
    // RESET_FAILED or RECREATION_FAILED after a reset whose attempts failed, RELEASING from the
    // start of `releaseDevice` and RELEASED from its end until `createAllDeviceObjects` begins.
    // `deviceState()` reads it.
    std::atomic<DeviceState> deviceState_{DeviceState::NOT_STARTED};
    core::concurrency::Semaphore presentSemaphores_[2];
    int32_t presentSemaphoreIndex_ = -1;
    std::vector<ari::Resource*> resourceDeleteQueue_;
    std::vector<ari::Resource*> resourceDeleteQueueCommitted_;
    // Committed batches that wait for the command lists open at their commit, oldest first, with
    // their commit numbers. Under the queue's lock.
    struct WaitingDeletions {
        uint64_t commit = 0;
        std::vector<ari::Resource*> resources;
    };
    std::deque<WaitingDeletions> resourceDeletesWaitingForLists_;
    std::shared_ptr<DeletionFence> deletionFence_ = std::make_shared<DeletionFence>();
    ZQ::CriticalSectionMutex resourceDeleteQueueLock_;
    // Set under the queue's lock by shut-down once the queues are empty: a resource handed back
    // afterwards (on any thread, until the context is withdrawn) is destroyed at once, its device
    // objects having gone with the device.
    bool deletionsEnded_ = false;
    // Shared with the holders: a holder that outlives the context keeps its storage.
    std::unordered_map<uint32_t, std::shared_ptr<QueryGroupResultsStorage>> queryResultHolderStorage_;
    std::atomic<uint32_t> nextQueryResultHolderId_{1};
    // This context's number in the process (never 0, never given again): the maker recorded in
    // each resource it makes, by which a handle kept past this context's end is refused by a
    // later one.
    static std::uint64_t nextNumber();
    const std::uint64_t number_ = nextNumber();
    std::atomic<int64_t> queryWaitBoundMs_{30000};
    std::atomic<bool> queryWaitsAbandoned_{false};
    std::vector<std::shared_ptr<QueryGroupResultsStorage>> queryResultHoldersDeleteQueue_;
    std::vector<std::shared_ptr<QueryGroupResultsStorage>> queryResultHoldersDeleteQueueCommitted_;
    ZQ::CriticalSectionMutex queryResultHoldersLock_;
};

// A use of the process's render context, or of none. On any thread but the one that installed the
// context it is a counted borrow: none before the installation, and none from the start of the
// context's end, which waits for the borrows under way before it takes anything down. The
// installing thread, which runs that end, reaches its context until the installation is over.
// It ends in the scope that took it.
class RenderContextUse {
public:
    RenderContextUse(const RenderContextUse&) = delete;
    RenderContextUse& operator=(const RenderContextUse&) = delete;
    static void* operator new(std::size_t) = delete;
    static void* operator new[](std::size_t) = delete;

    RenderContext* operator->() const noexcept { return context_; }
    RenderContext& operator*() const noexcept { return *context_; }
    RenderContext* get() const noexcept { return context_; }
    explicit operator bool() const noexcept { return context_ != nullptr; }

private:
    friend RenderContextUse borrowRenderContext() noexcept;
    // `owners` is the installing thread's own context (null on other threads), reached without a
    // borrow; `slot` is then one that holds none.
    RenderContextUse(BorrowedInstance<RenderContext>& slot, RenderContext* owners) noexcept
        : borrow_(slot.borrow()), context_(owners != nullptr ? owners : borrow_.get()) {}

    BorrowedInstance<RenderContext>::Borrow borrow_;
    RenderContext* context_;
};
RenderContextUse borrowRenderContext() noexcept;

// The device's state of the process's render context, read through a borrow on any thread; no
// context while none is reachable (before its publication, from the start of its end).
DeviceReading borrowedDeviceState() noexcept;

// Installs a render context as the process's for as long as it lives (the renderer's start-up, and
// test fixtures that make their own); fatal when one is installed already. The installing thread
// reaches it from the start; other threads only from `publish()`, once the context is whole. Its end (`endBorrows`,
// or the destructor) withdraws the context from every other thread and waits for their borrows
// under way; the context then is its owner's alone, and the owner takes it down.
class InstalledRenderContext {
public:
    explicit InstalledRenderContext(RenderContext& context);
    ~InstalledRenderContext();
    InstalledRenderContext(const InstalledRenderContext&) = delete;
    InstalledRenderContext& operator=(const InstalledRenderContext&) = delete;

    // Hands the whole context to other threads (once, before its end).
    void publish();
    // The first step of the context's end: from here on only the installing thread reaches it.
    void endBorrows();

private:
    RenderContext& context_;
    bool published_ = false;
    bool borrowsEnded_ = false;
};

// The render context, for the thread that installed it (which makes and ends it), from its
// installation to the installation's end. Fatal on every other thread, and when none is installed:
// code that may run elsewhere (loads, deleters, watchers, destructors) takes `borrowRenderContext`.
RenderContext& rc();

// The render context, for code that must run on a main thread (asserted).
RenderContext& rcMainThread();

} // namespace Tavi
