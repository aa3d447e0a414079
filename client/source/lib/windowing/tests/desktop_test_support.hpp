// Windowing tests on the simulated desktop: a fresh desktop, with the core's DPI functions and the
// Shcore functions looked up again for what it offers; a second monitor to the right of the
// primary one; a tracker over the desktop.
#pragma once

#include <cstdint>

#include "cstdrq/dpi.hpp"
#include "platform/desktop.hpp"
#include "windowing/monitor_tracker.hpp"
#include "windowing/windowing_winapi.hpp"

namespace windowing_test {

inline void resetDesktop(const platform::desktop::DpiFunctions& functions = {}, uint32_t major = 10,
                         uint32_t minor = 0) {
    platform::desktop::resetForTesting();
    platform::desktop::setDpiFunctionsForTesting(functions);
    platform::desktop::setWindowsVersionForTesting(major, minor, 0);
    DPI::reloadFunctionsForTesting();
    ZQ::Windowing::WinAPI::HighDPI::resetFunctionsForTesting();
    ZQ::Windowing::WinAPI::HighDPI::loadFunctions();
}

// (1920,0)-(3840,1080), work area to 1040, at `dpi`.
inline platform::desktop::MonitorInfo secondMonitor(uint32_t dpi = 144) {
    return platform::desktop::MonitorInfo{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, dpi};
}

// The tracker over the desktop; the centring that needs a window controller is the plain one here.
class DesktopTracker : public ZQ::Windowing::Win32MonitorTracker {
public:
    ari::Rect getCenteredRectOnMonitorEx(ZQ::Windowing::WindowController&, int32_t monitorIndex, int32_t width,
                                         int32_t height) override {
        return getCenteredRectOnMonitor(monitorIndex, width, height);
    }
};

} // namespace windowing_test
