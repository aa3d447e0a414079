// Platform layer: the simulated desktop. There is no window system here, so monitors and windows
// are records kept in the process: monitors with their areas, work areas and DPI, and windows with
// a parent, a rectangle, styles and a text. Window frames have fixed, deterministic sizes per
// style and DPI. The per-monitor DPI functions of the system this code base was written for may be
// present or absent, as on older systems; tests script all of it.
//
// The desktop starts with one monitor of 1920 x 1080 pixels at 96 DPI (work area 1920 x 1040),
// no windows, every DPI function present and system version 10.0.
//
// The calls of the window system itself, with their messages, activation and call log, are in
// platform/win32.hpp; this header is the desktop's own narrow interface and the scripting that
// tests use to play the user and the system.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop {
using WindowHandle = std::uintptr_t;  // 0 is no window
using MonitorHandle = std::uintptr_t; // 0 is no monitor

inline constexpr std::uint32_t kDefaultDpi = 96;

// Window styles and extended styles the frame sizes depend on.
inline constexpr std::uint32_t kStyleBorder = 0x00800000;
inline constexpr std::uint32_t kStyleDialogFrame = 0x00400000;
inline constexpr std::uint32_t kStyleCaption = 0x00C00000;
inline constexpr std::uint32_t kStyleThickFrame = 0x00040000;
inline constexpr std::uint32_t kStyleChild = 0x40000000;
inline constexpr std::uint32_t kExStyleDialogModalFrame = 0x00000001;
inline constexpr std::uint32_t kExStyleTopmost = 0x00000008;
inline constexpr std::uint32_t kExStyleClientEdge = 0x00000200;

// Rectangle arithmetic of the window layers: positions, sizes and offsets are added in 64 bits and
// the result held within the 32-bit range, so a window placed near the end of the range stops at
// its end instead of wrapping around. Every place that adds a position and a size goes through
// `clampedEdge` or `Rect::at`.
constexpr std::int32_t clampedEdge(std::int64_t edge) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(edge, INT32_MIN, INT32_MAX));
}

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    // The rectangle at (x, y) of the given size; a negative size is taken as 0.
    static constexpr Rect at(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
        return Rect{clampedEdge(x), clampedEdge(y), clampedEdge(x + std::max<std::int64_t>(0, width)),
                    clampedEdge(y + std::max<std::int64_t>(0, height))};
    }
    std::int32_t width() const { return clampedEdge(std::int64_t{right} - left); }
    std::int32_t height() const { return clampedEdge(std::int64_t{bottom} - top); }
    bool operator==(const Rect&) const = default;
};

struct MonitorInfo {
    Rect area;
    Rect workArea;
    std::uint32_t dpi = kDefaultDpi; // effective DPI
    std::uint32_t rawDpi = 0;        // physical DPI; 0 gives the effective one
    std::u16string deviceName{};     // empty gives "\\.\DISPLAY<n>" by order of adding
    std::uint32_t orientation = 0;   // 0 to 3: 0, 90, 180, 270 degrees
    bool orientationReported = true; // whether the current display mode carries the orientation
    std::uint32_t bitsPerPixel = 32;
    std::uint32_t frequency = 60;
};

// ---- monitors ---------------------------------------------------------------------------------
MonitorHandle primaryMonitor();
// The monitor that holds the window's centre, else the nearest one (the primary one for a window
// that does not exist).
MonitorHandle monitorFromWindow(WindowHandle window);
bool monitorInfo(MonitorHandle monitor, MonitorInfo& out);

// ---- windows ----------------------------------------------------------------------------------
// The desktop window: the whole primary monitor.
WindowHandle desktopWindow();
WindowHandle createWindow(WindowHandle parent, const Rect& rect, std::uint32_t style, std::uint32_t exStyle,
                          std::u16string_view text);
void destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);
WindowHandle parent(WindowHandle window);
bool windowRect(WindowHandle window, Rect& out);
bool moveWindow(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
// 0 for a window that does not exist.
std::uint32_t windowStyle(WindowHandle window);
std::uint32_t windowExStyle(WindowHandle window);
bool setWindowExStyle(WindowHandle window, std::uint32_t exStyle);
std::u16string windowText(WindowHandle window);
bool setWindowText(WindowHandle window, std::u16string_view text);
// Windows start enabled; a disabled one takes no input.
bool enableWindow(WindowHandle window, bool enable);
bool isWindowEnabled(WindowHandle window);
// The window with the keyboard focus (0 for none). Giving it to a window that does not exist
// clears it.
void setFocus(WindowHandle window);
WindowHandle focus();
// The selected range of an edit field, in characters (start == end: nothing selected).
bool setSelection(WindowHandle window, std::int32_t start, std::int32_t end);
bool selection(WindowHandle window, std::int32_t& start, std::int32_t& end);

// ---- keyboard ---------------------------------------------------------------------------------
inline constexpr std::uint32_t kKeyControl = 0x11;
// Whether a key is held down; only tests press keys here.
bool isKeyDown(std::uint32_t virtualKey);
void setKeyDownForTesting(std::uint32_t virtualKey, bool down);

// ---- DPI functions ----------------------------------------------------------------------------
// Which of the per-DPI functions the system offers (all of them unless a test says otherwise).
struct DpiFunctions {
    bool user32Loads = true;
    bool adjustWindowRectExForDpi = true;
    bool getDpiForWindow = true;
    bool systemParametersInfoForDpi = true;
    bool shcoreLoads = true;
    bool getDpiForMonitor = true;
    bool setProcessDpiAwareness = true;
};
DpiFunctions dpiFunctions();

// The DPI of the window's monitor.
std::uint32_t dpiForWindow(WindowHandle window);
// The monitor's DPI; false for a monitor that does not exist.
bool dpiForMonitor(MonitorHandle monitor, std::uint32_t& dpi);
// Grows a client rectangle to the window rectangle of the styles at `dpi`; the classic form
// without a DPI uses 96. Frame sizes at 96 DPI: a thick frame 8 pixels on each side, a dialog
// frame 3, a border 1, a client edge 2 more, a caption 23 and a menu 20, all scaled by dpi / 96.
bool adjustWindowRect(Rect& rect, std::uint32_t style, bool menu, std::uint32_t exStyle, std::uint32_t dpi);

// The message-box font: its height in pixels (negative: the character height) and face.
struct MessageFont {
    std::int32_t height = 0;
    std::int32_t weight = 400;
    std::u16string faceName;
};
// -12 ("Segoe UI", 9 points) at 96 DPI, scaled with the DPI.
MessageFont messageFont(std::uint32_t dpi);

// The size a text takes with word wrapping at `maxWidth` (or on one line when not wrapping) in a
// font of `fontHeight` pixels: every character advances half the height (at least 1 pixel), lines
// are the height apart, "\n" (a "\r" before it is ignored) starts a new line. A word wider than the
// width is broken.
struct TextExtent {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
TextExtent measureText(std::u16string_view text, std::int32_t fontHeight, std::int32_t maxWidth, bool wordWrap);

// ---- for tests ----------------------------------------------------------------------------------
// One monitor of 1920 x 1080 at 96 DPI, no windows, every DPI function present, version 10.0, an
// empty call log and no failures.
void resetForTesting();
// Monitors are added after the primary one; their handles stay valid until they are removed.
MonitorHandle addMonitorForTesting(const MonitorInfo& info);
void removeMonitorForTesting(MonitorHandle monitor);
// Replaces a monitor's record; no message is sent.
void setMonitorInfoForTesting(MonitorHandle monitor, const MonitorInfo& info);
void setMonitorDpiForTesting(MonitorHandle monitor, std::uint32_t dpi);
void setDpiFunctionsForTesting(const DpiFunctions& functions);
// The system version that version checks see.
void setWindowsVersionForTesting(std::uint32_t major, std::uint32_t minor, std::uint32_t servicePackMajor);

// The call log: one line per window-system call (platform/win32.hpp), oldest first.
std::vector<std::string> callLog();
void clearCallLog();
// Makes the named window-system call fail `times` more times (-1: until reset), setting `error` as
// the calling thread's last error.
void failCallsForTesting(std::string_view function, std::uint32_t error, int times = -1);

// Keyboard input handed to the system's input call, recorded and never delivered.
struct RecordedInput {
    std::uint16_t virtualKey = 0;
    std::uint32_t flags = 0;
    bool operator==(const RecordedInput&) const = default;
};
std::vector<RecordedInput> recordedInput();

// The shell's process-wide DPI awareness as last set (-1: never set).
std::int32_t processDpiAwareness();

// Windows belong to the thread that made them; a test gives one to another thread id to play
// another program's window. Thread ids are small numbers handed out in order of first use.
std::uint32_t currentThreadId();
void setWindowThreadForTesting(WindowHandle window, std::uint32_t thread);

// ---- the user and the system, played by tests (each sends the messages the real one would) --------
// A drag or resize: WM_ENTERSIZEMOVE, then for each step WM_GETMINMAXINFO (when the size changes;
// the tracking sizes bound it), the position messages, and at the end WM_CAPTURECHANGED and
// WM_EXITSIZEMOVE.
void userBeginSizeMove(WindowHandle window);
void userSizeMove(WindowHandle window, const Rect& windowRect);
void userEndSizeMove(WindowHandle window);
// The user clicks the window (it becomes the foreground window), or another program's window.
void userActivate(WindowHandle window);
void userDeactivate();
// The caption buttons: WM_SYSCOMMAND with SC_MINIMIZE, SC_MAXIMIZE or SC_RESTORE.
void userMinimize(WindowHandle window);
void userMaximize(WindowHandle window);
void userRestore(WindowHandle window);
// WM_WTSSESSION_CHANGE with WTS_SESSION_LOCK or WTS_SESSION_UNLOCK to every top-level window.
void lockSessionForTesting(bool locked);
// WM_SETTINGCHANGE with SPI_SETWORKAREA to every top-level window.
void setWorkAreaForTesting(MonitorHandle monitor, const Rect& workArea);
// WM_DPICHANGED to every top-level window on the monitor, with the window rectangle scaled about its
// top-left corner as the suggestion.
void changeMonitorDpiForTesting(MonitorHandle monitor, std::uint32_t dpi);
// A display-mode change: the monitor keeps its top-left corner and takes the new size (its work
// area the same, less what the old one left out at the bottom), then WM_DISPLAYCHANGE goes to
// every top-level window. A display-settings reset restores the mode the monitor was added with.
void changeDisplayModeForTesting(MonitorHandle monitor, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t bitsPerPixel);
void setDisplaySettingsResultForTesting(std::int32_t result);
std::int32_t displaySettingsResets();
// Posts WM_TIMER for every timer that is set.
void fireTimersForTesting();
} // namespace platform::desktop
