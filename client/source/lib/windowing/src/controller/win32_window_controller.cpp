#include "windowing/win32_window_controller.hpp"

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "platform/win32.hpp"
#include "windowing/windowing_winapi.hpp"
#include "../states/usable_monitor.hpp"

namespace ZQ::Windowing {

namespace Detail {

// The window's handle; with `required`, a window without one is fatal.
platform::win32::HWND nativeHandle(const Window& window, bool required) {
    const auto hwnd = reinterpret_cast<platform::win32::HWND>(window.getNativeHandle());
    if (required)
        RQ_ASSERT(hwnd);
    return hwnd;
}

} // namespace Detail

namespace {
platform::win32::HWND handleOf(const WindowController& controller) {
    return Detail::nativeHandle(controller.getWindow(), true);
}
} // namespace

ari::Rect Win32WindowController::nativeGetClientArea() {
    ZQ_GUARD;
    return WinAPI::getClientArea(handleOf(*this));
}

ari::Rect Win32WindowController::nativeGetScreenRelativeClientArea() {
    ZQ_GUARD;
    return WinAPI::getScreenRelativeClientArea(handleOf(*this));
}

void Win32WindowController::getNonClientAreaBorderOffsets(ari::Rect& out, int32_t monitorIndex) {
    handleOf(*this);
    const WindowDesc desc = getWindowedState().calculateNextDesc(*this);
    const int32_t monitor = detail::usableMonitorIndex(*this, monitorIndex < 0 ? desc.monitorIndex_ : monitorIndex);
    uint32_t style = 0;
    uint32_t extendedStyle = 0;
    WinAPI::getWindowStyleFlags(desc.windowFlags_, style, extendedStyle);
    // A reset record has no monitor handle: without a usable monitor the window's own DPI applies.
    if (monitor < 0) {
        out = WinAPI::getNonClientAreaBorderOffsetsNoMenu(style, extendedStyle, handleOf(*this));
        return;
    }
    const auto monitorHandle = static_cast<WinAPI::HMONITOR>(getMonitorTracker().getMonitorInfo(monitor).handle_);
    out = WinAPI::getNonClientAreaBorderOffsetsNoMenu(style, extendedStyle, monitorHandle);
}

bool Win32WindowController::resetDesktopResolution() {
    ZQ_GUARD;
    handleOf(*this);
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
    const platform::win32::HWND hwnd = handleOf(*this);
    RQ_ASSERT(width > 0);
    RQ_ASSERT(height > 0);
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
    const ari::Rect current = getWindow().getClientArea();
    const ari::Rect centred =
        monitor >= 0 ? getMonitorTracker().getCenteredRectOnMonitor(monitor, winArea.getWidth(), winArea.getHeight())
                     : rectAt(current.left_, current.top_, winArea.getWidth(), winArea.getHeight());
    const WindowFlags restoredFlags =
        static_cast<WindowFlags>(static_cast<uint32_t>(nextDesc.windowFlags_) &
                                 ~static_cast<uint32_t>(WindowFlags::MAXIMIZED | WindowFlags::MINIMIZED));
    const ari::Rect clientArea = WinAPI::getClientAreaFromWindowRectNoMenu(centred, restoredFlags, hwnd);
    setWindowedParams(WindowedParams(clientArea, false, false, nextDesc.monitorIndex_));
    if (isWindowed())
        resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
    else
        applyWindowMode(WindowMode::WINDOWED, static_cast<ModeChangeFlags>(0));
}

bool Win32WindowController::isForegroundWindow() { return handleOf(*this) == WinAPI::getUserForegroundWindow(); }

void Win32WindowController::setKeyboardFocus() { WinAPI::setKeyboardFocusWindow(handleOf(*this)); }

void Win32WindowController::setForegroundWindow() { WinAPI::setUserForegroundWindow(handleOf(*this)); }

void Win32WindowController::checkAndRestoreMouseCursor() { WinAPI::checkAndRestoreMouseCursor(handleOf(*this)); }

uint32_t Win32WindowController::getWindowContextBitsPerPixel() {
    return WinAPI::getWindowDeviceContextBitsPerPixel(handleOf(*this));
}

uint32_t Win32WindowController::getDesktopContextBitsPerPixel() {
    ZQ_GUARD;
    handleOf(*this);
    const platform::win32::HWND desktopHandle = platform::win32::GetDesktopWindow();
    RQ_ASSERT(desktopHandle);
    return WinAPI::getWindowDeviceContextBitsPerPixel(desktopHandle);
}

bool Win32WindowController::setNextWindowRestoredClientArea(const ari::Rect& clientArea) {
    ZQ_GUARD;
    return WinAPI::setWindowRestoredClientArea(handleOf(*this), clientArea);
}

} // namespace ZQ::Windowing
