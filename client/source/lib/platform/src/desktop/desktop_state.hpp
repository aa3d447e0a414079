// The simulated desktop's state, shared by the desktop's own interface (desktop.cpp), the
// window-system calls (win32_*.cpp) and the scripting of the user and the system (scripting.cpp).
// Everything is guarded by one mutex, which is never held while a window procedure runs.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/win32.hpp"

namespace platform::desktop::detail {
using namespace platform::win32;

struct MonitorRecord {
    MonitorHandle handle = 0;
    MonitorInfo info;
    MonitorInfo registry; // the mode it was added with, which a display-settings reset restores
};

struct WindowRecord {
    WindowHandle parent = 0;
    Rect rect;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    std::u16string text;
    bool enabled = true;
    std::int32_t selectionStart = 0;
    std::int32_t selectionEnd = 0;
    WNDPROC procedure = nullptr;
    LONG_PTR userData = 0;
    HINSTANCE instance = 0;
    std::uint32_t thread = 0;
    Rect normalRect; // the restored window rectangle
    bool paintPending = false;
    bool restoreMaximized = false; // a minimised window that was maximised restores maximised
    bool destroying = false;       // its destruction has begun
    std::set<std::uintptr_t> timers;
};

struct Failure {
    std::uint32_t error = 0;
    int remaining = -1;
};

struct Desktop {
    std::mutex mutex;
    std::vector<MonitorRecord> monitors;
    MonitorHandle nextMonitor = 0;
    std::map<WindowHandle, WindowRecord> windows;
    WindowHandle nextWindow = 0;
    std::map<std::u16string, WNDPROC> classes;
    DpiFunctions functions;
    WindowHandle focus = 0;
    WindowHandle foreground = 0;
    std::map<std::uint32_t, bool> keysDown;
    POINT cursor;
    std::set<std::pair<std::uint32_t, std::uint32_t>> attachedInput;
    std::deque<MSG> posted;
    std::vector<std::string> callLog;
    std::vector<RecordedInput> inputs;
    std::map<std::string, Failure, std::less<>> failures;
    std::uint32_t version[3] = {10, 0, 0};
    std::int32_t displaySettingsResult = 0;
    std::int32_t displaySettingsResets = 0;
    std::int32_t dpiAwareness = -1;

    Desktop() { reset(); }
    void reset();

    MonitorRecord* monitor(MonitorHandle handle);
    WindowRecord* window(WindowHandle handle);
    // The monitor that shares the most area with the rectangle (the first of equals); without one,
    // the nearest, or 0 when `nearest` is false.
    MonitorHandle monitorForRect(const Rect& rect, bool nearest) const;
    MonitorHandle monitorForWindow(WindowHandle handle, bool nearest);
    std::uint32_t dpiOf(WindowHandle handle);
    // The frame of a style at a DPI, as offsets: left and top not positive, right and bottom not
    // negative.
    static Rect frame(std::uint32_t style, std::uint32_t exStyle, std::uint32_t dpi);
    Rect clientRect(WindowHandle handle, const WindowRecord& record);
    bool threadsShareInput(std::uint32_t a, std::uint32_t b) const;
    std::vector<WindowHandle> topLevelWindows() const;
};

Desktop& state();

// Handles of the two kinds come from ranges of their own, so one is never taken for the other.
inline constexpr MonitorHandle kFirstMonitor = 0x1000;
inline constexpr WindowHandle kDesktopWindow = 0x10000;
inline constexpr WindowHandle kFirstWindow = 0x10001;

// Window rectangle of a minimised window.
inline constexpr Rect kMinimizedRect{-32000, -32000, -32000 + 160, -32000 + 28};

// Whether the named call is to fail now; a failing call sets the last error. Takes the lock.
bool injectedFailure(std::string_view function);
void setLastError(std::uint32_t error);
std::uint32_t lastError();
std::uint32_t threadId();

// One call-log line, "Name(a, b, c)". Handles and flag words go through Hex.
struct Hex {
    std::uint64_t value;
};
void appendArgument(std::string& line, Hex value);
void appendArgument(std::string& line, std::int64_t value);
void appendArgument(std::string& line, std::string_view text);
void appendArgument(std::string& line, std::u16string_view text);
template <typename... Args>
void logCall(std::string_view function, const Args&... args) {
    std::string line(function);
    line += '(';
    [[maybe_unused]] bool first = true;
    (
        [&] {
            if (!first)
                line += ", ";
            first = false;
            if constexpr (std::is_same_v<Args, Hex> || std::is_same_v<Args, std::string_view> ||
                          std::is_same_v<Args, std::u16string_view>)
                appendArgument(line, args);
            else
                appendArgument(line, static_cast<std::int64_t>(args));
        }(),
        ...);
    line += ')';
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.callLog.push_back(std::move(line));
}

// Logs the call and reports whether a test made it fail.
template <typename... Args>
bool call(std::string_view function, const Args&... args) {
    logCall(function, args...);
    return injectedFailure(function);
}

// Sends a message to the window's procedure without holding the lock; 0 without a procedure.
LRESULT deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The moves and show-state changes behind the calls and the scripting; none of them logs a call.
// A move or resize is bounded as the window system bounds it: when the size changes, the window
// is asked for its limits (WM_GETMINMAXINFO) and its size is kept within the tracking sizes. A
// program's move asks only an overlapped window (neither popup nor child) or one with a sizing
// border, and not with SWP_NOSENDCHANGING, as the default handling of WM_WINDOWPOSCHANGING does;
// the user's sizing loop (`sizeLoop`) always asks.
void moveWindowTo(HWND hwnd, Rect rect, UINT flags, bool sizeLoop = false);
// The window's limits as the system proposes them before asking the window (WM_GETMINMAXINFO):
// the frame at least, the whole virtual screen with the frame at most, and its monitor's work
// area when maximised. False for a window that does not exist. Takes the lock.
bool proposedLimits(HWND hwnd, const Rect& rect, MINMAXINFO& limits);
// Asks the window for its limits and bounds the size of `rect` by them (its top-left is kept).
void boundByTrackingSize(HWND hwnd, Rect& rect, const MINMAXINFO& limits);
BOOL showWindow(HWND hwnd, int command);
void activate(HWND hwnd);
// Gives a monitor a display mode: it keeps its top-left corner and takes the new size. Returns
// whether anything changed. Takes the lock.
bool applyDisplayMode(MonitorHandle monitor, std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel);
// Sends a message to every top-level window, in the order they were made.
void broadcast(UINT message, WPARAM wParam, LPARAM lParam);
// WM_DISPLAYCHANGE with the primary monitor's depth and size.
void broadcastDisplayChange();
} // namespace platform::desktop::detail
