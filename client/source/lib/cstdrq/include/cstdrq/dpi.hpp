// Window placement and sizing that respects the DPI of a window or monitor. The per-DPI functions
// of the system are looked up once; where they are missing the helpers fall back to the classic
// functions or to 96 DPI. Windows and monitors are those of the platform layer's desktop.
#pragma once

#include <cstdint>

#include "platform/desktop.hpp"

namespace DPI {
using HWND = platform::desktop::WindowHandle;
using HMONITOR = platform::desktop::MonitorHandle;
using RECT = platform::desktop::Rect;
using LOGFONTW = platform::desktop::MessageFont;
using BOOL = int32_t;

inline constexpr uint32_t DEFAULT_DPI = 96;

// Which per-DPI functions were found, and whether their libraries loaded. Filled on first use and
// kept for the life of the process.
struct FunctionTable {
    bool adjustWindowRectExForDpi = false;
    bool getDpiForWindow = false;
    bool getDpiForMonitor = false;
    bool systemParametersInfoForDpi = false;
    bool user32 = false;
    bool shcore = false;
};
const FunctionTable& functions();
// Looks the functions up again (tests change what the system offers).
void reloadFunctionsForTesting();

// The window's DPI; its nearest monitor's without the window function; 96 without either.
uint32_t GetDpi(HWND window);
// The monitor's DPI; 96 without the monitor function or for a monitor that does not exist.
uint32_t GetDpiForMonitor(HMONITOR monitor);
// Grows a client rectangle to the window rectangle for the window's own styles, without a menu, at
// `dpi` (the classic function, without the per-DPI one, ignores the DPI).
BOOL AdjustWindowRect(HWND window, RECT* rect, uint32_t dpi);
BOOL AdjustWindowRectExistingStyle(RECT* rect, uint32_t dpi, uint32_t style, uint32_t exStyle);
// Centres the window, keeping its size, over its parent; without a parent over the monitor's full
// area when one is given; else over the desktop. Halves round towards zero.
void CenterWindow(HWND window, HMONITOR monitor);
// The system's message-box font at `dpi` (at the system's 96 without the per-DPI function).
LOGFONTW GetMessageFont(uint32_t dpi);
} // namespace DPI
