// Windowing tests on the simulated desktop: a fresh desktop, with the core's DPI functions and the
// Shcore functions looked up again for what it offers; and a second monitor to the right of the
// primary one.
#pragma once

#include <cstdint>

#include "cstdrq/dpi.hpp"
#include "platform/desktop.hpp"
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

} // namespace windowing_test
