// The window messages, keys and commands the engine's own dialogs handle. On this platform the
// dialogs have no screen: the platform layer's desktop holds their windows, and these messages
// reach the dialog procedures from the headless modal run or from a caller (tests drive modeless
// boxes the same way).
#pragma once

#include <cstdint>

namespace dialogs {
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_GETMINMAXINFO = 0x0024;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_INITDIALOG = 0x0110;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_DPICHANGED = 0x02E0;

// Dialog styles of the two boxes' in-memory templates.
inline constexpr uint32_t CRITICAL_DIALOG_STYLE = 0x90C40080;
inline constexpr uint32_t MESSAGE_DIALOG_STYLE = 0x90C80080;

// Height of the stock default GUI font, which the boxes scale by DPI / 96 x 0.85.
inline constexpr int32_t DEFAULT_GUI_FONT_HEIGHT = -11;

// The font height of the boxes at `dpi`, truncated to whole pixels.
inline int32_t scaledFontHeight(uint32_t dpi) {
    return static_cast<int32_t>(DEFAULT_GUI_FONT_HEIGHT * (static_cast<double>(dpi) / 96.0) * 0.85);
}
// A length of `units` pixels at 96 DPI, scaled to `dpi` and truncated.
inline int32_t scaled(double units, uint32_t dpi) {
    return static_cast<int32_t>(units * (static_cast<double>(dpi) / 96.0));
}
} // namespace dialogs
