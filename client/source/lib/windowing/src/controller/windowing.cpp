#include "windowing/windowing.hpp"

#include <atomic>
#include <thread>
#include <utility>

#include "cstdrq/concurrency/handoff_queue.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/win32_window.hpp"
#include "windowing/win32_window_controller.hpp"

namespace ZQ::Windowing {

namespace {

// The main window controller's slot, the one way to it: it owns the controller it holds, and
// every reach of the controller borrows it for the call, on whichever thread. Its ends (the
// controller's end, release or replacement, on the main thread) take it out and wait for the
// borrows under way. Constant-initialised, so it outlives every reach made at exit.
constinit BorrowedInstance<WindowController> s_mainController;
// The thread that installed the controller in the slot, the only one that changes it and the
// one its queued changes run on.
std::atomic<std::thread::id> s_mainControllerThread{};

// Changes to the main window controller asked for on other threads, run in order on the
// controller's thread at its next frame start.
HandoffQueue<MainControllerChange>& scheduled() {
    static HandoffQueue<MainControllerChange> s_scheduled;
    return s_scheduled;
}

// Takes the controller out of the slot (waiting for the borrows under way); null when there was none.
std::unique_ptr<WindowController> withdrawMainController() {
    return std::unique_ptr<WindowController>(s_mainController.withdraw());
}

// Deleted at exit in this order: the controller, then the window.
struct MainWindowOwners {
    std::unique_ptr<Window> window;

    ~MainWindowOwners() {
        withdrawMainController().reset();
        window.reset();
    }
};

MainWindowOwners& owners() {
    static MainWindowOwners s_owners;
    return s_owners;
}

void publishMainController(std::unique_ptr<WindowController> controller) {
    RQ_ASSERT_TEXT(!s_mainController.published(), "!s_pMainWindowController_");
    owners(); // made before the controller, so that it is deleted after the controller at exit
    s_mainControllerThread.store(std::this_thread::get_id(), std::memory_order_release);
    s_mainController.publish(controller.release());
}

void requireDesktopPlatform(WindowingPlatform windowingPlatform, const char* function) {
    if (getSuitablePlatformCheckSpecified(windowingPlatform) != WindowingPlatform::WINDOWS_DESKTOP)
        RQ_DETAIL_FAIL("false", "ASSERTION FAILED: %s: unexpected WindowingPlatform\n", function);
}

// A main controller that still controls the main window.
bool controllerControlsMainWindow() {
    const MainControllerBorrow controller = borrowMainWindowController();
    return controller && owners().window && controller->controls(*owners().window);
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
    publishMainController(createWindowController(window));
}

void setMainWindow(std::unique_ptr<Window> window) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(!owners().window, "!s_pMainWindow_");
    owners().window = std::move(window);
}

void setMainWindowController(std::unique_ptr<WindowController> windowController) {
    ZQ_GUARD;
    RQ_ASSERT(windowController != nullptr);
    publishMainController(std::move(windowController));
}

void finiMainWindowController() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(owners().window, "s_pMainWindow_");
    RQ_ASSERT_TEXT(s_mainController.published(), "s_pMainWindowController_");
    withdrawMainController().reset();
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
    return withdrawMainController();
}

std::unique_ptr<Window> releaseMainWindow() {
    ZQ_GUARD;
    if (controllerControlsMainWindow())
        withdrawMainController().reset();
    return std::move(owners().window);
}

bool mainWindowExists() { return owners().window != nullptr; }

bool mainWindowControllerExists() { return s_mainController.published(); }

MainControllerBorrow borrowMainWindowController() { return s_mainController.borrow(); }

bool onMainWindowControllerThread() {
    return s_mainControllerThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

ChangeAnswer changeMainWindowController(MainControllerChange change) {
    ZQ_GUARD;
    if (!onMainWindowControllerThread()) {
        scheduled().push(std::move(change));
        return ChangeAnswer::SCHEDULED;
    }
    const MainControllerBorrow controller = borrowMainWindowController();
    if (!controller)
        return ChangeAnswer::NO_CONTROLLER;
    change(*controller);
    return ChangeAnswer::APPLIED;
}

void runScheduledMainWindowControllerChanges() {
    ZQ_GUARD;
    if (!onMainWindowControllerThread())
        return;
    // Run outside the lock: a change may ask for another, which waits for the next frame.
    scheduled().runTaken([](MainControllerChange& change) {
        const MainControllerBorrow controller = borrowMainWindowController();
        if (controller)
            change(*controller);
    });
}

} // namespace ZQ::Windowing

namespace ZQ {

Windowing::Window& mainWindow() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(Windowing::owners().window, "Windowing::s_pMainWindow_");
    return *Windowing::owners().window;
}

Windowing::WindowController& mainWindowController() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(Windowing::onMainWindowControllerThread(), "the main window controller's thread");
    // On the only thread that ends or replaces it, the controller stays for as long as the caller
    // does not end it.
    const Windowing::MainControllerBorrow controller = Windowing::borrowMainWindowController();
    RQ_ASSERT_TEXT(controller, "Windowing::s_pMainWindowController_");
    return *controller;
}

} // namespace ZQ
