// AccessMonitor: the process-wide recorder of the files that directory sections read. Enabled,
// it logs every reported path at DEBUG under the category "AccessMonitor"; disabled (the state
// at start) it does nothing. A host that wants the list of accessed resources switches it on.
#pragma once

#include <atomic>
#include <string_view>

class AccessMonitor {
public:
    static AccessMonitor& instance();

    // Logs "AccessMonitor::(<path>)" when enabled.
    void record(std::string_view path);

    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }

    AccessMonitor(const AccessMonitor&) = delete;
    AccessMonitor& operator=(const AccessMonitor&) = delete;

private:
    constexpr AccessMonitor() = default;

    // Atomic, so that switching it while other threads record is safe.
    std::atomic<bool> enabled_{false};
};
