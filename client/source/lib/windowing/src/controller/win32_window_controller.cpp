#include "windowing/win32_window_controller.hpp"

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "platform/win32.hpp"
#include "windowing/windowing_winapi.hpp"
#include "../states/usable_monitor.hpp"

namespace ZQ::Windowing {

namespace {

// The slots reach the native window only through the controller's gate: the handle while the
// native window exists, else 0, which each slot answers without the window (nothing done, false,
// the empty rectangle or no colour depth).
platform::win32::HWND liveHandle(const WindowController& controller) {
    const Window* window = controller.liveWindow();
    return window != nullptr ? reinterpret_cast<platform::win32::HWND>(window->getNativeHandle()) : 0;
}

} // namespace

ari::Rect Win32WindowController::nativeGetClientArea() {
    ZQ_GUARD;
    const platform::win32::HWND hwnd = liveHandle(*this);
    return hwnd != 0 ? WinAPI::getClientArea(hwnd) : ari::Rect();
}

ari::Rect Win32WindowController::nativeGetScreenRelativeClientArea() {
    ZQ_GUARD;
    const platform::win32::HWND hwnd = liveHandle(*this);
    return hwnd != 0 ? WinAPI::getScreenRelativeClientArea(hwnd) : ari::Rect();
}

void Win32WindowController::getNonClientAreaBorderOffsets(ari::Rect& out, int32_t monitorIndex) {
    const WindowDesc desc = getWindowedState().calculateNextDesc(*this);
    const int32_t monitor = detail::usableMonitorIndex(*this, monitorIndex < 0 ? desc.monitorIndex_ : monitorIndex);
    uint32_t style = 0;
    uint32_t extendedStyle = 0;
    WinAPI::getWindowStyleFlags(desc.windowFlags_, style, extendedStyle);
    // A reset record has no monitor handle: without a usable monitor the window's own DPI applies,
    // and without the window there is no frame to measure.
    if (monitor < 0) {
        const platform::win32::HWND hwnd = liveHandle(*this);
        out = hwnd != 0 ? WinAPI::getNonClientAreaBorderOffsetsNoMenu(style, extendedStyle, hwnd) : ari::Rect();
        return;
    }
    const auto monitorHandle = static_cast<WinAPI::HMONITOR>(getMonitorTracker().getMonitorInfo(monitor).handle_);
    out = WinAPI::getNonClientAreaBorderOffsetsNoMenu(style, extendedStyle, monitorHandle);
}

// The desktop's display mode does not need the window.
bool Win32WindowController::resetDesktopResolution() {
    ZQ_GUARD;
    const bool needed = needsDesktopResolutionReset();
    setNeedsDesktopResolutionReset(false);
    const platform::win32::LONG result = platform::win32::ChangeDisplaySettingsExW(
        nullptr, nullptr, 0, platform::win32::CDS_RESET | platform::win32::CDS_FULLSCREEN, nullptr);
    if (result != platform::win32::DISP_CHANGE_SUCCESSFUL) {
        setNeedsDesktopResolutionReset(needed);
        return false;
    }
    return true;
}

void Win32WindowController::transitionToRestoredWindowedStateAndResize(int32_t width, int32_t height) {
    ZQ_GUARD;
    RQ_ASSERT(width > 0);
    RQ_ASSERT(height > 0);
    // Without its native window there is no frame to size and nothing to switch: the request is
    // dropped, and the windowed parameters stay as they were.
    const platform::win32::HWND hwnd = liveHandle(*this);
    if (hwnd == 0)
        return;
    ari::Rect winArea(0, 0, width, height);
    const WindowDesc nextDesc = getWindowedState().calculateNextDesc(*this);
    uint32_t flags = 0;
    uint32_t extFlags = 0;
    RQ_ASSERT_TEXT(WinAPI::getWindowStyleFlags(nextDesc.windowFlags_, flags, extFlags),
                   "WinAPI::getWindowStyleFlags(nextDesc.windowFlags_, flags, extFlags)");
    RQ_ASSERT_TEXT(WinAPI::recalcSizePositionNoMenu(winArea, flags, extFlags, hwnd),
                   "WinAPI::recalcSizePositionNoMenu( winArea, flags, extFlags, hwnd )");
    // Centred on the preferred monitor, or on the usable one closest to the window when its record was
    // reset; with none the window keeps its place.
    const int32_t monitor = detail::usableMonitorIndex(*this, nextDesc.monitorIndex_);
    const ari::Rect current = getWindowClientArea();
    const ari::Rect centred =
        monitor >= 0 ? getMonitorTracker().getCenteredRectOnMonitor(monitor, winArea.getWidth(), winArea.getHeight())
                     : rectAt(current.left_, current.top_, winArea.getWidth(), winArea.getHeight());
    const WindowFlags restoredFlags =
        static_cast<WindowFlags>(static_cast<uint32_t>(nextDesc.windowFlags_) &
                                 ~static_cast<uint32_t>(WindowFlags::MAXIMIZED | WindowFlags::MINIMIZED));
    const ari::Rect clientArea = WinAPI::getClientAreaFromWindowRectNoMenu(centred, restoredFlags, hwnd);
    setWindowedParams(WindowedParams(clientArea, false, false, nextDesc.monitorIndex_));
    // The user asks for the windowed mode with this area: a request for that mode, which supersedes
    // whatever waits, never a plain reset that a waiting mode change would absorb. Already windowed,
    // it re-applies the mode at the next frame, as a reset there would.
    applyWindowMode(WindowMode::WINDOWED,
                    isWindowed() ? ModeChangeFlags::FORCE_DELAY_NEXT_FRAME : static_cast<ModeChangeFlags>(0));
}

bool Win32WindowController::isForegroundWindow() {
    const platform::win32::HWND hwnd = liveHandle(*this);
    return hwnd != 0 && hwnd == WinAPI::getUserForegroundWindow();
}

void Win32WindowController::setKeyboardFocus() {
    if (const platform::win32::HWND hwnd = liveHandle(*this))
        WinAPI::setKeyboardFocusWindow(hwnd);
}

void Win32WindowController::setForegroundWindow() {
    if (const platform::win32::HWND hwnd = liveHandle(*this))
        WinAPI::setUserForegroundWindow(hwnd);
}

void Win32WindowController::checkAndRestoreMouseCursor() {
    if (const platform::win32::HWND hwnd = liveHandle(*this))
        WinAPI::checkAndRestoreMouseCursor(hwnd);
}

uint32_t Win32WindowController::getWindowContextBitsPerPixel() {
    const platform::win32::HWND hwnd = liveHandle(*this);
    return hwnd != 0 ? WinAPI::getWindowDeviceContextBitsPerPixel(hwnd) : 0;
}

// The desktop's depth does not need the window.
uint32_t Win32WindowController::getDesktopContextBitsPerPixel() {
    ZQ_GUARD;
    const platform::win32::HWND desktopHandle = platform::win32::GetDesktopWindow();
    RQ_ASSERT(desktopHandle);
    return WinAPI::getWindowDeviceContextBitsPerPixel(desktopHandle);
}

bool Win32WindowController::setNextWindowRestoredClientArea(const ari::Rect& clientArea) {
    ZQ_GUARD;
    const platform::win32::HWND hwnd = liveHandle(*this);
    return hwnd != 0 && WinAPI::setWindowRestoredClientArea(hwnd, clientArea);
}

} // namespace ZQ::Windowing
