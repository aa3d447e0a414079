/*
 * Answers DPI questions for windows and monitors, adjusts and centres window rectangles and
 * fetches the message font. Which per-DPI system functions can be used is looked up once, when the
 * shared table is first needed, and kept for the life of the process. Calls that depend on such a
 * function read the table first and end at DEFAULT_DPI when nothing better is offered.
 */
#include "cstdrq/dpi.hpp"

#include <mutex>

#include "cstdrq/guard.hpp"

namespace DPI {
namespace {
FunctionTable lookUp() {
    const platform::desktop::DpiFunctions offered = platform::desktop::dpiFunctions();
    FunctionTable table;
    table.user32 = offered.user32Loads;
    if (table.user32) {
        table.adjustWindowRectExForDpi = offered.adjustWindowRectExForDpi;
        table.getDpiForWindow = offered.getDpiForWindow;
        table.systemParametersInfoForDpi = offered.systemParametersInfoForDpi;
    }
    // Shcore is loaded whether or not User32 was.
    table.shcore = offered.shcoreLoads;
    table.getDpiForMonitor = table.shcore && offered.getDpiForMonitor;
    return table;
}

FunctionTable& table() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static FunctionTable& s_table = *new FunctionTable(lookUp());
    return s_table;
}
} // namespace

const FunctionTable& functions() { return table(); }

// Assigns into the existing table, so references handed out by functions() stay valid and see the
// new entries.
void reloadFunctionsForTesting() { table() = lookUp(); }

uint32_t GetDpi(HWND window) {
    ZQ_GUARD;
    const FunctionTable& f = functions();
    if (f.getDpiForWindow)
        return platform::desktop::dpiForWindow(window);
    if (f.getDpiForMonitor)
        return GetDpiForMonitor(platform::desktop::monitorFromWindow(window));
    return DEFAULT_DPI;
}

uint32_t GetDpiForMonitor(HMONITOR monitor) {
    ZQ_GUARD;
    uint32_t dpi = DEFAULT_DPI;
    if (functions().getDpiForMonitor && platform::desktop::dpiForMonitor(monitor, dpi))
        return dpi;
    return DEFAULT_DPI;
}

BOOL AdjustWindowRect(HWND window, RECT* rect, uint32_t dpi) {
    ZQ_GUARD;
    return AdjustWindowRectExistingStyle(rect, dpi, platform::desktop::windowStyle(window),
                                         platform::desktop::windowExStyle(window));
}

BOOL AdjustWindowRectExistingStyle(RECT* rect, uint32_t dpi, uint32_t style, uint32_t exStyle) {
    ZQ_GUARD;
    if (rect == nullptr)
        return 0;
    // Without the per-DPI function the requested value is dropped, so the rectangle is sized for
    // DEFAULT_DPI whatever the caller passed.
    const uint32_t used = functions().adjustWindowRectExForDpi ? dpi : DEFAULT_DPI;
    return platform::desktop::adjustWindowRect(*rect, style, false, exStyle, used) ? 1 : 0;
}

void CenterWindow(HWND window, HMONITOR monitor) {
    ZQ_GUARD;
    RECT reference;
    const HWND parent = platform::desktop::parent(window);
    platform::desktop::MonitorInfo info;
    // A parent wins over the monitor argument, which counts only for a window without one; the
    // desktop window is the last resort.
    if (parent != 0)
        platform::desktop::windowRect(parent, reference);
    else if (monitor != 0 && platform::desktop::monitorInfo(monitor, info))
        reference = info.area;
    else
        platform::desktop::windowRect(platform::desktop::desktopWindow(), reference);
    RECT own;
    if (!platform::desktop::windowRect(window, own))
        return;
    const int32_t width = own.width();
    const int32_t height = own.height();
    // The edges are added in 64 bits because their sum may not fit in 32. A reference from -1920
    // to 0 and a width of 800 give -960 - 400 = -1360.
    const int32_t left = static_cast<int32_t>((static_cast<int64_t>(reference.left) + reference.right) / 2 - width / 2);
    const int32_t top = static_cast<int32_t>((static_cast<int64_t>(reference.top) + reference.bottom) / 2 - height / 2);
    platform::desktop::moveWindow(window, left, top, width, height);
}

LOGFONTW GetMessageFont(uint32_t dpi) {
    ZQ_GUARD;
    return platform::desktop::messageFont(functions().systemParametersInfoForDpi ? dpi : DEFAULT_DPI);
}
} // namespace DPI
