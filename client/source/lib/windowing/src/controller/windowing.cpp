#include "windowing/windowing.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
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

// The steps that decide the main controller's ends: its publication and every end each run whole
// under this lock (an end also under the slot's own), so an end reads what it decides on (the
// controller published, who took the last one out, who publishes them) from one state.
constinit std::mutex s_mainControllerSteps;
// Threads are told apart by numbers never given again (an id of an ended thread may come back).
std::uint64_t thisThreadsNumber() noexcept { return borrowed_instance_detail::thisThread(); }
// The thread that installed the controller in the slot (its number; 0: none yet), the only one
// that changes it and the one its queued changes run on. Written in the publication's step.
std::atomic<std::uint64_t> s_mainControllerThread{0};
// Under `s_mainControllerSteps`: the thread whose end took the last main controller out, until the
// next one is published (0: none was ended since).
std::uint64_t s_lastEndedOn = 0;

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

// Where the main controller stands for the calling thread, read once, first, by every start of it
// and by `mainWindowControllerExists`. A controller the calling thread holds a borrow of (a change
// run on it) stands for that thread whether it is still published or another thread's end (the
// exit, on whichever thread calls it) is withdrawing it: that end waits for the borrow, so the
// answer is the thread's own and cannot change under it. Otherwise the controller stands while it
// is published; only the main thread publishes one. One that another thread's end has taken out
// and not finished with (it waits for other threads' borrows) is that end's: no start may overlap it.
enum class MainControllerState {
    NONE,            // none published, none being ended, and the calling thread holds none
    PUBLISHED,       // published, and the calling thread holds no borrow of it
    HELD_HERE,       // the calling thread holds a borrow of it: published, or being ended by another thread
    ENDED_ELSEWHERE, // another thread's end has taken it out and waits for its borrows; none held here
};

MainControllerState readMainController() {
    const bool heldHere = s_mainController.heldByThisThread();
    if (const MainControllerBorrow controller = s_mainController.borrowAsHeld())
        return heldHere ? MainControllerState::HELD_HERE : MainControllerState::PUBLISHED;
    if (s_mainController.endUnderWay())
        return MainControllerState::ENDED_ELSEWHERE;
    return MainControllerState::NONE;
}

// What an end of the main controller found: the one decision of every end (its end, its release, the
// main window's end or release, the exit), taken in the step that takes the controller out.
enum class MainControllerEnd {
    TAKEN,           // published and taken out here: the caller's now, or left to borrows that outlast the exit
    NONE,            // none stands (none published, or one that does not control the window ending), on the
                     // thread that publishes them: nothing another thread does leads here
    NONE_STANDS,     // none stands, on a thread that does not publish them: the next may be on its way
    GONE_ELSEWHERE,  // none stands: another thread's end took the last one out since it was published
    HELD_HERE,       // the calling thread holds a borrow of it, which the end would wait for for ever
    ENDED_ELSEWHERE, // another thread's end has taken it out and waits for its borrows: that end's
};

struct MainControllerEnding {
    MainControllerEnd found;
    std::unique_ptr<WindowController> controller; // when TAKEN, unless left to borrows
    bool leftToBorrows;
};

// Ends the main controller, when it controls `window` (any main controller when `window` is null),
// in one step: a thread that holds a borrow of it is answered first (its own borrow cannot change
// under it); then, under the steps' lock and the slot's end lock, another thread's end under way is
// answered at once, and otherwise the controller published is taken out, its queued changes closed
// and its ender recorded in that same step, and its borrows waited for (at most `within` when not
// null), or the absence of one is answered from the same state. With `Taken::DELETED`, the controller
// taken is deleted in the end's step, before the end is over: an end of its window on another thread is
// refused meanwhile, never run beside the controller letting go of it. The queued changes asked of it
// are dropped after it is out, outside every lock.
enum class Taken { KEPT, DELETED };
MainControllerEnding endMainController(const Window* window, const BorrowedInstance<WindowController>::Bound* within,
                                       Taken taken = Taken::KEPT) {
    if (s_mainController.heldByThisThread())
        return {MainControllerEnd::HELD_HERE, nullptr, false};
    std::vector<MainControllerChange> dropped;
    MainControllerEnd none = MainControllerEnd::NONE;
    using Found = BorrowedInstance<WindowController>::EndFound;
    const std::uint64_t self = thisThreadsNumber();
    const auto answer = s_mainController.withdrawUnlessAnotherEnds(
        s_mainControllerSteps,
        [window](const WindowController& controller) { return window == nullptr || controller.controls(*window); },
        [&dropped, self](WindowController&) {
            dropped = scheduled().close();
            s_lastEndedOn = self;
        },
        [&none, self] {
            if (s_lastEndedOn != 0 && s_lastEndedOn != self)
                none = MainControllerEnd::GONE_ELSEWHERE;
            else if (s_mainControllerThread.load(std::memory_order_relaxed) != self)
                none = MainControllerEnd::NONE_STANDS;
        },
        [taken](WindowController& controller) {
            switch (taken) {
            case Taken::KEPT:
                return;
            case Taken::DELETED:
                delete &controller;
                return;
            }
        },
        within);
    switch (answer.found) {
    case Found::TOOK_IT:
        return {MainControllerEnd::TAKEN,
                std::unique_ptr<WindowController>(taken == Taken::KEPT ? answer.instance : nullptr),
                answer.leftToBorrows};
    case Found::ANOTHER_END:
        return {MainControllerEnd::ENDED_ELSEWHERE, nullptr, false};
    case Found::NONE:
        break;
    }
    return {none, nullptr, false};
}

// A start or end refused while another thread ends the main controller (the exit, on whichever
// thread calls it): that end takes the controller and the window down; nothing changed here.
void logRefusedDuringAnotherEnd(const char* function) {
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                  "ZQ::Windowing::%s: refused while another thread ends the main window controller; nothing "
                  "changed\n",
                  function);
}

// An end refused on a thread that holds the main controller (a change run on it).
void logRefusedWhileHeld(const char* function) {
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                  "ZQ::Windowing::%s: refused on a thread that holds the main window controller (a change run "
                  "on it); the controller stays\n",
                  function);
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
        MainControllerEnding ending = endMainController(nullptr, &EXIT_WAIT_FOR_BORROWS);
        switch (ending.found) {
        case MainControllerEnd::HELD_HERE:
            logRefusedWhileHeld("the exit");
            static_cast<void>(window.release());
            return;
        case MainControllerEnd::ENDED_ELSEWHERE:
            logRefusedDuringAnotherEnd("the exit");
            static_cast<void>(window.release());
            return;
        case MainControllerEnd::TAKEN:
            if (ending.leftToBorrows) {
                static_cast<void>(window.release());
                return;
            }
            break;
        case MainControllerEnd::NONE:
        case MainControllerEnd::NONE_STANDS:
        case MainControllerEnd::GONE_ELSEWHERE:
            break;
        }
        ending.controller.reset();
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
// for an end under way on another thread, which the calling thread, holding no borrow, does not hold up,
// and then, in one step under the steps' lock, records its thread, forgets the last one's ender and
// opens the queue of changes with the controller: an end finds all of that or none of it.
template <typename Make>
StepAnswer publishMainController(const char* function, Make&& make) {
    switch (readMainController()) {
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
    s_mainController.publish(s_mainControllerSteps, [&controller] {
        s_mainControllerThread.store(thisThreadsNumber(), std::memory_order_release);
        s_lastEndedOn = 0;
        scheduled().open();
        return controller.release();
    });
    return StepAnswer::DONE;
}

void requireDesktopPlatform(WindowingPlatform windowingPlatform, const char* function) {
    if (getSuitablePlatformCheckSpecified(windowingPlatform) != WindowingPlatform::WINDOWS_DESKTOP)
        RQ_DETAIL_FAIL("false", "ASSERTION FAILED: %s: unexpected WindowingPlatform\n", function);
}

// The main controller's part of an end of the main window: one that controls the window is ended
// first; whether the window may then go (false: refused, nothing changed, and an ERROR says so).
bool takeDownTheMainWindowsController(const char* function) {
    const Window* const window = owners().window.get();
    if (window == nullptr)
        return true; // no window, so no controller of it
    MainControllerEnding ending = endMainController(window, nullptr);
    switch (ending.found) {
    case MainControllerEnd::HELD_HERE:
        logRefusedWhileHeld(function);
        return false;
    case MainControllerEnd::ENDED_ELSEWHERE:
        logRefusedDuringAnotherEnd(function); // the window goes with that end's controller
        return false;
    case MainControllerEnd::TAKEN:
    case MainControllerEnd::NONE:
    case MainControllerEnd::NONE_STANDS:
    case MainControllerEnd::GONE_ELSEWHERE:
        break;
    }
    ending.controller.reset();
    return true;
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

// Decided in the end's one step alone, on whichever thread: nothing of the main thread's own (its
// window) is read here.
StepAnswer finiMainWindowController() {
    ZQ_GUARD;
    const MainControllerEnding ending = endMainController(nullptr, nullptr, Taken::DELETED);
    switch (ending.found) {
    case MainControllerEnd::TAKEN:
        return StepAnswer::DONE;
    case MainControllerEnd::HELD_HERE:
        logRefusedWhileHeld(__func__);
        return StepAnswer::REFUSED;
    case MainControllerEnd::ENDED_ELSEWHERE:
        logRefusedDuringAnotherEnd(__func__);
        return StepAnswer::REFUSED;
    case MainControllerEnd::GONE_ELSEWHERE:
        // Not a fault of the caller's: another thread's end came first.
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                      "ZQ::Windowing::%s: refused: another thread has ended the main window controller; nothing "
                      "changed\n",
                      __func__);
        return StepAnswer::REFUSED;
    case MainControllerEnd::NONE_STANDS:
        // Not a fault of the caller's either: the thread that publishes them may not have yet.
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                      "ZQ::Windowing::%s: refused: no main window controller stands; nothing changed\n", __func__);
        return StepAnswer::REFUSED;
    case MainControllerEnd::NONE:
        break;
    }
    // On the thread that publishes them, which ended the last one itself: the program's own fault.
    RQ_ASSERT_TEXT(false, "s_pMainWindowController_");
    return StepAnswer::REFUSED;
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
    MainControllerEnding ending = endMainController(nullptr, nullptr);
    switch (ending.found) {
    case MainControllerEnd::HELD_HERE:
        logRefusedWhileHeld(__func__);
        return nullptr;
    case MainControllerEnd::ENDED_ELSEWHERE:
        logRefusedDuringAnotherEnd(__func__);
        return nullptr;
    case MainControllerEnd::TAKEN:
    case MainControllerEnd::NONE:
    case MainControllerEnd::NONE_STANDS:
    case MainControllerEnd::GONE_ELSEWHERE:
        break;
    }
    return std::move(ending.controller);
}

std::unique_ptr<Window> releaseMainWindow() {
    ZQ_GUARD;
    if (!takeDownTheMainWindowsController(__func__))
        return nullptr; // the window stays with the controller that controls it
    return std::move(owners().window);
}

bool mainWindowExists() { return owners().window != nullptr; }

bool mainWindowControllerExists() {
    switch (readMainController()) {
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
    return s_mainControllerThread.load(std::memory_order_acquire) == thisThreadsNumber();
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
