// What a window state keeps about the monitor the user wants.
#pragma once

#include <cstdint>

namespace ZQ::Windowing {

// A preferred monitor index; any negative index means no preference and is kept as -1.
class MonitorPreference {
public:
    MonitorPreference() = default;
    explicit MonitorPreference(int32_t monitorIndex) : monitorIndex_(monitorIndex < 0 ? -1 : monitorIndex) {}

    bool containsPreference() const { return monitorIndex_ >= 0; }
    // There must be a preference.
    int32_t getPreferredMonitorIndex() const;
    void clear() { monitorIndex_ = -1; }
    // Takes the other's index only when it has one.
    void assignFrom(const MonitorPreference& other);

private:
    int32_t monitorIndex_ = -1;
};

} // namespace ZQ::Windowing
