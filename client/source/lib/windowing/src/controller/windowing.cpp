#include "windowing/windowing.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

class ScheduledChanges {
public:
    // FULL_FIRST: the first refusal since the queue was last taken, the one that is logged.
    enum class Push { QUEUED, CLOSED, FULL_FIRST, FULL };

    Push push(MainControllerChange& change) {
        const std::lock_guard lock(lock_);
        if (!open_)
            return Push::CLOSED;
        if (changes_.size() >= SCHEDULED_CHANGES_BOUND)
            return std::exchange(refusalLogged_, true) ? Push::FULL : Push::FULL_FIRST;
        changes_.push_back(std::move(change));
        return Push::QUEUED;
    }
    void open() {
        const std::lock_guard lock(lock_);
        open_ = true;
    }
    // The changes queued so far; `close` also refuses every later one until the next `open`.
    std::vector<MainControllerChange> take(bool close) {
        const std::lock_guard lock(lock_);
        open_ = open_ && !close;
        refusalLogged_ = false;
        return std::exchange(changes_, {});
    }

private:
    std::mutex lock_;
    bool open_ = false;
    bool refusalLogged_ = false;
    std::vector<MainControllerChange> changes_;
};

// Never destroyed, like the slot: a thread the exit does not join may still ask for a change while
// the static destructors run, and is then answered that there is no controller.
ScheduledChanges& scheduled() {
    static ScheduledChanges* const s_scheduled = new ScheduledChanges;
    return *s_scheduled;
}

// Takes the controller out of the slot (waiting for the borrows under way); null when there was none.
// The queued changes asked of it are dropped with it, after it is out, outside every lock.
std::unique_ptr<WindowController> withdrawMainController() {
    std::vector<MainControllerChange> dropped = scheduled().take(true);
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
    scheduled().open();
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
        switch (scheduled().push(change)) {
        case ScheduledChanges::Push::QUEUED:
            return ChangeAnswer::SCHEDULED;
        case ScheduledChanges::Push::CLOSED:
            return ChangeAnswer::NO_CONTROLLER;
        case ScheduledChanges::Push::FULL_FIRST:
            ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                          "ZQ::Windowing::changeMainWindowController: %zu changes already wait for the main "
                          "thread; this and later ones are refused until it runs them\n",
                          SCHEDULED_CHANGES_BOUND);
            return ChangeAnswer::REFUSED;
        case ScheduledChanges::Push::FULL:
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
    std::vector<MainControllerChange> taken = scheduled().take(false);
    // Run outside the lock: a change may ask for another, which waits for the next frame.
    for (MainControllerChange& change : taken) {
        const MainControllerBorrow controller = borrowMainWindowController();
        if (controller)
            change(*controller);
    }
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
