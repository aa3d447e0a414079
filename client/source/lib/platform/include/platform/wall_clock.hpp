// Platform layer: the system's wall-clock time and its local-time breakdown. Tests may fix the
// time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace platform {
struct SystemTime {
    std::int64_t unixSeconds = 0;   // whole seconds since 1970-01-01 UTC
    std::uint32_t milliseconds = 0; // 0 to 999
};

SystemTime systemTimeNow();
// The local time of `unixSeconds` (the process's time zone); false when it cannot be had.
bool localTime(std::int64_t unixSeconds, std::tm& out);

void setSystemTimeForTesting(std::optional<SystemTime> time);
} // namespace platform
