// The entry to the windowing library: factories of the platform's monitor tracker, window and
// window controller, and the process-wide main window and main window controller with their
// set-up, hand-over and tear-down. Only the Win32 desktop platform exists; UNSPECIFIED asks for
// the suitable one. The main window and the set-up, hand-over and tear-down of the main window
// controller are for the main thread; the main controller is reached from any thread through a
// borrow of its slot, and changed from another thread by a change queued for the main thread.
#pragma once

#include <functional>
#include <memory>

#include "cstdrq/borrowed_instance.hpp"
#include "cstdrq/step_answer.hpp"
#include "windowing/monitor_tracker.hpp"
#include "windowing/window.hpp"
#include "windowing/window_controller.hpp"
#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {

WindowingPlatform getSuitablePlatform();
// The platform itself, or the suitable one for UNSPECIFIED.
WindowingPlatform getSuitablePlatformCheckSpecified(WindowingPlatform windowingPlatform);

std::unique_ptr<MonitorTracker> createMonitorTracker(WindowingPlatform windowingPlatform);
// A window without a native window yet.
std::unique_ptr<Window> createWindow(WindowingPlatform windowingPlatform);
// The controller of a window whose platform is specified.
std::unique_ptr<WindowController> createWindowController(Window& window);

// The starts and ends answer whether they were done (StepAnswer), and the caller reads it. The
// starts: refused with an ERROR while a main window (for the window's starts) or a main window
// controller (for the controller's) stands, an old one whose end was refused among them; what the
// caller handed over is then deleted. A null controller handed to a start is refused the same way.
// For a thread that holds a borrow of the main controller (a change run on it) the controller stands
// until the borrow ends, even while another thread's end (the exit, on whichever thread calls it)
// withdraws it: the starts and ends asked there answer as for a standing controller. On any other
// thread, while another thread's end has taken the controller out and waits for its borrows, every
// start and end of the window or controller is refused with an ERROR: that end takes them down.
StepAnswer initMainWindow(WindowingPlatform windowingPlatform);
// The window must be the main window.
StepAnswer initMainWindowController(Window& window);
StepAnswer setMainWindow(std::unique_ptr<Window> window);
StepAnswer setMainWindowController(std::unique_ptr<WindowController> windowController);
// The ends of the main controller (these four and the exit) are refused, with an ERROR and nothing
// changed, on a thread that holds a borrow of it (a change run through `changeMainWindowController`
// that would end it): the end waits for the borrows, its caller's own among them. A refused release
// answers null; a refused end of the main window leaves the window too.
StepAnswer finiMainWindowController();
// Takes a main controller of the main window down first.
StepAnswer finiMainWindow();
[[nodiscard]] std::unique_ptr<WindowController> releaseMainWindowController();
// Deletes a main controller of the main window first.
[[nodiscard]] std::unique_ptr<Window> releaseMainWindow();
bool mainWindowExists();
// Whether a main controller stands for the calling thread (see above).
bool mainWindowControllerExists();

// A hold of the main window controller for one call, or of none (there is none, or its end has
// begun: a thread that holds it already holds it again, as `mainWindowControllerExists` answers). Its end, release and
// replacement wait until the holds under way have ended, so a controller held is never deleted under the holder. Taken
// on any thread; it ends in the scope that took it.
using MainControllerBorrow = BorrowedInstance<WindowController>::Borrow;
MainControllerBorrow borrowMainWindowController();
// Whether the calling thread is the one that installed the main window controller (the main
// thread), the only one on which it is changed.
bool onMainWindowControllerThread();

// A change of the main window controller (a mode change, a reset, new parameters): run on the main
// thread only, since the swap chain the controller hands it to acts on that thread alone.
using MainControllerChange = std::function<void(WindowController&)>;
enum class ChangeAnswer {
    APPLIED,       // run at once, on the main thread
    SCHEDULED,     // queued from another thread for the main thread's next frame start
    NO_CONTROLLER, // no main controller (on another thread: none is published, or its end has begun): nothing done
    REFUSED,       // from another thread while the queue is full: nothing done (the first refusal is logged)
};
// The one road of every change and read asked for from outside the main thread's own code (the
// watchers): on the main thread it runs at once on the main controller; on any other thread it is
// queued, in order, and runs at the main controller's next frame start (or the next
// `runScheduledMainWindowControllerChanges`) on that same controller. The queue belongs to the
// controller it was asked of: when that controller is taken out of the slot (its end, release or
// replacement, or the exit) the changes still queued are dropped unrun, and until another is
// published a change from another thread answers NO_CONTROLLER. The queue is bounded.
ChangeAnswer changeMainWindowController(MainControllerChange change);
// Runs the queued changes; on the main thread only (elsewhere it does nothing). The main
// controller calls it at each frame start.
void runScheduledMainWindowControllerChanges();

} // namespace ZQ::Windowing

namespace ZQ {
// There must be one.
Windowing::Window& mainWindow();
// On the main thread only (fatal elsewhere: another thread borrows it); there must be one.
Windowing::WindowController& mainWindowController();
} // namespace ZQ
