// Window-system calls of the simulated desktop: windows and their classes, positions and show
// states, messages and the posted queue, activation, focus, input and the cursor.
#include <algorithm>
#include <utility>

#include "desktop/desktop_state.hpp"

namespace platform::desktop::detail {
namespace {
bool isVisibleStyle(std::uint32_t style) { return (style & WS_VISIBLE) != 0; }

// Finds the screen position of the client area's top-left corner by taking the frame's left and
// top offsets off the window's corner: with a window left of 100 and a frame left of -8, the
// client area starts at x 108. The subtraction is done in 64 bits so that it cannot overflow
// before clampedEdge narrows it.
POINT clientOrigin(Desktop& d, HWND hwnd, const WindowRecord& r) {
    const Rect f = Desktop::frame(r.style, r.exStyle, d.dpiOf(hwnd));
    return POINT{clampedEdge(std::int64_t{r.rect.left} - f.left), clampedEdge(std::int64_t{r.rect.top} - f.top)};
}

// Minimised is tested first, so a style that carries both bits reports SIZE_MINIMIZED.
WPARAM sizeType(std::uint32_t style) {
    if ((style & WS_MINIMIZE) != 0)
        return SIZE_MINIMIZED;
    if ((style & WS_MAXIMIZE) != 0)
        return SIZE_MAXIMIZED;
    return SIZE_RESTORED;
}

// What a change of a window's rectangle or show state did, for the messages that follow it.
struct Change {
    // Stays false when the handle has no record; callers then stop before sending any message.
    bool exists = false;
    bool shown = false;
    bool hidden = false;
    bool moved = false;
    bool resized = false;
    // The origin and client rectangle are the values after the update. They become the parameters
    // of WM_MOVE and WM_SIZE.
    POINT origin;
    Rect client;
    // The style after the update, kept here so the messages can be built without taking the lock
    // again.
    std::uint32_t style = 0;
};

// Applies `update` to the window's record under the lock and works out what changed.
template <typename Update>
Change changeWindow(HWND hwnd, Update update) {
    // Measures the window, runs `update`, measures again and compares the two. `update` runs with
    // the mutex held, and std::mutex is not recursive, so it must not call deliver, exists,
    // onWindow or anything else that takes the same lock.
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    Change change;
    WindowRecord* r = d.window(hwnd);
    if (r == nullptr)
        return change;
    change.exists = true;
    const bool wasVisible = isVisibleStyle(r->style);
    // Remembered apart from the size, because a switch between normal, minimised and maximised
    // must produce WM_SIZE even when the client rectangle happens to stay the same.
    const std::uint32_t oldState = r->style & (WS_MINIMIZE | WS_MAXIMIZE);
    // Taken from the client area rather than the window rectangle, since the frame depends on the
    // style: a change of style alone can move the client origin.
    const POINT oldOrigin = clientOrigin(d, hwnd, *r);
    const Rect oldClient = d.clientRect(hwnd, *r);
    update(d, *r);
    change.style = r->style;
    // Shown and hidden are transitions, not states: showing a window that is already visible sets
    // neither.
    change.shown = !wasVisible && isVisibleStyle(r->style);
    change.hidden = wasVisible && !isVisibleStyle(r->style);
    change.origin = clientOrigin(d, hwnd, *r);
    change.client = d.clientRect(hwnd, *r);
    change.moved = !(change.origin == oldOrigin);
    change.resized = !(change.client == oldClient) || oldState != (r->style & (WS_MINIMIZE | WS_MAXIMIZE));
    // A visible window that appeared, moved or changed size needs painting. A hidden one that
    // moves has its flag cleared, and gets it back when it is shown.
    if (change.shown || change.moved || change.resized)
        r->paintPending = isVisibleStyle(r->style);
    return change;
}

// Reports a change already made, in the order show state, position, move, size. It must be called
// without the lock, because deliver takes it. `pos` is not const since the window procedure
// receives its address and may write to it.
void sendChangeMessages(HWND hwnd, const Change& change, WINDOWPOS& pos) {
    if (change.shown)
        deliver(hwnd, WM_SHOWWINDOW, TRUE, 0);
    if (change.hidden)
        deliver(hwnd, WM_SHOWWINDOW, FALSE, 0);
    deliver(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    // A minimised window sits at its parking rectangle, whose origin is not a position worth
    // reporting.
    if (change.moved && (change.style & WS_MINIMIZE) == 0)
        deliver(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<std::uint32_t>(change.origin.x), change.origin.y));
    if (change.resized)
        deliver(hwnd, WM_SIZE, sizeType(change.style),
                MAKELPARAM(static_cast<std::uint32_t>(change.client.width()), change.client.height()));
}

// Whether the calling thread may make a window the foreground window.
bool mayTakeForeground(Desktop& d) {
    // Reads shared state without locking, so the caller must hold the mutex. The answer is yes
    // when nothing is in the foreground, when the foreground handle no longer has a record, or
    // when the calling thread shares input with the foreground window's thread.
    if (d.foreground == 0)
        return true;
    const WindowRecord* current = d.window(d.foreground);
    return current == nullptr || d.threadsShareInput(current->thread, threadId());
}

// Does nothing, and sets no error, for a window that is missing, hidden, a child, or not allowed
// to take the foreground. The checks sit in their own block so the lock is released before
// activate takes it again.
void activateIfAllowed(HWND hwnd) {
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        const WindowRecord* r = d.window(hwnd);
        if (r == nullptr || !isVisibleStyle(r->style) || r->parent != 0 || !mayTakeForeground(d))
            return;
    }
    activate(hwnd);
}

// The foreground window gives up activation when it is hidden or minimised.
void deactivateIfForeground(HWND hwnd) {
    // The foreground is compared under the lock and acted on after it is released, since activate
    // locks for itself. Activating 0 leaves no foreground window; no other window is chosen in its
    // place.
    bool active = false;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        active = d.foreground == hwnd;
    }
    if (active)
        activate(0);
}

// Returns 0 for a missing window and leaves the last error to the caller.
std::uint32_t threadOf(HWND hwnd) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const WindowRecord* r = d.window(hwnd);
    return r == nullptr ? 0 : r->thread;
}

// Runs `use` on an existing window's record under the lock; `failure` (with the system's code as
// the last error) for a window that does not exist.
template <typename Result, typename Use>
Result onWindow(HWND hwnd, Result failure, Use use) {
    // `use` runs with the mutex held and so must not send messages. Callers pass a `failure` that
    // `use` itself does not return when they need to tell the two apart, such as -1 beside results
    // of 0 and 1.
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    WindowRecord* r = d.window(hwnd);
    if (r == nullptr) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return failure;
    }
    return use(*r);
}

// The answer holds only for the moment of the check, as the lock is released on return; later
// steps therefore look the record up again. The last error is set here so that callers can simply
// return.
bool exists(HWND hwnd) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.window(hwnd) != nullptr)
        return true;
    setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

// Destroys a window once: the window is marked as going before it is deactivated and told of its
// destruction, so a destruction asked for from those messages finds it going and is refused
// instead of starting again.
bool destroy(HWND hwnd) {
    // The flag is tested and set under one lock, so of two competing calls just one goes on.
    const bool starts = onWindow(hwnd, false, [](WindowRecord& r) {
        if (r.destroying) {
            setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        r.destroying = true;
        return true;
    });
    if (!starts)
        return false;
    // The record has to outlive both steps, because deliver finds the window procedure through it.
    // The removal comes last and runs without the lock held here.
    deactivateIfForeground(hwnd);
    deliver(hwnd, WM_DESTROY, 0, 0);
    desktop::destroyWindow(hwnd);
    return true;
}
} // namespace

// Copies the procedure pointer under the lock and calls it after the lock is released, so the
// procedure may call back into the functions here, even to destroy its own window. It runs on the
// calling thread, whichever thread owns the window. A missing window or a null procedure yields 0.
LRESULT deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC procedure = nullptr;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        const WindowRecord* r = d.window(hwnd);
        if (r != nullptr)
            procedure = r->procedure;
    }
    return procedure == nullptr ? 0 : procedure(hwnd, message, wParam, lParam);
}

// Fills in the limits a window starts from before it is sent WM_GETMINMAXINFO. For a missing
// window it returns false and leaves `limits` untouched.
bool proposedLimits(HWND hwnd, const Rect& rect, MINMAXINFO& limits) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const WindowRecord* record = d.window(hwnd);
    if (record == nullptr)
        return false;
    const Rect frame = Desktop::frame(record->style, record->exStyle, d.dpiOf(hwnd));
    // Seeded with the first monitor so that the minimums and maximums below start from real
    // coordinates. The loop then grows it to enclose every monitor: areas spanning 0 to 1920 and
    // 1920 to 3840 give a width of 3840.
    Rect screen = d.monitors.empty() ? Rect{} : d.monitors.front().info.area;
    for (const MonitorRecord& monitor : d.monitors) {
        screen.left = std::min(screen.left, monitor.info.area.left);
        screen.top = std::min(screen.top, monitor.info.area.top);
        screen.right = std::max(screen.right, monitor.info.area.right);
        screen.bottom = std::max(screen.bottom, monitor.info.area.bottom);
    }
    const MonitorRecord* monitor = d.monitor(d.monitorForRect(rect, true));
    // Without a matching monitor both rectangles fall back to the enclosing screen rectangle,
    // which makes the maximised position below 0, 0.
    const Rect work = monitor == nullptr ? screen : monitor->info.workArea;
    const Rect area = monitor == nullptr ? screen : monitor->info.area;
    limits = MINMAXINFO{};
    limits.ptMaxSize = POINT{work.width(), work.height()};
    // The maximised position is relative to the monitor, not to the screen: a work area starting
    // at 1980 on a monitor starting at 1920 gives 60. showWindow adds the monitor's corner back.
    limits.ptMaxPosition =
        POINT{clampedEdge(std::int64_t{work.left} - area.left), clampedEdge(std::int64_t{work.top} - area.top)};
    // The smallest size is the frame alone, which leaves an empty client area.
    limits.ptMinTrackSize = POINT{frame.width(), frame.height()};
    // The largest size is the whole screen rectangle plus the frame, so a client area can cover
    // every monitor: 3840 plus a frame 16 wide gives 3856. The sum is made in 64 bits before it is
    // narrowed.
    limits.ptMaxTrackSize = POINT{clampedEdge(std::int64_t{screen.width()} + frame.width()),
                                  clampedEdge(std::int64_t{screen.height()} + frame.height())};
    return true;
}

// Lets the window adjust a copy of the proposed limits, then holds the rectangle's size within the
// answer. It sends a message, so the lock must not be held.
void boundByTrackingSize(HWND hwnd, Rect& rect, const MINMAXINFO& proposed) {
    MINMAXINFO limits = proposed;
    deliver(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    // std::clamp is undefined when its upper bound is below its lower one, and the window may
    // answer with such a pair, so the upper bound is raised to the minimum. With a minimum of 300
    // and a maximum of 200, a width of 250 becomes 300.
    const std::int32_t width =
        std::clamp(rect.width(), limits.ptMinTrackSize.x, std::max(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x));
    const std::int32_t height =
        std::clamp(rect.height(), limits.ptMinTrackSize.y, std::max(limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y));
    // The top-left corner stays where it was; the right and bottom edges take up the correction.
    rect = Rect::at(rect.left, rect.top, width, height);
}

// The shared path for moving, sizing and showing by flags: bound the size, propose it to the
// window, apply it, report it, then settle activation. The window procedure runs between these
// steps and may destroy the window, so each step looks the record up afresh. `sizeLoop` has the
// tracking sizes asked for even when the flags or the style would skip them.
void moveWindowTo(HWND hwnd, Rect rect, UINT flags, bool sizeLoop) {
    if (!exists(hwnd))
        return;
    // A size change of a window that is not minimised is held within the window's tracking sizes
    // when the window is asked for them.
    bool resizes = false;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        const WindowRecord* r = d.window(hwnd);
        // A window that is neither popup nor child counts as overlapped; a popup or child
        // qualifies only with a sizing frame.
        const bool overlappedOrSizable =
            r != nullptr && ((r->style & (WS_POPUP | WS_CHILD)) == 0 || (r->style & WS_THICKFRAME) != 0);
        const bool asked = sizeLoop || ((flags & SWP_NOSENDCHANGING) == 0 && overlappedOrSizable);
        // Sizes are compared after raising negatives to 0, as they are when `pos` is built below,
        // so a requested width of -5 on a window of width 0 is no change.
        resizes = r != nullptr && asked && (flags & SWP_NOSIZE) == 0 && (r->style & WS_MINIMIZE) == 0 &&
                  (std::max(0, rect.width()) != r->rect.width() || std::max(0, rect.height()) != r->rect.height());
    }
    MINMAXINFO limits;
    if (resizes && proposedLimits(hwnd, rect, limits))
        boundByTrackingSize(hwnd, rect, limits);
    // The window may edit this proposal while handling WM_WINDOWPOSCHANGING. The update below
    // reads position, size and flags from `pos` rather than from `rect`, so those edits take
    // effect; adding SWP_NOSIZE, for example, keeps the old size.
    WINDOWPOS pos{hwnd, 0, rect.left, rect.top, std::max(0, rect.width()), std::max(0, rect.height()), flags};
    if ((flags & SWP_NOSENDCHANGING) == 0)
        deliver(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    const Change change = changeWindow(hwnd, [&](Desktop&, WindowRecord& r) {
        // A minimised window keeps its place; what moves is where it will be restored.
        Rect next = (r.style & WS_MINIMIZE) != 0 ? r.normalRect : r.rect;
        // The move keeps the size and the sizing step keeps the position, so each flag suppresses
        // its own half alone.
        if ((pos.flags & SWP_NOMOVE) == 0) {
            next = Rect::at(pos.x, pos.y, next.width(), next.height());
        }
        if ((pos.flags & SWP_NOSIZE) == 0)
            next = Rect::at(next.left, next.top, pos.cx, pos.cy);
        // A minimised window changes only its restore rectangle, a maximised one only its current
        // rectangle, and a normal one both. That keeps normalRect as the place to return to
        // through either state.
        if ((r.style & WS_MINIMIZE) != 0) {
            r.normalRect = next;
        } else {
            r.rect = next;
            if ((r.style & WS_MAXIMIZE) == 0)
                r.normalRect = next;
        }
        // Hiding is applied after showing, so a request with both flags ends hidden.
        if ((pos.flags & SWP_SHOWWINDOW) != 0)
            r.style |= WS_VISIBLE;
        if ((pos.flags & SWP_HIDEWINDOW) != 0)
            r.style &= ~WS_VISIBLE;
    });
    // The window may have been destroyed while it handled WM_WINDOWPOSCHANGING.
    if (!change.exists)
        return;
    sendChangeMessages(hwnd, change, pos);
    // A hidden window gives up the foreground and is not considered for activation, even without
    // SWP_NOACTIVATE.
    if (change.hidden)
        deactivateIfForeground(hwnd);
    else if ((flags & SWP_NOACTIVATE) == 0)
        activateIfAllowed(hwnd);
}

// Reduces the command to three choices: the state to reach, whether the window ends visible, and
// whether it may be activated. The result is the visibility before the call, not success, so FALSE
// also comes back when a hidden window was shown.
BOOL showWindow(HWND hwnd, int command) {
    enum class Target { KEEP, RESTORE, MINIMIZE, MAXIMIZE };
    // KEEP leaves the state and rectangle alone, so SW_HIDE, SW_SHOW and SW_SHOWNA change nothing
    // but visibility and activation.
    Target target = Target::KEEP;
    bool show = true;
    bool activates = true;
    switch (command) {
    case SW_HIDE:
        show = false;
        activates = false;
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
        target = Target::RESTORE;
        break;
    case SW_SHOWNOACTIVATE:
        target = Target::RESTORE;
        activates = false;
        break;
    case SW_SHOWMINIMIZED:
        target = Target::MINIMIZE;
        break;
    // These minimise without activating, which makes a foreground window give up activation
    // further down. SW_SHOWMINIMIZED instead leaves the minimised window eligible to be the active
    // one.
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
        target = Target::MINIMIZE;
        activates = false;
        break;
    case SW_SHOWMAXIMIZED:
        target = Target::MAXIMIZE;
        break;
    case SW_SHOW:
        break;
    case SW_SHOWNA:
        activates = false;
        break;
    default:
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A window about to be maximised is asked for its limits first: its maximised size and
    // position, bounded by its tracking sizes.
    MINMAXINFO maximizedLimits{};
    bool boundsMaximized = false;
    if (target == Target::MAXIMIZE) {
        Rect normal;
        // The failure value of true skips the question for a missing window, which is reported
        // after changeWindow. A window that is minimised does not count as already maximised,
        // whatever its other bit says.
        const bool already = onWindow(hwnd, true, [&](WindowRecord& r) {
            normal = r.normalRect;
            return (r.style & WS_MAXIMIZE) != 0 && (r.style & WS_MINIMIZE) == 0;
        });
        if (!already && proposedLimits(hwnd, normal, maximizedLimits)) {
            // Sent before changeWindow because the procedure must run without the lock, while the
            // new rectangle is worked out under it.
            deliver(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&maximizedLimits));
            boundsMaximized = true;
        }
    }
    bool wasVisible = false;
    const Change change = changeWindow(hwnd, [&](Desktop& d, WindowRecord& r) {
        // Read inside the update so that the returned visibility belongs to the same locked moment
        // as the change itself.
        wasVisible = isVisibleStyle(r.style);
        const bool minimized = (r.style & WS_MINIMIZE) != 0;
        const bool maximized = (r.style & WS_MAXIMIZE) != 0;
        // A window that was maximised before it was minimised goes back to maximised on
        // SW_RESTORE. Switching the target here sends it into the maximise branch below;
        // SW_SHOWNORMAL takes the same window to its normal rectangle instead.
        if (target == Target::RESTORE && minimized && r.restoreMaximized && command == SW_RESTORE)
            target = Target::MAXIMIZE;
        // The earlier maximised state moves into restoreMaximized and the style bit is cleared, so
        // IsZoomed is false while the window is minimised. normalRect is left alone and still says
        // where to restore. A window that is already minimised skips this, which keeps its
        // remembered state from being overwritten.
        if (target == Target::MINIMIZE && !minimized) {
            r.restoreMaximized = maximized;
            r.style = (r.style | WS_MINIMIZE) & ~WS_MAXIMIZE;
            r.rect = kMinimizedRect;
        } else if (target == Target::MAXIMIZE && (!maximized || minimized)) {
            r.style = (r.style | WS_MAXIMIZE) & ~WS_MINIMIZE;
            // The monitor is picked from the normal rectangle, since the current one may be the
            // minimised parking place.
            const MonitorRecord* monitor = d.monitor(d.monitorForRect(r.normalRect, true));
            r.rect = monitor == nullptr ? r.normalRect : monitor->info.workArea;
            if (monitor != nullptr && boundsMaximized) {
                // The window's maximised size is still held within its tracking sizes, with the
                // minimum winning a conflict: an answer of 1920 with tracking sizes of 200 to 800
                // gives 800.
                const POINT& m = maximizedLimits.ptMaxSize;
                const std::int32_t width =
                    std::clamp(m.x, maximizedLimits.ptMinTrackSize.x,
                               std::max(maximizedLimits.ptMinTrackSize.x, maximizedLimits.ptMaxTrackSize.x));
                const std::int32_t height =
                    std::clamp(m.y, maximizedLimits.ptMinTrackSize.y,
                               std::max(maximizedLimits.ptMinTrackSize.y, maximizedLimits.ptMaxTrackSize.y));
                // Turns the monitor-relative position back into screen coordinates, the reverse of
                // proposedLimits: 1920 plus 60 gives 1980.
                r.rect =
                    Rect::at(std::int64_t{monitor->info.area.left} + maximizedLimits.ptMaxPosition.x,
                             std::int64_t{monitor->info.area.top} + maximizedLimits.ptMaxPosition.y, width, height);
            }
        } else if (target == Target::RESTORE && (minimized || maximized)) {
            r.style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
            r.rect = r.normalRect;
        }
        if (show)
            r.style |= WS_VISIBLE;
        else
            r.style &= ~WS_VISIBLE;
    });
    if (!change.exists) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A command that alters nothing, such as SW_SHOW on a visible window, sends none of these
    // messages but can still activate the window below.
    if (change.shown || change.hidden || change.moved || change.resized) {
        // The record is already updated, so unlike in moveWindowTo, what the window writes into
        // `pos` is not read back.
        WINDOWPOS pos{hwnd, 0, 0, 0, 0, 0, SWP_NOZORDER | (change.shown ? SWP_SHOWWINDOW : 0u)};
        if (change.moved || change.resized)
            deliver(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
        sendChangeMessages(hwnd, change, pos);
    }
    // Covers hiding, minimising without activation, and SW_SHOWNA on a window that stays
    // minimised.
    if (!show || (change.style & WS_MINIMIZE) != 0) {
        if (!activates)
            deactivateIfForeground(hwnd);
    }
    if (show && activates)
        activateIfAllowed(hwnd);
    return wasVisible ? TRUE : FALSE;
}

// Switches foreground and focus together under the lock, then sends the messages from saved
// values, so every handler already sees the new state. Passing 0 or a missing window leaves
// nothing active. Whether the switch is permitted is not checked here; callers decide that first.
void activate(HWND hwnd) {
    HWND old = 0;
    HWND oldFocus = 0;
    bool oldMinimized = false;
    bool minimized = false;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        // Besides avoiding repeated messages, this ends the recursion when a WM_ACTIVATE handler
        // activates the same window again.
        if (d.foreground == hwnd)
            return;
        old = d.foreground;
        oldFocus = d.focus;
        const WindowRecord* previous = d.window(old);
        oldMinimized = previous != nullptr && (previous->style & WS_MINIMIZE) != 0;
        const WindowRecord* next = d.window(hwnd);
        minimized = next != nullptr && (next->style & WS_MINIMIZE) != 0;
        d.foreground = next == nullptr ? 0 : hwnd;
        // A minimised active window has no keyboard focus.
        d.focus = next == nullptr || minimized ? 0 : hwnd;
        // A missing window becomes 0 here, so the messages below name the window that really took
        // the foreground.
        hwnd = d.foreground;
    }
    // The old window hears first. The high word of wParam tells whether the receiving window is
    // minimised, and lParam names the other window.
    if (old != 0)
        deliver(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, oldMinimized ? 1 : 0), static_cast<LPARAM>(hwnd));
    if (hwnd != 0)
        deliver(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, minimized ? 1 : 0), static_cast<LPARAM>(old));
    // The focus may have been on a child of the old window, so it is followed separately from the
    // foreground. A focus that was already on the new window produces no focus messages.
    if (oldFocus != 0 && oldFocus != hwnd)
        deliver(oldFocus, WM_KILLFOCUS, hwnd, 0);
    if (hwnd != 0 && !minimized && oldFocus != hwnd)
        deliver(hwnd, WM_SETFOCUS, oldFocus, 0);
}
} // namespace platform::desktop::detail

namespace platform::win32 {
using namespace platform::desktop::detail;
using desktop::clampedEdge;
using desktop::MonitorHandle;
using desktop::MonitorInfo;
using desktop::Rect;
using desktop::WindowHandle;

DWORD GetLastError() { return lastError(); }
void SetLastError(DWORD error) { setLastError(error); }
DWORD GetCurrentThreadId() { return threadId(); }

// Stores the window procedure under the class name. Registering a name again replaces the
// procedure for windows created later; existing windows keep the one copied into their record. The
// result comes from the number of classes, so the first one gets 0xC001 and success is not 0.
WORD RegisterClassExW(const WNDCLASSEXW* windowClass) {
    // Null pointers are replaced by an empty name first, because a string view must not be built
    // from a null pointer and the name is passed to `call` before the arguments are checked.
    const std::u16string_view name =
        windowClass != nullptr && windowClass->lpszClassName != nullptr ? windowClass->lpszClassName : u"";
    if (call("RegisterClassExW", name))
        return 0;
    if (windowClass == nullptr || name.empty() || windowClass->cbSize != sizeof(WNDCLASSEXW)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.classes[std::u16string(name)] = windowClass->lpfnWndProc;
    return static_cast<WORD>(0xC000 + d.classes.size());
}

HWND CreateWindowExW(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, std::uintptr_t menu, HINSTANCE instance, void* param) {
    (void)menu;
    (void)param;
    const std::u16string_view name = className != nullptr ? className : u"";
    if (call("CreateWindowExW", Hex{exStyle}, name, Hex{style}, x, y, width, height, Hex{parent}))
        return 0;
    HWND hwnd = 0;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        const auto windowClass = d.classes.find(std::u16string(name));
        if (windowClass == d.classes.end()) {
            setLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return 0;
        }
        if (parent != 0 && d.window(parent) == nullptr) {
            setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Taken under the lock, so two threads creating windows at once get different handles.
        hwnd = d.nextWindow++;
        WindowRecord record;
        record.parent = parent;
        record.rect = Rect::at(x, y, width, height);
        record.normalRect = record.rect;
        // Visibility is held back so that showWindow below sees a hidden window become visible and
        // sends WM_SHOWWINDOW and the change messages.
        record.style = style & ~WS_VISIBLE;
        record.exStyle = exStyle;
        record.text = windowName != nullptr ? windowName : u"";
        record.procedure = windowClass->second;
        record.instance = instance;
        // The creating thread owns the window; the later checks on shared input compare against
        // it.
        record.thread = threadId();
        // The record must be stored before WM_CREATE goes out, since deliver looks the procedure
        // up there.
        d.windows[hwnd] = record;
    }
    // A procedure that answers WM_CREATE with -1 refuses the window, which is destroyed; one that
    // destroyed the window itself leaves nothing to hand back. Either way the creation fails.
    if (deliver(hwnd, WM_CREATE, 0, 0) == -1)
        destroy(hwnd);
    if (!exists(hwnd))
        return 0;
    // SW_SHOW keeps the state, so the window appears with the rectangle it was created with.
    if ((style & WS_VISIBLE) != 0)
        showWindow(hwnd, SW_SHOW);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    if (call("DestroyWindow", Hex{hwnd}))
        return FALSE;
    return destroy(hwnd) ? TRUE : FALSE;
}

BOOL IsWindow(HWND hwnd) {
    if (call("IsWindow", Hex{hwnd}))
        return FALSE;
    return desktop::isWindow(hwnd) ? TRUE : FALSE;
}

namespace {
// Reads a style bit of an existing window; FALSE for a window that does not exist.
BOOL styleBit(std::string_view function, HWND hwnd, DWORD bit) {
    // A missing window reads as FALSE here without touching the last error, unlike with onWindow.
    if (call(function, Hex{hwnd}))
        return FALSE;
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const WindowRecord* r = d.window(hwnd);
    return r != nullptr && (r->style & bit) != 0 ? TRUE : FALSE;
}
} // namespace

BOOL IsIconic(HWND hwnd) { return styleBit("IsIconic", hwnd, WS_MINIMIZE); }
BOOL IsZoomed(HWND hwnd) { return styleBit("IsZoomed", hwnd, WS_MAXIMIZE); }
BOOL IsWindowVisible(HWND hwnd) { return styleBit("IsWindowVisible", hwnd, WS_VISIBLE); }

HWND GetDesktopWindow() {
    logCall("GetDesktopWindow");
    return kDesktopWindow;
}

namespace {
// Runs `use` on an existing window's record under the lock, with an output that must be given.
template <typename Out, typename Use>
BOOL readWindow(HWND hwnd, Out* out, Use use) {
    // The window is checked before the output pointer, so when both are bad the error names the
    // handle. `use` runs under the lock and must not send messages.
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const WindowRecord* r = d.window(hwnd);
    if (r == nullptr || out == nullptr) {
        setLastError(r == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    use(d, *r, *out);
    return TRUE;
}
} // namespace

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    if (call("GetClientRect", Hex{hwnd}))
        return FALSE;
    return readWindow(hwnd, rect, [&](Desktop& d, const WindowRecord& r, RECT& out) { out = d.clientRect(hwnd, r); });
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    if (call("ClientToScreen", Hex{hwnd}))
        return FALSE;
    // The point is both input and output: client point 10, 20 in a window whose client origin is
    // 108, 131 becomes 118, 151. The sums are made in 64 bits and then clamped.
    return readWindow(hwnd, point, [&](Desktop& d, const WindowRecord& r, POINT& out) {
        const POINT origin = clientOrigin(d, hwnd, r);
        out.x = clampedEdge(std::int64_t{out.x} + origin.x);
        out.y = clampedEdge(std::int64_t{out.y} + origin.y);
    });
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    if (call("GetWindowRect", Hex{hwnd}))
        return FALSE;
    if (rect == nullptr || !desktop::windowRect(hwnd, *rect)) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
    if (call("GetWindowPlacement", Hex{hwnd}))
        return FALSE;
    // Just the length of a given structure is checked here; a null one passes on to readWindow,
    // which rejects it after checking the window.
    if (placement != nullptr && placement->length != sizeof(WINDOWPLACEMENT)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return readWindow(hwnd, placement, [](Desktop&, const WindowRecord& r, WINDOWPLACEMENT& out) {
        out.flags = 0;
        out.showCmd = (r.style & WS_MINIMIZE) != 0   ? SW_SHOWMINIMIZED
                      : (r.style & WS_MAXIMIZE) != 0 ? SW_SHOWMAXIMIZED
                                                     : SW_SHOWNORMAL;
        out.ptMinPosition = POINT{-1, -1};
        out.ptMaxPosition = POINT{-1, -1};
        // Reports the restore rectangle, not the current one, so a minimised window does not give
        // its parking place as its position.
        out.rcNormalPosition = r.normalRect;
    });
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
    if (call("SetWindowPlacement", Hex{hwnd}))
        return FALSE;
    if (placement == nullptr || placement->length != sizeof(WINDOWPLACEMENT)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Gives -1 for a missing window, 1 for one in its normal state and 0 for one that is minimised
    // or maximised. In the last case storing the rectangle is enough, as it applies on restore; in
    // the normal state the window is moved after the lock is released.
    const int restored = onWindow(hwnd, -1, [&](WindowRecord& r) {
        r.normalRect = placement->rcNormalPosition;
        return (r.style & (WS_MINIMIZE | WS_MAXIMIZE)) == 0 ? 1 : 0;
    });
    if (restored < 0)
        return FALSE;
    if (restored == 1)
        moveWindowTo(hwnd, placement->rcNormalPosition, SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

namespace {
// The value at a window-long index, or false for an index the desktop does not keep.
bool windowLong(WindowRecord& r, int index, LONG_PTR*& slotPtr, std::uint32_t*& slot32) {
    // On success exactly one of the two pointers is set, which tells the caller the width of the
    // value. They point into the record, so they are valid only while the caller holds the lock.
    slotPtr = nullptr;
    slot32 = nullptr;
    switch (index) {
    case GWL_STYLE:
        slot32 = &r.style;
        return true;
    case GWL_EXSTYLE:
        slot32 = &r.exStyle;
        return true;
    case GWLP_USERDATA:
        slotPtr = &r.userData;
        return true;
    case GWLP_HINSTANCE:
        slotPtr = reinterpret_cast<LONG_PTR*>(&r.instance);
        return true;
    default:
        return false;
    }
}

// The value at a window-long index and, with `value`, puts that in its place; either way the
// previous value, or 0 with the system's code as the last error for a missing window or index.
LONG_PTR accessLong(HWND hwnd, int index, const LONG_PTR* value) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    WindowRecord* r = d.window(hwnd);
    LONG_PTR* slotPtr = nullptr;
    std::uint32_t* slot32 = nullptr;
    if (r == nullptr || !windowLong(*r, index, slotPtr, slot32)) {
        setLastError(r == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The 32-bit values pass through a signed LONG, so a style with its top bit set, such as
    // 0x80000000, comes back as a negative number.
    const LONG_PTR previous = slot32 != nullptr ? static_cast<LONG_PTR>(static_cast<LONG>(*slot32)) : *slotPtr;
    if (value == nullptr)
        return previous;
    // A previous value of 0 is told from a failure by a last error of 0.
    setLastError(ERROR_SUCCESS);
    // Writes the record directly rather than through changeWindow, so turning on WS_VISIBLE this
    // way sends no messages and marks no paint.
    if (slot32 != nullptr)
        *slot32 = static_cast<std::uint32_t>(*value);
    else
        *slotPtr = *value;
    return previous;
}

LONG_PTR readLong(HWND hwnd, int index) { return accessLong(hwnd, index, nullptr); }

LONG_PTR writeLong(HWND hwnd, int index, LONG_PTR value) { return accessLong(hwnd, index, &value); }
} // namespace

LONG GetWindowLongW(HWND hwnd, int index) {
    if (call("GetWindowLongW", Hex{hwnd}, index))
        return 0;
    // Keeps the low 32 bits alone, so a wider user data value has to be read through
    // GetWindowLongPtrW.
    return static_cast<LONG>(readLong(hwnd, index));
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    if (call("SetWindowLongW", Hex{hwnd}, index, Hex{static_cast<std::uint32_t>(value)}))
        return 0;
    // Going through an unsigned 32-bit type fills the upper half of a 64-bit slot with zeros: -1
    // written to the user data is stored as 0xFFFFFFFF.
    return static_cast<LONG>(writeLong(hwnd, index, static_cast<LONG_PTR>(static_cast<std::uint32_t>(value))));
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    if (call("GetWindowLongPtrW", Hex{hwnd}, index))
        return 0;
    return readLong(hwnd, index);
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    if (call("SetWindowLongPtrW", Hex{hwnd}, index, Hex{static_cast<std::uint64_t>(value)}))
        return 0;
    return writeLong(hwnd, index, value);
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    // `call` is evaluated first, so it sees the request even when the window does not exist;
    // `exists` then sets the last error.
    if (call("MoveWindow", Hex{hwnd}, x, y, width, height, repaint) || !exists(hwnd))
        return FALSE;
    moveWindowTo(hwnd, Rect::at(x, y, width, height), SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

// `insertAfter` goes to `call` alone; moveWindowTo takes no stacking position.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    if (call("SetWindowPos", Hex{hwnd}, Hex{insertAfter}, x, y, cx, cy, Hex{flags}) || !exists(hwnd))
        return FALSE;
    moveWindowTo(hwnd, Rect::at(x, y, cx, cy), flags);
    return TRUE;
}

BOOL ShowWindow(HWND hwnd, int command) {
    if (call("ShowWindow", Hex{hwnd}, command))
        return FALSE;
    return showWindow(hwnd, command);
}

BOOL UpdateWindow(HWND hwnd) {
    if (call("UpdateWindow", Hex{hwnd}))
        return FALSE;
    // The flag is cleared before WM_PAINT is sent, so an InvalidateRect made by the paint handler
    // sets it again and is not lost. The result is -1 for a missing window, 0 when nothing is due
    // and 1 when a paint is.
    const int paint = onWindow(hwnd, -1, [](WindowRecord& r) { return std::exchange(r.paintPending, false) ? 1 : 0; });
    if (paint < 0)
        return FALSE;
    if (paint == 1)
        deliver(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

// Marks the whole window whatever the rectangle. As this is a flag and not a queue entry, several
// calls before a paint lead to one WM_PAINT.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    (void)rect;
    if (call("InvalidateRect", Hex{hwnd}, erase))
        return FALSE;
    return onWindow(hwnd, FALSE, [](WindowRecord& r) {
        r.paintPending = true;
        return TRUE;
    });
}

BOOL SetWindowTextW(HWND hwnd, const WCHAR* text) {
    const std::u16string_view value = text != nullptr ? text : u"";
    if (call("SetWindowTextW", Hex{hwnd}, value))
        return FALSE;
    if (!desktop::setWindowText(hwnd, value)) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Changes no stacking order; the result tells whether the window exists.
BOOL BringWindowToTop(HWND hwnd) {
    if (call("BringWindowToTop", Hex{hwnd}) || !exists(hwnd))
        return FALSE;
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    if (call("GetWindowThreadProcessId", Hex{hwnd}))
        return 0;
    const std::uint32_t thread = threadOf(hwnd);
    if (thread == 0) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Every window reports the same process id, 1.
    if (processId != nullptr)
        *processId = 1;
    return thread;
}

// Runs the window procedure directly and returns its answer, bypassing the posted queue. A result
// of 0 may therefore be the window's own answer or a failure.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (call("SendMessageW", Hex{hwnd}, Hex{message}, Hex{wParam}, Hex{static_cast<std::uint64_t>(lParam)}) ||
        !exists(hwnd))
        return 0;
    return deliver(hwnd, message, wParam, lParam);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (call("PostMessageW", Hex{hwnd}, Hex{message}, Hex{wParam}, Hex{static_cast<std::uint64_t>(lParam)}))
        return FALSE;
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    // A handle of 0 is accepted and queued as a message without a window; any other handle must
    // exist when the message is posted.
    if (hwnd != 0 && d.window(hwnd) == nullptr) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    d.posted.push_back(MSG{hwnd, message, wParam, lParam});
    return TRUE;
}

// Searches the posted messages in the order they were queued, then the windows with a paint due.
// It returns at once, with FALSE when nothing matches.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMessage) {
    if (call("PeekMessageW", Hex{hwnd}, Hex{filterMin}, Hex{filterMax}, removeMessage))
        return FALSE;
    if (msg == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A window handle of 0 accepts any target, and a range of 0 to 0 accepts any message.
    // Otherwise both ends of the range are included: 0x100 to 0x108 accepts 0x108.
    const auto matches = [&](HWND target, UINT message) {
        return (hwnd == 0 || target == hwnd) &&
               ((filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax));
    };
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    for (auto it = d.posted.begin(); it != d.posted.end(); ++it) {
        if (matches(it->hwnd, it->message)) {
            *msg = *it;
            // The message was copied out first, and the function returns right after the erase
            // because the iterator is no longer valid.
            if ((removeMessage & PM_REMOVE) != 0)
                d.posted.erase(it);
            return TRUE;
        }
    }
    // Paint comes last, once nothing else is waiting; it stays due until dispatched.
    for (const auto& [handle, record] : d.windows) {
        // PM_REMOVE does not clear the flag, so a loop that peeks without dispatching gets the
        // same WM_PAINT again.
        if (record.paintPending && matches(handle, WM_PAINT)) {
            *msg = MSG{handle, WM_PAINT, 0, 0};
            return TRUE;
        }
    }
    return FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr)
        return 0;
    logCall("DispatchMessageW", Hex{msg->hwnd}, Hex{msg->message});
    // Cleared before the handler runs, as in UpdateWindow, so that an invalidation during painting
    // stays due. The lock ends with this block because deliver needs it.
    if (msg->message == WM_PAINT) {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        WindowRecord* r = d.window(msg->hwnd);
        if (r != nullptr)
            r->paintPending = false;
    }
    return deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    // Other messages get 0, which for WM_CREATE lets the creation go ahead.
    if (message != WM_SYSCOMMAND)
        return 0;
    logCall("DefWindowProcW", Hex{hwnd}, Hex{message}, Hex{wParam});
    // The system uses the low four bits of a WM_SYSCOMMAND value for itself, so they are masked
    // off: 0xF022 is handled as SC_MINIMIZE, 0xF020.
    switch (wParam & 0xFFF0) {
    case SC_MINIMIZE:
        // Calls the inner function rather than ShowWindow, so the default handling does not pass
        // through `call` as a separate ShowWindow request.
        showWindow(hwnd, SW_MINIMIZE);
        break;
    case SC_MAXIMIZE:
        showWindow(hwnd, SW_SHOWMAXIMIZED);
        break;
    case SC_RESTORE:
        showWindow(hwnd, SW_RESTORE);
        break;
    default:
        break;
    }
    return 0;
}

std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapse, void* timerProc) {
    (void)timerProc;
    if (call("SetTimer", Hex{hwnd}, Hex{id}, elapse))
        return 0;
    // The result type is spelled out because the literal 0 would make it an int and narrow the
    // timer id. The id is recorded on the window; no clock is started here.
    return onWindow<std::uintptr_t>(hwnd, 0, [&](WindowRecord& r) {
        r.timers.insert(id);
        return id == 0 ? 1 : id;
    });
}

BOOL KillTimer(HWND hwnd, std::uintptr_t id) {
    if (call("KillTimer", Hex{hwnd}, Hex{id}))
        return FALSE;
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    WindowRecord* r = d.window(hwnd);
    // A missing window and an unknown timer are reported with the same error.
    if (r == nullptr || r->timers.erase(id) == 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Ticks already queued for this timer go too, under the same lock, so none is picked up from
    // the queue after the timer is killed.
    std::erase_if(d.posted, [&](const MSG& m) { return m.hwnd == hwnd && m.message == WM_TIMER && m.wParam == id; });
    return TRUE;
}

HWND GetForegroundWindow() {
    logCall("GetForegroundWindow");
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.foreground;
}

BOOL SetForegroundWindow(HWND hwnd) {
    if (call("SetForegroundWindow", Hex{hwnd}) || !exists(hwnd))
        return FALSE;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        // The permission is checked in its own block so that the lock is free again when activate
        // takes it.
        if (!mayTakeForeground(d)) {
            setLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    activate(hwnd);
    return TRUE;
}

HWND GetFocus() {
    logCall("GetFocus");
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const WindowRecord* r = d.window(d.focus);
    // The focus is reported only to threads that share input with the window holding it; others
    // get 0.
    return r != nullptr && d.threadsShareInput(r->thread, threadId()) ? d.focus : 0;
}

// Brings the window's top-level ancestor to the foreground if needed, then moves the focus to the
// window itself. A handle of 0 clears the focus and leaves the foreground alone. The result is the
// focus from before the call.
HWND SetFocus(HWND hwnd) {
    if (call("SetFocus", Hex{hwnd}))
        return 0;
    HWND previous = 0;
    HWND topLevel = hwnd;
    bool activates = false;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        // Saved before the activation, which moves the focus itself. With the focus on A and a
        // call for C, a child of B, activation passes the focus from A to B, the code below passes
        // it from B to C, and the caller gets A.
        previous = d.focus;
        if (hwnd != 0) {
            const WindowRecord* r = d.window(hwnd);
            if (r == nullptr) {
                setLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            if (!d.threadsShareInput(r->thread, threadId())) {
                setLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
            while (d.window(topLevel) != nullptr && d.window(topLevel)->parent != 0)
                topLevel = d.window(topLevel)->parent;
            activates = d.foreground != topLevel;
        }
    }
    if (activates)
        activate(topLevel);
    HWND current = 0;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        // Read again because the activation and its handlers may have changed the focus;
        // WM_KILLFOCUS must go to the window that holds it now.
        current = d.focus;
        d.focus = hwnd;
    }
    if (current != hwnd) {
        if (current != 0)
            deliver(current, WM_KILLFOCUS, hwnd, 0);
        if (hwnd != 0)
            deliver(hwnd, WM_SETFOCUS, current, 0);
    }
    return previous;
}

BOOL AttachThreadInput(DWORD attachThread, DWORD attachToThread, BOOL attach) {
    if (call("AttachThreadInput", attachThread, attachToThread, attach))
        return FALSE;
    if (attachThread == 0 || attachToThread == 0 || attachThread == attachToThread) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Attaching records the pair of threads; detaching a pair that was not recorded is an error.
    if (attach != FALSE)
        d.attachedInput.insert({attachThread, attachToThread});
    else if (d.attachedInput.erase({attachThread, attachToThread}) == 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

// Records the keyboard events and sends no messages. Other kinds are skipped but still counted in
// the result, so the caller sees the full count accepted. One lock covers the whole batch, which
// keeps its events together.
UINT SendInput(UINT count, const INPUT* inputs, int size) {
    if (call("SendInput", count))
        return 0;
    if (inputs == nullptr || size != static_cast<int>(sizeof(INPUT))) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    for (UINT i = 0; i < count; ++i)
        if (inputs[i].type == INPUT_KEYBOARD)
            d.inputs.push_back(desktop::RecordedInput{inputs[i].ki.wVk, inputs[i].ki.dwFlags});
    return count;
}

BOOL SetCursorPos(int x, int y) {
    if (call("SetCursorPos", x, y))
        return FALSE;
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    // The position is stored as given, without holding it to the monitors.
    d.cursor = POINT{x, y};
    return TRUE;
}

BOOL GetCursorPos(POINT* point) {
    if (call("GetCursorPos"))
        return FALSE;
    if (point == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    *point = d.cursor;
    return TRUE;
}
} // namespace platform::win32
