/*
 * Simulates the desktop behind the platform functions: monitors, windows, input and injected
 * failures sit in one Desktop that lasts until the process ends. The detail part holds lookups and
 * geometry, per-thread error codes and thread numbers, and helpers that turn arguments into text.
 * The public functions that use the state lock its mutex, find a record by handle and copy values
 * in or out. Desktop's own methods do not lock, while injectedFailure does, so it matters whether
 * a caller already holds the lock.
 */
#include "platform/desktop.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "desktop/desktop_state.hpp"

namespace platform::desktop {
namespace detail {
namespace {
// Length shared by two ranges, or 0 when they only touch or lie apart: 1900 to 2100 against 0 to
// 1920 shares 20. Works in 64 bits because a length can exceed 32.
std::int64_t overlap(std::int32_t a0, std::int32_t a1, std::int32_t b0, std::int32_t b1) {
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::min(a1, b1)) - std::max(a0, b0));
}

// Distance between two ranges, 0 when they touch or overlap: 0 to 10 and 1920 to 3840 lie 1910
// apart.
std::int64_t gap(std::int32_t a0, std::int32_t a1, std::int32_t b0, std::int32_t b1) {
    if (a1 <= b0)
        return static_cast<std::int64_t>(b0) - a1;
    if (b1 <= a0)
        return static_cast<std::int64_t>(a0) - b1;
    return 0;
}

thread_local std::uint32_t t_lastError = 0;
thread_local std::uint32_t t_threadId = 0;
std::atomic<std::uint32_t> s_nextThreadId{1};
} // namespace

// Brings back a single monitor and no windows. Handle counters restart, so an old handle may name
// a new object. Thread numbers and last-error codes live outside Desktop and are kept.
void Desktop::reset() {
    monitors.clear();
    nextMonitor = kFirstMonitor;
    MonitorInfo primary;
    primary.area = Rect{0, 0, 1920, 1080};
    primary.workArea = Rect{0, 0, 1920, 1040};
    primary.deviceName = u"\\\\.\\DISPLAY1";
    monitors.push_back(MonitorRecord{nextMonitor++, primary, primary});
    windows.clear();
    nextWindow = kFirstWindow;
    classes.clear();
    functions = DpiFunctions{};
    focus = 0;
    foreground = 0;
    keysDown.clear();
    cursor = POINT{};
    attachedInput.clear();
    posted.clear();
    callLog.clear();
    inputs.clear();
    failures.clear();
    version[0] = 10;
    version[1] = 0;
    version[2] = 0;
    displaySettingsResult = DISP_CHANGE_SUCCESSFUL;
    displaySettingsResets = 0;
    dpiAwareness = -1;
}

// Searches by the stored handle, not by position, so a handle does not depend on the order of the
// list. The pointer is good only while the list is unchanged and the lock is held.
MonitorRecord* Desktop::monitor(MonitorHandle handle) {
    for (MonitorRecord& record : monitors)
        if (record.handle == handle)
            return &record;
    return nullptr;
}

WindowRecord* Desktop::window(WindowHandle handle) {
    const auto it = windows.find(handle);
    return it == windows.end() ? nullptr : &it->second;
}

// Works in two passes: the largest shared area wins, and only without one does nearness count, if
// asked for. A rectangle of x 1900 to 2100 and height 100 shares 20 * 100 = 2000 with a monitor
// ending at x 1920 and 180 * 100 = 18000 with one beginning there, so it belongs to the second.
// The strict comparison gives ties to the earlier monitor.
MonitorHandle Desktop::monitorForRect(const Rect& rect, bool nearest) const {
    // Each overlap and gap spans up to 2^32, so areas and squared distances need up to 65 bits:
    // they are computed in 128, exactly, wherever a rectangle lies.
    MonitorHandle best = 0;
    __int128 bestArea = 0;
    for (const MonitorRecord& record : monitors) {
        const Rect& a = record.info.area;
        const __int128 area = static_cast<__int128>(overlap(rect.left, rect.right, a.left, a.right)) *
                              overlap(rect.top, rect.bottom, a.top, a.bottom);
        if (area > bestArea) {
            bestArea = area;
            best = record.handle;
        }
    }
    if (best != 0 || !nearest || monitors.empty())
        return best;
    // A rectangle without area, or off every monitor: the nearest one by edge distance.
    bool first = true;
    __int128 bestDistance = 0;
    for (const MonitorRecord& record : monitors) {
        const Rect& a = record.info.area;
        // A right edge at or before the left one is taken as left + 1, so a reversed range reaches
        // gap in order: left 100 and right 40 become 100 to 101. The addition is done in 64 bits
        // because left may be the largest 32-bit value.
        const std::int64_t dx =
            gap(rect.left, std::max(rect.right, clampedEdge(std::int64_t{rect.left} + 1)), a.left, a.right);
        const std::int64_t dy =
            gap(rect.top, std::max(rect.bottom, clampedEdge(std::int64_t{rect.top} + 1)), a.top, a.bottom);
        const __int128 distance = static_cast<__int128>(dx) * dx + static_cast<__int128>(dy) * dy;
        if (first || distance < bestDistance) {
            first = false;
            bestDistance = distance;
            best = record.handle;
        }
    }
    return best;
}

MonitorHandle Desktop::monitorForWindow(WindowHandle handle, bool nearest) {
    const WindowRecord* record = window(handle);
    // An unknown handle gets the first monitor when nearest is set, otherwise 0.
    if (record == nullptr)
        return nearest && !monitors.empty() ? monitors.front().handle : 0;
    // A minimised window belongs where it would be restored.
    const bool minimized = (record->style & WS_MINIMIZE) != 0;
    return monitorForRect(minimized ? record->normalRect : record->rect, nearest);
}

std::uint32_t Desktop::dpiOf(WindowHandle handle) {
    const MonitorRecord* record = monitor(monitorForWindow(handle, true));
    // With no monitors the lookup gives null, and the default DPI is used.
    return record == nullptr ? kDefaultDpi : record->info.dpi;
}

Rect Desktop::frame(std::uint32_t style, std::uint32_t exStyle, std::uint32_t dpi) {
    Rect offsets;
    adjustWindowRect(offsets, style, false, exStyle, dpi);
    return offsets;
}

// Takes the frame off the window's size and places the result at 0, 0. An 800 by 600 window with
// just a thick frame and a caption at kDefaultDpi loses 16 in width and 39 in height, leaving 784
// by 561. No menu is counted, and a window smaller than its frame gets 0 rather than a negative
// size.
Rect Desktop::clientRect(WindowHandle handle, const WindowRecord& record) {
    if ((record.style & WS_MINIMIZE) != 0)
        return Rect{};
    const Rect f = frame(record.style, record.exStyle, dpiOf(handle));
    const std::int32_t width = std::max(0, record.rect.width() - f.width());
    const std::int32_t height = std::max(0, record.rect.height() - f.height());
    return Rect{0, 0, width, height};
}

bool Desktop::threadsShareInput(std::uint32_t a, std::uint32_t b) const {
    // A pair may be stored in either order, so both are tried. Sharing does not pass along: a with
    // b and b with c does not give a with c.
    return a == b || attachedInput.count({a, b}) != 0 || attachedInput.count({b, a}) != 0;
}

std::vector<WindowHandle> Desktop::topLevelWindows() const {
    std::vector<WindowHandle> result;
    // The map is sorted by handle and handles count up, so windows come out in order of creation.
    for (const auto& [handle, record] : windows)
        if (record.parent == 0)
            result.push_back(handle);
    return result;
}

Desktop& state() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static Desktop& instance = *new Desktop();
    return instance;
}

// Locks the desktop, so it must be called before the caller takes the lock. A positive remaining
// counts the failures still to come: 2 fails two calls and lets the third pass. A negative value
// fails each call, and 0 none. The error code goes to the calling thread only.
bool injectedFailure(std::string_view function) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const auto it = d.failures.find(function);
    if (it == d.failures.end() || it->second.remaining == 0)
        return false;
    if (it->second.remaining > 0)
        --it->second.remaining;
    t_lastError = it->second.error;
    return true;
}

void setLastError(std::uint32_t error) { t_lastError = error; }
std::uint32_t lastError() { return t_lastError; }

// Assigns the number on a thread's first call, counting from 1 because 0 means none yet. It takes
// no desktop lock, so createWindow can call it while holding that lock.
std::uint32_t threadId() {
    if (t_threadId == 0)
        t_threadId = s_nextThreadId.fetch_add(1);
    return t_threadId;
}

// Digits are collected from the lowest up and then written backwards: 31 yields F, then 1, and
// comes out as 0x1F. The do loop makes 0 appear as 0x0, and the 16 digits of a full 64-bit value
// fit the buffer.
void appendArgument(std::string& line, Hex value) {
    static const char digits[] = "0123456789ABCDEF";
    char text[20];
    int n = 0;
    std::uint64_t v = value.value;
    do {
        text[n++] = digits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    line += "0x";
    while (n > 0)
        line += text[--n];
}

void appendArgument(std::string& line, std::int64_t value) { line += std::to_string(value); }

void appendArgument(std::string& line, std::string_view text) {
    line += '"';
    line += text;
    line += '"';
}

void appendArgument(std::string& line, std::u16string_view text) {
    line += '"';
    // Goes by UTF-16 unit, so a character stored as a surrogate pair becomes two question marks.
    for (char16_t c : text)
        line += c < 0x80 ? static_cast<char>(c) : '?';
    line += '"';
}
} // namespace detail

using detail::Desktop;
using detail::WindowRecord;

namespace {
// Runs `use` on the window's record under the desktop's lock; `fallback` without such a window.
template <typename Result, typename Use>
Result withWindow(WindowHandle window, Result fallback, Use use) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    WindowRecord* record = d.window(window);
    return record == nullptr ? fallback : use(*record);
}

std::int32_t scaled(std::int32_t pixels, std::uint32_t dpi) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(pixels) * dpi / kDefaultDpi);
}
} // namespace

MonitorHandle primaryMonitor() {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.monitors.empty() ? 0 : d.monitors.front().handle;
}

MonitorHandle monitorFromWindow(WindowHandle window) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.monitorForWindow(window, true);
}

bool monitorInfo(MonitorHandle monitor, MonitorInfo& out) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const detail::MonitorRecord* record = d.monitor(monitor);
    if (record == nullptr)
        return false;
    out = record->info;
    return true;
}

WindowHandle desktopWindow() { return detail::kDesktopWindow; }

WindowHandle createWindow(WindowHandle parent, const Rect& rect, std::uint32_t style, std::uint32_t exStyle,
                          std::u16string_view text) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (parent != 0 && d.window(parent) == nullptr)
        return 0;
    const WindowHandle handle = d.nextWindow++;
    WindowRecord record;
    record.parent = parent;
    record.rect = rect;
    // Starts out equal to rect, so a window created with WS_MINIMIZE already has a rectangle for
    // monitorForWindow to use.
    record.normalRect = rect;
    record.style = style;
    record.exStyle = exStyle;
    record.text = std::u16string(text);
    record.thread = detail::threadId();
    d.windows[handle] = record;
    return handle;
}

void destroyWindow(WindowHandle window) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Children go with their parent.
    std::vector<WindowHandle> doomed{window};
    // Each child found is later searched for children of its own, which is why the list is walked
    // by index while it grows. Records are erased afterwards, since erasing during the map walk
    // would break it.
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        for (const auto& [handle, record] : d.windows)
            if (record.parent == doomed[i])
                doomed.push_back(handle);
    }
    for (WindowHandle handle : doomed) {
        d.windows.erase(handle);
        if (d.focus == handle)
            d.focus = 0;
        if (d.foreground == handle)
            d.foreground = 0;
        // Messages still queued for the window go too, so none is left naming a window that is
        // gone.
        std::erase_if(d.posted, [&](const win32::MSG& m) { return m.hwnd == handle; });
    }
}

bool isWindow(WindowHandle window) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return window == detail::kDesktopWindow || d.window(window) != nullptr;
}

WindowHandle parent(WindowHandle window) {
    return withWindow<WindowHandle>(window, 0, [](const WindowRecord& r) { return r.parent; });
}

bool windowRect(WindowHandle window, Rect& out) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (window == detail::kDesktopWindow) {
        // The desktop window has the first monitor's area, so without monitors there is none to
        // give and out stays untouched.
        if (d.monitors.empty())
            return false;
        out = d.monitors.front().info.area;
        return true;
    }
    const WindowRecord* record = d.window(window);
    if (record == nullptr)
        return false;
    out = record->rect;
    return true;
}

bool moveWindow(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    return withWindow(window, false, [&](WindowRecord& r) {
        r.rect = Rect::at(x, y, width, height);
        return true;
    });
}

std::uint32_t windowStyle(WindowHandle window) {
    return withWindow<std::uint32_t>(window, 0, [](const WindowRecord& r) { return r.style; });
}

std::uint32_t windowExStyle(WindowHandle window) {
    return withWindow<std::uint32_t>(window, 0, [](const WindowRecord& r) { return r.exStyle; });
}

bool setWindowExStyle(WindowHandle window, std::uint32_t exStyle) {
    return withWindow(window, false, [&](WindowRecord& r) {
        r.exStyle = exStyle;
        return true;
    });
}

std::u16string windowText(WindowHandle window) {
    return withWindow(window, std::u16string(), [](const WindowRecord& r) { return r.text; });
}

bool setWindowText(WindowHandle window, std::u16string_view text) {
    return withWindow(window, false, [&](WindowRecord& r) {
        r.text = std::u16string(text);
        return true;
    });
}

bool enableWindow(WindowHandle window, bool enable) {
    return withWindow(window, false, [&](WindowRecord& r) {
        r.enabled = enable;
        return true;
    });
}

bool isWindowEnabled(WindowHandle window) {
    return withWindow(window, false, [](const WindowRecord& r) { return r.enabled; });
}

void setFocus(WindowHandle window) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.focus = d.window(window) != nullptr ? window : 0;
}

WindowHandle focus() {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.focus;
}

bool setSelection(WindowHandle window, std::int32_t start, std::int32_t end) {
    return withWindow(window, false, [&](WindowRecord& r) {
        const std::int32_t size = static_cast<std::int32_t>(r.text.size());
        // -1 as the end, or any end past the text, selects to the end.
        r.selectionStart = std::clamp(start, 0, size);
        // The clamped start bounds the end: with 3 units of text, (-5, 2) selects 0 to 2, and (3,
        // 1) selects nothing, at 3.
        r.selectionEnd = end < 0 || end > size ? size : std::max(end, r.selectionStart);
        return true;
    });
}

bool selection(WindowHandle window, std::int32_t& start, std::int32_t& end) {
    return withWindow(window, false, [&](const WindowRecord& r) {
        start = r.selectionStart;
        end = r.selectionEnd;
        return true;
    });
}

bool isKeyDown(std::uint32_t virtualKey) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    // find does not insert, so a key that was not set reads as up and the map stays unchanged.
    const auto it = d.keysDown.find(virtualKey);
    return it != d.keysDown.end() && it->second;
}

void setKeyDownForTesting(std::uint32_t virtualKey, bool down) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.keysDown[virtualKey] = down;
}

DpiFunctions dpiFunctions() {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.functions;
}

std::uint32_t dpiForWindow(WindowHandle window) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.dpiOf(window);
}

bool dpiForMonitor(MonitorHandle monitor, std::uint32_t& dpi) {
    Desktop& d = detail::state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const detail::MonitorRecord* record = d.monitor(monitor);
    if (record == nullptr)
        return false;
    dpi = record->info.dpi;
    return true;
}

bool adjustWindowRect(Rect& rect, std::uint32_t style, bool menu, std::uint32_t exStyle, std::uint32_t dpi) {
    std::int32_t frame = 0;
    if ((style & kStyleThickFrame) != 0)
        frame = 8;
    else if ((style & kStyleDialogFrame) != 0 || (exStyle & kExStyleDialogModalFrame) != 0)
        frame = 3;
    else if ((style & kStyleBorder) != 0)
        frame = 1;
    if ((exStyle & kExStyleClientEdge) != 0)
        frame += 2;
    std::int32_t top = scaled(frame, dpi);
    if ((style & kStyleCaption) == kStyleCaption)
        top += scaled(23, dpi);
    if (menu)
        top += scaled(20, dpi);
    // Edges are moved in 64 bits, since a rectangle near the 32-bit limits would overflow. The top
    // moves by the frame plus caption and menu, the other sides by the frame alone.
    rect.left = clampedEdge(std::int64_t{rect.left} - scaled(frame, dpi));
    rect.right = clampedEdge(std::int64_t{rect.right} + scaled(frame, dpi));
    rect.top = clampedEdge(std::int64_t{rect.top} - top);
    rect.bottom = clampedEdge(std::int64_t{rect.bottom} + scaled(frame, dpi));
    return true;
}

MessageFont messageFont(std::uint32_t dpi) { return MessageFont{-scaled(12, dpi), 400, u"Segoe UI"}; }

// Treats all characters as half a line height wide. At height -16 advance is 8, and a width of 40
// with wrapping allows 5 per row, so "one two three" becomes three rows and measures 40 by 48.
TextExtent measureText(std::u16string_view text, std::int32_t fontHeight, std::int32_t maxWidth, bool wordWrap) {
    const std::int32_t lineHeight = std::abs(fontHeight);
    const std::int32_t advance = std::max<std::int32_t>(1, lineHeight / 2);
    // At least one unit must fit in a row; with 0, take would stay 0 and the inner loop would not
    // advance.
    const std::int32_t perLine = wordWrap ? std::max<std::int32_t>(1, maxWidth / advance) : INT32_MAX;
    std::int32_t widest = 0;
    std::int32_t lines = 0;
    std::size_t at = 0;
    while (true) {
        // A trailing newline opens one more line, so "a" followed by a newline has two. Empty text
        // has one, because the do loop runs at least once.
        std::size_t end = text.find(u'\n', at);
        if (end == std::u16string_view::npos)
            end = text.size();
        std::u16string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == u'\r')
            line.remove_suffix(1);
        // Greedy wrapping at spaces; a word longer than a line is broken.
        std::size_t start = 0;
        do {
            std::size_t take = line.size() - start;
            if (take > static_cast<std::size_t>(perLine)) {
                take = static_cast<std::size_t>(perLine);
                // Looks one unit past the limit, so a word that exactly fills the row and is
                // followed by a space stays whole. A space at position 0 is no break, as it would
                // give an empty row.
                const std::size_t space = line.substr(start, take + 1).rfind(u' ');
                if (space != std::u16string_view::npos && space > 0)
                    take = space;
            }
            std::size_t shown = take;
            while (shown > 0 && line[start + shown - 1] == u' ')
                --shown;
            widest = std::max(widest, static_cast<std::int32_t>(shown) * advance);
            ++lines;
            start += take;
            while (start < line.size() && line[start] == u' ')
                ++start;
        } while (start < line.size());
        if (end == text.size())
            break;
        at = end + 1;
    }
    return TextExtent{widest, lines * lineHeight};
}

} // namespace platform::desktop
