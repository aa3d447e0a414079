/*
 * Drives one native window and keeps a tracked picture of it: handle, flags, client area and
 * size-move state. Wishes go out through applyWindowGeometry, which turns wanted flags and a
 * wanted area into native calls. News comes back through handleWindowsMessage and checkSizeMove,
 * which update the tracked state and raise the events. A handle has to be created or adopted
 * first, and takeHandle resets the tracked state whenever the handle changes. Title, painting,
 * DPI, message and geometry calls start from liveHandle and do nothing without a native window.
 */
#include "windowing/win32_window.hpp"

#include <mutex>

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/windowing_winapi.hpp"
#include "xj/logger.hpp"

namespace ZQ::Windowing {
using namespace platform::win32;

namespace {
// The DPI that Windows treats as 100 % scale; effective DPI values are divided by it.
constexpr uint32_t DEFAULT_DPI = 96;

WindowFlags addingFlags(WindowFlags flags, WindowFlags add) { return flags | add; }
// Clears bits by masking with the complement: flags 6 without 2 leaves 4. Bits that were not set
// stay unset.
WindowFlags removingFlags(WindowFlags flags, WindowFlags remove) {
    return static_cast<WindowFlags>(static_cast<uint32_t>(flags) & ~static_cast<uint32_t>(remove));
}

// An empty rectangle is how callers of applyWindowGeometry say "keep the tracked area".
bool isEmptyRect(const ari::Rect& r) { return r == ari::EMPTY_RECT; }

// Holds a flag set for as long as it lives, whichever way the scope is left.
struct FlagDuring {
    bool& flag;
    // The destructor writes false rather than the earlier value, so two of these must not be
    // nested on one flag. Both users check their flag before they set it.
    explicit FlagDuring(bool& f) : flag(f) { flag = true; }
    ~FlagDuring() { flag = false; }
    FlagDuring(const FlagDuring&) = delete;
    FlagDuring& operator=(const FlagDuring&) = delete;
};

// One black brush for the process, made on first use and never released.
HBRUSH blackBrush() {
    static const HBRUSH s_brush = CreateSolidBrush(0);
    return s_brush;
}
} // namespace

// Expects that no live window is held. The frame is added around the wanted client area, so the
// caller speaks in client coordinates only. If the native creation fails, the null handle is still
// taken and announced, and the assertion after it reports the failure.
HWND Win32Window::createWindow(HINSTANCE instance, const char16_t* className, const char16_t* windowName,
                               int32_t firstShowCommand, const ari::Rect& clientArea, WindowFlags windowFlags) {
    ZQ_GUARD;
    const Call call(*this);
    RQ_ASSERT(!isWindow());
    uint32_t style = 0;
    uint32_t extendedStyle = 0;
    const bool styled = WinAPI::getWindowStyleFlags(windowFlags, style, extendedStyle);
    RQ_ASSERT_TEXT(styled, "WinAPI::getWindowStyleFlags(windowFlags, style, extendedStyle)");
    // Always created invisible: showing is applyWindowGeometry's.
    style &= ~WS_VISIBLE;
    // Works on a copy: the rectangle grows from client area to whole window, and clientArea
    // belongs to the caller.
    ari::Rect windowRect = clientArea;
    WinAPI::recalcSizePositionFromRectNoMenu(windowRect, style, extendedStyle);
    // The extended style only shapes the rectangle; the window gets none.
    takeHandle(CreateWindowExW(0, className, windowName, style, windowRect.left_, windowRect.top_,
                               windowRect.getWidth(), windowRect.getHeight(), 0, 0, instance, nullptr));
    // Has to follow takeHandle, which resets this field to 0. applyWindowGeometry uses the value
    // once, for the first native show.
    firstShowWindowFlags_ = firstShowCommand;
    RQ_ASSERT(isWindow());
    // Raised last, so handlers find a window whose handle is already set and published to the
    // controllers.
    WindowObjectCreation.raise(*this, WindowObjectCreationEventArgs{});
    return hwnd_;
}

// Hands out the stored value without asking the system, so during and after a native destruction
// it can still be non-null. Code that needs a live window goes through liveHandle instead.
void* Win32Window::getNativeHandle() const { return reinterpret_cast<void*>(hwnd_); }

// False means either that there is no live window or that setting the text failed.
bool Win32Window::setWindowTitle(const char16_t* title) {
    ZQ_GUARD;
    const Call call(*this);
    const HWND hwnd = liveHandle();
    return hwnd != 0 && WinAPI::setWindowText(hwnd, title);
}

void Win32Window::paintDefaultBackgroundColor() {
    ZQ_GUARD;
    const Call call(*this);
    const HWND hwnd = liveHandle();
    RECT client;
    // The handle is tested first, so client is read only after getClientRect has filled it.
    if (hwnd == 0 || !WinAPI::getClientRect(hwnd, &client))
        return;
    // Each successful GetDC must be paired with the ReleaseDC below; a return added between the
    // two would leak the device context.
    const HDC dc = GetDC(hwnd);
    if (dc == 0)
        return;
    FillRect(dc, &client, blackBrush());
    ReleaseDC(hwnd, dc);
}

void Win32Window::tryStealForeground() {
    ZQ_GUARD;
    const Call call(*this);
    const HWND hwnd = liveHandle();
    if (hwnd != 0)
        WinAPI::tryToBringToForeground(hwnd);
}

// A non-zero hwnd_ is not enough: the native window can be destroyed from outside while the number
// is still stored here, so the system is asked as well.
bool Win32Window::isWindow() const { return hwnd_ != 0 && WinAPI::isWindow(hwnd_); }

HWND Win32Window::liveHandle() const { return isWindow() ? hwnd_ : 0; }

// Adopts a window made elsewhere. The tracked flags and area start from takeHandle's defaults and
// are not read from the native window, and WindowObjectCreation is not raised here.
void Win32Window::initializeFromExistingHandle(void* nativeHandle) {
    ZQ_GUARD;
    RQ_ASSERT(!isWindow());
    takeHandle(reinterpret_cast<HWND>(nativeHandle));
    RQ_ASSERT(isWindow());
}

void Win32Window::destroyWindow() {
    ZQ_GUARD;
    const Call call(*this);
    // The handle stays while the native window is destroyed, so the messages of its destruction
    // still reach this window; a destruction asked for from them finds it going.
    if (hwnd_ == 0 || isBeingDestroyed_)
        return;
    {
        // DestroyWindow sends its messages before it returns, and a handler of one of them may
        // call destroyWindow again. The flag turns that inner call into a no-op.
        const FlagDuring destroying(isBeingDestroyed_);
        DestroyWindow(hwnd_);
    }
    // Only now is the handle forgotten; clearing it earlier would make handleWindowsMessage drop
    // WM_DESTROY.
    takeHandle(0);
}

// The one place where hwnd_ changes. Everything tracked about the previous window is reset with
// it, while the window constraints survive. The flags begin as HIDDEN, matching a window created
// without WS_VISIBLE, so the first wish without HIDDEN counts as a show.
void Win32Window::takeHandle(HWND hwnd) {
    hwnd_ = hwnd;
    announceNativeHandle(reinterpret_cast<void*>(hwnd));
    firstShowWindowFlags_ = 0;
    hasBeenShown_ = false;
    isInSizeMove_ = false;
    wasInSizeMove_ = false;
    sizeMoveStartArea_ = ari::Rect();
    clientArea_ = ari::Rect();
    windowFlags_ = WindowFlags::HIDDEN;
}

// Raw DPI and scale come from two separate queries on the nearest monitor. A query that fails
// leaves its field at the default of DPIInfo. An effective DPI of 144 gives a scale of 144 / 96 =
// 1.5.
DPIInfo Win32Window::getDPIInfo() const {
    ZQ_GUARD;
    DPIInfo info;
    const HWND hwnd = liveHandle();
    if (hwnd == 0)
        return info;
    const HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    uint32_t x = 0;
    uint32_t y = 0;
    if (WinAPI::HighDPI::getDpiForMonitor(monitor, MDT_RAW_DPI, x, y))
        info.rawDpi = x;
    if (WinAPI::HighDPI::getDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, x, y) && x != 0)
        info.scale = static_cast<float>(x) / static_cast<float>(DEFAULT_DPI);
    return info;
}

// Translates native messages into tracked state and events. The result is false on every path, and
// wParam and lParam are left unchanged although they come by reference.
bool Win32Window::handleWindowsMessage(HWND messageWindow, uint32_t message, WPARAM& wParam, LPARAM& lParam) {
    ZQ_GUARD;
    const Call call(*this);
    (void)messageWindow;
    // A message handed over after the native window went has no window left to describe.
    const HWND hwnd = liveHandle();
    // Messages sent from within CreateWindowExW end here too, because hwnd_ is set only after that
    // call returns.
    if (hwnd == 0)
        return false;
    switch (message) {
    case WM_SIZE: {
        // Minimising keeps MAXIMIZED, so the state underneath is remembered. A maximised window
        // goes from MAXIMIZED to MAXIMIZED | MINIMIZED on SIZE_MINIMIZED, back to MAXIMIZED on
        // SIZE_MAXIMIZED, and loses both on SIZE_RESTORED. Other resize types leave the flags as
        // they are.
        WindowFlags flags = windowFlags_;
        if (wParam == SIZE_RESTORED)
            flags = removingFlags(flags, WindowFlags::MAXIMIZED | WindowFlags::MINIMIZED);
        else if (wParam == SIZE_MINIMIZED)
            flags = addingFlags(flags, WindowFlags::MINIMIZED);
        else if (wParam == SIZE_MAXIMIZED)
            flags = addingFlags(removingFlags(flags, WindowFlags::MINIMIZED), WindowFlags::MAXIMIZED);
        // The flags are stored before the activation event, so its handlers already see the new
        // state.
        updateWindowFlags(flags);
        WindowActivation.raise(
            *this, WindowActivationEventArgs{wParam != SIZE_MAXHIDE, wParam == SIZE_MINIMIZED || lParam == 0});
        break;
    }
    case WM_ACTIVATE: {
        const bool active = LOWORD(wParam) != 0;
        WindowActivation.raise(*this, WindowActivationEventArgs{active, HIWORD(wParam) != 0});
        // Deactivation also reports lost keyboard focus. WM_KILLFOCUS reports it as well, so
        // handlers must accept the same news twice.
        if (!active)
            KeyboardFocus.raise(*this, KeyboardFocusEventArgs{false});
        break;
    }
    case WM_SETFOCUS:
        KeyboardFocus.raise(*this, KeyboardFocusEventArgs{true});
        break;
    case WM_KILLFOCUS:
        KeyboardFocus.raise(*this, KeyboardFocusEventArgs{false});
        break;
    case WM_PAINT:
        WindowPaint.raise(*this, WindowPaintEventArgs{});
        break;
    case WM_SHOWWINDOW:
        updateWindowFlags(wParam == TRUE ? removingFlags(windowFlags_, WindowFlags::HIDDEN)
                                         : addingFlags(windowFlags_, WindowFlags::HIDDEN));
        break;
    case WM_SETTINGCHANGE:
        if (wParam == SPI_SETWORKAREA)
            WorkAreaChange.raise(*this, WorkAreaChangeEventArgs{});
        break;
    case WM_GETMINMAXINFO:
        // Without constraints the system's own limits in the structure stay untouched.
        if (windowConstraints_.hasConstraints()) {
            auto* mminfo = reinterpret_cast<MINMAXINFO*>(lParam);
            RQ_ASSERT(mminfo);
            WinAPI::applyConstraintsToMinMaxInfo(hwnd, windowConstraints_, WinAPI::getWindowStyle(hwnd),
                                                 WinAPI::getWindowExtendedStyle(hwnd), *mminfo);
        }
        break;
    case WM_DISPLAYCHANGE:
        DisplayChange.raise(*this, DisplayChangeEventArgs{});
        break;
    case WM_TIMER:
        // Timer messages are passed on only while the user drags or resizes; wParam is the timer's
        // id.
        if (isInSizeMove_)
            SizeMoveTimer.raise(*this, SizeMoveTimerEventArgs{static_cast<uint64_t>(wParam)});
        break;
    case WM_LBUTTONDOWN:
        WinAPI::setKeyboardFocusWindow(hwnd);
        break;
    case WM_CAPTURECHANGED:
    case WM_EXITSIZEMOVE:
        // Both messages can end the same drag. The flag lets the first one through, so focus is
        // given back once, and a capture change outside a drag is ignored.
        if (isInSizeMove_) {
            isInSizeMove_ = false;
            KeyboardFocus.raise(*this, KeyboardFocusEventArgs{true});
        }
        break;
    case WM_ENTERSIZEMOVE:
        isInSizeMove_ = true;
        // Taken before the events go out; checkSizeMove compares against this area for as long as
        // the drag lasts.
        sizeMoveStartArea_ = WinAPI::getScreenRelativeClientArea(hwnd);
        KeyboardFocus.raise(*this, KeyboardFocusEventArgs{false});
        EnterSizeMove.raise(*this, EnterSizeMoveEventArgs{});
        break;
    case WM_WTSSESSION_CHANGE:
        if (wParam == WTS_SESSION_LOCK || wParam == WTS_SESSION_UNLOCK)
            SessionLock.raise(*this, SessionLockEventArgs{wParam == WTS_SESSION_LOCK});
        break;
    case WM_DESTROY:
        // The native window goes, whoever destroys it (this window, or the system behind its
        // back): from here no one is handed its handle.
        announceNativeHandle(nullptr);
        break;
    case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        // The suggestion scales a restored framed window. A borderless or exclusive-fullscreen window
        // covers its monitor as its mode describes it, a maximised one its work area, and a
        // minimised one has no area on the desktop (the suggestion scales its icon): each keeps
        // where it is, and its restored placement stays the one to come back to.
        if (suggested != nullptr &&
            !containsAnyFlags(windowFlags_, WindowFlags::BORDERLESS | WindowFlags::MAXIMIZED | WindowFlags::MINIMIZED))
            SetWindowPos(hwnd, 0, suggested->left, suggested->top, suggested->width(), suggested->height(),
                         SWP_NOZORDER | SWP_NOACTIVATE);
        // The high word is the new DPI and the factor is 1/96, so 144 becomes a scale of about
        // 1.5.
        DPIChangeEventArgs args{static_cast<float>(HIWORD(wParam)) * 0.010416667f, 0};
        uint32_t x = 0;
        uint32_t y = 0;
        // Asked after the window was moved, so the nearest monitor is the one for its new place.
        if (WinAPI::HighDPI::getDpiForMonitor(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), MDT_RAW_DPI, x, y))
            args.rawDpi = x;
        DPIChange.raise(*this, args);
        break;
    }
    default:
        break;
    }
    return false;
}

// Compares the tracked state with the native window and reports the difference. It finds changes
// only when it is called; nothing here reacts to a move message.
void Win32Window::checkSizeMove() {
    ZQ_GUARD;
    const Call call(*this);
    // Without its native window there is nothing to bring the tracked area up to date with.
    const HWND hwnd = liveHandle();
    if (hwnd == 0)
        return;
    // During a drag the comparison is with the area at its start, otherwise with the last tracked
    // area.
    const ari::Rect previous = isInSizeMove_ ? sizeMoveStartArea_ : clientArea_;
    const ari::Rect current = WinAPI::getScreenRelativeClientArea(hwnd);
    const bool minimizedNow = WinAPI::isWindowMinimized(hwnd);
    const bool flaggedMinimized = containsAllFlags(windowFlags_, WindowFlags::MINIMIZED);
    if (flaggedMinimized && minimizedNow) {
        // Still minimised: nothing to track.
    } else if (!flaggedMinimized && minimizedNow) {
        // The client area is deliberately not updated here, so the tracked area remains the one
        // from before minimising.
        updateWindowFlags(addingFlags(windowFlags_, WindowFlags::MINIMIZED));
        WindowActivation.raise(*this, WindowActivationEventArgs{false, true});
    } else if (!(current == previous) || isInSizeMove_ != wasInSizeMove_) {
        updateClientArea(current);
        SizeMove.raise(*this, SizeMoveEventArgs(previous, current, !isInSizeMove_));
    }
    wasInSizeMove_ = isInSizeMove_;
}

// Brings the native window to the wanted area and flags in three steps: style, then placement,
// then show or size state. An empty wantedClientArea means "keep" and is overwritten with the
// tracked area, so the caller gets it back. The method does not write clientArea_ itself. It must
// not be entered again from a message or event it causes; the assertion catches that.
void Win32Window::applyWindowGeometry(ari::Rect& wantedClientArea, WindowFlags wantedWindowFlags, bool force) {
    ZQ_GUARD;
    const Call call(*this);
    RQ_ASSERT(!isInsideApplyWindowGeometry_);
    // A window whose native window is gone (never made, destroyed, or destroyed behind its back)
    // has nothing to place, show or hide: the wish is dropped.
    const HWND hwnd = liveHandle();
    if (hwnd == 0)
        return;
    const FlagDuring inside(isInsideApplyWindowGeometry_);

    const bool areaGiven = !isEmptyRect(wantedClientArea);
    if (!areaGiven)
        wantedClientArea = clientArea_;

    // A copy, because updateWindowFlags below and the messages caused by the native calls change
    // windowFlags_ while the old state is still needed.
    const WindowFlags currentFlags = windowFlags_;
    bool styleChange = force || wantedWindowFlags != currentFlags;
    bool areaChange = force || !(wantedClientArea == clientArea_);
    const bool show = !containsAllFlags(wantedWindowFlags, WindowFlags::HIDDEN) &&
                      containsAllFlags(currentFlags, WindowFlags::HIDDEN);
    const bool hide = containsAllFlags(wantedWindowFlags, WindowFlags::HIDDEN) &&
                      !containsAllFlags(currentFlags, WindowFlags::HIDDEN);
    const WindowFlags sizeState = WindowFlags::MAXIMIZED | WindowFlags::MINIMIZED;
    const bool maxMinChange = (wantedWindowFlags & sizeState) != (currentFlags & sizeState);
    const bool showMaximized = show && containsAllFlags(wantedWindowFlags, WindowFlags::MAXIMIZED);
    // A window about to be minimised is neither placed nor shown by the placement call; the system
    // command at the end does the work.
    const bool skipPlacement =
        containsAllFlags(wantedWindowFlags, WindowFlags::MINIMIZED) && currentFlags != WindowFlags::MINIMIZED;
    const uint32_t changedBits = static_cast<uint32_t>(currentFlags) ^ static_cast<uint32_t>(wantedWindowFlags);

    uint32_t style = 0;
    uint32_t extStyle = 0;
    const bool styled = WinAPI::getWindowStyleFlags(wantedWindowFlags, style, extStyle);
    RQ_ASSERT_TEXT(styled, "WinAPI::getWindowStyleFlags(wantedWindowFlags, style, extStyle)");

    // The tracked flags may agree while the native style has drifted, so the real style bits are
    // compared too.
    if (!styleChange && (WinAPI::getWindowStyle(hwnd) != style || WinAPI::getWindowExtendedStyle(hwnd) != extStyle))
        styleChange = true;

    if (!areaChange) {
        const ari::Rect native = WinAPI::getScreenRelativeClientArea(hwnd);
        // A native area of 0 by 0, as a minimised window has, says nothing about its place and
        // does not count as a mismatch.
        if (!(native == wantedClientArea) && !(native.getWidth() == 0 && native.getHeight() == 0)) {
            areaChange = true;
            if (areaGiven)
                ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"},
                               ZQ::LogLevel::ERROR,
                               "ZQ::Windowing::Win32Window::applyWindowGeometry: tracked client area mismatch");
        }
    }

    uint32_t positionFlags = 0;
    const uint32_t stateBits =
        static_cast<uint32_t>(WindowFlags::HIDDEN | WindowFlags::MAXIMIZED | WindowFlags::MINIMIZED);
    // Hiding, maximising and minimising alone do not rewrite the style. Going from BORDERLESS |
    // HIDDEN to BORDERLESS changes only HIDDEN, the mask leaves 0, and the new state reaches
    // windowFlags_ through WM_SHOWWINDOW or WM_SIZE.
    if (styleChange && (changedBits & ~stateBits) != 0) {
        WinAPI::setWindowStyle(hwnd, style);
        // The system caches the frame, so a changed style takes effect only after a placement with
        // this flag.
        positionFlags = SWP_FRAMECHANGED;
        updateWindowFlags(wantedWindowFlags);
    }
    if (show && !skipPlacement)
        positionFlags |= SWP_SHOWWINDOW;

    bool place = true;
    // With an unchanged area the placement must not move or resize anything, except for a window
    // shown maximised. Unhiding in place therefore runs with SWP_SHOWWINDOW | SWP_NOSIZE |
    // SWP_NOMOVE.
    if (!areaChange) {
        if (!showMaximized)
            positionFlags |= SWP_NOSIZE | SWP_NOMOVE;
        place = styleChange || showMaximized;
    }
    // Leaving the maximised or minimised state for a given area, the restore below would bring back
    // the window's old restored placement: that placement becomes the wanted area first. Without an
    // area the restore keeps the old placement, as the user's own restore does.
    const bool restoring = areaGiven && maxMinChange && !containsAnyFlags(wantedWindowFlags, sizeState) &&
                           containsAnyFlags(currentFlags, sizeState);
    if ((place && !skipPlacement) || restoring) {
        ari::Rect windowRect = wantedClientArea;
        WinAPI::recalcSizePositionNoMenu(windowRect, style, extStyle, hwnd);
        if (restoring)
            WinAPI::setWindowRestoredWindowRect(hwnd, windowRect);
        if (place && !skipPlacement)
            WinAPI::nativeSetWindowPosNoTopMost(hwnd, windowRect, positionFlags);
    }

    // Pure moves and style changes are complete at this point.
    if (!maxMinChange && !show && !hide)
        return;

    const int32_t showCommand = containsAllFlags(wantedWindowFlags, WindowFlags::HIDDEN) ? SW_HIDE : SW_SHOWNORMAL;
    // The first state change of a window uses the show command stored at creation, then announces
    // the DPI once. An adopted window has 0 here, which is SW_HIDE. The normal command below still
    // follows.
    if (!hasBeenShown_) {
        RQ_ASSERT(firstShowWindowFlags_ >= 0);
        WinAPI::nativeShowWindow(hwnd, firstShowWindowFlags_);
        DPIChange.raise(*this, [&] {
            const DPIInfo info = getDPIInfo();
            return DPIChangeEventArgs{info.scale, info.rawDpi};
        }());
        hasBeenShown_ = true;
    }
    if (!containsAnyFlags(wantedWindowFlags, sizeState))
        WinAPI::nativeShowWindow(hwnd, showCommand);
    else
        SendMessageW(hwnd, WM_SYSCOMMAND,
                     containsAllFlags(wantedWindowFlags, WindowFlags::MAXIMIZED) ? SC_MAXIMIZE : SC_MINIMIZE, 0);
}

} // namespace ZQ::Windowing
