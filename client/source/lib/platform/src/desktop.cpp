/*
 * Models a windowing desktop in memory: monitors, windows, focus, key states and DPI functions
 * live in one shared Desktop instead of in an operating system. The functions that touch it fetch
 * that instance, hold its mutex for the whole call and find records by handle, giving a fallback
 * value or false when there is none. Monitor handles are offsets into a vector, window handles are
 * keys of a map. Frame sizes and text extents are calculated from fixed proportions and do not
 * touch the shared state.
 */
#include "platform/desktop.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace platform::desktop {
namespace {
// Handles of the two kinds come from ranges of their own, so one is never taken for the other.
constexpr MonitorHandle kFirstMonitor = 0x1000;
// The desktop window has a handle but no record in Desktop::windows, so isWindow and windowRect
// name it explicitly, while functions that only search the map treat it as unknown.
constexpr WindowHandle kDesktopWindow = 0x10000;
constexpr WindowHandle kFirstWindow = 0x10001;

struct WindowRecord {
    WindowHandle parent = 0;
    Rect rect;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    std::u16string text;
    bool enabled = true;
    std::int32_t selectionStart = 0;
    std::int32_t selectionEnd = 0;
};

// mutex guards the other fields. The methods do not lock, so callers must hold it; the constructor
// can do without because the instance is not shared yet.
struct Desktop {
    std::mutex mutex;
    std::vector<MonitorInfo> monitors;
    std::map<WindowHandle, WindowRecord> windows;
    WindowHandle nextWindow = kFirstWindow;
    DpiFunctions functions;
    WindowHandle focus = 0;
    std::map<std::uint32_t, bool> keysDown;

    Desktop() { reset(); }

    void reset() {
        // The list starts with one monitor and the functions below only add to it; windowRect and
        // dpiForWindow rely on it not being empty.
        monitors.assign(1, MonitorInfo{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, kDefaultDpi});
        windows.clear();
        nextWindow = kFirstWindow;
        functions = DpiFunctions{};
        focus = 0;
        keysDown.clear();
    }

    const MonitorInfo* monitor(MonitorHandle handle) const {
        if (handle < kFirstMonitor || handle - kFirstMonitor >= monitors.size())
            return nullptr;
        // Handle 0x1001 is index 1. The pointer is good only until monitors grows, so it must be
        // used under the lock.
        return &monitors[handle - kFirstMonitor];
    }

    // Chooses the monitor closest to the window's centre, with distance 0 for a centre inside one.
    // A window spanning x 1900 to 2100 has its centre at 2000: 81 from a monitor ending at 1920, 0
    // from one covering 1920 to 3840, so the second wins. On equal distances the earlier monitor
    // stays, and an unknown window gets the first.
    MonitorHandle monitorFor(WindowHandle window) const {
        const auto it = windows.find(window);
        if (it == windows.end())
            return kFirstMonitor;
        const Rect& r = it->second.rect;
        const std::int64_t cx = (static_cast<std::int64_t>(r.left) + r.right) / 2;
        const std::int64_t cy = (static_cast<std::int64_t>(r.top) + r.bottom) / 2;
        MonitorHandle best = kFirstMonitor;
        std::int64_t bestDistance = INT64_MAX;
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const Rect& a = monitors[i].area;
            // Right and bottom edges are exclusive, hence the + 1: a centre at x 1920 lies 1
            // outside a monitor that ends at 1920, not 0.
            const std::int64_t dx = cx < a.left ? a.left - cx : (cx >= a.right ? cx - a.right + 1 : 0);
            const std::int64_t dy = cy < a.top ? a.top - cy : (cy >= a.bottom ? cy - a.bottom + 1 : 0);
            const std::int64_t distance = dx * dx + dy * dy;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = kFirstMonitor + i;
            }
        }
        return best;
    }
};

Desktop& desktop() {
    static Desktop instance;
    return instance;
}

// Runs `use` on the window's record under the desktop's lock; `fallback` without such a window.
template <typename Result, typename Use>
Result withWindow(WindowHandle window, Result fallback, Use use) {
    // The callback runs with the lock held, and std::mutex is not recursive, so it must not call
    // another function that locks the desktop. The result is returned by value, so no reference to
    // the record escapes.
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    const auto it = d.windows.find(window);
    return it == d.windows.end() ? fallback : use(it->second);
}

std::int32_t scaled(std::int32_t pixels, std::uint32_t dpi) {
    // Multiplies in 64 bits before dividing, then drops the fraction: 23 at one and a half times
    // kDefaultDpi is 34.5 and gives 34.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(pixels) * dpi / kDefaultDpi);
}
} // namespace

MonitorHandle primaryMonitor() { return kFirstMonitor; }

MonitorHandle monitorFromWindow(WindowHandle window) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.monitorFor(window);
}

bool monitorInfo(MonitorHandle monitor, MonitorInfo& out) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    const MonitorInfo* info = d.monitor(monitor);
    if (info == nullptr)
        return false;
    out = *info;
    return true;
}

WindowHandle desktopWindow() { return kDesktopWindow; }

WindowHandle createWindow(WindowHandle parent, const Rect& rect, std::uint32_t style, std::uint32_t exStyle,
                          std::u16string_view text) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    // The parent must have a record, so kDesktopWindow is refused as a parent too; 0 makes a
    // top-level window.
    if (parent != 0 && d.windows.find(parent) == d.windows.end())
        return 0;
    const WindowHandle handle = d.nextWindow++;
    WindowRecord record;
    record.parent = parent;
    record.rect = rect;
    record.style = style;
    record.exStyle = exStyle;
    record.text = std::u16string(text);
    d.windows[handle] = record;
    return handle;
}

void destroyWindow(WindowHandle window) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Children go with their parent.
    std::vector<WindowHandle> doomed{window};
    // The list grows while it is walked, so the loop goes by index: push_back would invalidate
    // iterators. For a window A with child B and grandchild C, it goes from A to A, B and then to
    // A, B, C. Erasing waits until the list is complete, since the inner loop walks the map.
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        for (const auto& [handle, record] : d.windows)
            if (record.parent == doomed[i])
                doomed.push_back(handle);
    }
    for (WindowHandle handle : doomed) {
        d.windows.erase(handle);
        if (d.focus == handle)
            d.focus = 0;
    }
}

bool isWindow(WindowHandle window) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    return window == kDesktopWindow || d.windows.count(window) != 0;
}

WindowHandle parent(WindowHandle window) {
    // 0 stands for both a top-level window and an unknown one; isWindow tells them apart.
    return withWindow<WindowHandle>(window, 0, [](const WindowRecord& r) { return r.parent; });
}

bool windowRect(WindowHandle window, Rect& out) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (window == kDesktopWindow) {
        out = d.monitors.front().area;
        return true;
    }
    const auto it = d.windows.find(window);
    if (it == d.windows.end())
        return false;
    out = it->second.rect;
    return true;
}

bool moveWindow(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    return withWindow(window, false, [&](WindowRecord& r) {
        // Only this window's edges change; the rectangles of its children stay as they were.
        r.rect = Rect{x, y, x + width, y + height};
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
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    // An unknown handle clears the focus. Together with the check in destroyWindow this keeps
    // focus either 0 or a window that exists.
    d.focus = d.windows.count(window) != 0 ? window : 0;
}

WindowHandle focus() {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.focus;
}

bool setSelection(WindowHandle window, std::int32_t start, std::int32_t end) {
    return withWindow(window, false, [&](WindowRecord& r) {
        const std::int32_t size = static_cast<std::int32_t>(r.text.size());
        // -1 as the end, or any end past the text, selects to the end.
        r.selectionStart = std::clamp(start, 0, size);
        // Measured against the clamped start, so the end cannot come before it: in a text of 5
        // units, (2, -1) gives 2 to 5, (4, 1) gives the empty 4 to 4, and (9, 9) gives 5 to 5.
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
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    const auto it = d.keysDown.find(virtualKey);
    return it != d.keysDown.end() && it->second;
}

void setKeyDownForTesting(std::uint32_t virtualKey, bool down) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.keysDown[virtualKey] = down;
}

DpiFunctions dpiFunctions() {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.functions;
}

std::uint32_t dpiForWindow(WindowHandle window) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    // monitorFor returns a handle within the list, so the lookup cannot give null.
    return d.monitor(d.monitorFor(window))->dpi;
}

bool dpiForMonitor(MonitorHandle monitor, std::uint32_t& dpi) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    const MonitorInfo* info = d.monitor(monitor);
    if (info == nullptr)
        return false;
    dpi = info->dpi;
    return true;
}

// Grows a client rectangle to the window around it. Thick frame, caption and menu at kDefaultDpi
// add 8 to the left, right and bottom, and 8 + 23 + 20 = 51 to the top. Only one frame kind
// applies, the thick one being tested first; a client edge adds 2 more.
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
    rect.left -= scaled(frame, dpi);
    rect.right += scaled(frame, dpi);
    rect.top -= top;
    rect.bottom += scaled(frame, dpi);
    return true;
}

// The height is negative, which in Windows fonts means character height; measureText takes its
// absolute value.
MessageFont messageFont(std::uint32_t dpi) { return MessageFont{-scaled(12, dpi), 400, u"Segoe UI"}; }

// Estimates the size with one width for all characters, half the line height. For "hello world" at
// height -12 and a width of 42 with wrapping, advance is 6 and perLine is 7: the text breaks at
// the space, and two rows of 5 characters give 30 by 24.
TextExtent measureText(std::u16string_view text, std::int32_t fontHeight, std::int32_t maxWidth, bool wordWrap) {
    const std::int32_t lineHeight = std::abs(fontHeight);
    const std::int32_t advance = std::max<std::int32_t>(1, lineHeight / 2);
    const std::int32_t perLine = wordWrap ? std::max<std::int32_t>(1, maxWidth / advance) : INT32_MAX;
    std::int32_t widest = 0;
    std::int32_t lines = 0;
    std::size_t at = 0;
    while (true) {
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
                const std::size_t space = line.substr(start, take + 1).rfind(u' ');
                if (space != std::u16string_view::npos && space > 0)
                    take = space;
            }
            std::size_t shown = take;
            // Spaces at the end of a row do not add to its width.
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

void resetForTesting() {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Window handles start over from kFirstWindow, so one kept from before may name a different
    // window afterwards.
    d.reset();
}

MonitorHandle addMonitorForTesting(const MonitorInfo& info) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.monitors.push_back(info);
    return kFirstMonitor + d.monitors.size() - 1;
}

void setMonitorDpiForTesting(MonitorHandle monitor, std::uint32_t dpi) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (monitor >= kFirstMonitor && monitor - kFirstMonitor < d.monitors.size())
        d.monitors[monitor - kFirstMonitor].dpi = dpi;
}

void setDpiFunctionsForTesting(const DpiFunctions& functions) {
    Desktop& d = desktop();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.functions = functions;
}
} // namespace platform::desktop
