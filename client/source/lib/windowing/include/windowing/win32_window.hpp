// The window over the Win32 window system (platform/win32.hpp): it owns a window handle, turns a
// wanted client area and wanted flags into styles, positions and show commands, and turns the
// messages that the application's window procedure hands to it into the window's events.
#pragma once

#include <cstdint>

#include "platform/win32.hpp"
#include "windowing/window.hpp"

namespace ZQ::Windowing {

class Win32Window final : public Window {
public:
    Win32Window() = default;

    // Creates the window, always invisible, of a class the caller has registered; the client area
    // gets the frame of the flags' style. `firstShowCommand` is the show command of the very first
    // show. Raises WindowObjectCreation.
    platform::win32::HWND createWindow(platform::win32::HINSTANCE instance, const char16_t* className,
                                       const char16_t* windowName, int32_t firstShowCommand,
                                       const ari::Rect& clientArea, WindowFlags windowFlags);
    // Updates the window and raises its events for one message of the native window; always false,
    // so the caller goes on with its own handling and the default procedure.
    bool handleWindowsMessage(platform::win32::HWND hwnd, uint32_t message, platform::win32::WPARAM& wParam,
                              platform::win32::LPARAM& lParam);
    platform::win32::HWND getWindowHandle() const { return hwnd_; }

    void* getNativeHandle() const override;
    void checkSizeMove() override;
    bool setWindowTitle(const char16_t* title) override;
    void applyWindowGeometry(ari::Rect& wantedClientArea, WindowFlags wantedWindowFlags, bool force) override;
    void paintDefaultBackgroundColor() override;
    void tryStealForeground() override;
    bool isWindow() const override;
    void initializeFromExistingHandle(void* nativeHandle) override;
    void destroyWindow() override;
    WindowingPlatform getPlatform() const override { return WindowingPlatform::WINDOWS_DESKTOP; }
    DPIInfo getDPIInfo() const override;

private:
    // The one road to the native window for every operation that uses it: the handle while its
    // native window exists, else 0 (never made, destroyed through destroyWindow, or destroyed by
    // the system behind this object's back). Each operation answers 0 by doing nothing, false or
    // the default, so a frame that still runs after the window went never ends the process.
    platform::win32::HWND liveHandle() const;
    // Takes a native window, or none, with the state a window starts with: hidden, no tracked
    // area, not shown yet, neither sized nor moved by the user. Every change of the handle goes
    // through here, so nothing of an earlier native window carries over to the next.
    void takeHandle(platform::win32::HWND hwnd);

    platform::win32::HWND hwnd_ = 0;
    int32_t firstShowWindowFlags_ = 0;
    bool hasBeenShown_ = false;
    bool isInsideApplyWindowGeometry_ = false;
    bool isBeingDestroyed_ = false;
    bool isInSizeMove_ = false;
    bool wasInSizeMove_ = false;
    ari::Rect sizeMoveStartArea_;
};

} // namespace ZQ::Windowing
