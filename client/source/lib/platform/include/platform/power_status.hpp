// Platform layer: the machine's power status as the system reports it. Linux tells it through
// its power supplies (/sys/class/power_supply): a supply of type "Mains" online means the
// machine runs on AC power. A machine without a mains supply listed (most desktops, and systems
// without the class) has no power status: the query fails and leaves the record zeroed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::system {
inline constexpr std::uint8_t kACLineOffline = 0;
inline constexpr std::uint8_t kACLineOnline = 1;
inline constexpr std::uint8_t kACLineUnknown = 255;

struct PowerStatus {
    std::uint8_t acLineStatus = kACLineOffline;
};

// False when the status cannot be had; `out` is then zeroed.
bool powerStatus(PowerStatus& out);
// The same over a tree whose "sys" folder stands for /sys.
bool powerStatusUnder(const std::string& root, PowerStatus& out);

} // namespace platform::system
