// The simulated desktop's test interface: its set-up, its records (call log, input, failures) and
// the user and the system played by tests.
#include <algorithm>

#include "desktop/desktop_state.hpp"

namespace platform::desktop {
using namespace detail;

// Runs the same reset() as the constructor of Desktop, but on the shared instance, so a test
// starts from the state a new desktop has.
void resetForTesting() {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.reset();
}

// The monitor goes to the end of the list, and the calls treat the first in the list as the
// primary one. The mode is stored twice, because a later change touches only `info` while a
// display-settings reset reads `registry`.
MonitorHandle addMonitorForTesting(const MonitorInfo& info) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const MonitorHandle handle = d.nextMonitor++;
    MonitorRecord record{handle, info, info};
    // A monitor without a name gets one from its handle, so handle 0x1002 becomes DISPLAY3.
    if (record.info.deviceName.empty()) {
        record.info.deviceName = u"\\\\.\\DISPLAY";
        for (char c : std::to_string(handle - kFirstMonitor + 1))
            record.info.deviceName += static_cast<char16_t>(c);
        // A query for the registry settings copies its device name from `registry`, so both
        // records need the name made here.
        record.registry.deviceName = record.info.deviceName;
    }
    d.monitors.push_back(record);
    return handle;
}

// Removing the first monitor makes the next one primary. No window is told of it.
void removeMonitorForTesting(MonitorHandle monitor) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    std::erase_if(d.monitors, [&](const MonitorRecord& r) { return r.handle == monitor; });
}

// Replaces the current state whole, device name included, and sends no message. The registry mode
// stays as it was when the monitor was added.
void setMonitorInfoForTesting(MonitorHandle monitor, const MonitorInfo& info) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (MonitorRecord* record = d.monitor(monitor))
        record->info = info;
}

// Changes the DPI silently; changeMonitorDpiForTesting is the one that also sends WM_DPICHANGED.
void setMonitorDpiForTesting(MonitorHandle monitor, std::uint32_t dpi) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (MonitorRecord* record = d.monitor(monitor))
        record->info.dpi = dpi;
}

void setDpiFunctionsForTesting(const DpiFunctions& functions) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.functions = functions;
}

void setWindowsVersionForTesting(std::uint32_t major, std::uint32_t minor, std::uint32_t servicePackMajor) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.version[0] = major;
    d.version[1] = minor;
    d.version[2] = servicePackMajor;
}

std::vector<std::string> callLog() {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.callLog;
}

void clearCallLog() {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.callLog.clear();
}

// The name must be the one the call passes to call(). A second entry for the same name replaces
// the first, along with what was left of its count.
void failCallsForTesting(std::string_view function, std::uint32_t error, int times) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.failures[std::string(function)] = Failure{error, times};
}

std::vector<RecordedInput> recordedInput() {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.inputs;
}

// Negative until SetProcessDpiAwareness has succeeded.
std::int32_t processDpiAwareness() {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.dpiAwareness;
}

std::uint32_t currentThreadId() { return threadId(); }

void setWindowThreadForTesting(WindowHandle window, std::uint32_t thread) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (WindowRecord* record = d.window(window))
        record->thread = thread;
}

void userBeginSizeMove(WindowHandle window) { deliver(window, WM_ENTERSIZEMOVE, 0, 0); }

// The window may end up with another size than `windowRect`, since its tracking sizes bound it.
void userSizeMove(WindowHandle window, const Rect& windowRect) {
    // The sizing loop asks the window for its limits whenever the size changes.
    moveWindowTo(window, windowRect, SWP_NOZORDER | SWP_NOACTIVATE, true);
}

void userEndSizeMove(WindowHandle window) {
    deliver(window, WM_CAPTURECHANGED, 0, 0);
    deliver(window, WM_EXITSIZEMOVE, 0, 0);
}

void userActivate(WindowHandle window) { activate(window); }

void userDeactivate() { activate(0); }

// These three go through the window's own procedure as system commands, so a program that handles
// WM_SYSCOMMAND itself is exercised too.
void userMinimize(WindowHandle window) { deliver(window, WM_SYSCOMMAND, SC_MINIMIZE, 0); }
void userMaximize(WindowHandle window) { deliver(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0); }
void userRestore(WindowHandle window) { deliver(window, WM_SYSCOMMAND, SC_RESTORE, 0); }

void lockSessionForTesting(bool locked) {
    broadcast(WM_WTSSESSION_CHANGE, locked ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK, 0);
}

void setWorkAreaForTesting(MonitorHandle monitor, const Rect& workArea) {
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        MonitorRecord* record = d.monitor(monitor);
        if (record == nullptr)
            return;
        record->info.workArea = workArea;
    }
    // Sent after the inner block has released the lock: broadcast takes the same mutex, which is
    // not recursive.
    broadcast(WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
}

void changeMonitorDpiForTesting(MonitorHandle monitor, std::uint32_t dpi) {
    std::vector<std::pair<WindowHandle, Rect>> suggestions;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        MonitorRecord* record = d.monitor(monitor);
        if (record == nullptr || dpi == 0)
            return;
        const std::uint32_t old = record->info.dpi;
        for (WindowHandle handle : d.topLevelWindows()) {
            if (d.monitorForWindow(handle, true) != monitor)
                continue;
            const Rect& r = d.window(handle)->rect;
            // Going from 96 to 144 DPI, a width of 800 becomes 800 * 144 / 96 = 1200. The top-left
            // corner stays; the product is taken in 64 bits.
            const auto scale = [&](std::int32_t size) { return static_cast<std::int64_t>(size) * dpi / old; };
            suggestions.emplace_back(handle, Rect::at(r.left, r.top, scale(r.width()), scale(r.height())));
        }
        // Set before the messages go out, so a window that asks for the DPI while handling one
        // gets the new value.
        record->info.dpi = dpi;
    }
    // The message carries a pointer into `suggestions`, valid only during this function. Moving
    // the window to the suggested rectangle is left to its procedure.
    for (auto& [handle, suggested] : suggestions)
        deliver(handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

void changeDisplayModeForTesting(MonitorHandle monitor, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t bitsPerPixel) {
    if (applyDisplayMode(monitor, width, height, bitsPerPixel))
        broadcastDisplayChange();
}

// With a value other than DISP_CHANGE_SUCCESSFUL, ChangeDisplaySettingsExW returns it before it
// changes a monitor or counts a reset.
void setDisplaySettingsResultForTesting(std::int32_t result) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.displaySettingsResult = result;
}

std::int32_t displaySettingsResets() {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.displaySettingsResets;
}

// Every timer counts as due, as the records hold no intervals. The messages are queued, not
// delivered.
void fireTimersForTesting() {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    for (const auto& entry : d.windows) {
        const WindowHandle handle = entry.first;
        for (std::uintptr_t id : entry.second.timers) {
            // A timer has at most one message waiting, as in Windows, so firing twice before the
            // queue is read adds nothing the second time.
            const bool queued = std::any_of(d.posted.begin(), d.posted.end(), [&](const MSG& m) {
                return m.hwnd == handle && m.message == WM_TIMER && m.wParam == id;
            });
            if (!queued)
                d.posted.push_back(MSG{handle, WM_TIMER, id, 0});
        }
    }
}
} // namespace platform::desktop
