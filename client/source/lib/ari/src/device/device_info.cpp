/*
 * Orders display modes by width, then height, then format, and turns a rotation number into text,
 * giving an empty string for numbers past the five-entry table.
 */
#include "ari/device/device_info.hpp"

#include <tuple>

namespace ari::device {

bool operator<(const DisplayMode& a, const DisplayMode& b) {
    return std::tie(a.width_, a.height_, a.format_) < std::tie(b.width_, b.height_, b.format_);
}

const char* getDisplayRotationName(uint32_t rotation) {
    static constexpr const char* s_names[] = {
        "Unspecified", "Identity", "90 degrees clockwise", "180 degrees clockwise", "270 degrees clockwise",
    };
    return rotation < std::size(s_names) ? s_names[rotation] : "";
}

} // namespace ari::device
