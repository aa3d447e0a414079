// The window controller over the Win32 window system: every platform slot reaches the controlled
// window's handle through the controller's gate and calls a Win32 helper, the monitor tracker or
// the windowed state; while the native window is gone each slot answers without it.
#pragma once

#include "windowing/window_controller.hpp"

namespace ZQ::Windowing {

class Win32WindowController : public WindowController {
public:
    using WindowController::WindowController;

    ari::Rect nativeGetClientArea() override;
    ari::Rect nativeGetScreenRelativeClientArea() override;
    void getNonClientAreaBorderOffsets(ari::Rect& out, int32_t monitorIndex) override;
    // Back to the display mode stored in the registry; a failure keeps the request for a later
    // frame start.
    bool resetDesktopResolution() override;
    // A restored windowed area of that client size, centred with its frame on the windowed
    // monitor, applied at the next frame (windowed) or by switching to windowed.
    void transitionToRestoredWindowedStateAndResize(int32_t width, int32_t height) override;
    bool isForegroundWindow() override;
    void setKeyboardFocus() override;
    void setForegroundWindow() override;
    void checkAndRestoreMouseCursor() override;
    uint32_t getWindowContextBitsPerPixel() override;
    uint32_t getDesktopContextBitsPerPixel() override;
    bool setNextWindowRestoredClientArea(const ari::Rect& clientArea) override;
};

} // namespace ZQ::Windowing
