#include "resmgr/access_monitor.hpp"

#include <string>

#include "file_system_log.hpp"

AccessMonitor& AccessMonitor::instance() {
    // Constant-initialised storage: usable from any static initialiser and never destroyed.
    static constinit AccessMonitor monitor;
    return monitor;
}

void AccessMonitor::record(std::string_view path) {
    if (!isEnabled())
        return;
    const std::string text(path);
    resmgr::fs_detail::logFsPrintf(ZQ::LogLevel::DEBUG, "AccessMonitor", "AccessMonitor::(%s)\n", text.c_str());
}
