// The main window's state as run-time watchers under "Windowing/", and three writable watchers
// through which a developer tool changes the main window's mode, its mode settings
// ("Mode|Monitor:WidthxHeight") and its borderless behaviour. Every value is computed when read,
// always through the main window controller.
#pragma once

#include <cstdint>
#include <string>

#include "cstdrq/watcher.hpp"

namespace ZQ::Windowing {
class WindowController;
}

namespace ZQ::WindowingWatchers {

// Registers the watchers; once, with the main window controller.
void setupWindowingWatchers(ZQ::Windowing::WindowController& windowController);
// Whether the set-up has run (the watchers stay registered for the rest of the process).
bool windowingWatchersAreSetUp();
// The watcher of one tracked monitor (indices 0 to 3 that the tracker holds); after the set-up.
void addMonitorWatcher(ZQ::Windowing::WindowController& windowController, int32_t monitorIndex);

// The watchers' owner: the getters and setters the watchers call. Each text getter returns a buffer
// of the calling thread, valid until the same getter runs again on that thread. While the main
// window controller cannot answer (there is none, it has lost its window, or it tracks no monitor
// yet), a text getter answers a text in angle brackets that names what is missing, a number getter
// -1, and a setter does nothing; a setter also needs the native window and the swap-chain
// interface. Getters and setters are called on any thread and take the main controller's change
// road: on the main thread they run at once. From any other thread a setter is scheduled (logged)
// for the main controller's next frame start, and a getter is read there and waits for the copied
// value a bounded time ("<main thread busy>" or -1 when the main thread does not come to it); a
// read or write dropped because its controller went answers as when there is none.
class WatchersHolder {
public:
    void setupWindowingWatchers();
    void addMonitorWatcher(int32_t monitorIndex);

    const char* getCurrentWindowModeText() const;
    const char* getCurrentWindowAreaText() const;
    const char* getFullscreenTogglePreferenceText() const;
    const char* getWindowedParamsText() const;
    const char* getBorderlessParamsText() const;
    const char* getFullscreenParamsText() const;
    const char* getWindowHandleText() const;
    const char* getTrackedMonitorText0() const;
    const char* getTrackedMonitorText1() const;
    const char* getTrackedMonitorText2() const;
    const char* getTrackedMonitorText3() const;

    // -1 resets the device; 0 to 2 apply that mode.
    int32_t getWindowModeInteger() const;
    void setWindowModeInteger(int32_t windowMode);
    // "Mode|Monitor:WidthxHeight"; text that does not fit is ignored, sizes that cannot be applied
    // are refused with an ERROR.
    std::string getWindowModeSettingsShortDesc() const;
    void setWindowModeSettingsShortDesc(std::string settings);
    int32_t getBorderlessBehaviourInteger() const;
    void setBorderlessBehaviourInteger(int32_t behaviour);

private:
    // The watchers' one way to this holder: the holder's end waits for the reads and writes under
    // way and cuts off a reader that still holds a watcher. Reaches go side by side: a read from
    // another thread waits for the main thread's answer, and the main thread's own reads and writes
    // must not queue behind it (the getters' buffers are each thread's own).
    Watchers::WatcherLink m_link{Watchers::Reaches::SIDE_BY_SIDE};
};

} // namespace ZQ::WindowingWatchers
