// The thin layer through which the Win32 window, window controller and monitor tracker talk to the
// window system (platform/win32.hpp): one wrapper per call that asserts a window handle and turns
// the result into a bool or an ari::Rect, and the few decisions of the windowing library itself:
// the window flags' styles, client and window rectangles at the right DPI without a menu, the
// constraints as tracking sizes, pushing a window into the foreground, recentring the cursor,
// reading a monitor's record and a window's restored placement. HighDPI holds the per-monitor DPI
// functions of Shcore.dll, looked up once at start-up.
#pragma once

#include <cstdint>

#include "ari/types.hpp"
#include "platform/win32.hpp"
#include "windowing/windowing_types.hpp"

namespace ari::device {
struct MonitorInfo;
}

namespace ZQ::Windowing::WinAPI {
using platform::win32::DEVMODEW;
using platform::win32::HINSTANCE;
using platform::win32::HMONITOR;
using platform::win32::HWND;
using platform::win32::LONG_PTR;
using platform::win32::MINMAXINFO;
using platform::win32::POINT;
using platform::win32::RECT;
using platform::win32::SIZE;

// The Win32 styles of a set of window flags; always true.
bool getWindowStyleFlags(WindowFlags windowFlags, uint32_t& style, uint32_t& extendedStyle);

bool getClientRect(HWND windowHandle, RECT* pRect);
// The client area in client coordinates; failing to read it is fatal.
ari::Rect getClientArea(HWND windowHandle);
bool getScreenRelativeClientRect(HWND windowHandle, RECT* pRect);
// The client area in screen coordinates; failing to read it is fatal.
ari::Rect getScreenRelativeClientArea(HWND windowHandle);
bool getWindowRectScreenCoords(HWND windowHandle, RECT* pRect);
// The size of the restored (normal) window rectangle, positive whichever way round it is stored.
bool getWindowRestoredDimensions(HWND windowHandle, int32_t& width, int32_t& height);
// Stores a client area as the restored placement, with the frame of a resizable window.
bool setWindowRestoredClientArea(HWND windowHandle, const ari::Rect& clientArea);
// The restored placement set to a window rectangle (frame included) as it stands.
bool setWindowRestoredWindowRect(HWND windowHandle, const ari::Rect& windowRect);

uint32_t getWindowStyle(HWND windowHandle);
bool setWindowStyle(HWND windowHandle, uint32_t style);
uint32_t getWindowExtendedStyle(HWND windowHandle);
HINSTANCE getApplicationInstanceHandle(HWND windowHandle);
LONG_PTR getWindowUserData(HWND windowHandle);
LONG_PTR setWindowUserData(HWND windowHandle, LONG_PTR value);
// 32 when no device context can be had.
uint32_t getWindowDeviceContextBitsPerPixel(HWND windowHandle);

HWND getUserForegroundWindow();
bool setUserForegroundWindow(HWND windowHandle);
HWND getWindowWithKeyboardFocus();
// True when the focus was taken from a window.
bool setKeyboardFocusWindow(HWND windowHandle);
bool setCursorPosition(int32_t x, int32_t y);
bool isWindow(HWND windowHandle);
bool isWindowMinimized(HWND windowHandle);

bool nativeMoveWindow(HWND windowHandle, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
bool applyWindowPositionSizeAndRepaint(HWND windowHandle, const POINT& position, const SIZE& size);
bool nativeSetWindowPosNoTopMost(HWND windowHandle, const ari::Rect& rect, uint32_t flags);
bool nativeShowWindow(HWND windowHandle, int32_t command);
void showWindowRestored(HWND windowHandle, bool maximized);
bool nativeUpdateWindow(HWND windowHandle);
bool setWindowText(HWND windowHandle, const char16_t* text);
// UTF-8 text, converted first.
bool setWindowText(HWND windowHandle, const char* text);

// A client rectangle grown to the window rectangle that encloses it, without a menu, at the
// monitor's effective DPI (0 without the Shcore function) or at the window's DPI.
bool recalcSizePositionNoMenu(ari::Rect& rect, uint32_t style, uint32_t extendedStyle, HMONITOR monitor);
bool recalcSizePositionNoMenu(ari::Rect& rect, uint32_t style, uint32_t extendedStyle, HWND windowHandle);
// At the DPI of the monitor nearest the rectangle.
bool recalcSizePositionFromRectNoMenu(ari::Rect& rect, uint32_t style, uint32_t extendedStyle);
// With the window's own styles.
bool recalcSizePositionNoMenuExistingStyle(ari::Rect& rect, HWND windowHandle);
// The frame as offsets: left and top not positive, right and bottom not negative.
ari::Rect getNonClientAreaBorderOffsetsNoMenu(uint32_t style, uint32_t extendedStyle, HMONITOR monitor);
ari::Rect getNonClientAreaBorderOffsetsNoMenu(uint32_t style, uint32_t extendedStyle, HWND windowHandle);
// A window rectangle less the frame of the styles of the flags.
ari::Rect getClientAreaFromWindowRectNoMenu(const ari::Rect& windowRect, WindowFlags windowFlags, HMONITOR monitor);
ari::Rect getClientAreaFromWindowRectNoMenu(const ari::Rect& windowRect, WindowFlags windowFlags, HWND windowHandle);

// Answers WM_GETMINMAXINFO for a window with constraints; untouched when they are disabled or
// constrain nothing.
void applyConstraintsToMinMaxInfo(HWND windowHandle, const WindowConstraints& constraints, uint32_t style,
                                  uint32_t extendedStyle, MINMAXINFO& minMaxInfo);

void BringToForeground(HWND windowHandle);
void tryToBringToForeground(HWND windowHandle);
// Presses and releases the left Windows key (the desktop only records it).
void SimulateWinKeyPress();
// Moves the cursor to the centre of the window's monitor when it is on another monitor, unless
// the window is on the primary monitor.
void checkAndRestoreMouseCursor(HWND windowHandle);

// Rotation 1 to 4 for DMDO_DEFAULT to DMDO_270; a mode without the orientation, or with another
// value, is fatal.
uint32_t getDisplayOrientationFromDevMode(const DEVMODEW& deviceMode);
// Refreshes a monitor record from the system; false (record untouched) when it cannot be read.
bool updateMonitorInfo(HMONITOR monitor, ari::device::MonitorInfo& info);
HWND getDesktopWindowHandle();

bool IsWindowsVersionOrGreater(uint32_t major, uint32_t minor, uint32_t servicePackMajor);

namespace HighDPI {
extern platform::win32::SetProcessDpiAwarenessFunction setProcessDPIAwarenessPtr;
extern platform::win32::GetDpiForMonitorFunction getDPIForMonitorPtr;

bool getDpiForMonitor(HMONITOR monitor, int32_t dpiType, uint32_t& x, uint32_t& y);
bool setProcessDpiAwareness(int32_t value);
// Looks Shcore's functions up (run once by a static initialiser); a library without both is fatal.
void loadFunctions();
// Forgets the functions, as on a system without the library.
void resetFunctionsForTesting();
} // namespace HighDPI

} // namespace ZQ::Windowing::WinAPI
