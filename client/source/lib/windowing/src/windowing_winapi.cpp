/*
 * Wraps the Win32 window, monitor and cursor calls behind the windowing library's own types.
 * WindowFlags become style bits in getWindowStyleFlags, and those bits together with a DPI let the
 * recalcSizePosition functions grow a client area into a window rectangle; lessFrame goes the
 * opposite way. Restored placement and min/max tracking are built on that conversion. The HighDPI
 * function pointers are shared state filled during static initialization, and the monitor-based
 * conversions depend on them for a real DPI.
 */
#include "windowing/windowing_winapi.hpp"

#include <cstdlib>
#include <string>
#include <utility>

#include "ari/device/device_info.hpp"
#include "platform/desktop.hpp"
#include "cstdrq/dpi.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/string_utils.hpp"

namespace ZQ::Windowing::WinAPI {
using namespace platform::win32;

namespace {
// The three base styles all contain WS_VISIBLE; getWindowStyleFlags takes it out again for hidden
// windows.
constexpr uint32_t STYLE_BORDERLESS = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS;
constexpr uint32_t STYLE_RESIZABLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
                                     WS_MAXIMIZEBOX | WS_VISIBLE | WS_CLIPSIBLINGS;
constexpr uint32_t STYLE_FIXED = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | WS_CLIPSIBLINGS;
// Pins the combined bits. For the borderless style, 0x80000000 (popup), 0x10000000 (visible) and
// 0x04000000 (clip siblings) add up to 0x94000000. The resizable and fixed styles differ by
// 0x00070000: the sizing frame and the two boxes.
static_assert(STYLE_BORDERLESS == 0x94000000 && STYLE_RESIZABLE == 0x14CF0000 && STYLE_FIXED == 0x14C80000);

RECT toRECT(const ari::Rect& r) { return RECT{r.left_, r.top_, r.right_, r.bottom_}; }

// Field by field: a rectangle of the system is taken as it is.
ari::Rect fromRECT(const RECT& r) {
    ari::Rect result;
    result.left_ = r.left;
    result.top_ = r.top;
    result.right_ = r.right;
    result.bottom_ = r.bottom;
    return result;
}

// The cursor step of bringing a window forward: to the centre of the window's monitor when the
// cursor is on another monitor (and, when asked, only when the window's monitor is not the
// primary one).
void recentreCursor(HWND windowHandle, bool skipPrimaryMonitor) {
    // With MONITOR_DEFAULTTONULL a window that touches no monitor yields null, and the cursor is
    // then left alone.
    const HMONITOR monitor = MonitorFromWindow(windowHandle, MONITOR_DEFAULTTONULL);
    if (monitor == HMONITOR{})
        return;
    MONITORINFO info;
    // GetMonitorInfoW reads cbSize to learn which structure it was given, so it must be set before
    // the call.
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info))
        return;
    if (skipPrimaryMonitor && (info.dwFlags & MONITORINFOF_PRIMARY) != 0)
        return;
    POINT cursor;
    if (!GetCursorPos(&cursor))
        return;
    const HMONITOR cursorMonitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTONULL);
    if (cursorMonitor == HMONITOR{} || cursorMonitor == monitor)
        return;
    // Half the extent is added to the near edge, which also works left of the primary monitor:
    // edges -1920 and 0 give -1920 + 960 = -960. The subtraction is done in 64 bits so that it
    // cannot overflow.
    const RECT& area = info.rcMonitor;
    SetCursorPos(platform::desktop::clampedEdge(area.left + (int64_t{area.right} - area.left) / 2),
                 platform::desktop::clampedEdge(area.top + (int64_t{area.bottom} - area.top) / 2));
}
} // namespace

// Picks one base style, then adjusts it for state. BORDERLESS is tested first and so wins over
// FIXED_SIZE when both are set. Both outputs are overwritten and the result is true for every
// input.
bool getWindowStyleFlags(WindowFlags windowFlags, uint32_t& style, uint32_t& extendedStyle) {
    ZQ_GUARD;
    const WindowFlagsBreakdown flags(windowFlags);
    if (flags.borderless_) {
        style = STYLE_BORDERLESS;
        extendedStyle = 0;
    } else if (!containsAllFlags(windowFlags, WindowFlags::FIXED_SIZE)) {
        style = STYLE_RESIZABLE;
        extendedStyle = WS_EX_WINDOWEDGE;
    } else {
        style = STYLE_FIXED;
        extendedStyle = 0;
    }
    // State bits go on after the base style is chosen, because each branch above assigns style
    // afresh. Minimized and maximized are independent tests, so both bits can be set together.
    if (flags.minimized_)
        style |= WS_MINIMIZE;
    if (flags.maximized_)
        style |= WS_MAXIMIZE;
    if (flags.hidden_)
        style &= ~WS_VISIBLE;
    return true;
}

// Client coordinates start at 0, 0, so right and bottom are the width and height of the client
// area.
bool getClientRect(HWND windowHandle, RECT* pRect) {
    ZQ_GUARD;
    RQ_ASSERT(pRect);
    return GetClientRect(windowHandle, pRect) == TRUE;
}

ari::Rect getClientArea(HWND windowHandle) {
    ZQ_GUARD;
    RECT r;
    const bool read = getClientRect(windowHandle, &r);
    RQ_ASSERT_TEXT(read, "getClientRect(windowHandle, &r)");
    return fromRECT(r);
}

// On success pRect is in screen coordinates. If ClientToScreen fails, GetClientRect is not called
// and pRect keeps its old contents. The position sums are widened to 64 bits before they reach
// Rect::at.
bool getScreenRelativeClientRect(HWND windowHandle, RECT* pRect) {
    ZQ_GUARD;
    RQ_ASSERT(pRect);
    POINT origin;
    if (ClientToScreen(windowHandle, &origin) != TRUE || GetClientRect(windowHandle, pRect) != TRUE)
        return false;
    *pRect = platform::desktop::Rect::at(int64_t{origin.x} + pRect->left, int64_t{origin.y} + pRect->top,
                                         pRect->width(), pRect->height());
    return true;
}

ari::Rect getScreenRelativeClientArea(HWND windowHandle) {
    ZQ_GUARD;
    RECT r;
    const bool read = getScreenRelativeClientRect(windowHandle, &r);
    RQ_ASSERT_TEXT(read, "getScreenRelativeClientRect(windowHandle, &r)");
    return fromRECT(r);
}

// The outer rectangle, frame included, unlike the client rectangles above.
bool getWindowRectScreenCoords(HWND windowHandle, RECT* pRect) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    return GetWindowRect(windowHandle, pRect) == TRUE;
}

namespace {
// Reads a window's placement, the record both the restored size and the restored rectangle live in.
bool readPlacement(HWND windowHandle, WINDOWPLACEMENT& placement) {
    RQ_ASSERT(windowHandle);
    // GetWindowPlacement requires length to be filled in beforehand and fails otherwise.
    placement.length = sizeof(placement);
    return GetWindowPlacement(windowHandle, &placement) == TRUE;
}
} // namespace

// Gives the size the window returns to when it is neither minimized nor maximized, frame included.
// When the placement cannot be read, width and height are left untouched.
bool getWindowRestoredDimensions(HWND windowHandle, int32_t& width, int32_t& height) {
    ZQ_GUARD;
    WINDOWPLACEMENT placement;
    if (!readPlacement(windowHandle, placement))
        return false;
    const RECT& normal = placement.rcNormalPosition;
    // The difference is taken in 64 bits, since two 32-bit edges can lie further apart than 32
    // bits hold. The absolute value makes swapped edges count too: left 900 and right 100 give
    // 800.
    width = platform::desktop::clampedEdge(std::llabs(static_cast<int64_t>(normal.right) - normal.left));
    height = platform::desktop::clampedEdge(std::llabs(static_cast<int64_t>(normal.bottom) - normal.top));
    return true;
}

bool setWindowRestoredClientArea(HWND windowHandle, const ari::Rect& clientArea) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    // The restored placement is that of a resizable window, whatever style the window has now.
    uint32_t style = 0;
    uint32_t extendedStyle = 0;
    // Zero flags select STYLE_RESIZABLE with WS_EX_WINDOWEDGE, so the frame added below is that of
    // an ordinary sizable window.
    getWindowStyleFlags(static_cast<WindowFlags>(0), style, extendedStyle);
    ari::Rect windowRect = clientArea;
    // A placement stores the outer rectangle, so the client area has to grow by the frame first,
    // at the DPI of this window.
    recalcSizePositionNoMenu(windowRect, style, extendedStyle, windowHandle);
    return setWindowRestoredWindowRect(windowHandle, windowRect);
}

// Reads the whole placement, replaces the normal rectangle and writes it back, so the show state
// and the minimized and maximized positions go back as they were read.
bool setWindowRestoredWindowRect(HWND windowHandle, const ari::Rect& windowRect) {
    ZQ_GUARD;
    WINDOWPLACEMENT placement;
    if (!readPlacement(windowHandle, placement))
        return false;
    placement.rcNormalPosition = toRECT(windowRect);
    return SetWindowPlacement(windowHandle, &placement) == TRUE;
}

uint32_t getWindowStyle(HWND windowHandle) {
    ZQ_GUARD;
    return static_cast<uint32_t>(GetWindowLongW(windowHandle, GWL_STYLE));
}

// SetWindowLongW returns the previous style, which is what the comparison with 0 looks at. Windows
// caches frame data, so a changed frame takes effect only after a SetWindowPos call with
// SWP_FRAMECHANGED.
bool setWindowStyle(HWND windowHandle, uint32_t style) {
    ZQ_GUARD;
    return SetWindowLongW(windowHandle, GWL_STYLE, static_cast<LONG>(style)) != 0;
}

uint32_t getWindowExtendedStyle(HWND windowHandle) {
    ZQ_GUARD;
    return static_cast<uint32_t>(GetWindowLongW(windowHandle, GWL_EXSTYLE));
}

HINSTANCE getApplicationInstanceHandle(HWND windowHandle) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    return static_cast<HINSTANCE>(GetWindowLongPtrW(windowHandle, GWLP_HINSTANCE));
}

LONG_PTR getWindowUserData(HWND windowHandle) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    return GetWindowLongPtrW(windowHandle, GWLP_USERDATA);
}

// Returns the value that was stored before, not the new one.
LONG_PTR setWindowUserData(HWND windowHandle, LONG_PTR value) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    return SetWindowLongPtrW(windowHandle, GWLP_USERDATA, value);
}

uint32_t getWindowDeviceContextBitsPerPixel(HWND windowHandle) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    const platform::win32::HDC dc = GetDC(windowHandle);
    // Without a device context there is nothing to query, so 32 bits is assumed.
    if (dc == 0)
        return 32;
    const int bits = GetDeviceCaps(dc, BITSPIXEL);
    // A context obtained from GetDC must be given back, so the depth is read first and the release
    // follows at once.
    ReleaseDC(windowHandle, dc);
    return static_cast<uint32_t>(bits);
}

// Can be null, for instance while activation is passing from one window to another.
HWND getUserForegroundWindow() {
    ZQ_GUARD;
    return GetForegroundWindow();
}

bool setUserForegroundWindow(HWND windowHandle) {
    ZQ_GUARD;
    return SetForegroundWindow(windowHandle) == TRUE;
}

// GetFocus sees only windows attached to the calling thread's message queue; focus held by another
// thread's window reads as null.
HWND getWindowWithKeyboardFocus() {
    ZQ_GUARD;
    return GetFocus();
}

bool setKeyboardFocusWindow(HWND windowHandle) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    return SetFocus(windowHandle) != 0;
}

bool setCursorPosition(int32_t x, int32_t y) {
    ZQ_GUARD;
    return SetCursorPos(x, y) == TRUE;
}

bool isWindow(HWND windowHandle) {
    ZQ_GUARD;
    return IsWindow(windowHandle) == TRUE;
}

bool isWindowMinimized(HWND windowHandle) {
    ZQ_GUARD;
    return IsIconic(windowHandle) == TRUE;
}

bool nativeMoveWindow(HWND windowHandle, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    return MoveWindow(windowHandle, x, y, width, height, repaint ? TRUE : FALSE) == TRUE;
}

bool applyWindowPositionSizeAndRepaint(HWND windowHandle, const POINT& position, const SIZE& size) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    return nativeMoveWindow(windowHandle, position.x, position.y, size.cx, size.cy, true);
}

// HWND_NOTOPMOST also takes the window out of the topmost group, unless flags contains
// SWP_NOZORDER, in which case the insert position is ignored.
bool nativeSetWindowPosNoTopMost(HWND windowHandle, const ari::Rect& rect, uint32_t flags) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    return SetWindowPos(windowHandle, HWND_NOTOPMOST, rect.left_, rect.top_, rect.getWidth(), rect.getHeight(),
                        flags) == TRUE;
}

// The result tells whether the window was visible before the call, not whether the command worked.
// Showing a hidden window therefore returns false.
bool nativeShowWindow(HWND windowHandle, int32_t command) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    return ShowWindow(windowHandle, command) == TRUE;
}

void showWindowRestored(HWND windowHandle, bool maximized) {
    ZQ_GUARD;
    nativeShowWindow(windowHandle, maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
}

// Has WM_PAINT sent straight to the window procedure when part of the window needs repainting,
// instead of waiting for the message queue.
bool nativeUpdateWindow(HWND windowHandle) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    return UpdateWindow(windowHandle) == TRUE;
}

bool setWindowText(HWND windowHandle, const char16_t* text) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    return SetWindowTextW(windowHandle, text) == TRUE;
}

// Converts UTF-8 to UTF-16 for SetWindowTextW. A null text is treated as an empty title.
bool setWindowText(HWND windowHandle, const char* text) {
    ZQ_GUARD;
    RQ_ASSERT(windowHandle);
    std::u16string wide;
    zq_utf8tow(text != nullptr ? text : "", wide);
    return SetWindowTextW(windowHandle, wide.c_str()) == TRUE;
}

// rect goes in as a client area and comes out as the window rectangle around it. It is written
// back even when the adjustment reports failure, so callers that need certainty must check the
// result. The style is taken as a window without a menu.
bool recalcSizePositionNoMenu(ari::Rect& rect, uint32_t style, uint32_t extendedStyle, HMONITOR monitor) {
    ZQ_GUARD;
    // The monitor's effective DPI when Shcore offers it; the call's result is not looked at, and
    // the DPI stays 0 when nothing was written.
    uint32_t dpi = 0;
    if (HighDPI::getDPIForMonitorPtr != nullptr) {
        uint32_t dpiY = 0;
        HighDPI::getDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, dpi, dpiY);
    }
    RECT r = toRECT(rect);
    const bool adjusted = DPI::AdjustWindowRectExistingStyle(&r, dpi, style, extendedStyle) == 1;
    rect = fromRECT(r);
    return adjusted;
}

// Same conversion, but the DPI comes from the window itself, so it does not depend on the Shcore
// functions being loaded.
bool recalcSizePositionNoMenu(ari::Rect& rect, uint32_t style, uint32_t extendedStyle, HWND windowHandle) {
    ZQ_GUARD;
    RECT r = toRECT(rect);
    const bool adjusted = DPI::AdjustWindowRectExistingStyle(&r, DPI::GetDpi(windowHandle), style, extendedStyle) == 1;
    rect = fromRECT(r);
    return adjusted;
}

// Suits a rectangle that has no window yet: the monitor is the one nearest to it, so a position
// off every screen still finds one.
bool recalcSizePositionFromRectNoMenu(ari::Rect& rect, uint32_t style, uint32_t extendedStyle) {
    ZQ_GUARD;
    const RECT r = toRECT(rect);
    return recalcSizePositionNoMenu(rect, style, extendedStyle, MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST));
}

// Uses the styles the window has at this moment, so a style change has to be made before this call
// to be counted.
bool recalcSizePositionNoMenuExistingStyle(ari::Rect& rect, HWND windowHandle) {
    ZQ_GUARD;
    return recalcSizePositionNoMenu(rect, getWindowStyle(windowHandle), getWindowExtendedStyle(windowHandle),
                                    windowHandle);
}

// Growing an empty client area leaves just the frame: the left and top edges turn negative and the
// right and bottom ones positive, each by the frame's thickness on that side.
ari::Rect getNonClientAreaBorderOffsetsNoMenu(uint32_t style, uint32_t extendedStyle, HMONITOR monitor) {
    ZQ_GUARD;
    ari::Rect emptyClientArea;
    const bool adjusted = recalcSizePositionNoMenu(emptyClientArea, style, extendedStyle, monitor);
    RQ_ASSERT_TEXT(adjusted, "recalcSizePositionNoMenu( emptyClientArea, style, extendedStyle, hmonitor )");
    return emptyClientArea;
}

ari::Rect getNonClientAreaBorderOffsetsNoMenu(uint32_t style, uint32_t extendedStyle, HWND windowHandle) {
    ZQ_GUARD;
    ari::Rect emptyClientArea;
    const bool adjusted = recalcSizePositionNoMenu(emptyClientArea, style, extendedStyle, windowHandle);
    RQ_ASSERT_TEXT(adjusted, "recalcSizePositionNoMenu( emptyClientArea, style, extendedStyle, hwnd )");
    return emptyClientArea;
}

namespace {
// The client area inside a window rectangle: each edge moved in by its frame offset, in 64 bits. A
// frame that does not fit (a DPI so high, or a rectangle so small, that the edges would cross)
// leaves an empty area at the rectangle's position instead of an inverted one.
ari::Rect lessFrame(const ari::Rect& windowRect, const ari::Rect& offsets) {
    const auto inside = [](int32_t low, int32_t high, int32_t lowOffset, int32_t highOffset) {
        // Low offsets are negative, so subtracting them moves the edge inward. A window from 100
        // to 900 with offsets -8 and 8 gives a client span of 108 to 892.
        const int64_t first = int64_t{low} - lowOffset;
        const int64_t last = int64_t{high} - highOffset;
        // For a window from 100 to 110 with the same offsets the edges would be 108 and 102, so
        // the result is the empty span 100 to 100.
        if (last < first)
            return std::pair{low, low};
        return std::pair{platform::desktop::clampedEdge(first), platform::desktop::clampedEdge(last)};
    };
    const auto [left, right] = inside(windowRect.left_, windowRect.right_, offsets.left_, offsets.right_);
    const auto [top, bottom] = inside(windowRect.top_, windowRect.bottom_, offsets.top_, offsets.bottom_);
    return ari::Rect(left, top, right, bottom);
}
} // namespace

// Takes the frame from the style these flags would produce, not from an existing window, so it can
// answer for a mode before the window is switched to it.
ari::Rect getClientAreaFromWindowRectNoMenu(const ari::Rect& windowRect, WindowFlags windowFlags, HMONITOR monitor) {
    ZQ_GUARD;
    uint32_t style = 0;
    uint32_t extendedStyle = 0;
    getWindowStyleFlags(windowFlags, style, extendedStyle);
    return lessFrame(windowRect, getNonClientAreaBorderOffsetsNoMenu(style, extendedStyle, monitor));
}

// As above, with the frame measured at the DPI of the given window.
ari::Rect getClientAreaFromWindowRectNoMenu(const ari::Rect& windowRect, WindowFlags windowFlags, HWND windowHandle) {
    ZQ_GUARD;
    uint32_t style = 0;
    uint32_t extendedStyle = 0;
    getWindowStyleFlags(windowFlags, style, extendedStyle);
    return lessFrame(windowRect, getNonClientAreaBorderOffsetsNoMenu(style, extendedStyle, windowHandle));
}

// Translates client-area limits into the window sizes that MINMAXINFO holds. Fields without a
// matching limit keep the values the caller passed in.
void applyConstraintsToMinMaxInfo(HWND windowHandle, const WindowConstraints& constraints, uint32_t style,
                                  uint32_t extendedStyle, MINMAXINFO& minMaxInfo) {
    ZQ_GUARD;
    if (!constraints.isEnabled() || !constraints.hasConstraints())
        return;

    ari::Rect minimumClientArea;
    // An empty candidate is raised to exactly the minimum size, and an axis without a minimum
    // stays 0.
    constraints.applyConstraints(minimumClientArea, ari::Rect(0, 0, 0, 0));
    ari::Rect minimumWindowRect = minimumClientArea;
    recalcSizePositionNoMenu(minimumWindowRect, style, extendedStyle, windowHandle);
    // The client size is tested, not the window size: the frame alone would make the window
    // rectangle non-empty and write a minimum nobody asked for.
    if (minimumClientArea.getWidth() != 0)
        minMaxInfo.ptMinTrackSize.x = minimumWindowRect.getWidth();
    if (minimumClientArea.getHeight() != 0)
        minMaxInfo.ptMinTrackSize.y = minimumWindowRect.getHeight();

    // The largest candidate; its far edges stop at the end of the 32-bit range when the top-left
    // bound moves it (applyConstraints saturates).
    ari::Rect maximumClientArea;
    constraints.applyConstraints(maximumClientArea, ari::Rect(0, 0, INT32_MAX, INT32_MAX));
    // An axis without a maximum borrows the minimum's size, so that INT32_MAX is not grown by the
    // frame. With a maximum width of 1280, no maximum height and a minimum height of 600, the
    // rectangle is 1280 by 600 and only the width is written below.
    const int32_t width =
        isConstrainedDimension(constraints.maximumWidth_) ? maximumClientArea.getWidth() : minimumClientArea.getWidth();
    const int32_t height = isConstrainedDimension(constraints.maximumHeight_) ? maximumClientArea.getHeight()
                                                                              : minimumClientArea.getHeight();
    setDimensions(maximumClientArea, width, height);
    ari::Rect maximumWindowRect = maximumClientArea;
    recalcSizePositionNoMenu(maximumWindowRect, style, extendedStyle, windowHandle);
    // Asks the constraints rather than the rectangle, because an unconstrained axis holds the
    // borrowed minimum here.
    if (isConstrainedDimension(constraints.maximumWidth_))
        minMaxInfo.ptMaxTrackSize.x = maximumWindowRect.getWidth();
    if (isConstrainedDimension(constraints.maximumHeight_))
        minMaxInfo.ptMaxTrackSize.y = maximumWindowRect.getHeight();

    // The candidate started at 0, 0, so a top-left bound of 100 shows up as a left edge of 100 and
    // becomes the position of the maximized window.
    if (minimumClientArea.left_ != UNCONSTRAINED_POSITION)
        minMaxInfo.ptMaxPosition.x = minimumClientArea.left_;
    if (minimumClientArea.top_ != UNCONSTRAINED_POSITION)
        minMaxInfo.ptMaxPosition.y = minimumClientArea.top_;
}

// Windows restricts which thread may change the foreground window. When another thread owns it,
// the two input queues are joined for the switch. If joining fails, the window is still shown and
// the cursor step still runs.
void BringToForeground(HWND windowHandle) {
    ZQ_GUARD;
    if (windowHandle == 0)
        return;
    const HWND foreground = GetForegroundWindow();
    if (foreground == windowHandle)
        return;
    const DWORD foregroundThread = GetWindowThreadProcessId(foreground, nullptr);
    const DWORD windowThread = GetWindowThreadProcessId(windowHandle, nullptr);
    if (foregroundThread == windowThread) {
        SetForegroundWindow(windowHandle);
    } else if (AttachThreadInput(windowThread, foregroundThread, TRUE)) {
        BringWindowToTop(windowHandle);
        SetForegroundWindow(windowHandle);
        // The queues must be separated again; left attached, the two threads would go on sharing
        // focus and key state, and one that hangs could stall the other.
        AttachThreadInput(windowThread, foregroundThread, FALSE);
    }
    // SW_RESTORE is kept for minimized windows, since on a maximized one it would undo the
    // maximizing; SW_SHOW leaves size and position as they are.
    ShowWindow(windowHandle, IsIconic(windowHandle) ? SW_RESTORE : SW_SHOW);
    recentreCursor(windowHandle, false);
}

void tryToBringToForeground(HWND windowHandle) {
    ZQ_GUARD;
    if (windowHandle == 0 || getUserForegroundWindow() == windowHandle)
        return;
    BringToForeground(windowHandle);
}

// Queues a press and a release of the left Windows key.
void SimulateWinKeyPress() {
    ZQ_GUARD;
    INPUT inputs[2];
    inputs[0].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = VK_LWIN;
    inputs[1].type = INPUT_KEYBOARD;
    inputs[1].ki.wVk = VK_LWIN;
    // Marks the second event as the release. Without it the system would treat the key as still
    // held down.
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    // Both events go in one call, so no other keyboard input can slip between press and release.
    SendInput(2, inputs, sizeof(INPUT));
}

// Passes true, so the cursor is not moved when the window is on the primary monitor;
// BringToForeground passes false and has no such exception.
void checkAndRestoreMouseCursor(HWND windowHandle) {
    ZQ_GUARD;
    recentreCursor(windowHandle, true);
}

// Maps the four orientations to 1 through 4, so DMDO_90 gives 2, which leaves 0 free to mean
// unspecified. The caller must make sure that dmFields marks the orientation as present and that
// its value is known, as updateMonitorInfo does.
uint32_t getDisplayOrientationFromDevMode(const DEVMODEW& deviceMode) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT((deviceMode.dmFields & DM_DISPLAYORIENTATION) != 0, "deviceMode.dmFields & DM_DISPLAYORIENTATION");
    switch (deviceMode.dmDisplayOrientation) {
    case DMDO_DEFAULT:
        return 1;
    case DMDO_90:
        return 2;
    case DMDO_180:
        return 3;
    case DMDO_270:
        return 4;
    default:
        break;
    }
    RQ_ASSERT_TEXT(false, "false && __FUNCTION__ \": unexpected dmDisplayOrientation value\"");
    return 0;
}

// Fills info from the system's current data. Only a failed monitor query returns false, and info
// is then unchanged; missing display settings still return true, with rotation 0.
bool updateMonitorInfo(HMONITOR monitor, ari::device::MonitorInfo& info) {
    ZQ_GUARD;
    MONITORINFOEXW monitorInfo;
    // The size of the extended structure is what makes GetMonitorInfoW fill szDevice, which the
    // display settings query below needs.
    monitorInfo.cbSize = sizeof(monitorInfo);
    if (GetMonitorInfoW(monitor, &monitorInfo) != TRUE)
        return false;
    info.monitorArea_ = ari::Rect(monitorInfo.rcMonitor.left, monitorInfo.rcMonitor.top, monitorInfo.rcMonitor.right,
                                  monitorInfo.rcMonitor.bottom);
    info.workArea_ =
        ari::Rect(monitorInfo.rcWork.left, monitorInfo.rcWork.top, monitorInfo.rcWork.right, monitorInfo.rcWork.bottom);
    info.flags_ = monitorInfo.dwFlags;
    info.handle_ = static_cast<uint64_t>(monitor);
    info.name_ = std::u16string(monitorInfo.szDevice);
    // Cleared first, so that a rotation from an earlier update does not survive when the mode
    // cannot be read.
    info.rotation_ = 0;
    DEVMODEW mode;
    mode.dmSize = sizeof(mode);
    if (EnumDisplaySettingsW(monitorInfo.szDevice, ENUM_CURRENT_SETTINGS, &mode) == TRUE) {
        // A mode without a known orientation leaves the rotation unspecified rather than ending
        // the process: the display settings come from outside.
        if ((mode.dmFields & DM_DISPLAYORIENTATION) != 0 && mode.dmDisplayOrientation <= DMDO_270)
            info.rotation_ = getDisplayOrientationFromDevMode(mode);
    }
    return true;
}

HWND getDesktopWindowHandle() {
    ZQ_GUARD;
    return GetDesktopWindow();
}

// The three parts are compared in order of weight: a lower part matters only when the higher ones
// are equal. Asking for 6.3 therefore succeeds on 10.0, although 0 is less than 3.
// servicePackMajor is cut to 16 bits.
bool IsWindowsVersionOrGreater(uint32_t major, uint32_t minor, uint32_t servicePackMajor) {
    ZQ_GUARD;
    OSVERSIONINFOEXW version;
    version.dwMajorVersion = major;
    version.dwMinorVersion = minor;
    version.wServicePackMajor = static_cast<WORD>(servicePackMajor);
    // Each call adds one condition to the mask returned by the inner call, and the parts named
    // here must match those passed to VerifyVersionInfoW.
    const uint64_t conditions =
        VerSetConditionMask(VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL),
                                                VER_MINORVERSION, VER_GREATER_EQUAL),
                            VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, conditions) !=
           FALSE;
}

namespace HighDPI {
// Null means the function is unavailable. Both are constant-initialized, which happens before the
// dynamic initialization that runs loadFunctions, so the loaded addresses are not overwritten with
// null.
SetProcessDpiAwarenessFunction setProcessDPIAwarenessPtr = nullptr;
GetDpiForMonitorFunction getDPIForMonitorPtr = nullptr;

// When the function was not loaded, returns false without touching x and y, so callers should give
// them a starting value.
bool getDpiForMonitor(HMONITOR monitor, int32_t dpiType, uint32_t& x, uint32_t& y) {
    ZQ_GUARD;
    return getDPIForMonitorPtr != nullptr &&
           getDPIForMonitorPtr(monitor, static_cast<MONITOR_DPI_TYPE>(dpiType), &x, &y) == S_OK;
}

// Also false when the system refuses, as it does once the awareness of the process has already
// been set.
bool setProcessDpiAwareness(int32_t value) {
    ZQ_GUARD;
    return setProcessDPIAwarenessPtr != nullptr &&
           setProcessDPIAwarenessPtr(static_cast<PROCESS_DPI_AWARENESS>(value)) == S_OK;
}

void loadFunctions() {
    ZQ_GUARD;
    // Version 6.3 is Windows 8.1, the first to offer these two functions. On older systems both
    // pointers stay null.
    if (!IsWindowsVersionOrGreater(6, 3, 0))
        return;
    // Loaded for the life of the process.
    const HMODULE library = LoadLibraryA("Shcore.dll");
    if (library == 0)
        return;
    setProcessDPIAwarenessPtr =
        reinterpret_cast<SetProcessDpiAwarenessFunction>(GetProcAddress(library, "SetProcessDpiAwareness"));
    getDPIForMonitorPtr = reinterpret_cast<GetDpiForMonitorFunction>(GetProcAddress(library, "GetDpiForMonitor"));
    // Once the library is there, both functions are expected; having only one of them also trips
    // this check.
    RQ_ASSERT_TEXT(getDPIForMonitorPtr && setProcessDPIAwarenessPtr,
                   "getDPIForMonitorPtr && setProcessDPIAwarenessPtr && \"[HIGH DPI] Library is found, but functions "
                   "are missing\"");
}

// Returns to the state without Shcore, in which the monitor-based conversions run with a DPI of 0.
// Calling loadFunctions fills the pointers again.
void resetFunctionsForTesting() {
    setProcessDPIAwarenessPtr = nullptr;
    getDPIForMonitorPtr = nullptr;
}

namespace {
// Looked up once at start-up, before any window exists.
[[maybe_unused]] const bool s_functionsLoaded = (loadFunctions(), true);
} // namespace
} // namespace HighDPI

} // namespace ZQ::Windowing::WinAPI
