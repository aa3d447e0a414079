#include "testing/headless_renderer.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "cstdrq/rq_assert.hpp"
#include "platform/desktop.hpp"
#include "platform/win32.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/effects/effect_helpers.hpp"
#include "tavi/init.hpp"
#include "testing/quad_effects.hpp"
#include "testing/temp_dir.hpp"
#include "windowing/monitor_info.hpp"
#include "windowing/win32_window.hpp"
#include "windowing/windowing.hpp"

namespace meshfold::testing {
namespace {

constexpr char16_t WINDOW_CLASS_NAME[] = u"meshfold headless renderer";

// Routes the messages of the main window to it, then to the default procedure.
platform::win32::LRESULT windowProcedure(platform::win32::HWND hwnd, platform::win32::UINT message,
                                         platform::win32::WPARAM wParam, platform::win32::LPARAM lParam) {
    if (ZQ::Windowing::mainWindowExists()) {
        auto* window = dynamic_cast<ZQ::Windowing::Win32Window*>(&ZQ::mainWindow());
        if (window != nullptr && window->getWindowHandle() == hwnd) {
            window->handleWindowsMessage(hwnd, message, wParam, lParam);
        }
    }
    return platform::win32::DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

HeadlessRenderer::HeadlessRenderer(const Options& options) : options_(options) {
    platform::desktop::resetForTesting();
    if (options.onFreshDesktop) {
        options.onFreshDesktop();
    }
    platform::win32::WNDCLASSEXW windowClass;
    windowClass.lpfnWndProc = &windowProcedure;
    windowClass.lpszClassName = WINDOW_CLASS_NAME;
    platform::win32::RegisterClassExW(&windowClass);

    // Each renderer owns the main window from here to its end: none stands before it.
    RQ_ASSERT(ZQ::Windowing::initMainWindow(ZQ::Windowing::WindowingPlatform::WINDOWS_DESKTOP) == StepAnswer::DONE);
    auto& window = dynamic_cast<ZQ::Windowing::Win32Window&>(ZQ::mainWindow());
    window.createWindow(0, WINDOW_CLASS_NAME, u"renderer", platform::win32::SW_SHOWNORMAL,
                        ari::Rect(100, 100, 900, 700), ZQ::Windowing::WindowFlags::HIDDEN);
    RQ_ASSERT(ZQ::Windowing::initMainWindowController(window) == StepAnswer::DONE);

    startUp();
}

void HeadlessRenderer::startUp() {
    Tavi::setGPUSubmissionThreadMode(options_.threadMode);
    initialized_ = Tavi::init(options_.api, ZQ::mainWindowController(), nullptr);
    renderContextExists_ = true;
    Tavi::setGPUSubmissionThreadMode(Tavi::GPUSubmissionThreadMode::DISABLED);
    bool effectsInPlace = true;
    if (options_.quadEffects && initialized_) {
        // Written and mounted once: a start-up again finds them where the first one put them.
        if (resources_ == nullptr) {
            quadEffectsMounted_ = provideQuadEffects();
        }
        effectsInPlace = quadEffectsMounted_;
    }
    if (initialized_ && options_.createDevice && effectsInPlace) {
        createDevice();
    }
}

bool HeadlessRenderer::startUpAgain() {
    shutDown();
    startUp();
    return initialized_;
}

HeadlessRenderer::~HeadlessRenderer() {
    shutDown();
    // A test may have stopped the root itself.
    if (ownsResourceRoot_ && ZQResource::exists()) {
        RQ_ASSERT(ZQResource::fini() == StepAnswer::DONE); // the renderer's end holds no use of it
    }
    // Asked outside every change of the controller, so never refused.
    RQ_ASSERT(ZQ::Windowing::finiMainWindow() == StepAnswer::DONE);
    platform::desktop::resetForTesting();
}

bool HeadlessRenderer::createDevice() {
    deviceCreated_ = rc().createDevice(0, window().getNativeHandle(), ZQ::Windowing::DisplayMode(), options_.windowMode,
                                       false, false);
    return deviceCreated_;
}

void HeadlessRenderer::releaseDevice() {
    if (deviceCreated_) {
        deviceCreated_ = false;
        rc().releaseDevice();
    }
}

void HeadlessRenderer::shutDown() {
    releaseDevice();
    shutDownWithoutRelease();
}

void HeadlessRenderer::shutDownWithoutRelease() {
    deviceCreated_ = false;
    if (renderContextExists_) {
        renderContextExists_ = false;
        Tavi::fini();
    }
}

bool HeadlessRenderer::provideQuadEffects() {
    resources_ = std::make_unique<TempDir>();
    for (const auto& [source, effect] : fullscreenQuadEffects()) {
        resources_->writeFile(Tavi::EffectHelpers::fxoName(source), effect.bytes());
    }
    bool mounted = false;
    if (ZQResource::exists()) {
        // The caller's own root: the quad's directory joins it, and the effects' names need the
        // prototype database.
        mounted =
            ZQResource::borrow()->addPath(resources_->path()) && ZQResource::borrow()->initPrototypeDatabase(true);
    } else {
        mounted = ZQResource::init(std::vector<std::string>{resources_->path()}) &&
                  ZQResource::borrow()->initPrototypeDatabase(true);
        ownsResourceRoot_ = true;
    }
    if (!mounted) {
        std::fprintf(stderr, "headless renderer: the fullscreen quad's effects in %s could not be mounted\n",
                     resources_->path().c_str());
    }
    return mounted;
}

Tavi::RenderContext& HeadlessRenderer::rc() { return Tavi::rc(); }

ZQ::Windowing::WindowController& HeadlessRenderer::windowController() { return ZQ::mainWindowController(); }

ZQ::Windowing::Window& HeadlessRenderer::window() { return ZQ::mainWindow(); }

} // namespace meshfold::testing
