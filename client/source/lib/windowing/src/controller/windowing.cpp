#include "windowing/windowing.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "cstdrq/concurrency/handoff_queue.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "platform/ends_at_exit.hpp"
#include "cstdrq/concurrency/ends_on_main_thread.hpp"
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

// Where the main controller stands for the calling thread: the one decision of every start and
// end of it, read once, first. A controller the calling thread holds a borrow of (a change run on
// it) stands for that thread whether it is still published or another thread's end (the exit, on
// whichever thread calls it) is withdrawing it: that end waits for the borrow, so the answer is the
// thread's own and cannot change under it. Otherwise the controller stands while it is published;
// only the main thread publishes one. One that another thread's end has taken out and not finished
// with (it waits for other threads' borrows) is that end's: no start or end of this thread may
// overlap it.
enum class MainControllerState {
    NONE,            // none published, none being ended, and the calling thread holds none
    PUBLISHED,       // published, and the calling thread holds no borrow of it
    HELD_HERE,       // the calling thread holds a borrow of it: published, or being ended by another thread
    ENDED_ELSEWHERE, // another thread's end has taken it out and waits for its borrows; none held here
};

// One reading of the slot, with one borrow: where the controller stands, and whether the one that
// stands for the calling thread controls `window` (the main window, null when none stands). One that
// another thread's end has taken out is that end's, and is taken to control it: the window goes
// with it.
struct MainControllerReading {
    MainControllerState state;
    bool controlsWindow;
};

MainControllerReading readMainController(const Window* window) {
    const bool heldHere = s_mainController.heldByThisThread();
    const MainControllerBorrow controller = s_mainController.borrowAsHeld();
    if (controller) {
        const bool controls = window != nullptr && controller->controls(*window);
        return {heldHere ? MainControllerState::HELD_HERE : MainControllerState::PUBLISHED, controls};
    }
    if (s_mainController.endUnderWay())
        return {MainControllerState::ENDED_ELSEWHERE, true};
    return {MainControllerState::NONE, false};
}

// A start or end refused while another thread ends the main controller (the exit, on whichever
// thread calls it): that end takes the controller and the window down; nothing changed here.
void logRefusedDuringAnotherEnd(const char* function) {
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                  "ZQ::Windowing::%s: refused while another thread ends the main window controller; nothing "
                  "changed\n",
                  function);
}

// The one decision of every end of the main controller (its end, its release, the main window's end
// or release, the exit), on the state read first: refused with an ERROR, nothing changed (nullopt),
// on a thread that holds a borrow of it, which the end would wait for for ever, and while another
// thread's end has it; otherwise `takeOut()` takes it out and its answer is returned.
template <typename TakeOut>
auto takeOutUnlessHeldHere(MainControllerState state, const char* function, TakeOut&& takeOut)
    -> std::optional<decltype(takeOut())> {
    switch (state) {
    case MainControllerState::HELD_HERE:
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                      "ZQ::Windowing::%s: refused on a thread that holds the main window controller (a change run "
                      "on it); the controller stays\n",
                      function);
        return std::nullopt;
    case MainControllerState::ENDED_ELSEWHERE:
        logRefusedDuringAnotherEnd(function);
        return std::nullopt;
    case MainControllerState::NONE:
    case MainControllerState::PUBLISHED:
        break;
    }
    return takeOut();
}

// The step of the ends of the main controller but the exit's: it takes the controller out of the
// slot (null when none is published), waiting for the borrows under way. The queued changes asked of
// it are dropped with it, after it is out, outside every lock.
std::unique_ptr<WindowController> takeMainControllerOut() {
    std::vector<MainControllerChange> dropped = scheduled().close();
    return std::unique_ptr<WindowController>(s_mainController.withdraw());
}

// The exit waits this long at most for the borrows of the main controller: a thread the exit does
// not join may hold one while it waits for what the exiting thread holds. The controller is then
// left to them, never destroyed, and so is the window it controls.
constexpr BorrowedInstance<WindowController>::Bound EXIT_WAIT_FOR_BORROWS{500};

// Deleted at exit in this order: the controller, then the window (both stay when the exit runs
// inside a change of the controller, while another thread ends the controller, or when a borrow
// outlasts the exit's wait).
struct MainWindowOwners {
    std::unique_ptr<Window> window;

    ~MainWindowOwners() {
        struct Exit {
            std::unique_ptr<WindowController> controller;
            bool leftToBorrows;
        };
        std::optional<Exit> taken = takeOutUnlessHeldHere(readMainController(window.get()).state, "the exit", [] {
            std::vector<MainControllerChange> dropped = scheduled().close();
            Exit exit{nullptr, false};
            exit.controller.reset(s_mainController.withdrawWithin(EXIT_WAIT_FOR_BORROWS, exit.leftToBorrows));
            return exit;
        });
        if (!taken || taken->leftToBorrows) {
            static_cast<void>(window.release());
            return;
        }
        taken->controller.reset();
        window.reset();
    }
};

MainWindowOwners& owners() {
    // The exit's end of the main window and its controller, run when the exit is on the main thread:
    // the destructor switches on the controller's state and leaves one held by a change in place. An
    // exit on another thread leaves both to the main thread, which reads them through plain
    // references.
    RQ_ENDS_AT_EXIT(static core::threading::EndsOnTheMainThread<MainWindowOwners> s_owners);
    return s_owners.get();
}

// A start refused over what stands (an old one whose end was refused inside a change, say).
StepAnswer refuseStart(const char* function, const char* standing) {
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                  "ZQ::Windowing::%s: refused while a main %s stands; nothing changed\n", function, standing);
    return StepAnswer::REFUSED;
}

// The starts of the main window and of the main controller go through these two: each is refused
// while the one before stands. Both are asked on the main thread only, the one thread that fills the
// window and the slot.
StepAnswer installMainWindow(std::unique_ptr<Window> window, const char* function) {
    if (owners().window)
        return refuseStart(function, "window");
    owners().window = std::move(window);
    return StepAnswer::DONE;
}

// Decides first, before the controller is made or checked: refused while one stands for the calling
// thread (see `readMainController`); otherwise `make()` hands over the controller, and a null one is
// refused with an ERROR too (a release refused inside a change answers null). The publication waits
// for an end under way on another thread, which the calling thread, holding no borrow, does not hold up.
template <typename Make>
StepAnswer publishMainController(const char* function, Make&& make) {
    switch (readMainController(owners().window.get()).state) {
    case MainControllerState::PUBLISHED:
    case MainControllerState::HELD_HERE:
        return refuseStart(function, "window controller");
    case MainControllerState::ENDED_ELSEWHERE:
        logRefusedDuringAnotherEnd(function);
        return StepAnswer::REFUSED;
    case MainControllerState::NONE:
        break;
    }
    std::unique_ptr<WindowController> controller = make();
    if (controller == nullptr) {
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                      "ZQ::Windowing::%s: refused: no window controller handed over; nothing changed\n", function);
        return StepAnswer::REFUSED;
    }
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

// The main controller's part of an end of the main window, decided first: one that controls the
// window is taken down first; whether the window may then go (false: refused, nothing changed, and
// an ERROR says so).
bool takeDownTheMainWindowsController(const char* function) {
    const MainControllerReading reading = readMainController(owners().window.get());
    if (!reading.controlsWindow)
        return true; // the window alone goes
    const std::optional<std::unique_ptr<WindowController>> taken =
        takeOutUnlessHeldHere(reading.state, function, takeMainControllerOut);
    return taken.has_value();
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
    // Refused before a second controller of the window is made.
    return publishMainController(__func__, [&window] {
        RQ_ASSERT_TEXT(owners().window && owners().window.get() == &window,
                       "s_pMainWindow_ && s_pMainWindow_.get() == &window");
        return createWindowController(window);
    });
}

StepAnswer setMainWindow(std::unique_ptr<Window> window) {
    ZQ_GUARD;
    return installMainWindow(std::move(window), __func__);
}

StepAnswer setMainWindowController(std::unique_ptr<WindowController> windowController) {
    ZQ_GUARD;
    return publishMainController(__func__, [&windowController] { return std::move(windowController); });
}

StepAnswer finiMainWindowController() {
    ZQ_GUARD;
    const MainControllerState state = readMainController(owners().window.get()).state;
    const std::optional<std::unique_ptr<WindowController>> taken = takeOutUnlessHeldHere(state, __func__, [state] {
        RQ_ASSERT_TEXT(owners().window, "s_pMainWindow_");
        RQ_ASSERT_TEXT(state == MainControllerState::PUBLISHED, "s_pMainWindowController_");
        return takeMainControllerOut();
    });
    return taken ? StepAnswer::DONE : StepAnswer::REFUSED;
}

StepAnswer finiMainWindow() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(owners().window, "s_pMainWindow_");
    if (!takeDownTheMainWindowsController(__func__))
        return StepAnswer::REFUSED; // the window stays with the controller that controls it
    owners().window.reset();
    return StepAnswer::DONE;
}

std::unique_ptr<WindowController> releaseMainWindowController() {
    ZQ_GUARD;
    std::optional<std::unique_ptr<WindowController>> taken =
        takeOutUnlessHeldHere(readMainController(owners().window.get()).state, __func__, takeMainControllerOut);
    return taken ? std::move(*taken) : nullptr;
}

std::unique_ptr<Window> releaseMainWindow() {
    ZQ_GUARD;
    if (!takeDownTheMainWindowsController(__func__))
        return nullptr; // the window stays with the controller that controls it
    return std::move(owners().window);
}

bool mainWindowExists() { return owners().window != nullptr; }

bool mainWindowControllerExists() {
    switch (readMainController(owners().window.get()).state) {
    case MainControllerState::PUBLISHED:
    case MainControllerState::HELD_HERE:
        return true;
    case MainControllerState::NONE:
    case MainControllerState::ENDED_ELSEWHERE:
        return false;
    }
    return false;
}

// What stands for the calling thread: the published controller, or, inside a borrow of one another
// thread's end is taking out, that one (as `mainWindowControllerExists` answers).
MainControllerBorrow borrowMainWindowController() { return s_mainController.borrowAsHeld(); }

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
