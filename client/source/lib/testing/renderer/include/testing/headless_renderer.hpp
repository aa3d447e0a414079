// Support shared by the renderer's tests and harnesses: the renderer started on the null device
// with a headless main window on the simulated desktop, in either GPU submission mode. The desktop
// starts afresh; the main window (800 x 600 at (100,100), never shown) and its controller become
// the process's main window and controller; `Tavi::init` runs with the null device and no options
// and `createDevice` binds output 0 in the chosen window mode. The fullscreen quad's five effects
// (writer-made fixtures) are written into a scratch directory that the resource root mounts (the
// renderer starts the root when none exists) once start-up succeeded, so that device creation finds
// them; when they cannot be mounted the device is not created. Everything is taken down again, in
// the reverse order, when the renderer goes. A device other than the null one comes from the
// test-only device factory the test has put in place. GoogleTest's base of renderer tests is in
// "testing/headless_renderer_test.hpp".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ari/types.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/render_context.hpp"
#include "windowing/window.hpp"
#include "windowing/window_controller.hpp"
#include "windowing/windowing_types.hpp"

namespace meshfold::testing {

class TempDir;

class HeadlessRenderer {
public:
    struct Options {
        Tavi::GPUSubmissionThreadMode threadMode = Tavi::GPUSubmissionThreadMode::DISABLED;
        ari::GraphicsAPI api = ari::GraphicsAPI::NULL_RENDER_DEVICE;
        // Whether the renderer goes on to create the device once start-up succeeded.
        bool createDevice = true;
        ZQ::Windowing::WindowMode windowMode = ZQ::Windowing::WindowMode::WINDOWED;
        // Runs on the fresh desktop before the window and the renderer exist (for instance to add
        // monitors).
        std::function<void()> onFreshDesktop;
        // Whether the fullscreen quad's effects are provided; without them device creation needs
        // the test's own resource root to hold them.
        bool quadEffects = true;
    };

    HeadlessRenderer() : HeadlessRenderer(Options{}) {}
    explicit HeadlessRenderer(const Options& options);
    ~HeadlessRenderer();
    HeadlessRenderer(const HeadlessRenderer&) = delete;
    HeadlessRenderer& operator=(const HeadlessRenderer&) = delete;

    // What `Tavi::init` and the last `createDevice` answered.
    bool initialized() const { return initialized_; }
    bool deviceCreated() const { return deviceCreated_; }

    // Creates the device on output 0 (an empty exclusive-fullscreen display mode, no stencil, the
    // cursor shown); the renderer must be started.
    bool createDevice();
    // Releases a created device.
    void releaseDevice();
    // Releases a created device and runs `Tavi::fini`; the window stays until the renderer goes.
    void shutDown();
    // Runs `Tavi::fini` without releasing the device first, as an application that skips the
    // release does.
    void shutDownWithoutRelease();
    // Shuts down as `shutDown` does and starts the renderer again on the same window controller,
    // as the constructor did (the device created when the options ask for it); answers what
    // `Tavi::init` answered.
    bool startUpAgain();

    Tavi::RenderContext& rc();
    ZQ::Windowing::WindowController& windowController();
    ZQ::Windowing::Window& window();

    // The directory holding the quad's effects; null without them.
    const TempDir* resourceDirectory() const { return resources_.get(); }

private:
    // `Tavi::init` on the main window controller, then the device as the options ask.
    void startUp();
    // Whether the quad's effects were written and mounted.
    bool provideQuadEffects();

    Options options_;
    std::unique_ptr<TempDir> resources_;
    bool ownsResourceRoot_ = false;
    bool quadEffectsMounted_ = false;
    bool initialized_ = false;
    bool deviceCreated_ = false;
    bool renderContextExists_ = false;
};

} // namespace meshfold::testing
