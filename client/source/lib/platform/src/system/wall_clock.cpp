#include "platform/wall_clock.hpp"

#include <chrono>
#include <mutex>

namespace platform {
namespace {
std::mutex& overrideMutex() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static std::mutex& mutex = *new std::mutex();
    return mutex;
}

std::optional<SystemTime>& overrideValue() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static std::optional<SystemTime>& value = *new std::optional<SystemTime>();
    return value;
}
} // namespace

SystemTime systemTimeNow() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        if (overrideValue())
            return *overrideValue();
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::int64_t seconds = ms / 1000;
    std::int64_t remainder = ms % 1000;
    if (remainder < 0) // before 1970: round the seconds down
    {
        remainder += 1000;
        seconds -= 1;
    }
    return SystemTime{seconds, static_cast<std::uint32_t>(remainder)};
}

bool localTime(std::int64_t unixSeconds, std::tm& out) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    return localtime_r(&t, &out) != nullptr;
}

void setSystemTimeForTesting(std::optional<SystemTime> time) {
    std::lock_guard<std::mutex> lock(overrideMutex());
    overrideValue() = time;
}
} // namespace platform
