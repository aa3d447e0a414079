#include "windowing/windowing.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cstdrq/concurrency/handoff_queue.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/win32_window.hpp"
#include "windowing/win32_window_controller.hpp"
#include "xj/logger.hpp"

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
// controller's thread at its next frame start. The queue belongs to the slot's road: it opens when a
// controller is published and closes, dropping what waits, in the step that takes the controller
// out, so a change never runs on a controller other than the one it was asked of. It holds at most
// SCHEDULED_CHANGES_BOUND changes; one more is refused.
constexpr size_t SCHEDULED_CHANGES_BOUND = 256;

// Never destroyed (the queue cannot be), like the slot: a thread the exit does not join may still ask
// for a change while the static destructors run, and is then answered that there is no controller.
HandoffQueue<MainControllerChange>& scheduled() {
    static HandoffQueue<MainControllerChange>& s_scheduled =
        HandoffQueue<MainControllerChange>::make(SCHEDULED_CHANGES_BOUND, false);
    return s_scheduled;
}

// What an end of the main controller did: DONE, the controller (null when none was published) is
// out of the slot and the caller's; REFUSED, asked on a thread that holds a borrow of it (a change
// run on it), which the end would wait for for ever: nothing changed, and an ERROR says so.
struct [[nodiscard]] Withdrawal {
    StepAnswer what;
    std::unique_ptr<WindowController> controller;
};

// Every end of the main controller (its end, its release, the main window's end or release, the
// exit) goes through here: it takes the controller out of the slot, waiting for the borrows under
// way. The queued changes asked of it are dropped with it, after it is out, outside every lock. An
// end asked on a thread that holds a borrow of the controller (a change run through
// `changeMainWindowController` that ends it) is refused: the borrow is the calling thread's own, so
// the answer cannot change between the question and the end.
Withdrawal withdrawMainController(const char* function) {
    if (s_mainController.heldByThisThread()) {
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                      "ZQ::Windowing::%s: refused on a thread that holds the main window controller (a change run "
                      "on it); the controller stays\n",
                      function);
        return {StepAnswer::REFUSED, nullptr};
    }
    std::vector<MainControllerChange> dropped = scheduled().close();
    return {StepAnswer::DONE, std::unique_ptr<WindowController>(s_mainController.withdraw())};
}

// Deleted at exit in this order: the controller, then the window (both stay when the exit runs
// inside a change of the controller).
struct MainWindowOwners {
    std::unique_ptr<Window> window;

    ~MainWindowOwners() {
        switch (withdrawMainController("the exit").what) {
        case StepAnswer::DONE:
            window.reset();
            return;
        case StepAnswer::REFUSED:
            static_cast<void>(window.release());
            return;
        }
    }
};

MainWindowOwners& owners() {
    static MainWindowOwners s_owners;
    return s_owners;
}

// A start refused over what stands (an old one whose end was refused inside a change, say).
StepAnswer refuseStart(const char* function, const char* standing) {
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                  "ZQ::Windowing::%s: refused while a main %s stands; nothing changed\n", function, standing);
    return StepAnswer::REFUSED;
}

// The starts of the main window and of the main controller go through these two: each is refused
// while the one before stands. Both are asked on the main thread only, the one thread that fills or
// empties the window and the slot, so the answer holds until the step is taken.
StepAnswer installMainWindow(std::unique_ptr<Window> window, const char* function) {
    if (owners().window)
        return refuseStart(function, "window");
    owners().window = std::move(window);
    return StepAnswer::DONE;
}

StepAnswer publishMainController(std::unique_ptr<WindowController> controller, const char* function) {
    if (s_mainController.published())
        return refuseStart(function, "window controller");
    owners(); // made before the controller, so that it is deleted after the controller at exit
    s_mainControllerThread.store(std::this_thread::get_id(), std::memory_order_release);
    s_mainController.publish(controller.release());
    scheduled().open();
    return StepAnswer::DONE;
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

StepAnswer initMainWindow(WindowingPlatform windowingPlatform) {
    ZQ_GUARD;
    return installMainWindow(createWindow(windowingPlatform), __func__);
}

StepAnswer initMainWindowController(Window& window) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(owners().window && owners().window.get() == &window,
                   "s_pMainWindow_ && s_pMainWindow_.get() == &window");
    if (s_mainController.published()) // refused before a second controller of the window is made
        return refuseStart(__func__, "window controller");
    return publishMainController(createWindowController(window), __func__);
}

StepAnswer setMainWindow(std::unique_ptr<Window> window) {
    ZQ_GUARD;
    return installMainWindow(std::move(window), __func__);
}

StepAnswer setMainWindowController(std::unique_ptr<WindowController> windowController) {
    ZQ_GUARD;
    RQ_ASSERT(windowController != nullptr);
    return publishMainController(std::move(windowController), __func__);
}

StepAnswer finiMainWindowController() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(owners().window, "s_pMainWindow_");
    RQ_ASSERT_TEXT(s_mainController.published(), "s_pMainWindowController_");
    return withdrawMainController(__func__).what; // the controller taken out, if any, is deleted
}

StepAnswer finiMainWindow() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(owners().window, "s_pMainWindow_");
    if (controllerControlsMainWindow())
        switch (withdrawMainController(__func__).what) {
        case StepAnswer::DONE:
            break;
        case StepAnswer::REFUSED:
            return StepAnswer::REFUSED; // the window stays with the controller that controls it
        }
    owners().window.reset();
    return StepAnswer::DONE;
}

std::unique_ptr<WindowController> releaseMainWindowController() {
    ZQ_GUARD;
    return withdrawMainController(__func__).controller;
}

std::unique_ptr<Window> releaseMainWindow() {
    ZQ_GUARD;
    if (controllerControlsMainWindow())
        switch (withdrawMainController(__func__).what) {
        case StepAnswer::DONE:
            break;
        case StepAnswer::REFUSED:
            return nullptr; // the window stays with the controller that controls it
        }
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
        switch (scheduled().push(std::move(change))) {
        case HandoffPush::QUEUED:
            return ChangeAnswer::SCHEDULED;
        case HandoffPush::CLOSED:
            return ChangeAnswer::NO_CONTROLLER;
        case HandoffPush::FULL_FIRST:
            ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                          "ZQ::Windowing::changeMainWindowController: %zu changes already wait for the main "
                          "thread; this and later ones are refused until it runs them\n",
                          SCHEDULED_CHANGES_BOUND);
            return ChangeAnswer::REFUSED;
        case HandoffPush::FULL:
            return ChangeAnswer::REFUSED;
        }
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
