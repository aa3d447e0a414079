#include "windowing/windowing.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/win32_window.hpp"
#include "windowing/win32_window_controller.hpp"

namespace ZQ::Windowing {

namespace {

// Deleted at exit in this order: the controller, then the window.
struct MainWindowOwners {
    std::unique_ptr<Window> window;
    std::unique_ptr<WindowController> controller;

    ~MainWindowOwners() {
        controller.reset();
        window.reset();
    }
};

MainWindowOwners& owners() {
    static MainWindowOwners s_owners;
    return s_owners;
}

void requireDesktopPlatform(WindowingPlatform windowingPlatform, const char* function) {
    if (getSuitablePlatformCheckSpecified(windowingPlatform) != WindowingPlatform::WINDOWS_DESKTOP)
        RQ_DETAIL_FAIL("false", "ASSERTION FAILED: %s: unexpected WindowingPlatform\n", function);
}

// A main controller that still controls the main window.
bool controllerControlsMainWindow() {
    MainWindowOwners& o = owners();
    return o.controller && o.window && o.controller->controls(*o.window);
}

} // namespace

WindowingPlatform getSuitablePlatform() { return WindowingPlatform::WINDOWS_DESKTOP; }

WindowingPlatform getSuitablePlatformCheckSpecified(WindowingPlatform windowingPlatform) {
    const WindowingPlatform result =
        windowingPlatform == WindowingPlatform::UNSPECIFIED ? getSuitablePlatform() : windowingPlatform;
    RQ_ASSERT_TEXT(result != WindowingPlatform::UNSPECIFIED, "windowingPlatform != WindowingPlatform::UNSPECIFIED");
    return result;
}

std::unique_ptr<MonitorTracker> createMonitorTracker(WindowingPlatform windowingPlatform) {
    ZQ_GUARD;
    requireDesktopPlatform(windowingPlatform, __func__);
    return std::make_unique<Win32MonitorTracker>();
}

std::unique_ptr<Window> createWindow(WindowingPlatform windowingPlatform) {
    ZQ_GUARD;
    requireDesktopPlatform(windowingPlatform, __func__);
    return std::make_unique<Win32Window>();
}

std::unique_ptr<WindowController> createWindowController(Window& window) {
    ZQ_GUARD;
    const WindowingPlatform windowingPlatform = window.getPlatform();
    const WindowingPlatform suitableWindowingPlatform = getSuitablePlatformCheckSpecified(windowingPlatform);
    RQ_ASSERT(suitableWindowingPlatform == windowingPlatform);
    requireDesktopPlatform(windowingPlatform, __func__);
    return WindowController::make<Win32WindowController>(window);
}

void initMainWindow(WindowingPlatform windowingPlatform) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(!owners().window, "!s_pMainWindow_");
    owners().window = createWindow(windowingPlatform);
}

void initMainWindowController(Window& window) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(owners().window && owners().window.get() == &window,
                   "s_pMainWindow_ && s_pMainWindow_.get() == &window");
    RQ_ASSERT_TEXT(!owners().controller, "!s_pMainWindowController_");
    owners().controller = createWindowController(window);
}

void setMainWindow(std::unique_ptr<Window> window) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(!owners().window, "!s_pMainWindow_");
    owners().window = std::move(window);
}

void setMainWindowController(std::unique_ptr<WindowController> windowController) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(!owners().controller, "!s_pMainWindowController_");
    owners().controller = std::move(windowController);
}

void finiMainWindowController() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(owners().window, "s_pMainWindow_");
    RQ_ASSERT_TEXT(owners().controller, "s_pMainWindowController_");
    owners().controller.reset();
}

void finiMainWindow() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(owners().window, "s_pMainWindow_");
    if (controllerControlsMainWindow())
        finiMainWindowController();
    owners().window.reset();
}

std::unique_ptr<WindowController> releaseMainWindowController() {
    ZQ_GUARD;
    return std::move(owners().controller);
}

std::unique_ptr<Window> releaseMainWindow() {
    ZQ_GUARD;
    if (controllerControlsMainWindow())
        owners().controller.reset();
    return std::move(owners().window);
}

bool mainWindowExists() { return owners().window != nullptr; }

bool mainWindowControllerExists() { return owners().controller != nullptr; }

} // namespace ZQ::Windowing

namespace ZQ {

Windowing::Window& mainWindow() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(Windowing::owners().window, "Windowing::s_pMainWindow_");
    return *Windowing::owners().window;
}

Windowing::WindowController& mainWindowController() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(Windowing::owners().controller, "Windowing::s_pMainWindowController_");
    return *Windowing::owners().controller;
}

} // namespace ZQ
