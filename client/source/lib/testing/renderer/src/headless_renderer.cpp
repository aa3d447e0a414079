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
    const StepAnswer windowMade = ZQ::Windowing::initMainWindow(ZQ::Windowing::WindowingPlatform::WINDOWS_DESKTOP);
    RQ_ASSERT_TEXT(windowMade == StepAnswer::DONE, "no main window stands before a renderer");
    auto& window = dynamic_cast<ZQ::Windowing::Win32Window&>(ZQ::mainWindow());
    window.createWindow(0, WINDOW_CLASS_NAME, u"renderer", platform::win32::SW_SHOWNORMAL,
                        ari::Rect(100, 100, 900, 700), ZQ::Windowing::WindowFlags::HIDDEN);
    const StepAnswer controllerMade = ZQ::Windowing::initMainWindowController(window);
    RQ_ASSERT_TEXT(controllerMade == StepAnswer::DONE, "no main window controller stands before a renderer");

    startUp();
}

void HeadlessRenderer::startUp() {
    Tavi::setGPUSubmissionThreadMode(options_.threadMode);
    // Refused (with an ERROR) while another render context stands: this renderer then has none.
    renderContextExists_ = Tavi::init(options_.api, ZQ::mainWindowController(), nullptr) == StepAnswer::DONE;
    initialized_ = renderContextExists_ && Tavi::isInitialized();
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
        // Refused, with its ERROR, while the test still holds a use of the root: the root stays, a
        // failure of that test and not of the process.
        const StepAnswer rootEnded = ZQResource::fini();
        static_cast<void>(rootEnded);
    }
    // Refused, with its ERROR, when the renderer ends inside a change of the controller: window and
    // controller stay, a failure of that test.
    const StepAnswer windowEnded = ZQ::Windowing::finiMainWindow();
    static_cast<void>(windowEnded);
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
    // Refused (with an ERROR) on a thread inside a borrow of a manager: the render context stays,
    // and the next shut-down asks again.
    if (renderContextExists_ && Tavi::fini() == StepAnswer::DONE) {
        renderContextExists_ = false;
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
