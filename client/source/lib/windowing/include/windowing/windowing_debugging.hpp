// The windowing library's diagnostic text: one line per window message with the records it carries,
// the window library's own records (rectangles, monitors, window descriptions), the described flag
// sets of show commands, window positions and styles, and the report of a failed system call with
// the system's error text. Everything is appended to a bounded text builder and cut silently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ari/types.hpp"
#include "platform/win32.hpp"
#include "windowing/windowing_types.hpp"

namespace XJ {
class StringBuilder;
}

namespace ari::device {
struct MonitorInfo;
}

namespace ZQ::Windowing::WindowingDebugging {

// One constant of a described flag set and whether the described value contains it.
struct FlagDescription {
    uint32_t value_ = 0;
    const char* name_ = "";
    bool isSet_ = false;
};
using FlagDescriptions = std::vector<FlagDescription>;

struct WindowStyleDescription {
    FlagDescriptions styles_;
    FlagDescriptions extendedStyles_;
};

// "WM_SIZE" and the other known message names; "Unknown windows message" for any other code.
const char* getWindowsMessageName(uint32_t message);

// The whole line of a message, in a 1024-byte builder.
std::string formatWindowsMessage(platform::win32::HWND windowHandle, uint32_t message, platform::win32::WPARAM wParam,
                                 platform::win32::LPARAM lParam);
void formatWindowsMessage(XJ::StringBuilder& out, const char* msgName, platform::win32::HWND windowHandle,
                          uint32_t message, platform::win32::WPARAM wParam, platform::win32::LPARAM lParam);

// "(left,top):(right,bottom) [widthxheight]".
void formatRECT(XJ::StringBuilder& out, const platform::win32::RECT* pRect);
void formatRect(XJ::StringBuilder& out, const ari::Rect& rect);
void formatWINDOWPOS(XJ::StringBuilder& out, const platform::win32::WINDOWPOS* pWinPos);
void formatMINMAXINFO(XJ::StringBuilder& out, const platform::win32::MINMAXINFO* pMinMaxInfo);
void formatMonitorInfo(XJ::StringBuilder& out, const ari::device::MonitorInfo& info);
void formatWindowDesc(XJ::StringBuilder& out, const WindowDesc& desc);
// The set entries as "A (0x1) | B (0x2)" (without values: "A | B"); "<no flags!> (0)" for none.
bool formatFlags(const FlagDescriptions& flags, XJ::StringBuilder& out, bool withValues);

FlagDescriptions describeShowWindowCommand(int32_t showCommand);
FlagDescriptions describeSetWindowPosFlags(uint32_t flags);
WindowStyleDescription describeWindowStyles(uint32_t style, uint32_t extendedStyle);
WindowStyleDescription describeWindowStyles(platform::win32::HWND windowHandle);
WindowStyleDescription describeWindowStyles(platform::win32::HWND windowHandle, uint32_t style);

// Returns its argument; a false one logs the calling thread's last system error at ERROR.
bool resultReportFilter(bool result);

} // namespace ZQ::Windowing::WindowingDebugging
